// Several sender processes on one queue, on both backends: one per modem
// shares the work, a second one on the same modem stands aside, and
// senders killed (SIGKILL) at random moments lose nothing and send nothing
// twice outside the moment between the phone's acceptance and its record.

#include "core/clsthisclass.h"
#include "queue/claim.h"
#include "queue/dispatch.h"
#include "support/simmodem.h"
#include "support/testhost.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace zarkel;

namespace {

class Senders : public test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped())
            return;
        m.program = &host();
        m.MakeDB();
        m.DefaultOptions();
        option(QStringLiteral("UseOnlyNumbersStartWith"), QStringLiteral("917"));
        option(QStringLiteral("UsePDU"), QStringLiteral("1"));
        option(QStringLiteral("ModemWaitforOk"), QStringLiteral("1"));
    }
    void option(const QString &key, const QString &value)
    {
        host().SaveValue(QStringLiteral("ZarkelOptions"), key, value);
    }
    // A simulator on a link of its own; with link, on that one (taking the
    // place of one that hung up; the old one's outbox still counts).
    test::SimModem &addModem(QStringList args, QString link = {})
    {
        if (link.isEmpty())
            link = links.filePath(QStringLiteral("modem%1").arg(modems.size()));
        modems.push_back(std::make_unique<test::SimModem>(std::move(args), link));
        EXPECT_TRUE(modems.back()->start()) << modems.back()->error().toStdString();
        return *modems.back();
    }
    // Row n: a short text, every fifth a long one (two parts), each part unique.
    void addRows(int n)
    {
        const int from = int(rowsAdded);
        rowsAdded += n;
        for (int i = from; i < from + n; ++i) {
            const QString text = i % 5 == 4 ? QStringLiteral("row %1 ").arg(i) +
                                                  QString(170, QLatin1Char('-')) +
                                                  QStringLiteral(" end %1").arg(i)
                                            : QStringLiteral("row %1").arg(i);
            host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, "
                                       "MessageTypeTPX, CreateDATE) values (?, ?, 'System', ?)"),
                        {QStringLiteral("09171234567"), text,
                         QDateTime(QDate::currentDate(), QTime(0, 0))});
            for (const QString &part :
                 dispatch::CutParts(dispatch::BuildText(text, QStringLiteral("System"), {}, {}, {},
                                                        QStringLiteral("+639171234567")),
                                    1))
                expected.insert(part, i + 1);
        }
    }
    // `zarkel <database> args`, started; with a wrapper, through it
    // (`faketime -f +5m`, say).
    std::unique_ptr<QProcess> sender(const QStringList &args, QStringList wrapper = {})
    {
        auto p = std::make_unique<QProcess>();
        const host::HostOptions o = testHost().options();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("xdg")));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QStringLiteral("RUNTIME_DIRECTORY"));
        if (!runtimeDir.isEmpty())
            env.insert(QStringLiteral("RUNTIME_DIRECTORY"), runtimeDir);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        const QStringList db = o.dbUrl.isEmpty() ? QStringList{QStringLiteral("--data"), o.dataDir}
                                                 : QStringList{QStringLiteral("--db"), o.dbUrl};
        if (wrapper.isEmpty()) {
            p->start(QStringLiteral(ZARKEL_CLI), db + args);
        } else {
            const QString program = wrapper.takeFirst();
            p->start(program, wrapper + QStringList{QStringLiteral(ZARKEL_CLI)} + db + args);
        }
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    // How often each expected part was accepted: {sent twice, lost}.
    QPair<int, int> twiceAndLost() const
    {
        const QHash<QString, int> got = accepted();
        int twice = 0;
        int lost = 0;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const int n = got.value(it.key());
            twice += std::max(0, n - 1);
            lost += n == 0 ? 1 : 0;
        }
        return {twice, lost};
    }
    // Every part the modems accepted, with how often.
    QHash<QString, int> accepted() const
    {
        QHash<QString, int> n;
        for (const auto &sim : modems)
            for (const QJsonObject &o : sim->outbox())
                ++n[o.value(QLatin1String("text")).toString()];
        return n;
    }
    int count(const QString &where)
    {
        RecordSet rs;
        host().opentablesql(rs, QStringLiteral("select count(*) as n from Zarkel.SMSLog where ") +
                                    where);
        return rs.field(QStringLiteral("n")).toInt();
    }

    clsThisClass m;
    QTemporaryDir tmp;
    QTemporaryDir links;
    std::vector<std::unique_ptr<test::SimModem>> modems;
    QHash<QString, int> expected; // part text -> row ID
    qsizetype rowsAdded = 0;
    QString runtimeDir; // the senders' runtime directory ("": none given)
};

