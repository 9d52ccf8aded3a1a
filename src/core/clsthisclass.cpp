/*
 * Keeps the one module object that other code reaches through module(), together with the login
 * state shared as globals. The host must set program before the login, settings and menu calls,
 * since Program_() throws without it. A lookup in Zarkel.Subscriber fills CurrentSubscriber and
 * AllowManualNumbers, and the windows are then opened through the ModuleWindows pointer. The PDU
 * encoder, the modem, its console and the server connection are made on first use and released by
 * the destructor.
 */
#include "core/clsthisclass.h"

#include "core/error.h"
#include "core/settings.h"
#include "modem/modemconnection.h"
#include "modem/modemconsole.h"
#include "modem/pdu.h"
#include "queue/hooks.h"

namespace zarkel {

clsThisClass *ModuleInstance = nullptr;
bool AutoSendMode = false;
SenderInfo CurrentSubscriber;
QString AllowManualNumbers;

clsThisClass &module()
{
    if (!ModuleInstance)
        throw Error(QStringLiteral("The Zarkel module object has not been created."));
    return *ModuleInstance;
}

clsThisClass::clsThisClass()
{
    // The newest object takes over the global pointer; the destructor compares against it, so
    // destroying an older object leaves the newer one registered.
    ModuleInstance = this;
}

clsThisClass::~clsThisClass()
{
    // Runs before anything is torn down, while module() and the modem objects can still be used.
    if (ModuleInstance == this)
        hooks::finish();
    CloseServer();
    // The name stays empty until ConSMSServer() registers a connection, so a module that never
    // used the server has nothing to remove.
    if (!m_serverConnectionName.isEmpty())
        QSqlDatabase::removeDatabase(m_serverConnectionName);
    // The console was constructed with the modem connection, so it goes first.
    delete m_modemConsole;
    delete m_modem;
    delete m_pdu;
    if (ModuleInstance == this)
        ModuleInstance = nullptr;
}

Program &clsThisClass::Program_() const
{
    if (!program)
        throw Error(QStringLiteral("Object variable not set: the host has not set Program."));
    return *program;
}

PDU &clsThisClass::pdu()
{
    if (!m_pdu)
        m_pdu = new PDU;
    return *m_pdu;
}

ModemConnection &clsThisClass::modem()
{
    if (!m_modem)
        m_modem = new ModemConnection;
    return *m_modem;
}

ModemConsoleState &clsThisClass::modemConsole()
{
    // Calling modem() here creates the connection if need be, so either accessor may be called
    // first.
    if (!m_modemConsole)
        m_modemConsole = new ModemConsoleState(modem());
    return *m_modemConsole;
}

QSqlDatabase clsThisClass::ConSMSServer()
{
    if (m_serverConnectionName.isEmpty()) {
        // The object's address in hexadecimal keeps the connections of two live module objects
        // apart: one at 0x5f00 gets "ConSMSServer-5f00".
        m_serverConnectionName =
            QStringLiteral("ConSMSServer-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
        QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_serverConnectionName);
    }
    // The false stops Qt from opening the connection as a side effect of fetching it.
    return QSqlDatabase::database(m_serverConnectionName, false);
}

namespace {

// Run before each lookup, so that one that fails or finds no row does not leave the previous
// subscriber logged in.
void clearSubscriber()
{
    CurrentSubscriber = SenderInfo();
    AllowManualNumbers.clear();
}

void fillSubscriber(const RecordSet &rs, bool withDoctor)
{
    CurrentSubscriber.UserID = rs.field(QStringLiteral("UserID"));
    CurrentSubscriber.Name = rs.field(QStringLiteral("Name"));
    CurrentSubscriber.MobileNumber = rs.field(QStringLiteral("MobileNumber"));
    CurrentSubscriber.Spare.clear();
    // Without withDoctor, DoctorIDX keeps the default that clearSubscriber() gave it.
    if (withDoctor)
        CurrentSubscriber.DoctorIDX = rs.field(QStringLiteral("Build_File__tbcoDoctorIDX"));
    AllowManualNumbers = rs.field(QStringLiteral("AllowManualToNumber_YesNoTPX"));
    CurrentSubscriber.SubscriberIDX = rs.field(QStringLiteral("ID")).toInt();
}

} // namespace

void clsThisClass::LoginSubscriber()
{
    // Comes before Program_(), which may throw: the old login is gone even then.
    clearSubscriber();
    Program &p = Program_();
    RecordSet rs;
    if (p.db().opentablesql(rs, QStringLiteral("Select * from Zarkel.Subscriber where UserID = ?"),
                            {SubscriberID})) {
        if (rs.eof())
            p.addlog(
                QStringLiteral("You are not subscribed to the Zarkel feature (SubscriberID = ") +
                SubscriberID +
                QStringLiteral(").  Contact your Inforamation Services Department (or EDP) "
                               "for assitance."));
        else
            fillSubscriber(rs, false);
    } else {
        p.addlog(
            QStringLiteral("Database or Subscriber table may not exist.  Please contact support."));
    }
}

void clsThisClass::loadMenuSettings()
{
    HostDatabase &db = Program_().db();
    const QString section = OptionsSection();
    UseOnlyNumbersStartWith = db.loadvalue(section, QStringLiteral("UseOnlyNumbersStartWith"));
    CompanyAllowAllNumbers = db.loadvalue(section, QStringLiteral("CompanyAllowAllNumbers"));
    ServerUser = db.loadvalue(section, QStringLiteral("ServerUser"));
    ServerPassword = db.loadvalue(section, QStringLiteral("ServerPassword"));
    DBPort = db.loadvalue(section, QStringLiteral("DBPort"));
    ServerSslMode = db.loadvalue(section, QStringLiteral("ServerSslMode")).trimmed();
    ServerRootCert = db.loadvalue(section, QStringLiteral("ServerRootCert")).trimmed();
    // Read last because a bad value throws: the settings above are loaded by then, while
    // MsgMaxLen, which is derived from UsePDU, keeps its former value.
    UsePDU = settings::wholeNumber(db.loadvalue(section, QStringLiteral("UsePDU")));
    MsgMaxLen = settings::msgMaxLenFor(UsePDU);
}

void clsThisClass::loadModemSettings()
{
    Program &p = Program_();
    HostDatabase &db = p.db();
    const QString section = OptionsSection();
    const QString port = db.loadvalue(section, QStringLiteral("ModemPort"));
    const QString speed = db.loadvalue(section, QStringLiteral("PortSpeed"));
    const QString wait = db.loadvalue(section, QStringLiteral("ModemWaitforOk"));
    ModemPort = settings::leadingNumericText(port);
    PortSpeed = settings::leadingNumericText(speed);
    // A blank option passes without a warning; a text such as "fast" is reported.
    if (!speed.trimmed().isEmpty() && !settings::isNumber(speed))
        p.addlog(
            QStringLiteral("PortSpeed \"%1\" is not a number: the port opens at 9600.").arg(speed),
            true);
    bool fellBack = false;
    ModemWaitforOK = settings::modemWaitForOk(wait, &fellBack);
    if (fellBack)
        p.addlog(QStringLiteral("ModemWaitforOK \"%1\" is not a whole number: the phone's "
                                "replies are checked (1).")
                     .arg(wait),
                 true);
}

void clsThisClass::ShowMenu()
{
    // Logs when there is no desktop, where ShowSend() and AutoSend() throw.
    auto openMain = [this] {
        if (m_windows)
            m_windows->openMainWindow();
        else if (program)
            program->addlog(
                QStringLiteral("Zarkel: no desktop is available to open the main window."));
    };
    try {
        AutoSendMode = false;
        clearSubscriber();
        loadMenuSettings();
        Program &p = Program_();
        const QString staff = p.staffid();
        RecordSet rs;
        if (p.db().opentablesql(
                rs, QStringLiteral("Select * from Zarkel.Subscriber where Qvix__StaffIDX = ?"),
                {staff})) {
            // Staff without a subscriber row get the log line, and the main window only if they
            // are administrators.
            if (rs.eof()) {
                p.addlog(
                    QStringLiteral("You are not subscribed to the Zarkel feature (StaffID = ") +
                    staff +
                    QStringLiteral(").  Contact your Inforamation Services Department for "
                                   "assitance."));
                if (p.staffallowadmin())
                    openMain();
            } else {
                fillSubscriber(rs, true);
                openMain();
            }
        } else {
            p.addlog(QStringLiteral("Database or Subscriber table may not exist.  Create the "
                                    "database using File | DB Utils."));
            // Opened without a subscriber, so that the missing tables can be created from there.
            openMain();
        }
    } catch (const std::exception &e) {
        if (program)
            program->addlog(QStringLiteral("Zarkel: ") + describe(e));
        // An error above, such as a bad UsePDU, still leads to the main window, with the
        // subscriber blank because the lookup had not run. If opening the window was what failed,
        // it is tried once more and a second failure is only logged.
        try {
            openMain();
        } catch (const std::exception &e2) {
            if (program)
                program->addlog(QStringLiteral("Zarkel: ") + describe(e2));
        }
    }
}

void clsThisClass::ShowSend()
{
    AutoSendMode = false;
    if (!m_windows)
        throw Error(QStringLiteral("No desktop is available to open the compose window."));
    m_windows->showCompose(false, {});
}

void clsThisClass::AutoSend(const QString &SMSText)
{
    // Set before the window check, so the mode has changed even when this throws.
    AutoSendMode = true;
    if (!m_windows)
        throw Error(QStringLiteral("No desktop is available to open the compose window."));
    m_windows->showCompose(true, SMSText);
}

void clsThisClass::CloseAllWindows()
{
    if (m_windows)
        m_windows->closeAll();
}

} // namespace zarkel
