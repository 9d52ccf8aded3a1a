// The console's view of notices and their replies, on the offscreen
// platform over both backends.

#include "notices/hospital.h"
#include "notices/notices.h"
#include "queue/replies.h"
#include "ui/noticereplies.h"
#include "ui/uitest.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTableWidget>

using namespace zarkel;
using namespace zarkel::test;

namespace {

class NoticeRepliesWindow : public HospitalTest {
protected:
    void SetUp() override
    {
        ensureWidgetsApp();
        if (!openHospital(QDateTime(QDate(2026, 12, 22), QTime(10, 0))))
            return;
        for (int i = 1; i <= 2; ++i) {
            h().addDoctor(QStringLiteral("D%1").arg(i), QStringLiteral("Doc"),
                          QStringLiteral("N%1").arg(i), QStringLiteral("0917111000%1").arg(i));
            h().admit(QStringLiteral("A%1").arg(i), QStringLiteral("H1"),
                      QDateTime(QDate(2026, 12, 22), QTime(9, 0)), QStringLiteral("D%1").arg(i));
        }
        h().addPatient(QStringLiteral("H1"), QStringLiteral("Cruz"), QStringLiteral("Maria"),
                       QString());
        CheckNewAdmissions();
        // Sent at 10:00, as dispatch would record it.
        host().exec(QStringLiteral("UPDATE Zarkel.SMSLog SET SentDATE = ?, SentTIME = ?"),
                    {QDateTime(QDate(2026, 12, 22), QTime(0, 0)),
                     QDateTime(QDate(1899, 12, 30), QTime(10, 0))});
        clock().advance(600);
    }
};

} // namespace

TEST_P(NoticeRepliesWindow, ShowsEachNoticeWithItsStateAndReply)
{
    ASSERT_TRUE(replies::linkReply(host(), QVariant(), QStringLiteral("+639171110001"),
                                   QStringLiteral("OK, coming at 3"), host().now()));
    ui::NoticeRepliesView view;
    view.refresh();
    QTableWidget *t = view.table();
    ASSERT_EQ(t->rowCount(), 2) << view.message().toStdString();
    QMap<QString, QStringList> byAdmission;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columnCount(); ++c)
            cells << t->item(r, c)->text();
        byAdmission.insert(cells.at(2), cells);
    }
    EXPECT_EQ(byAdmission.value(QStringLiteral("A1")).value(1), QStringLiteral("answered"));
    EXPECT_EQ(byAdmission.value(QStringLiteral("A1")).value(3), QStringLiteral("D1"));
    EXPECT_EQ(byAdmission.value(QStringLiteral("A1")).value(7), QStringLiteral("OK, coming at 3"));
    EXPECT_EQ(byAdmission.value(QStringLiteral("A2")).value(1), QStringLiteral("unanswered"));
    EXPECT_EQ(view.message(), QStringLiteral("2 notice(s), 0 overdue."));

    // Overdue past the follow-up time; "Unanswered only" leaves the answered out.
    host().SaveValue(QStringLiteral("ZarkelOptions"), QStringLiteral("ReplyFollowUpMins"),
                     QStringLiteral("5"));
    view.findChild<QCheckBox *>(QStringLiteral("chkUnanswered"))->setChecked(true);
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->item(0, 2)->text(), QStringLiteral("A2"));
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("overdue"));
    EXPECT_EQ(view.message(), QStringLiteral("2 notice(s), 1 overdue."));
}

ZARKEL_INSTANTIATE_BACKENDS(NoticeRepliesWindow);
