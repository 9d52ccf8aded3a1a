/*
 * Turns the address typed for the server into a host and port, and the client library's error text
 * into advice on what to change. parseServerAddress splits the text by its shape, takes the port
 * from the address or else from DBPort, and reports bad input in problem rather than by throwing.
 * A caller must look at problem before using host or port, as clsThisClass::openServerConnection
 * does. When opening then fails, plainServerError gets the same parsed address to name the host
 * and port in its answer.
 */
#include "core/serveraddress.h"

#include <QRegularExpression>

namespace zarkel {

namespace {

// Writes *port only on success, so after a failure it keeps the value it had. Blanks around the
// digits are accepted; empty text, "abc", "0" and "65536" are refused.
bool readPort(const QString &text, int *port)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > 65535)
        return false;
    *port = n;
    return true;
}

} // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Lookups in it are case-sensitive, which is why serverSslMode lowers the option
// first.
const QStringList &sslModes()
{
    static const QStringList modes = {QStringLiteral("verify-full"), QStringLiteral("verify-ca"),
                                      QStringLiteral("require"),     QStringLiteral("prefer"),
                                      QStringLiteral("allow"),       QStringLiteral("disable")};
    return modes;
}

ServerAddress parseServerAddress(const QString &address, const QString &dbPort)
{
    ServerAddress a;
    const QString text = address.trimmed();
    QString portText;
    // Tested ahead of the colon count, so a ":" in a directory path is not taken for the start of
    // a port.
    if (text.startsWith(QLatin1Char('/'))) {
        a.host = text; // a socket directory
    } else if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            a.problem = QStringLiteral("The server address \"%1\" opens a \"[\" it does not close.")
                            .arg(text);
            return a;
        }
        // For "[::1]:5432" close is 4, so the host is the 3 characters "::1" and rest is ":5432".
        // With nothing after the "]" the port comes from DBPort.
        a.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':'))) {
            a.portInAddress = true;
            portText = rest.mid(1);
        } else if (!rest.isEmpty()) {
            a.problem = QStringLiteral("The server address \"%1\" has \"%2\" after the \"]\"; "
                                       "only \":\" and a port may follow it.")
                            .arg(text, rest);
            return a;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Exactly one colon splits host from port: "sms:6000" gives "sms" and "6000".
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        a.host = text.left(colon);
        a.portInAddress = true;
        portText = text.mid(colon + 1);
    } else {
        // Two or more colons without brackets stay whole, so "::1:5432" is all host and its port
        // comes from DBPort.
        a.host = text; // a name, an IPv4 address or a bare IPv6 address
    }
    // Catches an empty address as well as ":5432" and "[]:5432".
    if (a.host.isEmpty()) {
        a.problem =
            QStringLiteral("The server address \"%1\" names no host before the \":\".").arg(text);
        return a;
    }
    // A port part in the address is final: "sms:" and "sms:abc" are problems even when DBPort
    // holds a good number.
    if (a.portInAddress) {
        if (!readPort(portText, &a.port))
            a.problem = QStringLiteral("The server address \"%1\": the port \"%2\" after the "
                                       "\":\" is not a port number (1 to 65535).")
                            .arg(text, portText);
        return a;
    }
    if (dbPort.trimmed().isEmpty()) {
        a.problem = QStringLiteral("No port for the SMS server at %1: the option DBPort is empty; "
                                   "write the port after the address (\"%1:5432\").")
                        .arg(text);
        return a;
    }
    // Filling both texts in one arg call keeps a "%2" typed into DBPort from being replaced as if
    // it were a placeholder.
    if (!readPort(dbPort, &a.port))
        a.problem = QStringLiteral("The option DBPort \"%1\" is not a port number (1 to 65535); "
                                   "write the port after the address (\"%2:5432\") or correct "
                                   "the option.")
                        .arg(dbPort, text);
    return a;
}

