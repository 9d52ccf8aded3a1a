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
};

class FirstAdminDialog : public QDialog {
    Q_OBJECT
public:
    explicit FirstAdminDialog(ReferenceHost &host, int iterations = staff::kDefaultIterations,
                              QWidget *parent = nullptr);
    QString message() const;

public Q_SLOTS:
    void accept() override;

private:
    ReferenceHost &m_host;
    int m_iterations;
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
