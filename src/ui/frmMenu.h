#pragma once

// The compose window: a logged-in subscriber writes a message, picks its
// recipients (subscribers, a group, a doctor, all doctors, typed numbers)
// and hands it to the queue.

#include "queue/compose.h"
#include "ui/modulewindow.h"

#include <QElapsedTimer>
#include <QVariant>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zarkel::ui {

// A label that reports a click.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

class frmMenu : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmMenu(QWidget *parent = nullptr);

    void load() override;

    // Opens the subscriber browse window to pick recipients.
    void ListSubscribers();

    // Called by a browse window after it wrote the chosen row's key into the
    // hidden box named ControlName, and by "All Doctors" with "AddAllDoctors".
    Q_INVOKABLE void RefreshControl(const QString &ControlName, const QVariant &NotUsed);

    // Puts a text into the message box; the length rule applies.
    void setMessageText(const QString &text);
    QString messageText() const;

    // The recipient boxes as they stand.
    compose::RecipientBoxes recipientBoxes() const;

protected:
    void unload() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setRecipientBoxes(const compose::RecipientBoxes &boxes);
    void refresh(const QString &controlName);
    void messageChanged();
    // The recipients or the message changed.
    void contentChanged();
    // The counter under the message: its length, the characters left, and
    // how much of the last change the limit left out.
    void showCount(int leftOut);
    // The outcome of Send, beside the button.
    void showSendStatus(const QString &text, bool failed);
    void cmdGroup_Click();
    void cmdListDoctors_Click();
    void cmdMessageTemplate_Click();
    void cmdMyMessages_Click();
    void cmdSend_Click();
    void cmdClear_Click();
    void lblAdmin_Click();
    void showMyMessages(QObject *parentWindow);

    QLabel *lblWelcome;
    QLabel *Label3;
    QPlainTextEdit *txtToUserID;
    QPushButton *cmdListSubscribers;
    QPushButton *cmdGroup;
    QPushButton *cmdListDoctors;
    QPushButton *cmdAllDoctors;
    QPushButton *cmdClear;
    QLabel *Label5;
    QPlainTextEdit *txtToNumbers;
    QPlainTextEdit *txtToName;
    QLabel *Label7;
    QPlainTextEdit *txtMessageBody;
    QPushButton *cmdMessageTemplate;
    QLabel *lblChars;
    QLabel *lblCharsMax;
    QLabel *lblSendStatus;
    QPushButton *cmdSend;
    QPushButton *cmdMyMessages;
    QPushButton *cmdClose;
    ClickLabel *lblAdmin;
    QLineEdit *lblSubscriber;
    QLineEdit *lblSubscriberGroup;
    QLineEdit *lblMessageTemplate;
    QLineEdit *lblDoctorID;

    QString m_lastAccepted; // the last message text the length rule accepted
    int m_lastCursor = 0;
    bool m_reverting = false;
    bool m_sending = false;
    bool m_closeAsked = false; // closed by its Close button
    QElapsedTimer m_sentAt;    // when the last Send click was done
};

} // namespace zarkel::ui
