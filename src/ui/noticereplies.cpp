/*
 * Shows the notices with their replies in a table, with a filter for the unanswered ones. The
 * constructor builds the controls and connects the button and the check box to refresh but loads
 * nothing, so the table is empty until refresh runs. refresh reads the states again each time and
 * rebuilds the rows. The line below the table carries the counts, a hint about a missing table or
 * an error's text.
 */
#include "ui/noticereplies.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "queue/replies.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zarkel::ui {

namespace {

// An invalid time gives an empty cell.
QString when(const QDateTime &t)
{
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

} // namespace

// Qt::Window makes this a window of its own even when it has a parent.
NoticeRepliesView::NoticeRepliesView(QWidget *parent)
    : QWidget(parent, Qt::Window), m_table(new QTableWidget(this)),
      m_unanswered(new QCheckBox(QStringLiteral("&Unanswered only"), this)),
      m_message(new QLabel(this))
{
    setObjectName(QStringLiteral("frmNoticeReplies"));
    setWindowTitle(QStringLiteral("Notices and Replies"));
    m_table->setObjectName(QStringLiteral("lvwNotices"));
    m_unanswered->setObjectName(QStringLiteral("chkUnanswered"));
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_table->setColumnCount(9);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Notice"), QStringLiteral("State"), QStringLiteral("Patient"),
         QStringLiteral("Admission"), QStringLiteral("Doctor"), QStringLiteral("Number"),
         QStringLiteral("Sent"), QStringLiteral("Reply at"), QStringLiteral("Reply")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    auto *refreshButton = new QPushButton(QStringLiteral("&Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("cmdRefresh"));
    connect(refreshButton, &QPushButton::clicked, this, &NoticeRepliesView::refresh);
    connect(m_unanswered, &QCheckBox::toggled, this, &NoticeRepliesView::refresh);
    auto *top = new QHBoxLayout;
    top->addWidget(m_unanswered);
    top->addStretch(1);
    top->addWidget(refreshButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_message);
    resize(900, 400);
}

QString NoticeRepliesView::message() const
{
    return m_message->text();
}

void NoticeRepliesView::refresh()
{
    try {
        Program &p = module().Program_();
        if (!replies::available(p)) {
            m_table->setRowCount(0);
            m_message->setText(QStringLiteral("The database has no table of replies: run the "
                                              "conversion (DB Utils or zarkel convert)."));
            return;
        }
        const QList<replies::NoticeState> states =
            replies::noticeStates(p, replies::options(p).windowHours, true);
        // Cleared only once the states have been read; if that throws, the earlier rows stay, with
        // the error text below them.
        m_table->setRowCount(0);
        int overdue = 0;
        for (const replies::NoticeState &s : states) {
            // As `zarkel status`: the overdue ones not followed up yet.
            overdue += s.needsFollowUp() ? 1 : 0;
            // The filter comes after the count, so the summary covers all the notices: with 5
            // notices, 2 answered and 1 to follow up, the filtered table has 3 rows and the line
            // still reads "5 notice(s), 1 overdue."
            if (m_unanswered->isChecked() && s.answered())
                continue;
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            QString state = s.state;
            if (s.followUpId.isValid())
                state += QStringLiteral(" (followed up)");
            // Name N with id 7 shows as "N (7)"; without a name the id stands alone.
            const QString doctor = s.doctorName.isEmpty() ? s.doctorId
                                                          : s.doctorName + QStringLiteral(" (") +
                                                                s.doctorId + QLatin1Char(')');
            // Same order as the nine header labels set in the constructor. simplified turns line
            // breaks in a reply into spaces.
            const QStringList cells = {s.id.toString(), state,           s.patient,
                                       s.idNum,         doctor,          s.toNumber,
                                       when(s.sentAt),  when(s.replyAt), s.replyText.simplified()};
            for (int c = 0; c < cells.size(); ++c)
                m_table->setItem(row, c, new QTableWidgetItem(cells.at(c)));
        }
        m_table->resizeColumnsToContents();
        m_message->setText(
            QStringLiteral("%1 notice(s), %2 overdue.").arg(states.size()).arg(overdue));
    } catch (const std::exception &e) {
        // Shown before logging, as the log needs the same module and host whose absence may be the
        // error; a failure there is dropped and the message stays.
        m_message->setText(describe(e));
        try {
            module().Program_().addlog(describe(e), true);
        } catch (...) {
        }
    }
}

} // namespace zarkel::ui
