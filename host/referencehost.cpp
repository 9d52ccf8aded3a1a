// The Program facade of the reference host: the object the module is given.
// It composes the concerns kept in their own files (sqlsource: the record
// source; connection: the connection, layout and transactions; stores: the
// key/value stores; usersettings: the per-user settings; logfile: the log;
// billing: the bill sums; config: the configuration) and holds what is the
// host's own: its options and desktop hooks, the record sets it opens, the
// clock and the text utilities.

#include "host/referencehost.h"
#include "host/referencehost_p.h"

#include "core/error.h"
#include "host/hostsql.h"
#include "host/sqlsource.h"

#include <QLocale>
#include <atomic>
#include <memory>

namespace zarkel::host {

namespace {

std::atomic<int> g_connectionCounter{0};

} // namespace

// --- ReferenceHost ---------------------------------------------------------------

ReferenceHost::ReferenceHost(HostOptions options) : d(std::make_unique<Impl>())
{
    d->o = std::move(options);
    if (d->o.name.isEmpty())
        d->o.name = QStringLiteral("HIS");
    d->conn.postgres = !d->o.dbUrl.isEmpty();
    d->conn.name = d->o.connectionName.isEmpty()
                       ? QStringLiteral("zarkel-host-%1").arg(++g_connectionCounter)
                       : d->o.connectionName;
}

ReferenceHost::~ReferenceHost()
{
    d->conn.statements->clear();
    if (QSqlDatabase::contains(d->conn.name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(d->conn.name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(d->conn.name);
    }
}

const HostOptions &ReferenceHost::options() const
{
    return d->o;
}

void ReferenceHost::setClock(std::function<QDateTime()> clock)
{
    d->clock = std::move(clock);
}
void ReferenceHost::setLogSink(std::function<void(const QString &, bool)> sink)
{
    d->sink = std::move(sink);
}
void ReferenceHost::setLogToStderr(bool on)
{
    d->o.logToStderr = on;
}
void ReferenceHost::setStaff(const QString &staffId, bool allowAdmin)
{
    d->o.staffId = staffId;
    d->o.staffAllowAdmin = allowAdmin;
}
void ReferenceHost::setCompanyName(const QString &companyName)
{
    d->o.companyName = companyName;
}
void ReferenceHost::setBeepHook(std::function<void(int, int)> beep)
{
    d->beep = std::move(beep);
}
void ReferenceHost::setWindowHandler(std::function<void(QObject *&)> showWindow)
{
    d->showWindow = std::move(showWindow);
}
void ReferenceHost::setBrowseHandler(std::function<void(const BrowseRequest &)> browse)
{
    d->browse = std::move(browse);
}
void ReferenceHost::setDBUtilsHandler(std::function<void(clsThisClass *&)> dbUtils)
{
    d->dbUtils = std::move(dbUtils);
}
std::function<void(const BrowseRequest &)> ReferenceHost::browseHandler() const
{
    return d->browse;
}

// --- Program ---------------------------------------------------------------------

void ReferenceHost::showwindow(QObject *&window)
{
    if (!d->showWindow)
        throw Error(QStringLiteral("No desktop is available to show a window."));
    d->showWindow(window);
}

QString ReferenceHost::staffid()
{
    return d->o.staffId;
}
bool ReferenceHost::staffallowadmin()
{
    return d->o.staffAllowAdmin;
}
QString ReferenceHost::Name()
{
    return d->o.name;
}
QString ReferenceHost::CompanyName()
{
    return d->o.companyName;
}
BrowseRequest ReferenceHost::Browse()
{
    return BrowseRequest();
}

void ReferenceHost::newbrowse(const BrowseRequest &request)
{
    if (!d->browse)
        throw Error(QStringLiteral("No desktop is available for the browse window of %1.")
                        .arg(request.PropTable));
    d->browse(request);
}

// --- HostDatabase ------------------------------------------------------------------

bool ReferenceHost::opentablesql(RecordSet &rs, const QString &query, const QVariantList &params)
{
    rs.close();
    const QString text = sql::rewriteQuery(query, d->conn.postgres);
    QString table = sql::singleTableOf(text);
    if (!table.isEmpty()) {
        try {
            table = sqlTableName(table);
        } catch (const Error &) {
            table.clear();
        }
    }
    auto source = std::make_shared<SqlSource>(d->conn, table);
    QString error;
    if (!source->runNow(text, params, &error)) {
        d->lastQueryError = error;
        addlog(QStringLiteral("Query failed: %1 [%2]").arg(error, query.simplified()));
        return false;
    }
    rs.open(std::move(source));
    return true;
}

QString ReferenceHost::lastQueryError() const
{
    return d->lastQueryError;
}

QString ReferenceHost::sqlDialect() const
{
    return d->conn.postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
}

void ReferenceHost::opentable(RecordSet &rs, const QString &table)
{
    rs.close();
    auto source = std::make_shared<SqlSource>(d->conn, sqlTableName(table));
    source->openLazy();
    rs.open(std::move(source));
}

void ReferenceHost::ShowDBUtils(clsThisClass *&module)
{
    if (!d->dbUtils)
        throw Error(QStringLiteral("No desktop is available for the database utilities."));
    d->dbUtils(module);
}

// --- HostUtils -------------------------------------------------------------------

QString ReferenceHost::getword(QString &text, const QString &separator)
{
    const qsizetype at = separator.isEmpty() ? -1 : text.indexOf(separator);
    if (at < 0) {
        QString word = text;
        text.clear();
        return word;
    }
    const QString word = text.left(at);
    text.remove(0, at + separator.size());
    return word;
}

void ReferenceHost::addtoformula(QString &text, const QString &item, const QString &separator)
{
    if (text.isEmpty())
        text = item;
    else
        text += separator + item;
}

QString ReferenceHost::Formatdate(const QDateTime &moment)
{
    return QLocale::c().toString(moment, QStringLiteral("M/d/yyyy"));
}

QString ReferenceHost::formattime(const QDateTime &moment)
{
    return QLocale::c().toString(moment, QStringLiteral("h:mm:ss AP"));
}

QDateTime ReferenceHost::parseDateTime(const QString &text)
{
    const QString t = text.simplified().toUpper();
    static const char *const formats[] = {"M/d/yyyy h:mm:ss AP", "M/d/yyyy h:mm AP", "M/d/yyyy",
                                          "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"};
    for (const char *f : formats) {
        const QDateTime dt = QLocale::c().toDateTime(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return {};
}

QDateTime ReferenceHost::now()
{
    return d->clock ? d->clock() : QDateTime::currentDateTime();
}

QString ReferenceHost::Full_Name(const QString &lastName, const QString &firstName,
                                 const QString &middleName)
{
    const QString last = lastName.simplified().toUpper();
    const QString first = firstName.simplified();
    const QString middle = middleName.simplified();
    QString name = last;
    QString given = first;
    if (!middle.isEmpty())
        given += (given.isEmpty() ? QString() : QStringLiteral(" ")) + middle.left(1).toUpper() +
                 QLatin1Char('.');
    if (!given.isEmpty())
        name += (name.isEmpty() ? QString() : QStringLiteral(", ")) + given;
    return name;
}

void ReferenceHost::beep(int frequencyHz, int durationMs)
{
    if (d->beep)
        d->beep(frequencyHz, durationMs);
}

void ReferenceHost::exec(const QString &sqlText, const QVariantList &params)
{
    mustRun(d->conn, sql::rewriteQuery(sqlText, d->conn.postgres), params);
}

} // namespace zarkel::host
