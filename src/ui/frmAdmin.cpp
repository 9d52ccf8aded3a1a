#include "ui/frmAdmin.h"

namespace zarkel::ui {

frmAdmin::frmAdmin(QWidget *parent) : ModuleWindow(QStringLiteral("frmAdmin"), parent)
{
    setWindowTitle(QStringLiteral("Admin"));
}

} // namespace zarkel::ui