// One `zarkel dispatch --device A --device B`: a sender per modem, each
// message through exactly one of them, and each row names its sender.
TEST_P(Senders, SeveralModemsShareOneQueue)
{
    test::SimModem &a = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.02")});
    test::SimModem &b = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.02")});
    addRows(40);
    auto p = sender({QStringLiteral("dispatch"), QStringLiteral("--device"), a.device(),
                     QStringLiteral("--device"), b.device()});
    ASSERT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
    const QHash<QString, int> got = accepted();
    EXPECT_EQ(got.size(), expected.size());
    for (auto it = got.begin(); it != got.end(); ++it) {
        EXPECT_TRUE(expected.contains(it.key())) << it.key().toStdString();
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    }
    EXPECT_GT(a.outbox().size(), 0);
    EXPECT_GT(b.outbox().size(), 0);
    EXPECT_EQ(count(QStringLiteral("SendRemarks = 'sent'")), 40);
    EXPECT_EQ(count(QStringLiteral("ClaimedBy like '%") + a.device() + QStringLiteral("@%'")) +
                  count(QStringLiteral("ClaimedBy like '%") + b.device() + QStringLiteral("@%'")),
              40);
}

// One `zarkel send-window` driving two modems: a child sender per modem,
// both stopped by one SIGTERM.
TEST_P(Senders, OneSendWindowDrivesTwoModems)
{
    test::SimModem &a = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.02")});
    test::SimModem &b = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.02")});
    option(QStringLiteral("SendIntervalMins"), QStringLiteral(".01"));
    addRows(30);
    auto p = sender({QStringLiteral("send-window"), QStringLiteral("--device"), a.device(),
                     QStringLiteral("--device"), b.device()});
    ZARKEL_WAIT_EQ(count(QStringLiteral("SendRemarks = 'sent'")), 30, 30000);
    ::kill(pid_t(p->processId()), SIGTERM);
    ASSERT_TRUE(p->waitForFinished(20000));
    const QByteArray out = p->readAll();
    EXPECT_EQ(p->exitCode(), 0) << out.toStdString();
    EXPECT_EQ(out.count("Send window stopped."), 2) << out.toStdString();
    const QHash<QString, int> got = accepted();
    EXPECT_EQ(got.size(), expected.size());
    for (int n : got)
        EXPECT_EQ(n, 1);
    EXPECT_GT(a.outbox().size(), 0);
    EXPECT_GT(b.outbox().size(), 0);
}

// A second sender on a modem that one is using (under any of its names)
// sends nothing and says so.
TEST_P(Senders, SecondSenderOnTheSameModemStandsAside)
{
    test::SimModem &a = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.1")});
    addRows(40); // 4 s of work: longer than the second sender waits for the lock
    auto first = sender({QStringLiteral("dispatch"), QStringLiteral("--device"), a.device()});
    ZARKEL_WAIT_FOR(a.outbox().size() >= 1, 20000);
    // Under another name of the same device.
    const QString alias = links.filePath(QStringLiteral("alias"));
    ASSERT_TRUE(QFile::link(a.pty(), alias));
    auto second = sender({QStringLiteral("dispatch"), QStringLiteral("--device"), alias});
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(second->readAll().contains("another sender (process")) << "second sender";
    ASSERT_TRUE(first->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0);
    const QHash<QString, int> got = accepted();
    EXPECT_EQ(got.size(), expected.size());
    for (int n : got)
        EXPECT_EQ(n, 1);
}

