// Database creation, upgrade and the defaults the module writes into its host.

#include "core/clsthisclass.h"
#include "core/error.h"
#include "db/schema.h"

namespace zarkel {

void clsThisClass::MakeTable(const QString &TableName)
{
    bool found = false;
    const QString spec = schema::fieldSpec(TableName, &found);
    if (!found)
        return;
    Program_().db().MakeTable(ModuleName(), TableName, spec);
}

namespace {

// The queue's indexes; each is created only where it is missing.
void makeIndexes(HostDatabase &db)
{
    for (const auto &ix : schema::indexes())
        db.MakeIndex(clsThisClass::ModuleName() + QLatin1Char('.') + QLatin1String(ix.table),
                     QLatin1String(ix.name), QLatin1String(ix.columns));
}

} // namespace

void clsThisClass::MakeDB()
{
    for (const QString &t : schema::tables())
        MakeTable(t);
    // A new database gets the queue's indexes right away.
    makeIndexes(Program_().db());
}

void clsThisClass::MakeRecords(const QString &)
{
    // The module has no seed rows.
    try {
    } catch (const std::exception &e) {
        if (program)
            program->addlog(describe(e));
    }
}

void clsThisClass::RemakeRecords()
{
    MakeRecords(QString());
}

void clsThisClass::upgradeStep(int n)
{
    HostDatabase &db = Program_().db();
    const QString section = OptionsSection();
    switch (n) {
    case 1:
    case 3:
    case 5: {
        const auto [key, value] = schema::stepOption(n);
        db.SaveValue(section, key, value);
        break;
    }
    case 2:
        // The index may exist already; like the statement it stands for, its
        // outcome is not looked at.
        try {
            db.MakeIndex(ModuleName() + QStringLiteral(".SMSLog"), QStringLiteral("byRecordID2"),
                         QStringLiteral("RecordID2"));
        } catch (const Error &) {
        }
        db.addfield(ModuleName() + QStringLiteral(".dbo.SMSLog"), QStringLiteral("Corrected"),
                    QStringLiteral("String(5)"));
        break;
    case 4:
        try {
            db.addfield(QStringLiteral("zarkel.dbo.AutoSMS"), QStringLiteral("SendTime"),
                        QStringLiteral("DateTime"));
        } catch (const Error &) {
        }
        break;
    case 6:
        // The senders' claims and each message's progress (parts the phone
        // accepted and their references). Workstations of earlier versions
        // leave them empty, which reads as unclaimed and not begun.
        for (const auto &[field, type] : schema::dispatchColumns())
            db.addfield(ModuleName() + QStringLiteral(".SMSLog"), field, type);
        break;
    default:
        break;
    }
}

void clsThisClass::DBConvert()
{
    HostDatabase &db = Program_().db();
    auto reached = [this](int version) {
        DBVersionDetected = qint16(version);
        if (ConvertProgress)
            ConvertProgress(version);
    };
    // Each row runs when the version has its value at that moment and then
    // advances it, so one call walks from the found version up to 14; a
    // failure leaves the version of the last completed row.
    if (DBVersionDetected == 0)
        reached(1);
    if (DBVersionDetected == 1)
        reached(2);
    if (DBVersionDetected == 2)
        reached(3);
    if (DBVersionDetected == 3) {
        db.addfield(ModuleName() + QStringLiteral(".dbo.Subscriber"), QStringLiteral("InfoSent"),
                    QStringLiteral("String(1)"));
        reached(4);
    }
    if (DBVersionDetected == 4) {
        upgradeStep(1);
        reached(5);
    }
    if (DBVersionDetected == 5) {
        db.converttable(QStringLiteral("Subscriber"), *this);
        DefaultListViews(QStringLiteral("Password..tbPasswordMain"));
        reached(6);
    }
    if (DBVersionDetected == 6) {
        MakeTable(QStringLiteral("AutoSMS"));
        reached(7);
    }
    for (int step = 2; step <= 5; ++step) {
        if (DBVersionDetected == step + 5) {
            upgradeStep(step);
            reached(step + 6);
        }
    }
    if (DBVersionDetected == 11) {
        // The parts of long replies, kept until their message is whole; the
        // status reports of sent parts and their outcome in the row.
        MakeTable(QStringLiteral("ReadMessageParts"));
        upgradeStep(6);
        MakeTable(QStringLiteral("MessageReports"));
        Program_().db().addfield(ModuleName() + QStringLiteral(".SMSLog"),
                                 QStringLiteral("DeliveryStatus"), QStringLiteral("String(50)"));
        reached(12);
    }
    if (DBVersionDetected == 12) {
        // Received messages stored whole and once: the whole text beside the
        // 500 characters of Message, the parts' user data and the keys of
        // what was stored. Workstations of version 12 go on writing Message
        // alone and leave the new columns empty.
        db.addfield(ModuleName() + QStringLiteral(".ReadMessages"), QStringLiteral("WholeMessage"),
                    QStringLiteral("Text"));
        for (const auto &[field, type] :
             {std::pair{QStringLiteral("PartKey"), QStringLiteral("String(100)")},
              std::pair{QStringLiteral("PartData"), QStringLiteral("Text")},
              std::pair{QStringLiteral("PartCoding"), QStringLiteral("Long")}})
            db.addfield(ModuleName() + QStringLiteral(".ReadMessageParts"), field, type);
        MakeTable(QStringLiteral("ReadMessageKeys"));
        // The senders' run token and part in flight, which version 12's
        // SMSLog lacks (adding a column that is there changes nothing).
        upgradeStep(6);
        reached(13);
    }
    if (DBVersionDetected == 13) {
        // Replies tied to the notices they answer, and the follow-ups of
        // notices left unanswered. Workstations of version 13 never read
        // the table: their replies stay loose rows of ReadMessages.
        MakeTable(QStringLiteral("NoticeReplies"));
        reached(14);
    }
    // A database made by an older version lacks the indexes added since; the
    // notice passes and the message log's date filter scan the log without them.
    makeIndexes(db);
    db.SaveModuleSettings(*this);
    Program_().addlog(QStringLiteral("Conversion complete."));
}

void clsThisClass::DefaultListViews(const QString &Table)
{
    Program *p = program;
    auto trap = [p](auto &&statement) {
        try {
            statement();
        } catch (const std::exception &e) {
            if (p)
                p->addlog(describe(e));
        }
    };
    RecordSet rs;
    trap([&] { Program_().db().opentable(rs, Program_().Name() + QStringLiteral("..ListView")); });
    for (const auto &v : schema::listViews()) {
        if (!(Table.isEmpty() || Table == QLatin1String("ALL") || Table == QLatin1String(v.match)))
            continue;
        trap([&] { rs.addnew(); });
        trap([&] { rs.setField(QStringLiteral("TableName"), QString::fromLatin1(v.tableName)); });
        trap([&] { rs.setField(QStringLiteral("ViewName"), QStringLiteral("Main")); });
        trap([&] { rs.setField(QStringLiteral("ModuleTPX"), ModuleName()); });
        trap([&] { rs.setField(QStringLiteral("FieldList"), QString::fromLatin1(v.fieldList)); });
        trap([&] { rs.setField(QStringLiteral("FieldSizes"), QString::fromLatin1(v.fieldSizes)); });
        trap([&] { rs.setField(QStringLiteral("JoinClause"), QString()); });
        trap([&] { rs.setField(QStringLiteral("FilterClause"), QString()); });
        if (v.autoRefreshListSecs)
            trap(
                [&] { rs.setField(QStringLiteral("AutoRefreshListSecs"), v.autoRefreshListSecs); });
        trap([&] { rs.update(); });
    }
    rs.close();
    trap([&] { Program_().addlog(QStringLiteral("Done default list.")); });
}

void clsThisClass::DefaultWindowSettings()
{
    Program_().db().DefaultSettingsWindowSize(QStringLiteral("TableName List"), 4);
}

void clsThisClass::DefaultOptions()
{
    HostDatabase &db = Program_().db();
    for (const auto &[key, value] : schema::defaultOptions())
        db.SaveValue(OptionsSection(), key, value);
    upgradeStep(1);
    upgradeStep(3);
    upgradeStep(5);
}

} // namespace zarkel
