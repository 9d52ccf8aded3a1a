// The console's view of notices and their replies, on the offscreen
// platform over both backends.

#include "host/gui/browsewindow.h"
#include "notices/hospital.h"
#include "notices/notices.h"
#include "queue/replies.h"
#include "ui/noticereplies.h"
#include "ui/uitest.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// Checks how the reply state of notices is shown in two places: the table of NoticeRepliesView and
// the Reply column that replies::logColumn adds to the browse window of the SMS log. Each test
// starts from the fixture's two admissions, whose notices are marked sent at 10:00 with the clock
// then moved to 10:10. A test links a reply by the doctor's phone number, saves follow-up options,
// refreshes the display and compares its cells. The order matters: the reply from D1 is linked
// before follow-ups run, so that only the notice for A2 is still open. The last test reads the
// states directly, without a window.
class NoticeRepliesWindow : public HospitalTest {
protected:
    void SetUp() override
    {
        ensureWidgetsApp();
        if (!openHospital(QDateTime(QDate(2026, 12, 22), QTime(10, 0))))
            return;
        // Admission A1 goes to doctor D1 and A2 to D2, so the number a reply comes from decides
        // which notice it answers.
        for (int i = 1; i <= 2; ++i) {
            h().addDoctor(QStringLiteral("D%1").arg(i), QStringLiteral("Doc"),
                          QStringLiteral("N%1").arg(i), QStringLiteral("0917111000%1").arg(i));
            h().admit(QStringLiteral("A%1").arg(i), QStringLiteral("H1"),
                      QDateTime(QDate(2026, 12, 22), QTime(9, 0)), QStringLiteral("D%1").arg(i));
        }
        // Both admissions are of this one patient, so the tests tell notices apart by admission.
        // The patient has to exist before the check below, because the notice text carries the
        // name.
        h().addPatient(QStringLiteral("H1"), QStringLiteral("Cruz"), QStringLiteral("Maria"),
                       QString());
        CheckNewAdmissions();
        // Sent at 10:00, as dispatch would record it.
        host().exec(QStringLiteral("UPDATE Zarkel.SMSLog SET SentDATE = ?, SentTIME = ?"),
                    {QDateTime(QDate(2026, 12, 22), QTime(0, 0)),
                     QDateTime(QDate(1899, 12, 30), QTime(10, 0))});
        // Seconds: the clock now reads 10:10. That is past the five minutes the tests save as
        // follow-up time.
        clock().advance(600);
    }
};

} // namespace

TEST_P(NoticeRepliesWindow, ShowsEachNoticeWithItsStateAndReply)
{
    // The doctor was entered as 09171110001; the reply arrives in the international form of the
    // same number and must still find the notice.
    ASSERT_TRUE(replies::linkReply(host(), QVariant(), QStringLiteral("+639171110001"),
                                   QStringLiteral("OK, coming at 3"), host().now()));
    ui::NoticeRepliesView view;
    view.refresh();
    QTableWidget *t = view.table();
    ASSERT_EQ(t->rowCount(), 2) << view.message().toStdString();
    // Rows are looked up by admission (column 3), so the test does not depend on the order the
    // view lists them in.
    QMap<QString, QStringList> byAdmission;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << t->item(r, c)->text();
        byAdmission.insert(cells.at(3), cells);
    }
    // A reply in free words gives "answered"; the later tests get "confirmed" from "1" and from
    // "OK".
    EXPECT_EQ(byAdmission.value(QStringLiteral("A1")).value(1), QStringLiteral("answered"));
    EXPECT_TRUE(byAdmission.value(QStringLiteral("A1"))
                    .value(2)
                    .contains(QStringLiteral("CRUZ"), Qt::CaseInsensitive))
        << qPrintable(byAdmission.value(QStringLiteral("A1")).value(2));
    EXPECT_EQ(byAdmission.value(QStringLiteral("A1")).value(4), QStringLiteral("Doc N1 (D1)"));
    EXPECT_EQ(byAdmission.value(QStringLiteral("A1")).value(8), QStringLiteral("OK, coming at 3"));
    // Ten minutes without a reply is not overdue here, as the test has not saved a follow-up time
    // yet.
    EXPECT_EQ(byAdmission.value(QStringLiteral("A2")).value(1), QStringLiteral("unanswered"));
    EXPECT_EQ(view.message(), QStringLiteral("2 notice(s), 0 overdue."));

    // Overdue past the follow-up time; "Unanswered only" leaves the answered out.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ReplyFollowUpMins"),
                     QStringLiteral("5"));
    // Ticking the box must refresh the list by itself, and that refresh must also pick up the
    // follow-up time just saved.
    view.findChild<QCheckBox *>(QStringLiteral("chkUnanswered"))->setChecked(true);
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->item(0, 3)->text(), QStringLiteral("A2"));
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("overdue"));
    // The filter hides rows but does not change the counts: one row is listed, yet both notices
    // are counted.
    EXPECT_EQ(view.message(), QStringLiteral("2 notice(s), 1 overdue."));

    // Followed up, it no longer counts (as in `zarkel status`).
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ReplyFollowUpSend"),
                     QStringLiteral("again"));
    // Returns how many notices were followed up: A2 only, since A1 has its answer.
    ASSERT_EQ(replies::FollowUpUnanswered(), 1);
    view.refresh();
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("overdue (followed up)"));
    // The follow-up is a message of its own in the log, but the total stays at two notices.
    EXPECT_EQ(view.message(), QStringLiteral("2 notice(s), 0 overdue."));
}