// Two senders of one user on one modem whose lock cannot be used (a link
// planted in its place) share the runtime directory's instance id. The
// second one must not pass for the first: the row the first one's phone
// holds stays the first one's, it goes once, and it ends "sent".
TEST_P(Senders, SendersWithoutTheLockDoNotTakeEachOthersRows)
{
    test::SimModem &a =
        addModem({QStringLiteral("-v"), QStringLiteral("--send-delay"), QStringLiteral("4")});
    QTemporaryDir runtime;
    runtimeDir = runtime.path();
    ASSERT_TRUE(QFile::link(runtime.filePath(QStringLiteral("elsewhere")),
                            claim::SenderLock::path(a.device(), runtime.path())));
    addRows(1);
    const QStringList args{QStringLiteral("dispatch"), QStringLiteral("--device"), a.device()};
    auto first = sender(args);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return a.stderrText().contains(QStringLiteral("<< message "
                                                          "text"));
        },
        40000))
        << a.stderrText().toStdString();
    auto second = sender(args); // while the first one's phone holds the part
    ASSERT_TRUE(second->waitForFinished(30000));
    const QByteArray outSecond = second->readAll();
    ASSERT_TRUE(first->waitForFinished(30000));
    const QByteArray outFirst = first->readAll();
    EXPECT_TRUE(outFirst.contains("is a symbolic link")) << outFirst.toStdString();
    const auto [twice, lost] = twiceAndLost();
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(a.outbox().size(), 1);
    EXPECT_EQ(count(QStringLiteral("SendRemarks = 'sent'")), 1)
        << outFirst.toStdString() << "\n---\n"
        << outSecond.toStdString();
    EXPECT_FALSE(outSecond.contains("outcome is not known")) << outSecond.toStdString();
}

// A sender that is alive keeps its row however long the network takes to
// answer: the claim is renewed while it waits, so another sender whose
// modem is free does not take the row over and send it as well.
TEST_P(Senders, ASendLongerThanTheLeaseKeepsItsClaim)
{
    test::SimModem &slow = addModem({QStringLiteral("--send-delay"), QStringLiteral("4")});
    test::SimModem &fast = addModem({});
    addRows(1);
    auto first = sender({QStringLiteral("dispatch"), QStringLiteral("--claim-lease"),
                         QStringLiteral("1"), QStringLiteral("--device"), slow.device()});
    ZARKEL_WAIT_FOR(slow.outbox().size() >= 1, 20000); // taken, not answered yet
    QTest::qWait(1500);                                // past the lease
    auto second = sender({QStringLiteral("dispatch"), QStringLiteral("--claim-lease"),
                          QStringLiteral("1"), QStringLiteral("--device"), fast.device()});
    ASSERT_TRUE(second->waitForFinished(20000));
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitCode(), 0) << first->readAll().toStdString();
    EXPECT_EQ(fast.outbox().size(), 0) << second->readAll().toStdString();
    EXPECT_EQ(slow.outbox().size(), 1);
    EXPECT_EQ(count(QStringLiteral("SendRemarks = 'sent'")), 1);
}

