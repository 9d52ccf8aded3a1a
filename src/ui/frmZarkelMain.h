#pragma once

// The main window a staff member gets from ShowMenu: compose, own messages,
// close; for administrators also the central server address, the server
// buttons, the database utilities and the administration console.

#include "ui/modulewindow.h"

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace zarkel::ui {

class frmZarkelMain : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmZarkelMain(QWidget *parent = nullptr);

    void load() override;

    // Takes the address from the address box into ServerURL, connects to the
    // central server and shows the outcome in the status label.
    Q_INVOKABLE void ApplyURL();

protected:
    void unload() override;

private:
    void cmdCheckServer_Click();
    void cmdAdmin_Click();
    void cmdDBUtils_Click();
    void cmdSendSMS_Click();
    void cmdMyMessages_Click();

    QGroupBox *fraAdmin;
    QPushButton *cmdAdmin;
    QLabel *Label5;
    QLineEdit *txtZarkelServerURL;
    QString m_storedURL; // the address as stored when the window opened
    QPushButton *cmdApplyURL;
    QPushButton *cmdCheckServer;
    QPushButton *cmdDBUtils;
    QLabel *lblServerStatus;
    QLabel *lblServerProblem; // why the server is not connected, in words
    QLabel *Label1;
    QLineEdit *Text1;
    QPushButton *cmdMyMessages;
    QPushButton *cmdSendSMS;
    QPushButton *cmdClose;
    bool m_applying = false;
};

} // namespace zarkel::ui
