#pragma once

// The host's database utilities for the module (ShowDBUtils): make the
// module's database, convert it from the version found, and write the
// default list views, window size and options. Each button shows its
// outcome in the window and in the log.

#include <QDialog>
#include <functional>

class QLabel;
class QSpinBox;

namespace zarkel {
class clsThisClass;
}
namespace zarkel::host {
class ReferenceHost;
}

namespace zarkel::host::gui {

class DBUtilsDialog : public QDialog {
    Q_OBJECT
public:
    DBUtilsDialog(ReferenceHost &host, clsThisClass &module, QWidget *parent = nullptr);

    QString outcome() const;
    // Questions before overwriting (the default options, list views written
    // again) go through this; tests answer them. Default: a message box.
    void setConfirm(std::function<bool(const QString &question)> confirm);

public Q_SLOTS:
    void makeDatabase();
    void convert();
    void defaultListViews();
    void defaultWindowSettings();
    void defaultOptions();

private:
    void refreshVersion();
    template <class F> void run(const QString &what, F &&work);
    bool confirm(const QString &question);
    // What converting from a version changes, as the question before it.
    static QString convertQuestion(int from);

    ReferenceHost &m_host;
    clsThisClass &m_module;
    QLabel *m_version;
    QSpinBox *m_from;
    QLabel *m_outcome;
    std::function<bool(const QString &)> m_confirm;
};

} // namespace zarkel::host::gui
