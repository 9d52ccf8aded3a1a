#pragma once

// The administration console: the module's tables through the host's browse
// windows, the message log, the hospital passes by hand, the modem, import
// and send windows, and the automation switches. It is a view over one
// automation engine, whose timers run while the console is open.

#include "admin/automation.h"
#include "core/program.h"
#include "ui/modulewindow.h"

#include <QHash>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace zarkel::ui {

class frmAdmin : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmAdmin(QWidget *parent = nullptr);
    ~frmAdmin() override;

    void load() override;

    AutomationEngine &engine() { return *m_engine; }

protected:
    void unload() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *addButton(const char *name, const char *caption, const char *tip = nullptr);
    QCheckBox *addCheck(const char *name, const char *caption, const char *tip = nullptr);
    QLineEdit *addText(const char *name, const char *tip);
    void on(QPushButton *button, void (frmAdmin::*handler)());
    // The host's browse window on one of the module's tables, as the
    // console's buttons open it; browse() opens it as it is.
    BrowseRequest browseRequest(const char *table, const char *title, const char *operation,
                                bool dateFilter = false);
    void browse(const char *table, const char *title, const char *operation,
                bool dateFilter = false);

    void cmdSubscribers_Click();
    void cmdGroup_Click();
    void cmdMessages_Click();
    void cmdMsgTemplate_Click();
    void cmdMobileProvider_Click();
    void cmdAutoSMS_Click();
    void cmdReadMessages_Click();
    void cmdOutbox_Click();
    void cmdSentItems_Click();
    void cmdChkAdmissions_Click();
    void cmdPatientBill_Click();
    void cmdDoctors_Click();
    void cmdCleanupAuto_Click();
    void cmdReadNow_Click();
    void cmdReplies_Click();
    void cmdSendSMS_Click();
    void cmdModemTest_Click();
    void cmdImportDocNumbers_Click();
    void cmdOpenProcess_Click();
    void cmdDBUtils_Click();

    AutomationEngine *m_engine;
    QGroupBox *fraAdmin;
    QHash<QString, QCheckBox *> m_checks;
    QHash<QString, QLineEdit *> m_texts;
    QLineEdit *txtLastAutoSMS = nullptr;
    bool m_busy = false;
};

} // namespace zarkel::ui
