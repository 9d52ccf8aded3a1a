// install, convert and option: the module's database and its option store.

#include "command.h"

#include "core/error.h"
#include "db/optioncheck.h"
#include "db/schema.h"
#include "progress.h"
#include "secretinput.h"

namespace zarkel::app {
namespace {

// Creates, upgrades and edits the module's stored state through three command handlers. Each
// handler parses its own command line first and works on the host and module it gets from the
// Context. The return value is the exit status: 0 for success, 1 when the database or input stood
// in the way, 2 for a bad command line. Install and convert share the version gate and the table
// check, so both refuse a database newer than the program before they change anything. The option
// handler resolves the key's spelling, then checks a value, then stores it, and masks secret
// values when printing.
bool moduleListViewsExist(Context &ctx)
{
    RecordSet rs;
    host::ReferenceHost &h = ctx.host();
    // The host's name goes into the SQL text because a table qualifier cannot be a bound
    // parameter; the module name is data, so it is bound to the question mark. A query that cannot
    // be opened gives the same answer as one without rows.
    if (!h.opentablesql(
            rs, QStringLiteral("select ID from %1.ListView where ModuleTPX = ?").arg(h.Name()),
            {clsThisClass::ModuleName()}))
        return false;
    return !rs.eof();
}

// The stored version when it is one this program can work with; else prints
// why not and gives -1.
int usableStoredVersion(Context &ctx)
{
    const int stored = ctx.host().storedModuleVersion();
    // Equal versions pass. If the program writes version 12, a stored 12 or 9 is returned as it
    // is, while 13 gives the message and -1. The command name is taken from the arguments because
    // install and convert both call this.
    if (stored > clsThisClass::DBVersionProgram()) {
        ctx.err << "zarkel " << ctx.args.value(0) << ": the database is version " << stored
                << ", newer than this program's version " << clsThisClass::DBVersionProgram()
                << "; nothing changed" << Qt::endl;
        return -1;
    }
    return stored;
}

// The module's tables that the database does not have.
QStringList missingTables(host::ReferenceHost &h)
{
    // Callers compare the size of this list with schema::tables(): equal sizes mean that none of
    // the tables exists, an empty list that all do. Names are looked up with the module's name and
    // a dot in front, but returned without that prefix, ready for printing.
    QStringList missing;
    for (const QString &t : schema::tables())
        if (!h.hasTable(clsThisClass::ModuleName() + QLatin1Char('.') + t))
            missing << t;
    return missing;
}

int install(Context &ctx)
{
    QCommandLineParser parser;
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Creates the module's tables, list views, window size and "
                                  "options. Safe to run again: what is there is kept, and only "
                                  "the missing tables, columns, list views and options are "
                                  "added."),
                   code))
        return code;
    host::ReferenceHost &h = ctx.host();
    clsThisClass &m = ctx.module();
    // The version gate comes before the first write, so its message that nothing changed holds.
    if (usableStoredVersion(ctx) < 0)
        return 1;
    // Judged from what is really there, not from the stored version: a
    // conversion that failed on an empty database leaves a version behind
    // and nothing else.
    const QStringList tablesBefore = missingTables(h);
    // The list of missing tables has to be taken before this call, since afterwards it could no
    // longer tell which tables were there at the start.
    m.MakeDB();
    const bool writeViews = !moduleListViewsExist(ctx);
    if (writeViews)
        m.DefaultListViews();
    m.DefaultWindowSettings();
    const QString section = clsThisClass::OptionsSection();
    const auto options = schema::installedOptions();
    // A key counts as missing when the host has no value stored for it, whatever the default is; a
    // stored value that differs from the default is therefore kept.
    QStringList missingOptions;
    for (const auto &[key, value] : options)
        if (!h.hasValue(section, key))
            missingOptions << key;
    // With no option stored, the module writes its whole default set. Otherwise just the absent
    // keys are saved: with 10 installed options and 2 missing, those 2 are written and the other 8
    // keep what the user chose.
    if (missingOptions.size() == options.size()) {
        m.DefaultOptions();
    } else {
        for (const auto &[key, value] : options)
            if (missingOptions.contains(key))
                h.SaveValue(section, key, value);
    }
    // The version is set and saved after the tables, views and options, so an exception in one of
    // those steps never reaches this save.
    m.DBVersionDetected = clsThisClass::DBVersionProgram();
    h.SaveModuleSettings(m);

    // The summary is built from the state noted before the writes. If 2 of 5 tables were absent,
    // it names those 2; if all 5 were, it says that the tables were created.
    QStringList done;
    if (tablesBefore.size() == schema::tables().size())
        done << QStringLiteral("tables created");
    else if (tablesBefore.isEmpty())
        done << QStringLiteral("tables kept");
    else
        done << QStringLiteral("missing tables created (%1)")
                    .arg(tablesBefore.join(QStringLiteral(", ")));
    done << (writeViews ? QStringLiteral("list views written") : QStringLiteral("list views kept"));
    if (missingOptions.size() == options.size())
        done << QStringLiteral("default options written");
    else if (missingOptions.isEmpty())
        done << QStringLiteral("options kept");
    else
        done << QStringLiteral("missing options added (%1), the others kept")
                    .arg(missingOptions.join(QStringLiteral(", ")));
    ctx.out << "Zarkel database installed (version " << clsThisClass::DBVersionProgram()
            << "): " << done.join(QStringLiteral(", ")) << "." << Qt::endl;
    return 0;
}

