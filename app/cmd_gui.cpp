// The desktop application (no command).

#include "command.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

namespace zarkel::app {
namespace {

int gui(Context &ctx)
{
    host::ReferenceHost &h = ctx.host();
    QMainWindow window;
    window.setObjectName(QStringLiteral("frmHost"));
    window.setWindowTitle(QStringLiteral("Zarkel - %1").arg(h.Name()));
    auto *label =
        new QLabel(QStringLiteral("Zarkel SMS module\nData: %1")
                       .arg(h.options().dbUrl.isEmpty() ? h.options().dataDir : h.options().dbUrl));
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(640, 400);
    window.show();
    return QApplication::exec();
}

} // namespace

ZARKEL_COMMAND("gui", "the desktop application (the default without a command)", gui, true);

} // namespace zarkel::app