// The fault suite: two modems (one refusing every 7th message), two
// senders per trial, one of them killed with SIGKILL at a random moment,
// until twenty were killed at work; then passes until everything went out.
// No message is lost; a part sent twice must be one that the modem of a
// killed sender had taken while the sender had not recorded it (the
// accept-to-record window, which includes the modem's time to answer), and
// the test says how many fell there.
TEST_P(Senders, KilledSendersLoseNothingAndSendNothingTwice)
{
    test::SimModem &a = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.03"),
                                  QStringLiteral("--fail-every"), QStringLiteral("7")});
    const QStringList bArgs{QStringLiteral("--send-delay"), QStringLiteral("0.03")};
    test::SimModem *b = &addModem(bArgs);
    const QString bDevice = b->device();
    const QStringList lease{QStringLiteral("--claim-lease"), QStringLiteral("1")};
    QSet<QString> window; // parts accepted by a killed sender and not recorded
    QRandomGenerator rng(12345);
    int kills = 0;
    int hangUps = 0;
    int drops = 0;
    QStringList events; // what happened when, for the report of a part sent twice
    const auto note = [&events](const QString &what) {
        events << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                      what;
    };
    // Until twenty senders (ZARKEL_SOAK_KILLS for `make soak`) were killed
    // in the middle of their work. Now and
    // then modem B hangs up instead of answering a message (and a new one
    // takes its place), and on PostgreSQL the senders' connections are cut.
    const int wanted = std::max(20, qEnvironmentVariableIntValue("ZARKEL_SOAK_KILLS"));
    for (int trial = 0; trial < 3 * wanted && kills < wanted; ++trial) {
        addRows(10);
        note(QStringLiteral("trial %1").arg(trial));
        const bool resend = trial % 4 == 3;
        if (trial % 5 == 2 && b->control(QStringLiteral("set drop-at send")))
            ++hangUps;
        QStringList extra = lease;
        if (resend)
            extra << QStringLiteral("--resend-failed");
        auto pa =
            sender(QStringList{QStringLiteral("dispatch"), QStringLiteral("--device"), a.device()} +
                   extra);
        auto pb = sender(
            QStringList{QStringLiteral("dispatch"), QStringLiteral("--device"), bDevice} + extra);
        QTest::qWait(int(rng.bounded(150, 600)));
        if (trial % 5 == 4 && isPostgres()) {
            host().exec(QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                       "where datname = current_database() and pid <> "
                                       "pg_backend_pid()"));
            ++drops;
            note(QStringLiteral("connections cut"));
        }
        QProcess *victim = rng.bounded(2) ? pa.get() : pb.get();
        test::SimModem &victimModem = victim == pa.get() ? a : *b;
        if (victim->state() == QProcess::Running) {
            ::kill(pid_t(victim->processId()), SIGKILL);
            note(QStringLiteral("killed the sender on %1").arg(victimModem.device()));
            victim->waitForFinished();
            ++kills;
            // What the sender wrote before it died may still be on its way
            // through the port: the modem takes it a moment later.
            QTest::qWait(300);
            const QList<QJsonObject> out = victimModem.outbox();
            if (!out.isEmpty()) {
                const QJsonObject last = out.last();
                const QString text = last.value(QLatin1String("text")).toString();
                const int part = last.value(QLatin1String("part")).isNull()
                                     ? 1
                                     : last.value(QLatin1String("part")).toInt();
                RecordSet rs;
                host().opentablesql(rs,
                                    QStringLiteral("select PartsSent, SentDATE from Zarkel.SMSLog "
                                                   "where ID = ?"),
                                    {expected.value(text)});
                if (rs.isNull(QStringLiteral("SentDATE")) &&
                    rs.field(QStringLiteral("PartsSent")).toInt() < part)
                    window.insert(text);
            }
        }
        for (QProcess *p : {pa.get(), pb.get()}) {
            if (p->state() != QProcess::NotRunning) {
                EXPECT_TRUE(p->waitForFinished(60000));
            }
        }
        if (const QByteArray dir = qgetenv("ZARKEL_SENDERS_LOG_DIR"); !dir.isEmpty()) {
            QFile f(QString::fromLocal8Bit(dir) +
                    QStringLiteral("/senders-%1.log").arg(QCoreApplication::applicationPid()));
            if (f.open(QIODevice::Append)) {
                f.write(QStringLiteral("=== trial %1 sender A\n").arg(trial).toUtf8() +
                        pa->readAll());
                f.write(QStringLiteral("=== trial %1 sender B\n").arg(trial).toUtf8() +
                        pb->readAll());
            }
        }
        if (!b->running())
            b = &addModem(bArgs, bDevice);
        else if (trial % 5 == 2)
            b->control(QStringLiteral("set drop-at none"));
    }
    // The senders that were killed held claims: they run out, and passes
    // (new and failed rows) go on until nothing waits but the rows whose
    // outcome is not known. Those a person looks at: where a modem had taken
    // the part in question, the part went (the rest of the message is queued
    // again after it); where none had, the row is sent again on purpose.
    int notKnown = 0;
    int notKnownWent = 0;
    const auto person = [&] {
        const QHash<QString, int> now = accepted();
        RecordSet rs;
        host().opentablesql(rs, QStringLiteral("select ID, PartsSent from Zarkel.SMSLog where "
                                               "SentDATE is null and SendRemarks = 'outcome not "
                                               "known'"));
        QList<QPair<int, int>> rows;
        for (; !rs.eof(); rs.moveNext())
            rows.append({rs.value(QStringLiteral("ID")).toInt(),
                         rs.value(QStringLiteral("PartsSent")).toInt()});
        rs.close();
        for (const auto &[id, done] : rows) {
            ++notKnown;
            // The part in question: the first not recorded (row n's text as addRows made it).
            const QStringList inOrder = dispatch::CutParts(
                dispatch::BuildText(id % 5 == 0 ? QStringLiteral("row %1 ").arg(id - 1) +
                                                      QString(170, QLatin1Char('-')) +
                                                      QStringLiteral(" end %1").arg(id - 1)
                                                : QStringLiteral("row %1").arg(id - 1),
                                    QStringLiteral("System"), {}, {}, {},
                                    QStringLiteral("+639171234567")),
                1);
            const QString part = inOrder.value(done);
            if (now.value(part) > 0) {
                ++notKnownWent;
                host().exec(QStringLiteral("update Zarkel.SMSLog set PartsSent = ?, SendRemarks = "
                                           "null where ID = ?"),
                            {done + 1, id});
                if (done + 1 == inOrder.size())
                    host().exec(QStringLiteral("update Zarkel.SMSLog set SentDATE = CreateDATE, "
                                               "SendRemarks = 'sent' where ID = ?"),
                                {id});
            }
        }
    };
    for (int round = 0; round < 12 && count(QStringLiteral("SentDATE is null")) > 0; ++round) {
        QTest::qWait(1100);
        for (const int kind : {0, 1, 2}) {
            if (kind == 2) {
                if (round < 2)
                    break;
                person(); // what is left of unknown outcome did not go
            }
            QStringList extra = lease;
            if (kind == 1)
                extra << QStringLiteral("--resend-failed");
            if (kind == 2)
                extra << QStringLiteral("--resend-not-known");
            auto pa = sender(
                QStringList{QStringLiteral("dispatch"), QStringLiteral("--device"), a.device()} +
                extra);
            auto pb = sender(
                QStringList{QStringLiteral("dispatch"), QStringLiteral("--device"), bDevice} +
                extra);
            EXPECT_TRUE(pa->waitForFinished(60000));
            EXPECT_TRUE(pb->waitForFinished(60000));
        }
    }
    EXPECT_EQ(count(QStringLiteral("SentDATE is null")), 0);

    const QHash<QString, int> got = accepted();
    int lost = 0;
    int twice = 0;
    int twiceOutside = 0;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const int n = got.value(it.key());
        if (n == 0)
            ++lost;
        if (n > 1) {
            twice += n - 1;
            if (!window.contains(it.key())) {
                ++twiceOutside;
                std::printf("sent twice outside the window: row %d, %s\n", it.value(),
                            qPrintable(it.key().left(40)));
                for (const auto &sim : modems)
                    for (const QJsonObject &o : sim->outbox())
                        if (o.value(QLatin1String("text")).toString() == it.key())
                            std::printf("  accepted by %s at %s\n", qPrintable(sim->device()),
                                        qPrintable(o.value(QLatin1String("time")).toString()));
                RecordSet rs;
                host().opentablesql(rs,
                                    QStringLiteral("select ClaimedBy, PartsSent, SendRemarks from "
                                                   "Zarkel.SMSLog where ID = ?"),
                                    {it.value()});
                std::printf("  row: ClaimedBy %s, PartsSent %s, SendRemarks %s\n",
                            qPrintable(rs.field(QStringLiteral("ClaimedBy"))),
                            qPrintable(rs.field(QStringLiteral("PartsSent"))),
                            qPrintable(rs.field(QStringLiteral("SendRemarks"))));
                for (const QString &e : events)
                    std::printf("  %s\n", qPrintable(e));
            }
        }
    }
    std::printf("fault suite (%s): %d kills, %d hang-ups, %d dropped connections, %d parts; "
                "lost %d, sent twice %d (in the accept-to-record window: %d, outside it: %d); "
                "outcome not known %d (of which the phone had %d)\n",
                isPostgres() ? "PostgreSQL" : "SQLite", kills, hangUps, drops, int(expected.size()),
                lost, twice, twice - twiceOutside, twiceOutside, notKnown, notKnownWent);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twiceOutside, 0);
    EXPECT_EQ(kills, wanted);
}