int convert(Context &ctx)
{
    QCommandLineParser parser;
    const QCommandLineOption from(
        QStringLiteral("from"), QStringLiteral("Database version found (default: the stored one)."),
        QStringLiteral("N"));
    parser.addOption(from);
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Upgrades the module's database to version %1.")
                       .arg(clsThisClass::DBVersionProgram()),
                   code))
        return code;
    host::ReferenceHost &h = ctx.host();
    clsThisClass &m = ctx.module();
    int version = 0;
    if (parser.isSet(from)) {
        bool ok = false;
        version = parser.value(from).toInt(&ok);
        // Zero is accepted, and so is the program's own version. The range check also keeps the
        // later narrowing to qint16 within what the program's version number allows.
        if (!ok || version < 0 || version > clsThisClass::DBVersionProgram()) {
            ctx.err << "zarkel convert: --from needs a version from 0 to "
                    << clsThisClass::DBVersionProgram()
                    << " (the version this program writes), not '" << parser.value(from) << "'"
                    << Qt::endl;
            return 2;
        }
    }
    // The stored version is checked even when --from is given, so --from cannot be used to run a
    // conversion on a database that is newer than the program.
    const int stored = usableStoredVersion(ctx);
    if (stored < 0)
        return 1;
    if (!parser.isSet(from))
        version = stored;
    // Conversion is refused only when not one table exists; a database with some of them goes on
    // to DBConvert.
    if (missingTables(h).size() == schema::tables().size()) {
        ctx.err << "zarkel convert: the database has none of the module's tables; run zarkel "
                   "install to create them; nothing changed"
                << Qt::endl;
        return 1;
    }
    m.DBVersionDetected = qint16(version);
    // Kept apart because DBVersionDetected is read again after the conversion as the version
    // reached, and the closing message needs both ends.
    const int start = m.DBVersionDetected;
    Progress progress(
        QStringLiteral("Converting to version %1").arg(clsThisClass::DBVersionProgram()),
        clsThisClass::DBVersionProgram());
    progress.takeOverLog(ctx);
    // The bar's total is the target version itself, so a start at 7 of 10 shows 7 steps as already
    // done.
    progress.step(start);
    m.ConvertProgress = [&progress](int reached) { progress.step(reached); };
    try {
        m.DBConvert();
    } catch (const std::exception &e) {
        // The callback refers to the local progress object, while the module outlives this
        // function. It is cleared on both the failing and the normal path so that no later
        // conversion calls into a dead object.
        m.ConvertProgress = {};
        progress.finish();
        ctx.err << "zarkel convert: stopped at version " << m.DBVersionDetected << ": "
                << describe(e) << Qt::endl;
        // Stores the settings with the version at which the conversion stopped, so the next run
        // without --from starts there.
        h.SaveModuleSettings(m);
        return 1;
    }
    m.ConvertProgress = {};
    progress.finish();
    ctx.out << "Converted from version " << start << " to " << m.DBVersionDetected << "."
            << Qt::endl;
    return 0;
}

// The module's spelling of a key given in any case; empty when unknown.
QString knownKey(const QString &key)
{
    // The whole key must match: "modemport" finds ModemPort, but "modem" does not. Returning the
    // listed spelling lets callers use it for storage and messages alike.
    for (const QString &k : schema::optionKeys())
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return k;
    return {};
}

