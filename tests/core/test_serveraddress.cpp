// The central server's address as staff type it: "host" with the option
// DBPort, or "host:port"; what is wrong is said by the part.

#include "core/serveraddress.h"

#include <gtest/gtest.h>

using namespace zarkel;

// A row gives the address and DBPort as typed, then the host and port expected from them. Two
// forms need care: "::1" has colons but no brackets, so it is a host whole and the port comes from
// DBPort, while "[fe80::1]:6543" loses its brackets and brings its own port.
TEST(ServerAddress, HostAndPort)
{
    const struct {
        const char *address;
        const char *dbPort;
        const char *host;
        // Compared just where no problem is expected; the 0 in the other rows is a filler.
        int port;
        const char *problem; // part of the problem's text, "" for none
    } cases[] = {
        {"sms.hospital.lan", "8444", "sms.hospital.lan", 8444, ""},
        {" 10.0.0.5:5432 ", "8444", "10.0.0.5", 5432, ""}, // the address's port wins
        {"10.0.0.5:5432", "", "10.0.0.5", 5432, ""},
        {"[fe80::1]:6543", "", "fe80::1", 6543, ""},
        {"::1", "5432", "::1", 5432, ""},
        {"/run/postgresql", "5432", "/run/postgresql", 5432, ""},
        {"10.0.0.5", "", "10.0.0.5", 0, "the option DBPort is empty"},
        {"10.0.0.5", "abc", "10.0.0.5", 0, "The option DBPort \"abc\" is not a port number"},
        {"10.0.0.5:abc", "8444", "10.0.0.5", 0, "the port \"abc\" after the \":\""},
        {"10.0.0.5:70000", "8444", "10.0.0.5", 0, "the port \"70000\" after the \":\""},
        {"10.0.0.5:", "8444", "10.0.0.5", 0, "the port \"\" after the \":\""},
        {":5432", "", "", 0, "names no host before the \":\""},
        {"[fe80::1", "5432", "", 0, "opens a \"[\" it does not close"},
    };
    for (const auto &c : cases) {
        const ServerAddress a =
            parseServerAddress(QString::fromLatin1(c.address), QString::fromLatin1(c.dbPort));
        EXPECT_EQ(a.host, QString::fromLatin1(c.host)) << c.address;
        // True when the text is not empty, as its first character is then not the terminator.
        if (*c.problem) {
            EXPECT_TRUE(a.problem.contains(QString::fromLatin1(c.problem)))
                << c.address << ": " << a.problem.toStdString();
        } else {
            EXPECT_EQ(a.problem, QString()) << c.address;
            EXPECT_EQ(a.port, c.port) << c.address;
        }
    }
}

TEST(ServerAddress, ClientRefusalsNameThePartToChange)
{
    ServerAddress a;
    a.host = QStringLiteral("10.0.0.5");
    a.port = 5432;
    // Several library texts share words and must still be told apart. "does not exist" comes with
    // both a missing database and a missing root certificate; the two pg_hba.conf rejections
    // differ in "no encryption" against "SSL encryption", and lead to different advice. The last
    // row stands for a text that fits none of the known cases and gets the general answer.
    const struct {
        const char *library;
        const char *says;
    } cases[] = {
        {"could not translate host name \"x\" to address: Name or service not known QPSQL: Unable "
         "to connect",
         "The server host \"10.0.0.5\" is not known"},
        {"connection to server at \"10.0.0.5\", port 5432 failed: Connection refused",
         "Nothing answers at 10.0.0.5 port 5432"},
        {"timeout expired", "does not answer"},
        {"FATAL:  password authentication failed for user \"sa\"",
         "refused the login of user \"sa\""},
        {"FATAL:  database \"zarkel\" does not exist", "has no SMS database"},
        // TLS refusals, as the client library words them.
        {"connection to server at \"localhost\" (127.0.0.1), port 5432 failed: root certificate "
         "file \"/nonexistent/root.crt\" does not exist\nEither provide the file or change "
         "sslmode to disable server certificate verification.",
         "did not prove it is the server named: install the certificate of its authority"},
        {"connection to server at \"localhost\" (127.0.0.1), port 5432 failed: SSL error: "
         "certificate verify failed",
         "did not prove it is the server named"},
        {"connection to server at \"127.0.0.1\", port 5432 failed: server certificate for "
         "\"localhost\" (and 1 other name) does not match host name \"127.0.0.1\"",
         "check the host name in the server address"},
        {"connection to server at \"localhost\" (127.0.0.1), port 5432 failed: FATAL:  "
         "pg_hba.conf rejects connection for host \"127.0.0.1\", user \"sa\", database "
         "\"zarkel\", no encryption",
         "lets only encrypted connections in: remove the option ServerSslMode"},
        {"connection to server at \"10.0.0.5\", port 5432 failed: server does not support SSL, "
         "but SSL was required",
         "offers no encryption"},
        {"connection to server at \"10.0.0.5\", port 5432 failed: FATAL:  pg_hba.conf rejects "
         "connection for host \"10.0.0.9\", user \"sa\", database \"zarkel\", SSL encryption",
         "does not let this workstation or user \"sa\" in"},
        {"something else", "cannot be reached"},
    };
    // A part of the answer is enough, so wording around it may change without touching the table.
    // The user name is passed separately because the answers about logins quote it.
    for (const auto &c : cases)
        EXPECT_TRUE(plainServerError(QString::fromLatin1(c.library), a, QStringLiteral("sa"))
                        .contains(QString::fromLatin1(c.says)))
            << c.library;
}
