/*
 * Loads a text file of doctors' numbers into a table, then hands that table to the importnumbers
 * functions, which do the database work. Data flows one way: the file name goes to readFile(), its
 * rows fill Grid1, and gridRows() turns the grid back into rows for importRows(). The grid is the
 * only store between the two steps, so Import works on what was last read, even if the file name
 * has been edited since. Copying CellNum to CellPhone uses neither file nor grid and can be run by
 * itself.
 */
#include "ui/frmImportNumbers.h"

#include "core/clsthisclass.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>

namespace zarkel::ui {

frmImportNumbers::frmImportNumbers(QWidget *parent)
    : ModuleWindow(QStringLiteral("frmImportNumbers"), parent)
{
    setWindowTitle(QStringLiteral("Import Numbers"));
    Label1 = new QLabel(QStringLiteral("Import Doctors Numbers"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont big = Label1->font();
    big.setBold(true);
    Label1->setFont(big);
    Label2 = new QLabel(QStringLiteral("Text File Name:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // The file the doctors' numbers usually come in, in the user's home.
    txtFileName = new QLineEdit(QDir::home().filePath(QStringLiteral("docnums.txt")), this);
    txtFileName->setObjectName(QStringLiteral("txtFileName"));
    cmdChooseFile = new QPushButton(QStringLiteral("&Choose..."), this);
    cmdChooseFile->setObjectName(QStringLiteral("cmdChooseFile"));
    cmdChooseFile->setToolTip(QStringLiteral("Choose the text file"));
    cmdReadFile = new QPushButton(QStringLiteral("Read Text File"), this);
    cmdReadFile->setObjectName(QStringLiteral("cmdReadFile"));
    Grid1 = new QTableWidget(0, 3, this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->setHorizontalHeaderLabels(
        {QStringLiteral("Last Name"), QStringLiteral("Doc ID/Code"), QStringLiteral("Mobile Num")});
    // Cells cannot be typed into, so the rows Import collects are the rows the last read put
    // there.
    Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    Grid1->setColumnWidth(1, 110);
    Grid1->setColumnWidth(2, 130);
    cmdImport = new QPushButton(QStringLiteral("Import"), this);
    cmdImport->setObjectName(QStringLiteral("cmdImport"));
    cmdCopyCellNumCellPhone =
        new QPushButton(QStringLiteral("Copy CellNum field data to CellPhone field"), this);
    cmdCopyCellNumCellPhone->setObjectName(QStringLiteral("cmdCopyCellNumCellPhone"));

    body()->addWidget(Label1);
    auto *file = new QHBoxLayout;
    file->addWidget(Label2);
    file->addWidget(txtFileName, 1);
    file->addWidget(cmdChooseFile);
    file->addWidget(cmdReadFile);
    body()->addLayout(file);
    body()->addWidget(Grid1, 1);
    cmdClose = new QPushButton(QStringLiteral("C&lose"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cmdImport);
    buttons->addStretch(1);
    buttons->addWidget(cmdCopyCellNumCellPhone);
    buttons->addWidget(cmdClose);
    body()->addLayout(buttons);
    resize(520, 420);

    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    // The three buttons that do work, and Choose, run inside guard() under their own object names;
    // Close is wired straight to the widget.
    connect(cmdChooseFile, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdChooseFile"), [this] { cmdChooseFile_Click(); }); });
    connect(cmdReadFile, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdReadFile"), [this] { cmdReadFile_Click(); }); });
    connect(cmdImport, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdImport"), [this] { cmdImport_Click(); }); });
    connect(cmdCopyCellNumCellPhone, &QPushButton::clicked, this, [this] {
        guard(QStringLiteral("cmdCopyCellNumCellPhone"),
              [this] { cmdCopyCellNumCellPhone_Click(); });
    });
}

// Rebuilds the rows from the cell texts, in the column order cmdReadFile_Click() fills: last name,
// doctor id, mobile number. An empty grid gives an empty list.
QList<importnumbers::Row> frmImportNumbers::gridRows() const
{
    QList<importnumbers::Row> rows;
    // QTableWidget returns a null item for a cell that was never set; such a cell counts as empty
    // text instead of being dereferenced.
    auto cell = [this](int r, int c) {
        const QTableWidgetItem *item = Grid1->item(r, c);
        return item ? item->text() : QString();
    };
    for (int r = 0; r < Grid1->rowCount(); ++r)
        rows.append({cell(r, 0), cell(r, 1), cell(r, 2)});
    return rows;
}

void frmImportNumbers::cmdChooseFile_Click()
{
    QFileDialog dialog(this, QStringLiteral("Text File Name"));
    dialog.setObjectName(QStringLiteral("dlgChooseFile"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {QStringLiteral("Text files (*.txt *.tsv *.csv)"), QStringLiteral("All files (*)")});
    const QFileInfo current(txtFileName->text());
    // The dialog opens beside the file now named, if that folder exists, otherwise in the home
    // directory. A relative name is resolved against the working directory.
    dialog.setDirectory(current.absoluteDir().exists() ? current.absolutePath() : QDir::homePath());
    // Cancelling leaves the file name as it was. Accepting changes only the name; the grid keeps
    // its rows until the file is read.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    txtFileName->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

void frmImportNumbers::cmdReadFile_Click()
{
    BusyCursor busy;
    // The file is read before the grid is emptied, so if readFile() throws, the rows of the
    // previous read are still there.
    const QList<importnumbers::Row> rows = importnumbers::readFile(host(), txtFileName->text());
    Grid1->setRowCount(0);
    for (const importnumbers::Row &row : rows) {
        const int r = Grid1->rowCount();
        // The row has to exist before its items are set. The table then owns the items and deletes
        // them when setRowCount(0) drops their rows at the next read.
        Grid1->insertRow(r);
        Grid1->setItem(r, 0, new QTableWidgetItem(row.LastName));
        Grid1->setItem(r, 1, new QTableWidgetItem(row.DoctorID));
        Grid1->setItem(r, 2, new QTableWidgetItem(row.MobileNumber));
    }
    // A line without a usable number is no number read: Import skips it.
    const auto numbers = std::count_if(rows.begin(), rows.end(), [](const importnumbers::Row &r) {
        return importnumbers::isAcceptedNumber(r.MobileNumber);
    });
    // With 5 rows of which 3 have an accepted number, this is 2, and the text becomes "3 numbers
    // read; 2 lines have no usable number and are skipped; Import stores them." With 2 rows and
    // none accepted it ends after "skipped" with a full stop, as there is nothing to store.
    const auto without = rows.size() - numbers;
    QString text = numbers == 1 ? QStringLiteral("1 number read")
                                : QStringLiteral("%1 numbers read").arg(numbers);
    if (without > 0)
        text +=
            without == 1
                ? QStringLiteral("; 1 line has no usable number and is skipped")
                : QStringLiteral("; %1 lines have no usable number and are skipped").arg(without);
    text += numbers == 0   ? QStringLiteral(".")
            : numbers == 1 ? QStringLiteral("; Import stores it.")
                           : QStringLiteral("; Import stores them.");
    showStatus(text);
}

void frmImportNumbers::cmdImport_Click()
{
    BusyCursor busy;
    // The rows come from the grid, not from a second reading of the file. The total shown is the
    // grid's row count and so includes lines without a usable number: 3 updates from 5 rows read
    // "3 of 5 doctors updated".
    const int n = importnumbers::importRows(host(), gridRows());
    showStatus(QStringLiteral("%1 of %2 doctors updated; the log lists each row.")
                   .arg(n)
                   .arg(Grid1->rowCount()));
}

void frmImportNumbers::cmdCopyCellNumCellPhone_Click()
{
    BusyCursor busy;
    const int n = importnumbers::copyCellNumToCellPhone(host());
    showStatus(QStringLiteral("%1 doctors' CellPhone filled from CellNum.").arg(n));
}

} // namespace zarkel::ui
