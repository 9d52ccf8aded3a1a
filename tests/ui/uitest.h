#pragma once

// Widget tests: an offscreen QApplication made before the first host, a
// host fixture with the module's tables, and helpers that act as a user.

#include "core/clsthisclass.h"
#include "support/testhost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace zarkel::test {

inline void ensureWidgetsApp()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "zarkel-ui-test";
    static char *argv[] = {arg0, nullptr};
    // Kept to the end of the process: destroying it after the SQL driver's
    // statics are gone would crash at exit.
    static QApplication *app = new QApplication(argc, argv);
    Q_UNUSED(app);
}

// A host on each backend with the module's tables and list views.
class UiHostTest : public HostTest {
protected:
    void SetUp() override
    {
        ensureWidgetsApp();
        HostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_module = std::make_unique<clsThisClass>();
        m_module->program = &host();
        m_module->MakeDB();
        m_module->DefaultListViews();
    }
    void TearDown() override
    {
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        m_module.reset();
        HostTest::TearDown();
    }
    clsThisClass &module() { return *m_module; }

private:
    std::unique_ptr<clsThisClass> m_module;
};

// Presses button on the next message box that opens (from a click that runs
// the box's own event loop). Returns the box's text through *text.
inline void answerNextMessageBox(QMessageBox::StandardButton button, QString *text = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (text)
            *text = box->text();
        if (QAbstractButton *b = box->button(button))
            QTest::mouseClick(b, Qt::LeftButton);
        timer->deleteLater();
    });
    timer->start();
}

} // namespace zarkel::test