// The first matching test wins, so the order matters where a message holds several of the phrases.
// The search runs on lowered text, so a phrase added here must be in lower case.
QString plainServerError(const QString &libraryText, const ServerAddress &a, const QString &user)
{
    const QString t = libraryText.toLower();
    const QString where = QStringLiteral("%1 port %2").arg(a.host).arg(a.port);
    if (t.contains(QLatin1String("could not translate host name")) ||
        t.contains(QLatin1String("name or service not known")) ||
        t.contains(QLatin1String("temporary failure in name resolution")))
        return QStringLiteral("The server host \"%1\" is not known: the host name (before the "
                              "\":\" in the server address) is wrong, or the name service does "
                              "not answer.")
            .arg(a.host);
    // A missing socket file counts too: that is how a stopped server shows when the address is a
    // socket directory.
    if (t.contains(QLatin1String("connection refused")) ||
        t.contains(QLatin1String("no such file or directory")))
        return QStringLiteral("Nothing answers at %1: the port (after the \":\" in the server "
                              "address, else the option DBPort) is wrong, or the server is not "
                              "running.")
            .arg(where);
    // serverConnectOptions sets connect_timeout=5, so a host that stays silent ends in a timeout
    // message.
    if (t.contains(QLatin1String("timeout expired")) || t.contains(QLatin1String("timed out")) ||
        t.contains(QLatin1String("no route to host")) ||
        t.contains(QLatin1String("network is unreachable")))
        return QStringLiteral("The server at %1 does not answer: the address is wrong, or the "
                              "network to it is down.")
            .arg(where);
    // TLS: the server answered, but the connection was not made safe.
    if (t.contains(QLatin1String("root certificate")) ||
        t.contains(QLatin1String("certificate verify failed")) ||
        t.contains(QLatin1String("does not match host name")) ||
        t.contains(QLatin1String("server certificate")))
        return QStringLiteral("The server at %1 answered but did not prove it is the server "
                              "named: install the certificate of its authority (option "
                              "ServerRootCert, else ~/.postgresql/root.crt of this account), or "
                              "check the host name in the server address (it must be a name its "
                              "certificate carries).")
            .arg(where);
    // Stands before the pg_hba.conf test because a rejection can carry both phrases, and the
    // advice on encryption is then the more exact one.
    if (t.contains(QLatin1String("no encryption")))
        return QStringLiteral("The server at %1 lets only encrypted connections in: remove the "
                              "option ServerSslMode (or set it to verify-full).")
            .arg(where);
    if (t.contains(QLatin1String("does not support ssl")))
        return QStringLiteral("The server at %1 answered but offers no encryption: turn TLS on at "
                              "the server (ssl = on); lower the option ServerSslMode only on a "
                              "network you trust.")
            .arg(where);
    if (t.contains(QLatin1String("pg_hba.conf rejects connection")))
        return QStringLiteral("The server at %1 answered but does not let this workstation or "
                              "user \"%2\" in (its pg_hba.conf): ask its administrator.")
            .arg(where, user);
    // The bare "authentication" takes in failures of other login methods, and "role" with a quote
    // an unknown user. Being this wide, the test comes after the narrower ones on TLS and
    // pg_hba.conf.
    if (t.contains(QLatin1String("password authentication failed")) ||
        t.contains(QLatin1String("no password supplied")) || t.contains(QLatin1String("role \"")) ||
        t.contains(QLatin1String("authentication")))
        return QStringLiteral("The server at %1 refused the login of user \"%2\": the user "
                              "(option ServerUser) or its password (ServerPassword) is wrong.")
            .arg(where, user);
    if (t.contains(QLatin1String("database \"zarkel\" does not exist")))
        return QStringLiteral("The server at %1 has no SMS database \"zarkel\".").arg(where);
    // Wording that no test knows ends here; CheckServer adds the library's own text to the
    // sentence, so the detail is not lost.
    return QStringLiteral("The server at %1 cannot be reached.").arg(where);
}

} // namespace zarkel
