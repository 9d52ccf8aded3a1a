#pragma once

// The central SMS server's address as staff type it: "host" (the port from
// the option DBPort) or "host:port" ("[v6 address]:port" for IPv6; a local
// socket directory "/run/postgresql" takes no port in it).

#include <QString>
#include <QStringList>

namespace zarkel {

struct ServerAddress {
    QString host;
    int port = 0;
    bool portInAddress = false;
    // Empty when host and port are usable; else which part is wrong, in words.
    QString problem;
};

ServerAddress parseServerAddress(const QString &address, const QString &dbPort);

// Why the server refused or could not be reached, in words that name the
// part of the address or the login to change ("The server host "x" is not
// known ..."), from the client library's message.
// The TLS modes of the client library, strongest first, in lower case
// ("verify-full" ... "disable").
const QStringList &sslModes();

QString plainServerError(const QString &libraryText, const ServerAddress &address,
                         const QString &user);

} // namespace zarkel
