// Replies that answer notices, the whole loop on both backends: the
// admissions pass queues notices with a request and a reference, dispatch
// sends them to the modem simulator, the simulator's inbox holds the
// doctors' replies, the reader links them; the follow-up of the notice left
// unanswered; and the hooks run on what is received, sent and failed.

#include "admin/status.h"
#include "db/optioncheck.h"
#include "notices/hospital.h"
#include "notices/notices.h"
#include "queue/dispatch.h"
#include "queue/hooks.h"
#include "queue/modemlink.h"
#include "queue/reader.h"
#include "queue/replies.h"
#include "support/simmodem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zarkel;
using namespace zarkel::test;

namespace {

const QDate kToday(2026, 12, 22);

class Replies : public HospitalTest {
protected:
    void SetUp() override
    {
        if (!openHospital(QDateTime(kToday, QTime(10, 0))))
            return;
        clsThisClass &m = h().module();
        m.UsePDU = 1;
        m.UseOnlyNumbersStartWith = QStringLiteral("917");
        sim = std::make_unique<SimModem>(QStringList{}, link.filePath(QStringLiteral("modem")));
        ASSERT_TRUE(sim->start()) << sim->error().toStdString();
        option("ModemDevice", sim->device());
        option("ModemWaitforOk", QStringLiteral("1"));
        modemLink().loadSettings();
        for (int i = 1; i <= 5; ++i)
            h().addDoctor(QStringLiteral("D%1").arg(i), QStringLiteral("Doc"),
                          QStringLiteral("Number%1").arg(i), QStringLiteral("0917111000%1").arg(i));
        h().addPatient(QStringLiteral("H1"), QStringLiteral("Cruz"), QStringLiteral("Maria"),
                       QString());
        log().clear();
    }
    void TearDown() override
    {
        sim.reset();
        HospitalTest::TearDown();
    }
    void option(const char *key, const QString &value)
    {
        schema::saveOption(host(), QLatin1String(key), value);
    }
    void reply(const QString &from, const QString &text)
    {
        ASSERT_TRUE(sim->control(
            QStringLiteral("inbox {\"from\": \"%1\", \"text\": \"%2\"}").arg(from, text)))
            << sim->error().toStdString();
    }
    // The notice rows by admission number (the live admission notices).
    QMap<QString, QVariant> noticeIds()
    {
        QMap<QString, QVariant> out;
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(rs, QStringLiteral("SELECT ID, RecordID2 FROM "
                                                           "Zarkel.SMSLog WHERE "
                                                           "MessageSubTypeTPX = 'Admission'")));
        for (; !rs.eof(); rs.moveNext())
            out.insert(rs.field(QStringLiteral("RecordID2")), rs.value(QStringLiteral("ID")));
        return out;
    }
    QMap<QString, replies::NoticeState> states()
    {
        QMap<QString, replies::NoticeState> out;
        for (const replies::NoticeState &s : replies::noticeStates(host(), 24))
            out.insert(s.idNum, s);
        return out;
    }
    QString sentText(const QString &idNum)
    {
        for (const QJsonObject &o : sim->outbox())
            if (o.value(QStringLiteral("text")).toString().contains(idNum))
                return o.value(QStringLiteral("text")).toString();
        return {};
    }

    QTemporaryDir link;
    std::unique_ptr<SimModem> sim;
};

} // namespace

