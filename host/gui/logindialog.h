#pragma once

// Staff login for the desktop application. A successful login sets the
// host's staffid and staffallowadmin; nothing of the password is kept.
//
// On a first start (no staff member can log in yet) the application asks
// for the first administrator instead: staff id, name, and the password
// twice. That administrator is logged in at once.

#include "host/staff.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace zarkel::host {
class ReferenceHost;
}

namespace zarkel::host::gui {

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(ReferenceHost &host, QWidget *parent = nullptr);
    QString message() const;

public Q_SLOTS:
    void accept() override;

private:
    ReferenceHost &m_host;
    QLineEdit *m_id;
    QLineEdit *m_password;
    QLabel *m_message;
    QPushButton *m_ok = nullptr;
    QTimer *m_okBack = nullptr;
    // Wrong logins in a row make the next try wait (by the host's clock; the
    // button comes back by a timer).
    staff::LoginThrottle m_throttle;
};

class FirstAdminDialog : public QDialog {
    Q_OBJECT
public:
    explicit FirstAdminDialog(ReferenceHost &host,
                              const staff::HashCost &cost = staff::defaultCost(),
                              QWidget *parent = nullptr);
    QString message() const;

public Q_SLOTS:
    void accept() override;

private:
    ReferenceHost &m_host;
    staff::HashCost m_cost;
    QLineEdit *m_id;
    QLineEdit *m_lastName;
    QLineEdit *m_firstName;
    QLineEdit *m_password;
    QLineEdit *m_confirm;
    QLabel *m_message;
};

// The dialog the application starts with: the first-administrator dialog
// when no staff member can log in, else the login. Caller owns it.
QDialog *makeLoginDialog(ReferenceHost &host, QWidget *parent = nullptr);

} // namespace zarkel::host::gui
