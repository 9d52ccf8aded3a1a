# Installation and the Debian package (make package, or cpack -G DEB in a
# build dir): the zarkel program and the modem simulator, the docs, the
# systemd units, the default config and the maintainer scripts that make the
# zarkel service account.
include(GNUInstallDirs)

install(TARGETS zarkel zarkel-modemsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES packaging/systemd/zarkel-send-window.service packaging/systemd/zarkel-console.service
        DESTINATION lib/systemd/system)
# The config lives in /etc whatever the prefix (a conffile of the package).
install(FILES packaging/zarkel.conf DESTINATION /etc/zarkel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarkel)
set(CPACK_PACKAGE_VENDOR "Zarkel")
set(CPACK_PACKAGE_CONTACT "Zarkel maintainers <zarkel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMS messaging for hospital information systems")
set(CPACK_PACKAGE_DESCRIPTION
    "Queues staff messages and hospital notices in one SQL table and sends them\n\
through a GSM modem on a serial port (AT commands, text or PDU mode); mirrors\n\
the queue to a central PostgreSQL server. Ships the zarkel program (desktop\n\
application and command line), the systemd units zarkel-send-window and\n\
zarkel-console, and zarkel-modemsim, a GSM modem simulator for trying it\n\
without a phone.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt 6 and libc from dpkg-shlibdeps; the SQL drivers are plugins it cannot
# see: SQLite for a workstation's own data, PostgreSQL (with libpq) for the
# central server.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, passwd, libqt6sql6-sqlite, libqt6sql6-psql, libpq5, libsodium23")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, postgresql-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