TEST(ReplyText, ConfirmationsReferencesAndTextModeRows)
{
    const QStringList words = {QStringLiteral("1"), QStringLiteral("OK"), QStringLiteral("yes")};
    struct Case {
        const char *reply;
        bool confirms;
    };
    for (const Case &c :
         {Case{"1", true}, Case{"ok", true}, Case{" Yes. ", true}, Case{"OK 4821", true},
          Case{"1 ref 4821", true}, Case{"Ref4821 ok", true}, Case{"OK, coming at 3", false},
          Case{"wrong doctor, not my patient", false}, Case{"no", false}, Case{"4821", false},
          Case{"11", false}})
        EXPECT_EQ(replies::isConfirmation(QString::fromUtf8(c.reply), words), c.confirms)
            << c.reply;
    EXPECT_EQ(replies::referenceOf(QStringLiteral("fr. X Dr. A, patient B Reply 1 to confirm. Ref "
                                                  "4821 (AtgDr1)")),
              QStringLiteral("4821"));
    EXPECT_EQ(replies::referenceOf(QStringLiteral("DISREGARD:fr. X Ref 1234 (AtgDr1)ACME")),
              QStringLiteral("1234"));
    EXPECT_EQ(replies::referenceOf(QStringLiteral("Room 4821")), QString());
    // Text-mode rows keep the phone's header line; the reply is the text after it.
    EXPECT_EQ(replies::replyBody(QStringLiteral(
                  "1,\"REC UNREAD\",\"+639171112222\",,\"24/01/31,10:15:00+32\"\r\nOK "
                  "see you")),
              QStringLiteral("OK see you"));
    EXPECT_EQ(
        replies::replyBody(QStringLiteral("\"+639171112222\",,\"24/01/31,10:15:00+32\"\r\nyes")),
        QStringLiteral("yes"));
    EXPECT_EQ(replies::replyBody(QStringLiteral("OK, \"quoted\",\nsecond line")),
              QStringLiteral("OK, \"quoted\",\nsecond line"));
}

TEST_P(Replies, DoctorsRepliesAreTiedToTheNoticesTheyAnswerAndTheSilentOneIsFollowedUpOnce)
{
    option("NoticeAskReply", QStringLiteral("1"));
    option("ReplyFollowUpMins", QStringLiteral("60"));
    option("ReplyFollowUpSend", QStringLiteral("again"));
    // D1 gets two notices (A1 then A2); D2, D3 and D4 one each.
    const QDateTime t = QDateTime(kToday, QTime(9, 0));
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), t, QStringLiteral("D1"));
    CheckNewAdmissions();
    clock().advance(60);
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    clock().advance(60);
    h().admit(QStringLiteral("A2"), QStringLiteral("H1"), t, QStringLiteral("D1"));
    h().admit(QStringLiteral("A3"), QStringLiteral("H1"), t, QStringLiteral("D2"));
    h().admit(QStringLiteral("A4"), QStringLiteral("H1"), t, QStringLiteral("D3"));
    h().admit(QStringLiteral("A5"), QStringLiteral("H1"), t, QStringLiteral("D4"));
    CheckNewAdmissions();
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 4);
    ASSERT_EQ(sim->outbox().size(), 5);

    // Every notice asks for an answer and carries a reference of its own;
    // the slot marker still ends it, so the discharge rule holds.
    const QMap<QString, QVariant> ids = noticeIds();
    QStringList refs;
    for (const LogRow &r : h().rows(QStringLiteral("Admission"))) {
        EXPECT_TRUE(r.SMSText.contains(QStringLiteral(" Reply 1 to confirm. Ref ")))
            << qPrintable(r.SMSText);
        EXPECT_TRUE(r.SMSText.endsWith(QStringLiteral("(AtgDr1)"))) << qPrintable(r.SMSText);
        refs << replies::referenceOf(r.SMSText);
    }
    ASSERT_EQ(refs.size(), 5);
    EXPECT_NE(refs[0], refs[1]) << "two notices to one phone share a reference";
    EXPECT_TRUE(sentText(QStringLiteral("AtgDr1")).contains(QStringLiteral("Ref ")));

    // D1 answers the older notice by its reference, then the latest one
    // plainly; D2 confirms; D4 writes back; D3 stays silent; a stranger writes.
    clock().advance(300);
    reply(QStringLiteral("+639171110001"), QStringLiteral("ok ref ") + refs[0]);
    reply(QStringLiteral("+639171110001"), QStringLiteral("Yes."));
    reply(QStringLiteral("+639171110002"), QStringLiteral("1"));
    reply(QStringLiteral("+639171110004"), QStringLiteral("wrong doctor, not my patient"));
    reply(QStringLiteral("+639189999999"), QStringLiteral("hello"));
    ReadPhoneMessages();

    QMap<QString, replies::NoticeState> s = states();
    EXPECT_EQ(s.value(QStringLiteral("A1")).state, QStringLiteral("confirmed"));
    EXPECT_EQ(s.value(QStringLiteral("A1")).replyText, QStringLiteral("ok ref ") + refs[0]);
    EXPECT_EQ(s.value(QStringLiteral("A2")).state, QStringLiteral("confirmed"));
    EXPECT_EQ(s.value(QStringLiteral("A2")).replyText, QStringLiteral("Yes."));
    EXPECT_EQ(s.value(QStringLiteral("A3")).state, QStringLiteral("confirmed"));
    EXPECT_EQ(s.value(QStringLiteral("A4")).state, QStringLiteral("unanswered"));
    EXPECT_EQ(s.value(QStringLiteral("A5")).state, QStringLiteral("answered"));
    EXPECT_EQ(s.value(QStringLiteral("A5")).replyText,
              QStringLiteral("wrong doctor, not my patient"));
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(*) FROM Zarkel.ReadMessages")), 5);
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(*) FROM Zarkel.NoticeReplies")), 4);
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(*) FROM Zarkel.NoticeReplies WHERE "
                                       "NoticeID = ? AND MatchedBy = 'reference' AND DoctorID = "
                                       "'D1' AND IDNum = 'A1'"),
                        {ids.value(QStringLiteral("A1"))}),
              1);
    EXPECT_EQ(replies::overdueCount(host()), 0);

    // Past the follow-up time the silent notice is overdue: in the status
    // report, and followed up once however often the follow-up runs.
    clock().advance(3600);
    EXPECT_EQ(states().value(QStringLiteral("A4")).state, QStringLiteral("overdue"));
    EXPECT_EQ(replies::overdueCount(host()), 1);
    const StatusReport report = gatherStatus(h().module(), StatusOptions());
    EXPECT_TRUE(report.attention.join(QLatin1Char('\n')).contains(QStringLiteral("1 notice(s)")))
        << qPrintable(report.attention.join(QLatin1Char('\n')));
    EXPECT_EQ(replies::FollowUpUnanswered(), 1);
    EXPECT_EQ(replies::FollowUpUnanswered(), 0);
    EXPECT_EQ(replies::overdueCount(host()), 0);
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    ASSERT_EQ(sim->outbox().size(), 6);
    const QJsonObject followUp = sim->outbox().last();
    EXPECT_TRUE(
        followUp.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("Reminder: ")));
    EXPECT_TRUE(
        followUp.value(QStringLiteral("number")).toString().endsWith(QStringLiteral("1110003")))
        << qPrintable(followUp.value(QStringLiteral("number")).toString());

    // The answer to the follow-up belongs to the notice it followed up.
    clock().advance(60);
    reply(QStringLiteral("+639171110003"), QStringLiteral("OK"));
    ReadPhoneMessages();
    s = states();
    EXPECT_EQ(s.value(QStringLiteral("A4")).state, QStringLiteral("confirmed"));
    EXPECT_TRUE(s.value(QStringLiteral("A4")).followUpId.isValid());
    EXPECT_EQ(replies::FollowUpUnanswered(), 0);
}