// The SMS log lists each notice's reply state beside its text; the
// column is shown only, and a database without the table of replies lists
// the log as before.
TEST_P(NoticeRepliesWindow, TheSmsLogShowsEachNoticesReplyState)
{
    ASSERT_TRUE(replies::linkReply(host(), QVariant(), QStringLiteral("+639171110001"),
                                   QStringLiteral("OK, coming at 3"), host().now()));
    // A message that is not a notice, to check that its Reply cell stays empty.
    host().exec(QStringLiteral("INSERT INTO Zarkel.SMSLog (CreateDATE, ToNumber, SMSText, "
                               "MessageTypeTPX) VALUES (?, ?, ?, ?)"),
                {QDateTime(QDate(2026, 12, 22), QTime(0, 0)), QStringLiteral("09171112222"),
                 QStringLiteral("staff message"), QStringLiteral("Composed")});
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ReplyFollowUpMins"),
                     QStringLiteral("5"));
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ReplyFollowUpSend"),
                     QStringLiteral("again"));
    ASSERT_EQ(replies::FollowUpUnanswered(), 1);

    BrowseRequest r = host().Browse();
    r.Init();
    r.PropTable = QStringLiteral("SMSLog");
    r.PropDatabaseName = QStringLiteral("Zarkel");
    r.PropWindowTitle = QStringLiteral("SMS Log");
    r.PropOperation = QStringLiteral("FAED");
    // The reply column is part of the request, so it has to be added before the window opens.
    r.PropExtraColumns << replies::logColumn(host());
    QPointer<host::gui::BrowseWindow> w = host::gui::BrowseWindow::open(host(), r);
    // Reads the window's current rows at each call, so it also serves after a refresh. The first
    // matching row wins, and "<no row>" keeps a missing row distinct from an empty cell.
    auto replyOf = [&](const QString &field, const QString &value) {
        for (int row = 0; row < w->rowCount(); ++row)
            if (w->valueAt(row, field).toString() == value)
                return w->cellText(row, QStringLiteral("Reply"));
        return QStringLiteral("<no row>");
    };
    QString a2;
    // The subtype is checked as well as the admission, so that a follow-up about A2 cannot be
    // taken for the notice itself.
    for (int row = 0; row < w->rowCount(); ++row)
        if (w->valueAt(row, QStringLiteral("RecordID2")).toString() == QLatin1String("A2") &&
            w->valueAt(row, QStringLiteral("MessageSubTypeTPX")).toString() ==
                QLatin1String("Admission"))
            a2 = w->valueAt(row, QStringLiteral("ID")).toString();
    ASSERT_FALSE(a2.isEmpty());
    // Two notices, the composed message and the follow-up.
    ASSERT_EQ(w->rowCount(), 4);
    EXPECT_EQ(replyOf(QStringLiteral("RecordID1"), QStringLiteral("D1")),
              QStringLiteral("answered: OK, coming at 3"));
    // The tooltip names who answered and when.
    {
        QAbstractItemModel *m = w->grid()->model();
        // columnFields() leaves out the added column, which comes after the table's own: with n
        // fields numbered 0 to n-1, Reply is model column n.
        const int column = int(w->columnFields().size());
        QString tip;
        for (int row = 0; row < w->rowCount(); ++row)
            if (w->valueAt(row, QStringLiteral("RecordID1")).toString() == QLatin1String("D1"))
                tip = m->index(row, column).data(Qt::ToolTipRole).toString();
        EXPECT_EQ(tip, QStringLiteral("answered by +639171110001 at 2026-12-22 10:10: OK, coming "
                                      "at 3"));
    }
    EXPECT_EQ(replyOf(QStringLiteral("ID"), a2), QStringLiteral("overdue, followed up"));
    EXPECT_EQ(replyOf(QStringLiteral("MessageSubTypeTPX"), QStringLiteral("FollowUp")),
              QStringLiteral("follow-up of ") + a2);
    EXPECT_EQ(replyOf(QStringLiteral("MessageTypeTPX"), QStringLiteral("Composed")), QString());
    // Shown right after the notice's text.
    QHeaderView *header = w->grid()->horizontalHeader();
    const QStringList fields = w->columnFields();
    const auto text = std::find_if(fields.cbegin(), fields.cend(), [](const QString &f) {
        return f.compare(QLatin1String("SMSText"), Qt::CaseInsensitive) == 0;
    });
    // Guards the subtraction below, which needs a field that was found.
    ASSERT_NE(text, fields.cend());
    // Only the header's visual order puts Reply beside the text; its logical index is still the
    // last one.
    EXPECT_EQ(header->visualIndex(int(fields.size())),
              header->visualIndex(int(text - fields.cbegin())) + 1);

    // The doctor answers the follow-up: the notice shows confirmed on refresh.
    clock().advance(60);
    // Sent a minute after the follow-up, the answer must still settle the original notice,
    // replacing "overdue, followed up".
    ASSERT_TRUE(replies::linkReply(host(), QVariant(), QStringLiteral("+639171110002"),
                                   QStringLiteral("1"), host().now()));
    w->findChild<QPushButton *>(QStringLiteral("cmdRefresh"))->click();
    EXPECT_EQ(replyOf(QStringLiteral("ID"), a2), QStringLiteral("confirmed"));

    // A database still at the version before the table of replies: the
    // list as before, the missing table said once however often it refreshes.
    host().exec(QStringLiteral("DROP TABLE Zarkel.NoticeReplies"));
    // Cleared so that the count below covers only the three refreshes without the table.
    log().clear();
    for (int i = 0; i < 3; ++i)
        w->findChild<QPushButton *>(QStringLiteral("cmdRefresh"))->click();
    EXPECT_EQ(w->rowCount(), 4);
    // Empty rather than "<no row>": the notice is still listed and only its state is gone.
    EXPECT_EQ(replyOf(QStringLiteral("ID"), a2), QString());
    EXPECT_EQ(w->statusText(), QStringLiteral("4 rows"));
    EXPECT_EQ(log().count(QStringLiteral("NoticeReplies")), 1)
        << qPrintable(log().texts().join(QLatin1Char('\n')));
    delete w.data();
}

