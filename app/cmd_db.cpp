// install, convert and option: the module's database and its option store.

#include "command.h"

#include "core/error.h"
#include "db/schema.h"

namespace zarkel::app {
namespace {

bool moduleListViewsExist(Context &ctx)
{
    RecordSet rs;
    host::ReferenceHost &h = ctx.host();
    if (!h.opentablesql(
            rs, QStringLiteral("select ID from %1.ListView where ModuleTPX = ?").arg(h.Name()),
            {clsThisClass::ModuleName()}))
        return false;
    return !rs.eof();
}

int install(Context &ctx)
{
    QCommandLineParser parser;
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Creates the module's tables, list views, window size and "
                                  "options. Safe to run again: existing tables, list views and "
                                  "options are kept."),
                   code))
        return code;
    host::ReferenceHost &h = ctx.host();
    clsThisClass &m = ctx.module();
    const bool fresh = h.storedModuleVersion() == 0;
    m.MakeDB();
    if (!moduleListViewsExist(ctx))
        m.DefaultListViews();
    m.DefaultWindowSettings();
    if (fresh)
        m.DefaultOptions();
    m.DBVersionDetected = clsThisClass::DBVersionProgram();
    h.SaveModuleSettings(m);
    ctx.out << "Zarkel database installed (version " << clsThisClass::DBVersionProgram() << ")"
            << (fresh ? "" : "; existing list views and options kept") << "." << Qt::endl;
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
    if (parser.isSet(from)) {
        bool ok = false;
        const int v = parser.value(from).toInt(&ok);
        if (!ok || v < 0 || v > 32767) {
            ctx.err << "zarkel convert: --from needs a version number, not '" << parser.value(from)
                    << "'" << Qt::endl;
            return 2;
        }
        m.DBVersionDetected = qint16(v);
    } else {
        m.DBVersionDetected = qint16(h.storedModuleVersion());
    }
    const int start = m.DBVersionDetected;
    try {
        m.DBConvert();
    } catch (const std::exception &e) {
        ctx.err << "zarkel convert: stopped at version " << m.DBVersionDetected << ": "
                << describe(e) << Qt::endl;
        h.SaveModuleSettings(m);
        return 1;
    }
    ctx.out << "Converted from version " << start << " to " << m.DBVersionDetected << "."
            << Qt::endl;
    return 0;
}

// The module's spelling of a key given in any case; empty when unknown.
QString knownKey(const QString &key)
{
    for (const QString &k : schema::optionKeys())
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return k;
    return {};
}

int option(Context &ctx)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("action"),
                                 QStringLiteral("get KEY | set KEY VALUE | list"));
    int code = 0;
    if (!ctx.parse(parser,
                   QStringLiteral("Reads and writes the module's options (section ZarkelOptions)."),
                   code))
        return code;
    const QStringList pos = parser.positionalArguments();
    const QString action = pos.value(0);
    const QString section = clsThisClass::OptionsSection();
    auto unknown = [&](const QString &key) {
        ctx.err << "zarkel option: unknown key '" << key
                << "'; known keys: " << schema::optionKeys().join(QStringLiteral(", ")) << Qt::endl;
        return 2;
    };
    if (action == QLatin1String("get") && pos.size() == 2) {
        const QString key = knownKey(pos[1]);
        if (key.isEmpty())
            return unknown(pos[1]);
        ctx.out << ctx.host().loadvalue(section, key) << Qt::endl;
        return 0;
    }
    if (action == QLatin1String("set") && pos.size() == 3) {
        const QString key = knownKey(pos[1]);
        if (key.isEmpty())
            return unknown(pos[1]);
        ctx.host().SaveValue(section, key, pos[2]);
        return 0;
    }
    if (action == QLatin1String("list") && pos.size() == 1) {
        host::ReferenceHost &h = ctx.host();
        for (const QString &k : schema::optionKeys()) {
            QString v = h.loadvalue(section, k);
            if (k == QLatin1String("ServerPassword") && !v.isEmpty())
                v = QStringLiteral("(set, not shown)");
            ctx.out << k << "=" << v << "\n";
        }
        ctx.out.flush();
        return 0;
    }
    ctx.err << "zarkel option: expected get KEY, set KEY VALUE or list (see zarkel option --help)"
            << Qt::endl;
    return 2;
}

} // namespace

ZARKEL_COMMAND("install", "create the module's database, list views, window size and options",
               install);
ZARKEL_COMMAND("convert", "upgrade the module's database (--from N)", convert);
ZARKEL_COMMAND("option", "get, set or list the module's options", option);

} // namespace zarkel::app
