#pragma once

// The host's editor of the module's options (section "ZarkelOptions"). The
// server password is typed into a masked box and never shown or logged; the
// log names the keys that changed, never their values.

#include <QDialog>
#include <QMap>

class QLabel;
class QLineEdit;

namespace zarkel::host {
class ReferenceHost;
}

namespace zarkel::host::gui {

class OptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit OptionsDialog(ReferenceHost &host, QWidget *parent = nullptr);

    QLineEdit *editor(const QString &key) const { return m_edits.value(key); }
    QString message() const;

public Q_SLOTS:
    void accept() override;

private:
    ReferenceHost &m_host;
    QMap<QString, QLineEdit *> m_edits;
    QMap<QString, QString> m_loaded;
    QLabel *m_message;
};

} // namespace zarkel::host::gui
