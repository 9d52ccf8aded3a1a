#pragma once

// "Read Messages": the messages the phone received, as a clerk reads them:
// who sent each, when, and its text, newest first; the phone's listing
// header (as the reader stored it) last. A double click (or Enter) shows a
// message whole; Delete removes one after asking.

#include "ui/modulewindow.h"

#include <optional>

class QTableWidget;

namespace zarkel::ui {

class frmReadMessages : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmReadMessages(QWidget *parent = nullptr);

    void load() override;
    void reload();
    QTableWidget *grid() const { return m_grid; }
    // Shows the message of row in a read-only box, wrapped.
    void showRow(int row);

protected:
    void unload() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void deleteRow();

    QTableWidget *m_grid;
    QLabel *m_count;
    std::optional<bool> m_whole; // the table has WholeMessage (found out once)
};

} // namespace zarkel::ui
