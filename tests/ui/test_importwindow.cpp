// The doctor number import window on a small file: reading into the grid,
// the import's rules row by row, and the CellNum copy.

#include "ui/frmImportNumbers.h"
#include "windowtest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTableWidget>
#include <QTimer>

using namespace zarkel;
using namespace zarkel::test;

namespace {

// Drives the doctor number import window and checks its effect on Build_File.tbCoDoctor, the log
// and the window's own message line. A test first adds doctors and, where it needs one, writes a
// tab-separated file; then it opens the window and clicks its buttons. Reading fills the grid and
// changes no doctor the test looks at, so a read has to come before Import. Copying CellNum needs
// no file, because it works on the table itself.
class ImportWindow : public WindowTest {
protected:
    ui::frmImportNumbers &open()
    {
        windows().showImportNumbers();
        ui::frmImportNumbers &w = windows().importNumbers();
        EXPECT_TRUE(w.isVisible());
        return w;
    }

    // Writes under one fixed name, and opening for writing truncates, so a second call would
    // replace the first file. The QFile closes as it goes out of scope, which puts the content on
    // disk before the window reads it.
    QString writeFile(const QByteArray &content)
    {
        const QString path = testHost().dir() + QStringLiteral("/docnums.txt");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    QString doctor(const char *id)
    {
        const QStringList r = rows(
            QStringLiteral("select CellPhone, CellNum from Build_File.tbCoDoctor where "
                           "DoctorID = ?"),
            {QStringLiteral("CellPhone"), QStringLiteral("CellNum")}, {QString::fromLatin1(id)});
        return r.isEmpty() ? QStringLiteral("<none>") : r.first();
    }
};

} // namespace

TEST_P(ImportWindow, ReadsTheFileAndAppliesTheRules)
{
    // CellPhone decides whether a doctor may be updated: here it is null, for D2 it is an empty
    // string and for D4 it holds a number. D1 also has an old CellNum, to show what the import
    // does to it.
    addDoctor(QStringLiteral("D1"), QStringLiteral("Cruz"), QStringLiteral("Juan"), QVariant(),
              QStringLiteral("0000"));
    addDoctor(QStringLiteral("D2"), QStringLiteral("Santos"), QStringLiteral("Ana"), QString());
    addDoctor(QStringLiteral("D3"), QStringLiteral("Reyes"), QStringLiteral("Lu"), QVariant());
    addDoctor(QStringLiteral("D4"), QStringLiteral("Lim"), QStringLiteral("Mae"),
              QStringLiteral("09175550000"));
    addDoctor(QStringLiteral("D5"), QStringLiteral("Uy"), QStringLiteral("Al"), QVariant());
    addDoctor(QStringLiteral("D6"), QStringLiteral("O'Brien"), QStringLiteral("Pat"), QVariant());
    addDoctor(QStringLiteral("D7"), QStringLiteral("Go"), QStringLiteral("Ed"), QVariant());
    // Columns are name, DoctorID and number; the line ends mix CRLF and LF, and both must parse.
    // The first number has 14 digits, and the seventh line has 63 without a "+". Tan has no
    // DoctorID, and no doctor D9 was added.
    const QString file = writeFile("Cruz, Juan\tD1\t09171234567890\r\n"
                                   "Santos\tD2\t+639171234567\r\n"
                                   "Reyes\tD3\t0917ABC4567\n"
                                   "Lim\tD4\t09170000000\n"
                                   "Tan\t\t09171111111\n"
                                   "Go\tD9\t09172222222\n"
                                   "Uy\tD5\t639171234567\n"
                                   "O'Brien, Pat\tD6\t9171234567\n"
                                   "Go\tD7\t\n");
    ui::frmImportNumbers &w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Import Numbers"));
    auto *name = child<QLineEdit>(w, "txtFileName");
    EXPECT_EQ(name->text(), QDir::home().filePath(QStringLiteral("docnums.txt")));
    // The chooser puts the picked file into the box.
    QTimer::singleShot(0, [&file] {
        // The click on the chooser doesn't return until the dialog closes, so this is queued
        // beforehand and runs inside the dialog's own event loop.
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        d->selectFile(file);
        // QFileDialog declares accept as protected, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(d, "accept");
    });
    click(w, "cmdChooseFile");
    EXPECT_EQ(name->text(), file);
    click(w, "cmdReadFile");
    // Lines without a usable number (letters, no number, 63 without "+") are
    // not counted as numbers read.
    EXPECT_EQ(w.messageLine()->text(),
              QStringLiteral("6 numbers read; 3 lines have no usable number and are skipped; "
                             "Import stores them."));

    auto *grid = child<QTableWidget>(w, "Grid1");
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Last Name"));
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), QStringLiteral("Doc ID/Code"));
    EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), QStringLiteral("Mobile Num"));
    // Lines without a usable number stay in the grid too: 6 + 3 = 9. The final line break adds no
    // tenth row.
    ASSERT_EQ(grid->rowCount(), 9);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("Cruz, Juan"));
    // A number without "+" is cut to 11 characters: 09171234567890 becomes 09171234567. The one
    // with "+" in the next row keeps its 13.
    EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("09171234567"));
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("+639171234567"));
    // The same cut turns the 12 digits of 639171234567 into 63917123456. The row is still refused
    // below, because it starts with 63.
    EXPECT_EQ(grid->item(6, 2)->text(), QStringLiteral("63917123456"));

    click(w, "cmdImport");
    // The number goes into both columns and replaces the old 0000. D2, which had no CellNum, gets
    // CellPhone alone.
    EXPECT_EQ(doctor("D1"), QStringLiteral("09171234567|09171234567"));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Updated Doctor Cruz 09171234567")));
    EXPECT_EQ(doctor("D2"), QStringLiteral("+639171234567|"));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Updated Doctor Santos +639171234567")));
    EXPECT_EQ(doctor("D3"), QStringLiteral("|"));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Doctor Reyes invalid cell num ")));
    // A number already in CellPhone wins over the one in the file.
    EXPECT_EQ(doctor("D4"), QStringLiteral("09175550000|"));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Doctor Lim already has a cell num ")));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Doctor Tan no doctor ID ")));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Doctor Go not found, docid: D9 ")));
    EXPECT_EQ(doctor("D5"), QStringLiteral("|"));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Doctor Uy invalid cell num ")));
    // Ten digits starting with 9 are accepted and stored as they stand, with no 0 put in front.
    // The apostrophe in the name doesn't upset the update.
    EXPECT_EQ(doctor("D6"), QStringLiteral("9171234567|"));
    EXPECT_EQ(doctor("D7"), QStringLiteral("|"));
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Doctor Go invalid cell num ")));
    // The three are D1, D2 and D6. The other six rows are logged with their reason and leave the
    // table alone.
    EXPECT_EQ(log().count(QStringLiteral("Updated Doctor ")), 3);
    EXPECT_EQ(w.messageLine()->text(),
              QStringLiteral("3 of 9 doctors updated; the log lists each row."));

    // Reading again shows the file once, not twice.
    click(w, "cmdReadFile");
    EXPECT_EQ(grid->rowCount(), 9);
}