// Two senders on one PostgreSQL queue, one of them on a workstation whose
// clock is five minutes ahead or behind (longer than the lease): leases are
// judged on the database's clock, so neither takes a live claim of the
// other, and every message goes once. (On SQLite, a file on one machine,
// the host's clock is the only one.)
TEST_P(Senders, ClockMinutesOffSendsNothingTwice)
{
    if (!isPostgres())
        GTEST_SKIP() << "one machine's clock on SQLite";
    if (QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty())
        GTEST_SKIP() << "faketime is not installed (scripts/install-deps.sh installs it)";
    test::SimModem &a = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.05")});
    test::SimModem &b = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.05")});
    for (const QString &offset : {QStringLiteral("+5m"), QStringLiteral("-5m")}) {
        addRows(20);
        const QStringList common{QStringLiteral("dispatch"), QStringLiteral("--claim-lease"),
                                 QStringLiteral("3"), QStringLiteral("--device")};
        auto pa = sender(common + QStringList{a.device()});
        auto pb = sender(common + QStringList{b.device()},
                         {QStringLiteral("faketime"), QStringLiteral("-f"), offset});
        EXPECT_TRUE(pa->waitForFinished(60000));
        EXPECT_TRUE(pb->waitForFinished(60000));
        const QByteArray outA = pa->readAll();
        const QByteArray outB = pb->readAll();
        const auto [twice, lost] = twiceAndLost();
        std::printf("clock %s: A sent %d, B sent %d; sent twice %d, lost %d\n", qPrintable(offset),
                    int(a.outbox().size()), int(b.outbox().size()), twice, lost);
        EXPECT_EQ(twice, 0) << outA.toStdString() << outB.toStdString();
        EXPECT_EQ(lost, 0) << outA.toStdString() << outB.toStdString();
    }
}

