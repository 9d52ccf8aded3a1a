#pragma once

#include "core/program.h"
#include "core/types.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>

namespace zarkel {

class PDU;
class ModemConnection;
class ModemConsoleState;

// The module's windows, supplied by the window library (ui/) when the module
// runs with a desktop. Without them the entry points that open windows log
// that no desktop is available.
class ModuleWindows {
public:
    virtual ~ModuleWindows() = default;
    virtual void openMainWindow() = 0;
    virtual void showCompose(bool autoSend, const QString &text) = 0;
    virtual void closeAll() = 0;
    // The main window's ApplyURL (the latest main window open); false when
    // no main window is open.
    virtual bool applyURL() { return false; }
};

// The module's public class: its settings record and its operations. The
// host creates one, sets Program (and SubscriberID), then calls it.
class clsThisClass {
public:
    clsThisClass();
    ~clsThisClass();
    clsThisClass(const clsThisClass &) = delete;
    clsThisClass &operator=(const clsThisClass &) = delete;

    // --- public variables, in the order of the interface ---
    Program *program = nullptr; // the host application object
    qint16 DBVersionDetected = 0;
    double CheckIntervalMins = 0; // minutes, four fraction digits
    double SendIntervalMins = 0;
    QString ModemPort;
    qint16 ModemWaitforOK = 0;
    QString ServerURL;
    bool SMSServerConnected = false;
    // The reader said the database is of an earlier version: said once
    // while the module lives, not at every reading.
    bool ReaderOldTablesLogged = false;
    // Why the last CheckServer did not connect, in words naming the part of
    // the address or login that is wrong; empty after a success or with no
    // server address.
    QString SMSServerProblem;
    QString UseOnlyNumbersStartWith;
    QString CompanyAllowAllNumbers;
    QString SubscriberID;
    QString ServerUser;
    QString ServerPassword;
    QString DBPort;
    // TLS to the central server: ServerSslMode empty means verify-full (the
    // server's certificate checked against ServerRootCert, or against
    // ~/.postgresql/root.crt when that is empty); any other mode is a
    // lowering that `zarkel status` flags.
    QString ServerSslMode;
    QString ServerRootCert;
    QString PortSpeed;
    bool IncludeAdmDaig = false;
    bool IncludeDischarge = false;
    bool IncludeBill = false;
    qint16 UsePDU = 0;
    qint16 MsgMaxLen = 0;
    QString CheckBillTime;

    Program &Program_() const; // the host; throws when it is not set yet

    // --- read-only properties ---
    static QString ModuleName() { return QStringLiteral("Zarkel"); }
    static qint16 VersionProgram() { return 1; }
    static qint16 DBVersionProgram() { return 14; }
    static QString OptionsSection() { return ModuleName() + QStringLiteral("Options"); }

    // --- central SMS server (connection opened by CheckServer) ---
    QSqlDatabase ConSMSServer(); // created on first use
    void CheckServer();
    void CloseServer();

    // --- login and windows ---
    void LoginSubscriber();
    void ShowMenu();
    void ShowSend();
    void AutoSend(const QString &SMSText);
    void CloseAllWindows();
    void setWindows(ModuleWindows *windows) { m_windows = windows; }
    ModuleWindows *windows() const { return m_windows; }

    // The client library's options for a connection to the central server
    // (time-out and TLS, from ServerSslMode and ServerRootCert). Throws
    // zarkel::Error for a mode or a path it cannot hand on.
    QString serverConnectOptions() const;
    // The TLS mode in force ("verify-full" unless ServerSslMode says
    // otherwise), and whether it checks the server's name and certificate.
    QString serverSslMode() const;
    bool serverVerified() const;
    // Opens con (a QPSQL connection) on the central server: the address of
    // ServerURL with DBPort, database "zarkel", ServerUser and ServerPassword,
    // and serverConnectOptions() followed by moreOptions. False when it did
    // not open: *problem says why in plain words and *library holds the
    // client library's text (password masked), empty when the settings
    // themselves are wrong (the address, ServerSslMode, ServerRootCert).
    bool openServerConnection(QSqlDatabase &con, const QString &moreOptions, QString *problem,
                              QString *library) const;
    // Loads the option-store settings that ShowMenu reads (throws on a bad UsePDU).
    void loadMenuSettings();
    // Loads ModemPort, PortSpeed and ModemWaitforOK as the modem windows'
    // load does. A ModemWaitforOK or PortSpeed that is not a number falls
    // back to its safe default (replies checked, 9600) with a flagged log
    // line naming the option.
    void loadModemSettings();

    // --- database ---
    void DBConvert();
    void MakeTable(const QString &TableName);
    void MakeDB();
    void MakeRecords(const QString &TableName = {});
    void RemakeRecords();
    void DefaultListViews(const QString &Table = {});
    void DefaultWindowSettings();
    void DefaultOptions();

    // Told each version DBConvert reaches (not part of the host interface:
    // for a progress display).
    std::function<void(int version)> ConvertProgress;

    // The module-wide PDU encoder object.
    PDU &pdu();
    // The modem window's connection (frmSendSMS and dispatch share it),
    // created on first use.
    ModemConnection &modem();
    // What the two modem windows show of that connection (their fields, the
    // exchange log, the receive buffer) and their buttons, created on first use.
    ModemConsoleState &modemConsole();

private:
    void upgradeStep(int n);

    ModuleWindows *m_windows = nullptr;
    QString m_serverConnectionName;
    PDU *m_pdu = nullptr;
    ModemConnection *m_modem = nullptr;
    ModemConsoleState *m_modemConsole = nullptr;
};

// --- module-wide state ---
extern clsThisClass *ModuleInstance;
extern bool AutoSendMode;
extern SenderInfo CurrentSubscriber;
extern QString AllowManualNumbers;

// The module instance; throws when none exists.
clsThisClass &module();

// The TLS mode a ServerSslMode option puts in force, and the client
// library's options for a connection to the central server from the
// ServerSslMode and ServerRootCert options (what the members of the same
// names compute from the module's options). The latter throws
// zarkel::Error for a mode or a path it cannot hand on.
QString serverSslMode(const QString &sslModeOption);
QString serverConnectOptions(const QString &sslModeOption, const QString &rootCertOption);

} // namespace zarkel