TEST_P(ImportWindow, CopiesCellNumWhereCellPhoneIsEmpty)
{
    addDoctor(QStringLiteral("D1"), QStringLiteral("A"), QStringLiteral("a"), QVariant(),
              QStringLiteral("09171000001"));
    addDoctor(QStringLiteral("D2"), QStringLiteral("B"), QStringLiteral("b"), QString(),
              QStringLiteral("09171000002"));
    addDoctor(QStringLiteral("D3"), QStringLiteral("C"), QStringLiteral("c"),
              QStringLiteral("09171000003"), QStringLiteral("09179999999"));
    addDoctor(QStringLiteral("D4"), QStringLiteral("D"), QStringLiteral("d"), QVariant(),
              QVariant());
    ui::frmImportNumbers &w = open();
    click(w, "cmdCopyCellNumCellPhone");
    // D1 (null) and D2 (empty string) both count as having no CellPhone. D3 keeps its own number
    // although CellNum differs, and D4 has nothing to copy, so neither adds to the count.
    EXPECT_TRUE(log().containsPlain(QStringLiteral("Done. 2 updates.")));
    EXPECT_EQ(doctor("D1"), QStringLiteral("09171000001|09171000001"));
    EXPECT_EQ(doctor("D2"), QStringLiteral("09171000002|09171000002"));
    EXPECT_EQ(doctor("D3"), QStringLiteral("09171000003|09179999999"));
    EXPECT_EQ(doctor("D4"), QStringLiteral("|"));
}

TEST_P(ImportWindow, MissingFileIsReported)
{
    ui::frmImportNumbers &w = open();
    child<QLineEdit>(w, "txtFileName")->setText(testHost().dir() + QStringLiteral("/none.txt"));
    click(w, "cmdReadFile");
    // Plain words: the window and the button, no names from the program.
    const QString path = testHost().dir() + QStringLiteral("/none.txt");
    // The log entry starts with the window's title, so a reader knows where it came from; the line
    // inside the window, checked below, starts with the button's caption.
    EXPECT_TRUE(log().containsPlain(
        QStringLiteral("Import Numbers: \"Read Text File\" failed: Cannot open the file %1")
            .arg(path)))
        << log().texts().join(QLatin1Char('\n')).toStdString();
    auto *line = child<QLabel>(w, "lblMessageLine");
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("\"Read Text File\" failed: Cannot open")))
        << line->text().toStdString();
    EXPECT_FALSE(line->text().contains(QStringLiteral("frm")));
    EXPECT_EQ(child<QTableWidget>(w, "Grid1")->rowCount(), 0);
}

// TEST_P bodies run only through an instantiation; this one supplies the database backends as the
// parameter.
ZARKEL_INSTANTIATE_BACKENDS(ImportWindow);