TEST_P(Replies, WithoutTheOptionNoticesStayAsTheyWereAndRepliesStillLink)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D1"));
    CheckNewAdmissions();
    const QList<LogRow> rows = h().rows(QStringLiteral("Admission"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0].SMSText.contains(QStringLiteral("Ref ")));
    // Not sent yet: a reply has nothing to answer.
    reply(QStringLiteral("+639171110001"), QStringLiteral("early"));
    ReadPhoneMessages();
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(*) FROM Zarkel.NoticeReplies")), 0);
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    reply(QStringLiteral("+639171110001"), QStringLiteral("OK"));
    ReadPhoneMessages();
    EXPECT_EQ(states().value(QStringLiteral("A1")).state, QStringLiteral("confirmed"));
    // Past the window a reply links to nothing.
    clock().advance(25 * 3600);
    reply(QStringLiteral("+639171110001"), QStringLiteral("late"));
    ReadPhoneMessages();
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(*) FROM Zarkel.NoticeReplies")), 1);
    // No follow-up time set: nothing is ever overdue.
    EXPECT_EQ(replies::overdueCount(host()), 0);
}

// A notice that waited in the queue past the window's first day (the modem
// away a day and a half) and went out an hour ago is answered like any other.
TEST_P(Replies, ANoticeSentLongAfterItWasQueuedGetsItsReply)
{
    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D1"));
    CheckNewAdmissions();
    ASSERT_EQ(h().rows(QStringLiteral("Admission")).size(), 1);
    clock().advance(40 * 3600); // created on the 22nd, sent on the 24th at 02:00
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    clock().advance(3600);
    reply(QStringLiteral("+639171110001"), QStringLiteral("OK"));
    ReadPhoneMessages();
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(*) FROM Zarkel.NoticeReplies WHERE NoticeID "
                                       "= ? AND Confirmed = 'y'"),
                        {noticeIds().value(QStringLiteral("A1"))}),
              1)
        << qPrintable(log().texts().join(QLatin1Char('\n')));
}