// The log column reads the listed rows by ID, in batches: two notices on
// either side of a batch's end each get their own state.
TEST_P(NoticeRepliesWindow, TheListedRowsAreReadByIdInBatches)
{
    ASSERT_TRUE(replies::linkReply(host(), QVariant(), QStringLiteral("+639171110001"),
                                   QStringLiteral("OK"), host().now()));
    QList<qlonglong> notices;
    for (const replies::NoticeState &s : replies::noticeStates(host(), 24))
        notices << s.id.toLongLong();
    ASSERT_EQ(notices.size(), 2);
    // In ascending order, so the lower ID is the one that ends the batch.
    std::sort(notices.begin(), notices.end());
    // 199 IDs no row has, listed before them: the first notice ends a batch.
    QList<qlonglong> listed;
    // -199 to -1 makes 199 IDs, so the first notice is the 200th in the list and the second the
    // 201st.
    for (qlonglong id = -199; id < 0; ++id)
        listed << id;
    listed << notices;
    const QHash<qlonglong, replies::NoticeState> states = replies::statesOf(host(), listed);
    // IDs without a row get no entry, so 201 listed IDs give two states.
    ASSERT_EQ(states.size(), 2);
    for (const replies::NoticeState &s : states)
        EXPECT_EQ(s.state, s.idNum == QLatin1String("A1") ? QStringLiteral("confirmed")
                                                          : QStringLiteral("unanswered"))
            << qPrintable(s.idNum);
}

// The TEST_P cases above run through this line, once for each backend.
ZARKEL_INSTANTIATE_BACKENDS(NoticeRepliesWindow);
