#pragma once

#include "ui/modulewindow.h"

namespace zarkel::ui {

class frmAdmin : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmAdmin(QWidget *parent = nullptr);
};

} // namespace zarkel::ui