TEST_P(Replies, HooksRunWithTheFieldsAndAHookThatHangsIsCutWhileMessagesGo)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("hook.sh"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n{ env | grep '^ZARKEL_' | sort; echo --; } >> \"$1\"\n");
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString out = dir.filePath(QStringLiteral("out file")); // a space: one argument
    const QString command = script + QStringLiteral(" \"") + out + QLatin1Char('"');
    // A command in the option store the workstations share is never run.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("HookOnSent"), command);
    h().admit(QStringLiteral("A0"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D5"));
    CheckNewAdmissions();
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    EXPECT_EQ(hooks::running(), 0);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(log().count(QStringLiteral("HookOnSent in the option store the workstations share "
                                         "is not run")),
              1);
    option("HookOnSent", command);
    option("HookOnReceive", command);
    option("HookOnFailed", command);
    auto waitHooks = [] {
        QElapsedTimer t;
        t.start();
        while (hooks::running() > 0 && t.elapsed() < 10000)
            QTest::qWait(20);
        return hooks::running();
    };
    auto written = [&] {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };

    h().admit(QStringLiteral("A1"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D1"));
    CheckNewAdmissions();
    ASSERT_EQ(SendQueuedMessages(false, false).sent, 1);
    ASSERT_EQ(waitHooks(), 0);
    QString env = written();
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_EVENT=sent\n"))) << qPrintable(env);
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_ADMISSION=A1\n"))) << qPrintable(env);
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_DOCTOR=D1\n"))) << qPrintable(env);
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_TO=+639171110001\n"))) << qPrintable(env);

    reply(QStringLiteral("+639171110001"), QStringLiteral("OK; $(touch /tmp/x) `id`"));
    ReadPhoneMessages();
    ASSERT_EQ(waitHooks(), 0);
    env = written();
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_EVENT=received\n"))) << qPrintable(env);
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_SENDER=+639171110001\n"))) << qPrintable(env);
    // The text reaches the hook as it came: nothing of it was run.
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_TEXT=OK; $(touch /tmp/x) `id`\n")))
        << qPrintable(env);
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_ADMISSION=A1\n"))) << qPrintable(env);
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_CONFIRMED=0\n"))) << qPrintable(env);

    // A failed row.
    ASSERT_TRUE(sim->control(QStringLiteral("set fail-every 1")));
    h().admit(QStringLiteral("A2"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D2"));
    CheckNewAdmissions();
    EXPECT_EQ(SendQueuedMessages(false, false).failed, 1);
    ASSERT_EQ(waitHooks(), 0);
    EXPECT_TRUE(written().contains(QStringLiteral("ZARKEL_EVENT=failed\n")));
    // A row another sender takes over once its part is with the phone (a
    // trigger plays that sender), and the phone refuses it: the other sender
    // marks it, so this one runs no hook for it.
    const qsizetype failedHooks = written().count(QStringLiteral("ZARKEL_EVENT=failed\n"));
    if (isPostgres()) {
        host().exec(QStringLiteral(
            "CREATE FUNCTION Zarkel.takeover() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "UPDATE Zarkel.SMSLog SET ClaimToken = 'another', ClaimedBy = 'other' WHERE ID = "
            "NEW.ID; RETURN NULL; END $$"));
        host().exec(QStringLiteral("CREATE TRIGGER takeover AFTER UPDATE OF PartInFlight ON "
                                   "Zarkel.SMSLog FOR EACH ROW WHEN (NEW.PartInFlight IS NOT "
                                   "NULL) EXECUTE FUNCTION Zarkel.takeover()"));
    } else {
        host().exec(QStringLiteral(
            "CREATE TRIGGER Zarkel.takeover AFTER UPDATE OF PartInFlight ON SMSLog WHEN "
            "NEW.PartInFlight IS NOT NULL BEGIN UPDATE SMSLog SET ClaimToken = 'another', "
            "ClaimedBy = 'other' WHERE ID = NEW.ID; END"));
    }
    h().admit(QStringLiteral("A8"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D2"));
    CheckNewAdmissions();
    EXPECT_EQ(SendQueuedMessages(false, false).failed, 1);
    host().exec(isPostgres() ? QStringLiteral("DROP TRIGGER takeover ON Zarkel.SMSLog")
                             : QStringLiteral("DROP TRIGGER Zarkel.takeover"));
    ASSERT_EQ(waitHooks(), 0);
    EXPECT_EQ(written().count(QStringLiteral("ZARKEL_EVENT=failed\n")), failedHooks);
    RecordSet taken;
    host().opentablesql(taken, QStringLiteral("SELECT ClaimedBy, SendRemarks FROM Zarkel.SMSLog "
                                              "WHERE RecordID2 = 'A8'"));
    EXPECT_EQ(taken.field(QStringLiteral("ClaimedBy")), QStringLiteral("other"));
    EXPECT_TRUE(taken.isNull(QStringLiteral("SendRemarks")));
    ASSERT_TRUE(sim->control(QStringLiteral("set fail-every 0")));

    // A row whose part was with the phone when its sender stopped: its hook
    // gets the number as the phone would have.
    h().admit(QStringLiteral("A9"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D3"));
    CheckNewAdmissions();
    host().exec(QStringLiteral("UPDATE Zarkel.SMSLog SET PartInFlight = 1 WHERE RecordID2 = 'A9'"));
    EXPECT_EQ(SendQueuedMessages(false, false).notKnown, 1);
    ASSERT_EQ(waitHooks(), 0);
    env = written();
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_EVENT=not known\n"))) << qPrintable(env);
    EXPECT_TRUE(env.contains(QStringLiteral("ZARKEL_TO=+639171110003\n"))) << qPrintable(env);

    // A hook that hangs: every sent row starts one, none holds the next
    // message up, and each is ended at its limit with one line.
    option("HookOnSent", QStringLiteral("sleep 30"));
    option("HookTimeoutSecs", QStringLiteral("1"));
    for (int i = 3; i <= 5; ++i)
        h().admit(QStringLiteral("A%1").arg(i), QStringLiteral("H1"),
                  QDateTime(kToday, QTime(9, 0)), QStringLiteral("D%1").arg(i));
    CheckNewAdmissions();
    log().clear();
    EXPECT_EQ(SendQueuedMessages(false, false).sent, 3);
    EXPECT_EQ(hooks::running(), 3); // dispatch did not wait for them
    EXPECT_EQ(waitHooks(), 0);
    EXPECT_EQ(log().count(QStringLiteral("HookOnSent (sleep) ran past its 1 s and was ended.")), 3);

    // A script that hangs in a program of its own: both are ended.
    const QString hangs = dir.filePath(QStringLiteral("hangs.sh"));
    const QString childPid = dir.filePath(QStringLiteral("child.pid"));
    {
        QFile f(hangs);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"(#!/bin/sh
sleep 30 &
echo $! > "$1"
wait
)");
    }
    QFile::setPermissions(hangs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    option("HookOnSent", hangs + QStringLiteral(" \"") + childPid + QLatin1Char('"'));
    h().admit(QStringLiteral("A7"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D4"));
    CheckNewAdmissions();
    EXPECT_EQ(SendQueuedMessages(false, false).sent, 1);
    EXPECT_EQ(waitHooks(), 0);
    QFile pidFile(childPid);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const QString pid = QString::fromLatin1(pidFile.readAll()).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    QElapsedTimer gone;
    gone.start();
    // Killed; its parent is gone, so init reaps it a moment later.
    while (QFile::exists(QStringLiteral("/proc/") + pid) && gone.elapsed() < 5000) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))
            break;
        QTest::qWait(20);
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    EXPECT_TRUE(!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z "))
        << "the hook's own program still runs";

    // A hook that cannot start, and one that fails: one line each.
    option("HookOnReceive", dir.filePath(QStringLiteral("missing")));
    option("HookOnSent", QStringLiteral("false"));
    log().clear();
    reply(QStringLiteral("+639171110003"), QStringLiteral("OK"));
    ReadPhoneMessages();
    h().admit(QStringLiteral("A6"), QStringLiteral("H1"), QDateTime(kToday, QTime(9, 0)),
              QStringLiteral("D5"));
    CheckNewAdmissions();
    EXPECT_EQ(SendQueuedMessages(false, false).sent, 1);
    EXPECT_EQ(waitHooks(), 0);
    EXPECT_EQ(log().count(QStringLiteral("HookOnReceive (") +
                          dir.filePath(QStringLiteral("missing")) +
                          QStringLiteral(") could not be started")),
              1);
    EXPECT_EQ(log().count(QStringLiteral("HookOnSent (false) ended with exit status 1.")), 1);
}

// `zarkel replies` as cron runs it, several at once on one queue: each
// overdue notice is followed up exactly once, and the exit status says
// whether a notice still needs attention.
TEST_P(Replies, TheCommandFollowsUpOnceHoweverManyRunAtOnce)
{
    // Notices sent two hours ago by the real clock, which the command keeps.
    const QDateTime sent = QDateTime::currentDateTime().addSecs(-7200);
    const int notices = 6;
    for (int i = 1; i <= notices; ++i)
        host().exec(
            QStringLiteral("INSERT INTO Zarkel.SMSLog (CreateDATE, CreateTIME, SentDATE, "
                           "SentTIME, ToUserID, ToNumber, SMSText, MessageTypeTPX, "
                           "MessageSubTypeTPX, RecordID1, RecordID2, SendRemarks) VALUES "
                           "(?, ?, ?, ?, ?, ?, ?, 'System', 'Admission', ?, ?, 'OK')"),
            {QDateTime(sent.date(), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), sent.time()),
             QDateTime(sent.date(), QTime(0, 0)), QDateTime(QDate(1899, 12, 30), sent.time()),
             QStringLiteral("D%1").arg(i), QStringLiteral("0917111000%1").arg(i),
             QStringLiteral("Admitted: patient %1").arg(i), QStringLiteral("D%1").arg(i),
             QStringLiteral("A%1").arg(i)});
    option("ReplyFollowUpMins", QStringLiteral("30"));
    QTemporaryDir tmp;
    auto start = [&](const QStringList &args) {
        auto p = std::make_unique<QProcess>();
        const host::HostOptions o = testHost().options();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("xdg")));
        p->setProcessEnvironment(env);
        const QStringList db = o.dbUrl.isEmpty() ? QStringList{QStringLiteral("--data"), o.dataDir}
                                                 : QStringList{QStringLiteral("--db"), o.dbUrl};
        p->start(QStringLiteral(ZARKEL_CLI), db + args);
        return p;
    };
    auto finish = [](QProcess &p) {
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    // A workstation installed as the package does it.
    auto install = start({QStringLiteral("install")});
    ASSERT_EQ(finish(*install), 0) << install->readAllStandardError().toStdString();
    // Overdue, flagged only: the command says so every time.
    auto listing = start({QStringLiteral("replies")});
    EXPECT_EQ(finish(*listing), 1) << listing->readAllStandardError().toStdString()
                                   << listing->readAllStandardOutput().toStdString();
    EXPECT_EQ(QString::fromUtf8(listing->readAllStandardOutput()).count(QStringLiteral("overdue")),
              notices);

    // Four follow-ups at once: one per notice, and then nothing is left to flag.
    option("ReplyFollowUpSend", QStringLiteral("again"));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back(start({QStringLiteral("replies"), QStringLiteral("--follow-up")}));
    for (auto &r : runs)
        EXPECT_EQ(finish(*r), 0) << r->readAllStandardError().toStdString();
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(*) FROM Zarkel.SMSLog WHERE "
                                       "MessageSubTypeTPX = 'FollowUp'")),
              notices);
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(DISTINCT RecordID1) FROM Zarkel.SMSLog WHERE "
                                       "MessageSubTypeTPX = 'FollowUp'")),
              notices);
    EXPECT_EQ(h().count(QStringLiteral("SELECT count(*) FROM Zarkel.NoticeReplies WHERE Kind = "
                                       "'followup'")),
              notices);
    auto json = start({QStringLiteral("replies"), QStringLiteral("--json")});
    EXPECT_EQ(finish(*json), 0);
    const QString out = QString::fromUtf8(json->readAllStandardOutput());
    EXPECT_EQ(out.count(QStringLiteral("\"followUp\"")), notices) << out.toStdString();
}

ZARKEL_INSTANTIATE_BACKENDS(Replies);