// A sender stopped (SIGSTOP: a paused machine, a closed laptop) longer than
// its lease while it waits for the phone's prompt, or while the phone holds
// its part; another sender takes the row meanwhile. Resumed, the first one
// writes nothing to the phone that the other has sent, and writes nothing
// over the other's record.
TEST_P(Senders, FrozenSenderLeavesTheRowItLost)
{
    struct Case {
        const char *name;
        QStringList simArgs;
        QString stopAt; // a line of the simulator's log
        bool phoneHadIt;
    };
    const Case cases[] = {
        // The phone's delays leave the test seconds to see the moment in the
        // simulator's log and stop the sender inside it, also on a loaded
        // machine.
        {"in the prompt",
         {QStringLiteral("--reply-delay"), QStringLiteral("3000")},
         QStringLiteral("<< AT+CMGS="),
         false},
        {"while the phone holds the part",
         {QStringLiteral("--send-delay"), QStringLiteral("6")},
         QStringLiteral("<< message text"),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::SimModem &a = addModem(QStringList{QStringLiteral("-v")} + c.simArgs);
        test::SimModem &b = addModem({});
        const int first = int(rowsAdded) + 1;
        addRows(1);
        const QStringList common{QStringLiteral("dispatch"), QStringLiteral("--claim-lease"),
                                 QStringLiteral("2"), QStringLiteral("--device")};
        auto pa = sender(common + QStringList{a.device()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return a.stderrText().contains(c.stopAt); }, 40000))
            << a.stderrText().toStdString();
        ::kill(pid_t(pa->processId()), SIGSTOP);
        QTest::qWait(3500); // past the lease
        auto pb = sender(common + QStringList{b.device()});
        EXPECT_TRUE(pb->waitForFinished(30000));
        const QByteArray outB = pb->readAll();
        ::kill(pid_t(pa->processId()), SIGCONT);
        EXPECT_TRUE(pa->waitForFinished(30000));
        const QByteArray outA = pa->readAll();
        const auto [twice, lost] = twiceAndLost();
        std::printf("frozen %s: A's modem %d, B's modem %d; sent twice %d, lost %d\n", c.name,
                    int(a.outbox().size()), int(b.outbox().size()), twice, lost);
        EXPECT_EQ(twice, 0) << outA.toStdString() << "\n---\n" << outB.toStdString();
        RecordSet rs;
        host().opentablesql(rs,
                            QStringLiteral("select SendRemarks, ClaimedBy from Zarkel.SMSLog "
                                           "where ID = ?"),
                            {first});
        if (c.phoneHadIt) {
            // B did not send the part A's phone had; a person is asked.
            EXPECT_EQ(a.outbox().size(), 1);
            EXPECT_EQ(b.outbox().size(), 0);
            EXPECT_EQ(rs.field(QStringLiteral("SendRemarks")), QStringLiteral("outcome not known"));
            EXPECT_TRUE(outA.contains("another sender had taken its row over"))
                << outA.toStdString();
        } else {
            EXPECT_EQ(lost, 0);
            EXPECT_EQ(a.outbox().size(), 0);
            EXPECT_EQ(rs.field(QStringLiteral("SendRemarks")), QStringLiteral("sent"));
            EXPECT_TRUE(
                rs.field(QStringLiteral("ClaimedBy")).contains(b.device() + QLatin1Char('@')));
            EXPECT_TRUE(outA.contains("was left at the prompt")) << outA.toStdString();
        }
        expected.clear();
    }
}

