/*
 * Holds the database layout and the option defaults as constant data, for the code that creates,
 * upgrades and configures the module's database. Creation walks tables(), fetches each
 * specification through fieldSpec() and then makes the indexes; DBConvert uses the same
 * specifications for whole new tables and dispatchColumns() for columns added to an old SMSLog.
 * The option functions build on each other: defaultOptions() and stepOption() feed both
 * installedOptions() and optionKeys(). Lists returned by reference are built on first use and
 * never change afterwards, so callers may keep the reference.
 */
#include "db/schema.h"

#include <QList>
#include <QPair>

namespace zarkel::schema {

namespace {

// Pairs a table with the specification that MakeTable receives. A change here affects only tables
// created from then on; a table that already exists needs an upgrade row in DBConvert to gain the
// column.
struct TableDef {
    const char *name;
    // Every field begins with its own comma, the first included, because the adjacent literals are
    // joined without a separator; a comma left out would run two fields together. An empty text is
    // a valid specification, as for MessageNumber and SubscriberGroup.
    const char *spec;
};

// The specification texts as the host's MakeTable parses them: a comma, the
// name, blanks, the type.
const TableDef kTables[] = {
    {"Subscriber", ",CompanyTPX                     string(50)"
                   ",UserID                         string(50)"
                   ",Password                       string(50)"
                   ",SubscriberGroupIDX             string(50)"
                   ",MobileNumber                   string(50)"
                   ",Build_File__tbcoDoctorIDX      string(50)"
                   ",Qvix__StaffIDX                 long"
                   ",[Password..tbPasswordMainIDX]  string(50)"
                   ",AllowManualToNumber_YesNoTPX   string(15)"},
    {"Company", ",Password                       string(50)"},
    {"SMSLog", ",CompanyTPX                     string(50)"
               ",ToUserID                       string(50)"
               ",FromUserID                     string(50)"
               ",From_SubscriberIDX             string(50)"
               ",FromSubscriberNum              string(50)"
               ",[Password..tbPasswordMainIDX]  string(50)"
               ",ToNumber                       string(50)"
               ",SMSText                        text"
               ",MessageTypeTPX                 string(50)"
               ",SentDATE                       date"
               ",SentTIME                       date"
               ",SendRemarks                    string(50)"
               ",CreateDATE                     date"
               ",CreateTIME                     date"
               ",MessageSubTypeTPX              string(20)"
               ",RecordID1                      string(20)"
               ",RecordID2                      string(20)"
               ",SMSServerRecID                 long"
               ",Corrected                      string(5)"
               ",ClaimedBy                      string(100)"
               ",ClaimUntil                     date"
               ",PartsSent                      long"
               ",PartRefs                       text"
               ",DeliveryStatus                 string(50)"
               ",ClaimToken                     string(40)"
               ",PartInFlight                   long"},
    {"MessageNumber", ""},
    {"Inquiry", ",SQLQuery                       text"
                ",Field2                         long"
                ",Field3                         single"},
    {"MobileProvider", ",Port                           string(50)"
                       ",Prefixes                       string(100)"},
    {"MsgTemplate", ",UserID                         string(50)"
                    ",MsgTemplate                    text"
                    ",MessageTypeTPX                 string(50)"},
    {"SubscriberGroup", ""},
    // WholeMessage (version 13): the whole text; Message holds its first 500
    // characters, as workstations of earlier versions store and show it.
    {"ReadMessages", ",Message                        string(500)"
                     ",WholeMessage                   text"},
    // Parts of concatenated received messages until all are in (the reader).
    {"ReadMessageParts", ",Sender                         string(50)"
                         ",RefBits                        long"
                         ",Reference                      long"
                         ",PartsTotal                     long"
                         ",PartNo                         long"
                         ",PartText                       text"
                         ",Header                         text"
                         ",ArrivedAt                      date"
                         // Version 13: the part's key, its user data (septet
                         // codes or octets, hex) and their coding, for
                         // joining before decoding.
                         ",PartKey                        string(100)"
                         ",PartData                       text"
                         ",PartCoding                     long"},
    // The key of every entry stored or kept (version 13), so that one
    // listed again after a crash, or a part of a set already joined, is
    // not stored twice.
    {"ReadMessageKeys", ",EntryKey                       string(100)"
                        ",SeenAt                         date"},
    // One row per part sent with a status report asked for, and per status
    // report that matched no part (SMSLogID empty); the reader fills Status.
    {"MessageReports", ",SMSLogID                       long"
                       ",PartNo                         long"
                       ",PartsTotal                     long"
                       ",ToNumber                       string(50)"
                       ",MessageRef                     long"
                       ",SentAt                         date"
                       ",Status                         string(20)"
                       ",StatusCode                     long"
                       ",StatusAt                       date"},
    // Version 14: a reply tied to the notice it answers (Kind "reply", the
    // ReadMessages row, its text, whether it confirms, how it was matched),
    // and the follow-up queued for a notice left unanswered (Kind
    // "followup", the SMSLog row in FollowUpID).
    {"NoticeReplies", ",Kind                           string(10)"
                      ",NoticeID                       long"
                      ",ReadMessageID                  long"
                      ",Sender                         string(50)"
                      ",ReplyText                      text"
                      ",ReceivedAt                     date"
                      ",Confirmed                      string(5)"
                      ",MatchedBy                      string(10)"
                      ",DoctorID                       string(20)"
                      ",IDNum                          string(20)"
                      ",FollowUpID                     long"},
    {"AutoSMS", ",ToUserName                     string(30)"
                ",ToUserID                       string(30)"
                ",ToUserNumber                   string(30)"
                ",Message                        string(50)"
                ",Interval                       string(10)"
                ",SendTime                       datetime "},
};

} // namespace

// The name must match exactly, case included. Callers need found to tell a table without listed
// fields from an unknown one, since both give an empty text: "MessageNumber" sets it to true,
// "messagenumber" to false.
QString fieldSpec(const QString &table, bool *found)
{
    for (const auto &t : kTables)
        if (table == QLatin1String(t.name)) {
            // found may be null when the caller does not need to know whether the table exists.
            if (found)
                *found = true;
            return QString::fromLatin1(t.spec);
        }
    // clsThisClass::MakeTable returns on false without creating anything or reporting it, so a
    // misspelled table name goes unnoticed there.
    if (found)
        *found = false;
    return {};
}

// The tables MakeDB creates, in this order. Each name needs an entry of the same spelling in
// kTables, otherwise the table is skipped silently. A table added here reaches new databases only;
// existing ones get it through a MakeTable call in a new DBConvert row, as NoticeReplies does when
// version 13 becomes 14.
const QStringList &tables()
{
    static const QStringList order = {
        QStringLiteral("Subscriber"),       QStringLiteral("Company"),
        QStringLiteral("SMSLog"),           QStringLiteral("MessageNumber"),
        QStringLiteral("Inquiry"),          QStringLiteral("MobileProvider"),
        QStringLiteral("MsgTemplate"),      QStringLiteral("SubscriberGroup"),
        QStringLiteral("ReadMessages"),     QStringLiteral("AutoSMS"),
        QStringLiteral("ReadMessageParts"), QStringLiteral("MessageReports"),
        QStringLiteral("ReadMessageKeys"),  QStringLiteral("NoticeReplies")};
    return order;
}

// The SMSLog columns that upgradeStep(6) adds. They also stand in SMSLog's specification, so new
// and upgraded databases agree; a changed type has to be changed in both. DBConvert runs that step
// when leaving version 11 and again when leaving 12, so a database coming from 11 passes through
// the list twice, which is harmless because adding a present column changes nothing. A column
// appended here never reaches a database already at version 13 or later; that takes a new version
// row.
const QList<QPair<QString, QString>> &dispatchColumns()
{
    static const QList<QPair<QString, QString>> list = {
        {QStringLiteral("ClaimedBy"), QStringLiteral("String(100)")},
        {QStringLiteral("ClaimUntil"), QStringLiteral("Date")},
        {QStringLiteral("PartsSent"), QStringLiteral("Long")},
        {QStringLiteral("PartRefs"), QStringLiteral("Text")},
        {QStringLiteral("ClaimToken"), QStringLiteral("String(40)")},
        {QStringLiteral("PartInFlight"), QStringLiteral("Long")},
    };
    return list;
}

// Both MakeDB and the end of every DBConvert call go through this list and create what is missing,
// so a new index needs no version step. Its table and columns must exist by then, which is why
// both make the indexes last. Neither drops an index: an entry removed here stays in the databases
// that have it.
const QList<IndexDef> &indexes()
{
    // The order of the columns matters, since an index serves a search on its leading columns.
    // SMSLog_byNoticeRecord has RecordID1 last, so it helps a search by sub-type and RecordID2
    // whether or not RecordID1 is given; SMSLog_byNotice covers sub-type with RecordID1 alone.
    static const QList<IndexDef> list = {
        {"byRecordID2", "SMSLog", "RecordID2"},
        {"SMSLog_byPending", "SMSLog", "SentDATE, CreateDATE"},
        {"SMSLog_byNotice", "SMSLog", "MessageSubTypeTPX, RecordID1"},
        // The notice passes' duplicate checks: sub-type and RecordID2, and
        // with RecordID1 (doctor or admission) the discharge and bill checks.
        {"SMSLog_byNoticeRecord", "SMSLog", "MessageSubTypeTPX, RecordID2, RecordID1"},
        {"SMSLog_byServerRecID", "SMSLog", "SMSServerRecID"},
        {"SMSLog_byCreated", "SMSLog", "CreateDATE, ID"},
        // zarkel status: each sender's rows by day, and the rows claimed now.
        {"SMSLog_bySender", "SMSLog", "ClaimedBy, SentDATE, SentTIME"},
        {"SMSLog_byClaim", "SMSLog", "ClaimUntil"},
        // ... and the last sent row and today's delivery reports, from the
        // index alone.
        {"SMSLog_bySent", "SMSLog", "SentDATE, SentTIME, DeliveryStatus"},
        {"ReadMessageKeys_byKey", "ReadMessageKeys", "EntryKey"},
        {"NoticeReplies_byNotice", "NoticeReplies", "NoticeID"},
    };
    return list;
}

// The rows DefaultListViews writes into the host's ListView table. The first text is what its
// argument is compared with, the second is the name stored: "SMSLog" selects the row saved as
// "Zarkel..SMSLog". An empty argument or "ALL" selects every row, while DBConvert asks for
// "Password..tbPasswordMain" alone.
const QList<ListViewDef> &listViews()
{
    // The last number of a row is its refresh interval in seconds. With 0 DefaultListViews does
    // not set the field at all, so only the SMSLog list gets one, of 120.
    static const QList<ListViewDef> list = {
        {"Build_File..tbCoDoctor", "Build_File..tbCoDoctor",
         "DoctorID,LastName,FirstName,MiddleName,UserID,Status,TelNo,CellPhone,CellNum,IsResident,"
         "IsConsultant,SpecialtyID",
         "300,1600,1500,1000,500,500,800,800,800,500,500,500", 0},
        {"Password..tbPasswordMain", "Password..tbPasswordMain",
         "EmployeeID,Initial,LastName,FirstName,MiddleName", "1000,1000,1200,1200,1200", 0},
        {"ReadMessages", "Zarkel..ReadMessages", "ID,Name,Message", "300,1600,3000", 0},
        {"Subscriber", "Zarkel..Subscriber", "ID,Name,UserID,SubscriberGroupIDX,MobileNumber",
         "0,1600,1500,1500,1500,1500", 0},
        {"SMSLog", "Zarkel..SMSLog",
         "ID,Name,CreateDATE,CreateTIME,SentDATE,SentTIME,ToUserID,ToNumber,FromUserID,SMSText,"
         "MessageTypeTPX,SendRemarks,RecordID1,RecordID2,SMSServerRecID,CompanyTPX,"
         "DeliveryStatus",
         "500,0,1500,1500,1500,1200,1500,1500,1500,1500,1500,1500,1500", 120},
        {"MsgTemplate", "Zarkel..MsgTemplate", "ID,UserID,Name,MsgTemplate", "0,1500,1500,2000", 0},
        {"AutoSMS", "Zarkel..AutoSMS",
         "ID,Name,ToUserName,ToUserID,ToUserNumber,Message,Interval,SendTime",
         "0,1000,1000,1000,1000,1500,800,1000", 0},
    };
    return list;
}

// DefaultOptions saves these one by one without looking at what is stored, and saves the empty
// values too. They do not pass through checkOption on the way, so a new default has to satisfy its
// key's rule by itself; ".5" for SendIntervalMins does, as a number of minutes may start with the
// point.
const QList<QPair<QString, QString>> &defaultOptions()
{
    static const QList<QPair<QString, QString>> list = {
        {QStringLiteral("AutoStartServerProcessWindow"), QStringLiteral("0")},
        {QStringLiteral("ServerURL"), QString()},
        {QStringLiteral("ServerUser"), QStringLiteral("sa")},
        {QStringLiteral("ServerPassword"), QString()},
        {QStringLiteral("DBPort"), QStringLiteral("8444")},
        {QStringLiteral("CheckIntervalMins"), QStringLiteral("3")},
        {QStringLiteral("SendIntervalMins"), QStringLiteral(".5")},
        {QStringLiteral("CheckAdmission"), QStringLiteral("0")},
        {QStringLiteral("CheckLab"), QStringLiteral("0")},
        {QStringLiteral("ModemPort"), QStringLiteral("1")},
        {QStringLiteral("ModemWaitforOK"), QStringLiteral("1")},
        {QStringLiteral("UseOnlyNumbersStartWith"), QStringLiteral("915,916,917,926,927")},
        {QStringLiteral("PortSpeed"), QStringLiteral("9600")},
        {QStringLiteral("UsePDU"), QStringLiteral("0")},
    };
    return list;
}

// The option that an upgrade step saves. The argument is the step number of upgradeStep, not a
// database version: step 3 runs when version 8 is found and leaves 9, step 5 takes 10 to 11. Steps
// 2, 4 and 6 change tables instead and have no option.
QPair<QString, QString> stepOption(int step)
{
    switch (step) {
    case 1:
        return {QStringLiteral("CompanyAllowAllNumbers"), QString()};
    case 3:
        return {QStringLiteral("CheckBillTime"), QStringLiteral("8:00 AM")};
    case 5:
        return {QStringLiteral("UseCellNumField"), QStringLiteral("1")};
    // A step without an option gives a pair of empty texts, so callers must pass only 1, 3 or 5;
    // any other number would put an empty key in their lists.
    default:
        return {};
    }
}

// The same pairs in the same order as DefaultOptions saves them: the 14 defaults, then those of
// steps 1, 3 and 5, 17 in all. Keys without an installed value, such as ModemDevice, are not
// included.
QList<QPair<QString, QString>> installedOptions()
{
    // A copy, because the loop appends to it; the shared list behind defaultOptions() stays as it
    // is.
    QList<QPair<QString, QString>> list = defaultOptions();
    // These step numbers are repeated in optionKeys(), and DefaultOptions calls the same steps. A
    // further step that saves an option has to be added in all three places and in upgradeStep.
    for (int step : {1, 3, 5})
        list << stepOption(step);
    return list;
}

// The full set of known keys, which checkOption prints when it refuses an unknown one. The list
// itself accepts nothing: a key becomes settable only with a row in the rule table of
// optioncheck.cpp.
const QStringList &optionKeys()
{
    // The lambda runs once, on the first call, and its result is kept for the life of the program.
    static const QStringList keys = [] {
        QStringList k;
        // Taken from the defaults, so a key added there appears here without a second edit.
        for (const auto &o : defaultOptions())
            k << o.first;
        for (int step : {1, 3, 5})
            k << stepOption(step).first;
        // Keys that neither DefaultOptions nor an upgrade step writes. Until someone sets one, the
        // store holds no value for it, so code that reads it has to supply its own default.
        k << QStringLiteral("ModemDevice") << QStringLiteral("LongReplyWaitHours")
          << QStringLiteral("UseUCS2") << QStringLiteral("ModemSendTimeoutSecs")
          << QStringLiteral("RequestStatusReport") << QStringLiteral("ReadOnArrival")
          << QStringLiteral("ServerSslMode") << QStringLiteral("ServerRootCert")
          << QStringLiteral("ReplyWindowHours") << QStringLiteral("NoticeAskReply")
          << QStringLiteral("ReplyConfirmWords") << QStringLiteral("ReplyFollowUpMins")
          << QStringLiteral("ReplyFollowUpSend") << QStringLiteral("HookOnReceive")
          << QStringLiteral("HookOnSent") << QStringLiteral("HookOnFailed")
          << QStringLiteral("HookTimeoutSecs");
        return k;
    }();
    return keys;
}

} // namespace zarkel::schema
