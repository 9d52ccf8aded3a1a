// Commands run on received, sent and failed messages (see hooks.h).

#include "queue/hooks.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/program.h"
#include "core/recordset.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace zarkel::hooks {

namespace {

int g_running = 0;

const char *optionKey(Event e)
{
    switch (e) {
    case Event::Received:
        return "HookOnReceive";
    case Event::Sent:
        return "HookOnSent";
    case Event::Failed:
    case Event::NotKnown:
        return "HookOnFailed";
    }
    return "";
}

QString eventName(Event e)
{
    switch (e) {
    case Event::Received:
        return QStringLiteral("received");
    case Event::Sent:
        return QStringLiteral("sent");
    case Event::Failed:
        return QStringLiteral("failed");
    case Event::NotKnown:
        return QStringLiteral("not known");
    }
    return {};
}

int timeoutSecs(Program &p)
{
    bool ok = false;
    const int s = p.db()
                      .loadvalue(clsThisClass::OptionsSection(), QStringLiteral("HookTimeoutSecs"))
                      .trimmed()
                      .toInt(&ok);
    return ok && s > 0 ? s : 30;
}

void logLine(Program *p, const QString &line)
{
    try {
        p->addlog(line, true);
    } catch (...) {
    }
}

} // namespace

int running()
{
    return g_running;
}

void run(Event event, const QMap<QString, QString> &fields)
{
    try {
        clsThisClass &m = module();
        if (!m.program)
            return;
        Program *p = m.program;
        const QString key = QLatin1String(optionKey(event));
        const QString command = p->db().loadvalue(clsThisClass::OptionsSection(), key).trimmed();
        if (command.isEmpty())
            return;
        // The program and its arguments as written: no shell sees them.
        const QStringList words = QProcess::splitCommand(command);
        if (words.isEmpty())
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZARKEL_EVENT"), eventName(event));
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            env.insert(QStringLiteral("ZARKEL_") + it.key(), it.value());
        // A child of the application: a command that ends takes its hooks
        // with it rather than leaving them behind unwatched.
        auto *proc = new QProcess(QCoreApplication::instance());
        proc->setProgram(words.first());
        proc->setArguments(words.mid(1));
        proc->setProcessEnvironment(env);
        proc->setStandardInputFile(QProcess::nullDevice());
        proc->setStandardOutputFile(QProcess::nullDevice());
        proc->setStandardErrorFile(QProcess::nullDevice());
        auto *limit = new QTimer(proc);
        limit->setSingleShot(true);
        const int secs = timeoutSecs(*p);
        auto cut = std::make_shared<bool>(false);
        const QString what = key + QStringLiteral(" (") + words.first() + QLatin1Char(')');
        ++g_running;
        QObject::connect(limit, &QTimer::timeout, proc, [proc, cut, p, what, secs] {
            *cut = true;
            logLine(p, QStringLiteral("%1 ran past its %2 s and was ended.").arg(what).arg(secs));
            proc->kill();
        });
        QObject::connect(
            proc, &QProcess::errorOccurred, proc, [proc, p, what](QProcess::ProcessError e) {
                if (e != QProcess::FailedToStart)
                    return; // a crash or a kill ends in finished()
                logLine(
                    p,
                    QStringLiteral("%1 could not be started: %2").arg(what, proc->errorString()));
                --g_running;
                proc->deleteLater();
            });
        QObject::connect(
            proc, &QProcess::finished, proc,
            [proc, cut, p, what](int code, QProcess::ExitStatus status) {
                if (!*cut && (status != QProcess::NormalExit || code != 0))
                    logLine(
                        p, status == QProcess::NormalExit
                               ? QStringLiteral("%1 ended with exit status %2.").arg(what).arg(code)
                               : QStringLiteral("%1 ended abnormally.").arg(what));
                --g_running;
                proc->deleteLater();
            });
        limit->start(secs * 1000);
        proc->start();
    } catch (const std::exception &e) {
        try {
            module().Program_().addlog(QStringLiteral("A hook could not be run: ") + describe(e),
                                       true);
        } catch (...) {
        }
    }
}

void rowOutcome(Event event, const RecordSet &row, const QString &to)
{
    try {
        QMap<QString, QString> f{
            {QStringLiteral("ROW_ID"), row.field(QStringLiteral("ID"))},
            {QStringLiteral("TO"), to},
            {QStringLiteral("TEXT"), row.field(QStringLiteral("SMSText"))},
            {QStringLiteral("SENDER"), row.field(QStringLiteral("FromUserID"))}};
        const QString subType = row.field(QStringLiteral("MessageSubTypeTPX"));
        if (subType == QLatin1String("Admission") || subType == QLatin1String("FollowUp")) {
            f.insert(QStringLiteral("ADMISSION"), row.field(QStringLiteral("RecordID2")));
            if (subType == QLatin1String("Admission")) {
                f.insert(QStringLiteral("NOTICE_ID"), row.field(QStringLiteral("ID")));
                f.insert(QStringLiteral("DOCTOR"), row.field(QStringLiteral("RecordID1")));
            } else {
                f.insert(QStringLiteral("NOTICE_ID"), row.field(QStringLiteral("RecordID1")));
            }
        }
        run(event, f);
    } catch (...) {
        // A hook never stands in the way of sending.
    }
}

} // namespace zarkel::hooks
