# Installation and the Debian package (make package, or cpack -G DEB in a
# build dir): the zarkel program and the modem simulator, the docs, the
# systemd units, the default config and the maintainer scripts that make the
# zarkel service account.
include(GNUInstallDirs)

install(TARGETS zarkel zarkel-modemsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's policy: no compiler notes in the installed programs.
install(CODE "
  foreach(program zarkel zarkel-modemsim)
    execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
  endforeach()")
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The man pages, from each program's --help, and the Debian changelog
# (compressed as Debian's policy wants them).
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
if(HELP2MAN)
  foreach(program zarkel zarkel-modemsim)
    if(program STREQUAL zarkel)
      set(what "SMS messaging for hospital information systems")
    else()
      set(what "a GSM modem simulator on a pseudo-terminal")
    endif()
    add_custom_command(OUTPUT ${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${what}
              --output=${program}.1 $<TARGET_FILE:${program}>
      COMMAND ${GZIP} -9nf ${program}.1
      DEPENDS ${program} VERBATIM)
    list(APPEND ZARKEL_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/${program}.1.gz)
  endforeach()
  add_custom_target(zarkel_man_pages ALL DEPENDS ${ZARKEL_MAN_PAGES})
  install(FILES ${ZARKEL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: the package is built without man pages")
endif()
add_custom_command(OUTPUT changelog.gz
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
add_custom_target(zarkel_changelog ALL DEPENDS changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(FILES packaging/completion/zarkel packaging/completion/zarkel-modemsim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES packaging/udev/60-zarkel-modem.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES packaging/logrotate/zarkel DESTINATION /etc/logrotate.d)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES packaging/systemd/zarkel-send-window.service packaging/systemd/zarkel-console.service
        DESTINATION lib/systemd/system)
# The config lives in /etc whatever the prefix (a conffile of the package).
install(FILES packaging/zarkel.conf DESTINATION /etc/zarkel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarkel)
set(CPACK_PACKAGE_VENDOR "Zarkel")
set(CPACK_PACKAGE_CONTACT "Zarkel maintainers <maintainers@zarkel.example.org>")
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, postgresql-client, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