// Two workstations made from one disk image: the same host name, the modem
// on the same device path, each machine its own /run/lock (here two mount
// namespaces, each with a tmpfs on /run/lock and its own modem mounted on
// one path). They are two senders: each row goes once, and the rows say
// which of them sent it.
TEST_P(Senders, TwoMachinesOfOneImageAreTwoSenders)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "needs root and unshare for the mount namespaces";
    test::SimModem &a = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.05")});
    test::SimModem &b = addModem({QStringLiteral("--send-delay"), QStringLiteral("0.05")});
    const QString path = tmp.filePath(QStringLiteral("ttyModem"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    addRows(30);
    const auto machine = [&](const test::SimModem &modem) {
        return QStringList{QStringLiteral("unshare"),
                           QStringLiteral("-m"),
                           QStringLiteral("sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("mount -t tmpfs tmpfs /run/lock && mount --bind \"$1\" "
                                          "\"$2\" && shift 2 && exec \"$@\""),
                           QStringLiteral("sh"),
                           QFileInfo(modem.device()).canonicalFilePath(),
                           path};
    };
    const QStringList args{QStringLiteral("dispatch"), QStringLiteral("--claim-lease"),
                           QStringLiteral("3"), QStringLiteral("--device"), path};
    auto pa = sender(args, machine(a));
    auto pb = sender(args, machine(b));
    EXPECT_TRUE(pa->waitForFinished(60000));
    EXPECT_TRUE(pb->waitForFinished(60000));
    const QByteArray outA = pa->readAll();
    const QByteArray outB = pb->readAll();
    const auto [twice, lost] = twiceAndLost();
    std::printf("one image: A's modem %d, B's modem %d; sent twice %d, lost %d\n",
                int(a.outbox().size()), int(b.outbox().size()), twice, lost);
    EXPECT_EQ(twice, 0) << outA.toStdString() << "\n---\n" << outB.toStdString();
    EXPECT_EQ(lost, 0);
    RecordSet rs;
    host().opentablesql(rs, QStringLiteral("select ClaimedBy, count(*) as n from Zarkel.SMSLog "
                                           "where SentDATE is not null group by ClaimedBy"));
    QStringList names;
    for (; !rs.eof(); rs.moveNext())
        names << rs.field(QStringLiteral("ClaimedBy"));
    // Both worked (each has its own name, host and path the same), unless
    // one finished the queue before the other started.
    ASSERT_GE(names.size(), 1);
    for (const QString &n : names)
        EXPECT_TRUE(
            n.startsWith(QSysInfo::machineHostName() + QLatin1Char(':') + path + QLatin1Char('@')))
            << n.toStdString();
    if (a.outbox().size() > 0 && b.outbox().size() > 0) {
        EXPECT_EQ(names.size(), 2) << names.join(QLatin1Char(' ')).toStdString();
    }
}

ZARKEL_INSTANTIATE_BACKENDS(Senders);

} // namespace
