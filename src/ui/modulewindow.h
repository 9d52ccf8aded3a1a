#pragma once

// What every window of the module shares: its name, its load and unload
// steps, the message line in which a failed handler reports, the busy
// pointer, and sizes given in twips.

#include "core/error.h"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <exception>
#include <utility>

class QPushButton;

namespace zarkel {
class Program;
}

namespace zarkel::ui {

// Window sizes are kept in twips, 15 to a pixel.
constexpr int twips(int t)
{
    return (t + 7) / 15;
}

// A control carrying its name as objectName.
template <typename T> T *named(T *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// A push button with its name and caption.
QPushButton *namedButton(const char *name, const QString &caption);

// The busy mouse pointer for as long as the object lives.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// What a handler does, in a clerk's words: the caption of its button
// ("\"Read Text File\"" for cmdReadFile_Click) or the step ("Opening the
// window" for Form_Load).
QString handlerWords(const QWidget *window, const QString &handler);

// Reports the failure of a window's handler in plain words: the window's
// message line shows "<what> failed: <cause>", the log "<window title>:
// <what> failed: <cause>".
void reportFailure(QWidget *window, QLabel *line, const QString &handler, const QString &cause);

class ModuleWindow : public QWidget {
    Q_OBJECT
public:
    // name is the window's objectName, the name the host keeps its size under.
    explicit ModuleWindow(const QString &name, QWidget *parent = nullptr);

    // The window's loading steps; run once, after construction and before the
    // window is shown. An error reaches the caller unless the window traps it.
    virtual void load() {}

    // The line under the window's controls in which failures are shown.
    QLabel *messageLine() const { return m_messageLine; }
    void showMessage(const QString &text);
    // An outcome that is no failure ("Deleted 12 Auto-SMS rows."), in the same
    // line, not in red.
    void showStatus(const QString &text);
    void clearMessage();

    // Keeps the window object alive while work that lets events run is under
    // way in it (a handler, a pass, a wait for the modem). A window closed
    // meanwhile hides and runs its closing steps at once; it is deleted when
    // the last hold ends, never under a running handler.
    void hold();
    void release();
    bool held() const { return m_holds > 0; }
    class Hold {
    public:
        explicit Hold(ModuleWindow *w) : m_w(w) { m_w->hold(); }
        ~Hold() { m_w->release(); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        ModuleWindow *m_w;
    };

    // Runs a handler: a failure is logged and shown, and the window goes on.
    // The window outlives the handler even when it is closed during it.
    template <class F> void guard(const QString &handler, F &&f)
    {
        const Hold keep(this);
        clearMessage();
        try {
            std::forward<F>(f)();
        } catch (const std::exception &e) {
            reportFailure(this, m_messageLine, handler, describe(e));
        } catch (...) {
            reportFailure(this, m_messageLine, handler, QStringLiteral("unknown error"));
        }
    }

Q_SIGNALS:
    // The window is closing (its unload steps have run).
    void unloaded(QWidget *window);

protected:
    // The window's closing steps (sizes, settings). Errors are logged and
    // shown; the window closes all the same.
    virtual void unload() {}
    // Called when the window is closed while held: stop what can be stopped
    // (a wait for the modem) so that the hold ends soon.
    virtual void closedWhileHeld() {}
    void closeEvent(QCloseEvent *event) override;

    // The layout the window's controls go into; the message line sits below.
    QVBoxLayout *body() const { return m_body; }

private:
    QVBoxLayout *m_body;
    QLabel *m_messageLine;
    bool m_unloaded = false;
    int m_holds = 0;
    bool m_deleteOnRelease = false;
};

// The host, through the module object; throws when either is missing.
Program &host();

// The workstation's per-user settings store: application = the host's Name,
// section "Zarkel".
QString userSetting(const QString &key, const QString &defaultValue);
void saveUserSetting(const QString &key, const QString &value);

} // namespace zarkel::ui