// How a secret option reads when shown: whether it is set, never its value.
QString secretState(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("(not set)") : QStringLiteral("(set, not shown)");
}

int option(Context &ctx)
{
    QCommandLineParser parser;
    // "set ModemPort -1" is a value to check, not an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addPositionalArgument(
        QStringLiteral("action"),
        QStringLiteral("get KEY | set KEY VALUE | set ServerPassword | list"));
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Reads and writes the module's options (section ZarkelOptions; "
                                  "the hook commands in this workstation's own settings). "
                                  "A value is checked before it is stored. The server password "
                                  "is asked on the terminal (or read as one line from standard "
                                  "input), never taken from the command line, and never shown."),
                   code))
        return code;
    // Without arguments the action is an empty string, which matches no branch and ends in the
    // usage message with status 2.
    const QStringList pos = parser.positionalArguments();
    const QString action = pos.value(0);
    auto unknown = [&](const QString &key) {
        ctx.err << "zarkel option: unknown key '" << key
                << "'; known keys: " << schema::optionKeys().join(QStringLiteral(", ")) << Qt::endl;
        return 2;
    };
    if (action == QLatin1String("get") && pos.size() == 2) {
        const QString key = knownKey(pos[1]);
        if (key.isEmpty())
            return unknown(pos[1]);
        const QString value = schema::loadOption(ctx.host(), key);
        ctx.out << (schema::isSecretOption(key) ? secretState(value) : value) << Qt::endl;
        return 0;
    }
    // Two words are let through as well, because a secret is set without a value on the command
    // line; the code below sorts out which keys may do that.
    if (action == QLatin1String("set") && (pos.size() == 2 || pos.size() == 3)) {
        const QString key = knownKey(pos[1]);
        if (key.isEmpty())
            return unknown(pos[1]);
        const bool secret = schema::isSecretOption(key);
        QString value;
        // Refused before any check or save, and the message repeats the key but not the value that
        // was typed.
        if (secret && pos.size() == 3) {
            ctx.err << "zarkel option: " << key
                    << " is not taken from the command line, where every local user can see it; "
                       "run `zarkel option set "
                    << key
                    << "` and type it at the prompt (or give it as one line on standard input); "
                       "nothing changed"
                    << Qt::endl;
            return 2;
        }
        if (pos.size() == 2) {
            if (!secret) {
                ctx.err << "zarkel option: set " << key << " needs a value: " << key << " accepts "
                        << schema::optionAccepts(key) << Qt::endl;
                return 2;
            }
            if (!readSecret(ctx, key + QStringLiteral(" (empty to clear): "), true, value))
                return 1;
        } else {
            value = pos[2];
        }
        // What is saved is the value the check hands back, not the text as typed, so later code
        // must go on using check.value.
        const schema::OptionCheck check = schema::checkOption(key, value);
        value.fill(QLatin1Char('\0'));
        if (!check.ok) {
            ctx.err << "zarkel option: " << check.problem << " Nothing changed." << Qt::endl;
            return 2;
        }
        schema::saveOption(ctx.host(), key, check.value);
        // Setting a secret is confirmed in words without showing it; setting an ordinary option
        // succeeds silently.
        if (secret)
            ctx.out << key << (check.value.isEmpty() ? " cleared." : " stored.") << Qt::endl;
        return 0;
    }
    if (action == QLatin1String("list") && pos.size() == 1) {
        host::ReferenceHost &h = ctx.host();
        for (const QString &k : schema::optionKeys()) {
            const QString v = schema::loadOption(h, k);
            ctx.out << k << "=" << (schema::isSecretOption(k) ? secretState(v) : v) << "\n";
        }
        // The lines end in a plain newline, which does not flush the stream, so it is done once
        // here.
        ctx.out.flush();
        return 0;
    }
    ctx.err << "zarkel option: expected get KEY, set KEY VALUE, set ServerPassword or list (see "
               "zarkel option --help)"
            << Qt::endl;
    return 2;
}

} // namespace

ZARKEL_COMMAND("install", "create the module's database, list views, window size and options",
               install);
ZARKEL_COMMAND("convert", "upgrade the module's database (--from N)", convert);
ZARKEL_COMMAND("option", "get, set or list the module's options", option);

} // namespace zarkel::app
