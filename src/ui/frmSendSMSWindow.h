#pragma once

// "Read / Send SMS Window": the window left open on the computer connected to
// the phone. A view over SendWindowLogic, which does the counting down,
// dispatching and reading.

#include "queue/sendwindow.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zarkel {

class frmSendSMSWindow : public QWidget {
    Q_OBJECT
public:
    explicit frmSendSMSWindow(QWidget *parent = nullptr);

    SendWindowLogic &logic() { return m_logic; }
    // The console ticks "Auto-open this window" before it shows the window.
    void setAutoReadSend(bool on);

    QLabel *Label1 = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *txtCurrentDateTime = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *txtLastSend = nullptr;
    QLineEdit *txtLastSendSecs = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *txtLastSendFailed = nullptr;
    QLineEdit *txtLastSendSecsFailed = nullptr;
    QPushButton *cmdSendNow = nullptr;
    QPushButton *cmdResendFailedToday = nullptr;
    QCheckBox *chkAllowAllProviders = nullptr;
    QCheckBox *chkAutoReadSend = nullptr;
    QLabel *lblMessage = nullptr; // the last error that reached the window

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void refresh();
    QString moment(const QDateTime &dt) const;

    SendWindowLogic m_logic;
    bool m_loaded = false;
};

} // namespace zarkel
