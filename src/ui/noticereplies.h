#pragma once

// The console's view of the notices and their replies (the button
// "Replies"): each notice of the reply window with its state (confirmed,
// answered, unanswered, overdue, not sent), patient admission, doctor,
// number, times and the reply's text. A thin view over replies::noticeStates.

#include <QWidget>

class QCheckBox;
class QLabel;
class QTableWidget;

namespace zarkel::ui {

class NoticeRepliesView : public QWidget {
    Q_OBJECT
public:
    explicit NoticeRepliesView(QWidget *parent = nullptr);

    // Reads the notices again; an error shows in the message line.
    void refresh();
    QTableWidget *table() const { return m_table; }
    QString message() const;

private:
    QTableWidget *m_table;
    QCheckBox *m_unanswered;
    QLabel *m_message;
};

} // namespace zarkel::ui
