#pragma once

// "Read / Send SMS Window": the window left open on the computer connected to
// the phone. A view over SendWindowLogic, which does the counting down,
// dispatching and reading.

#include "queue/sendwindow.h"
#include "ui/modulewindow.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zarkel::ui {

class frmSendSMSWindow : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmSendSMSWindow(QWidget *parent = nullptr);

    // Restores the size, loads the interval and the check boxes, starts Timer1.
    void load() override;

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
    QLabel *lblModem = nullptr;
    QLineEdit *txtModemHealth = nullptr; // SIM, network, operator, signal, as last asked
    QLabel *lblActivity = nullptr;       // what the window is doing, the last pass's outcome
    QPushButton *cmdSendNow = nullptr;
    QPushButton *cmdResendFailedToday = nullptr;
    QCheckBox *chkAllowAllProviders = nullptr;
    QCheckBox *chkAutoReadSend = nullptr;
    QPushButton *cmdClose = nullptr;

protected:
    // Saves the check boxes and the size.
    void unload() override;
    void closedWhileHeld() override;

private:
    void refresh();
    void showHealth();

    SendWindowLogic m_logic;
};

} // namespace zarkel::ui
