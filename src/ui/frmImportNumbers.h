#pragma once

// The doctor number import: a text file read into a grid, checked, and its
// numbers written into the host's doctor table. The file name starts at
// docnums.txt in the user's home; "Choose..." picks another.

#include "admin/importnumbers.h"
#include "ui/modulewindow.h"

class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zarkel::ui {

class frmImportNumbers : public ModuleWindow {
    Q_OBJECT
public:
    explicit frmImportNumbers(QWidget *parent = nullptr);

    // The grid's rows below the header, as the import reads them.
    QList<importnumbers::Row> gridRows() const;

private:
    void cmdChooseFile_Click();
    void cmdReadFile_Click();
    void cmdImport_Click();
    void cmdCopyCellNumCellPhone_Click();

    QLabel *Label1;
    QLabel *Label2;
    QLineEdit *txtFileName;
    QPushButton *cmdChooseFile;
    QPushButton *cmdReadFile;
    QTableWidget *Grid1;
    QPushButton *cmdImport;
    QPushButton *cmdCopyCellNumCellPhone;
    QPushButton *cmdClose;
};

} // namespace zarkel::ui
