/*
 * A button click in this dialog runs one maintenance job on the module's database: making tables,
 * converting between versions or writing default settings. The slots hand their work as a lambda
 * to run(), which calls it on the GUI thread, turns an exception into a message, shows and logs
 * the outcome, and then rereads the stored version. Converting, resetting the options and writing
 * list views a second time first go through confirm(), and a No ends the slot before run() is
 * reached. The version label and the start version for converting both come from refreshVersion(),
 * so they follow what the host has stored after a job.
 */
#include "host/gui/dbutilsdialog.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "core/recordset.h"
#include "db/schema.h"
#include "host/referencehost.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zarkel::host::gui {

namespace {

// The button is created without a parent; it gets one, and with it an owner, when the caller puts
// it into a layout that belongs to a widget.
QPushButton *button(const QString &name, const QString &caption, const QString &tip)
{
    auto *b = new QPushButton(caption);
    b->setObjectName(name);
    b->setToolTip(tip);
    return b;
}

} // namespace

DBUtilsDialog::DBUtilsDialog(ReferenceHost &host, clsThisClass &module, QWidget *parent)
    : QDialog(parent), m_host(host), m_module(module)
{
    setObjectName(QStringLiteral("frmDBUtils"));
    setWindowTitle(QStringLiteral("DB Utils - Zarkel"));

    m_version = new QLabel;
    m_version->setObjectName(QStringLiteral("lblVersion"));
    m_from = new QSpinBox;
    m_from->setObjectName(QStringLiteral("spnFromVersion"));
    // The spin box clamps to this range, so a stored version above the program's own shows as the
    // program's version here, while the label still gives the number that was read.
    m_from->setRange(0, clsThisClass::DBVersionProgram());

    auto *make = button(QStringLiteral("cmdMakeDB"), QStringLiteral("&Make database"),
                        QStringLiteral("Creates the module's tables that are missing"));
    auto *convert = button(QStringLiteral("cmdConvert"), QStringLiteral("&Convert"),
                           QStringLiteral("Upgrades the module's database from the version given"));
    auto *views = button(QStringLiteral("cmdListViews"), QStringLiteral("Default &list views"),
                         QStringLiteral("Writes the list views of the module's tables"));
    auto *sizes = button(QStringLiteral("cmdWindowSizes"), QStringLiteral("Default &window size"),
                         QStringLiteral("Writes the default size of the list windows"));
    auto *options = button(QStringLiteral("cmdOptions"), QStringLiteral("Default &options"),
                           QStringLiteral("Writes every option's default value"));
    connect(make, &QPushButton::clicked, this, &DBUtilsDialog::makeDatabase);
    connect(convert, &QPushButton::clicked, this, &DBUtilsDialog::convert);
    connect(views, &QPushButton::clicked, this, &DBUtilsDialog::defaultListViews);
    connect(sizes, &QPushButton::clicked, this, &DBUtilsDialog::defaultWindowSettings);
    connect(options, &QPushButton::clicked, this, &DBUtilsDialog::defaultOptions);

    auto *db = new QGroupBox(QStringLiteral("Database"));
    auto *grid = new QGridLayout(db);
    grid->addWidget(m_version, 0, 0, 1, 3);
    grid->addWidget(make, 1, 0);
    auto *fromLabel = new QLabel(QStringLiteral("Convert from &version:"));
    // The buddy is what makes the label's Alt+V shortcut move the focus to the spin box.
    fromLabel->setBuddy(m_from);
    grid->addWidget(fromLabel, 1, 1);
    grid->addWidget(m_from, 1, 2);
    grid->addWidget(convert, 1, 3);
    auto *defaults = new QGroupBox(QStringLiteral("Defaults"));
    auto *row = new QHBoxLayout(defaults);
    row->addWidget(views);
    row->addWidget(sizes);
    row->addWidget(options);

    m_outcome = new QLabel;
    m_outcome->setObjectName(QStringLiteral("lblOutcome"));
    m_outcome->setWordWrap(true);
    m_outcome->setMinimumHeight(40);
    auto *close = button(QStringLiteral("cmdClose"), QStringLiteral("C&lose"), {});
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(db);
    layout->addWidget(defaults);
    layout->addWidget(m_outcome);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    // This must come after m_version and m_from exist, because it writes to both.
    refreshVersion();
}

// Holds the text of the last job, or "Nothing converted." after a declined conversion. Declining
// the list views or the options leaves the earlier text standing.
QString DBUtilsDialog::outcome() const
{
    return m_outcome->text();
}

// A function set here answers the questions in place of the message box; an empty one brings the
// message box back.
void DBUtilsDialog::setConfirm(std::function<bool(const QString &)> confirm)
{
    m_confirm = std::move(confirm);
}

bool DBUtilsDialog::confirm(const QString &question)
{
    if (m_confirm)
        return m_confirm(question);
    // No is the default button, so pressing Enter straight away changes nothing.
    return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void DBUtilsDialog::refreshVersion()
{
    int stored = 0;
    try {
        stored = m_host.storedModuleVersion();
    } catch (const std::exception &e) {
        // The spin box keeps its previous value when reading fails.
        m_version->setText(QStringLiteral("The stored version cannot be read: ") + describe(e));
        return;
    }
    m_version->setText(QStringLiteral("Database version found: %1 (this program: %2)")
                           .arg(stored)
                           .arg(clsThisClass::DBVersionProgram()));
    m_from->setValue(stored);
}

// work must return the text to show as a QString. If it throws, the text is built from what, as in
// "Converting failed: stopped at version 7: ...".
template <class F> void DBUtilsDialog::run(const QString &what, F &&work)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString text;
    bool ok = true;
    try {
        text = work();
    } catch (const std::exception &e) {
        ok = false;
        text = what + QStringLiteral(" failed: ") + describe(e);
    }
    // Override cursors stack, so this one call pairs with the one set above; catching the
    // exception first is what lets a failed job get here.
    QApplication::restoreOverrideCursor();
    m_outcome->setText(text);
    // The empty style sheet removes the red left by an earlier failure.
    m_outcome->setStyleSheet(ok ? QString() : QStringLiteral("color: #b00020"));
    m_host.addlog(QStringLiteral("DB Utils: ") + text, !ok);
    refreshVersion();
}

void DBUtilsDialog::makeDatabase()
{
    run(QStringLiteral("Making the database"), [this] {
        // Read before MakeDB() runs, so it tells how the database was found. Only a stored version
        // of 0 gets the program's version recorded; with 4 stored, missing tables are made but
        // this code leaves the 4, and the conversion can still start from there.
        const bool fresh = m_host.storedModuleVersion() == 0;
        m_module.MakeDB();
        if (fresh) {
            m_module.DBVersionDetected = clsThisClass::DBVersionProgram();
            m_host.SaveModuleSettings(m_module);
        }
        return QStringLiteral("The database is made (tables that were missing are created).");
    });
}

QString DBUtilsDialog::convertQuestion(int from)
{
    // The conversion steps that write options (upgrade steps 1, 3 and 5 run
    // from versions 4, 8 and 10), by the version the conversion starts at.
    QStringList reset;
    const struct {
        int step, version;
    } writers[] = {{1, 4}, {3, 8}, {5, 10}};
    // A step is named when the conversion starts at or before its version. From 4 names the
    // options of steps 1, 3 and 5, from 6 those of steps 3 and 5, and from 11 none.
    for (const auto &w : writers)
        if (from <= w.version)
            reset << schema::stepOption(w.step).first;
    QString q = QStringLiteral("Convert the database from version %1 to %2?")
                    .arg(from)
                    .arg(clsThisClass::DBVersionProgram());
    if (!reset.isEmpty())
        q += QStringLiteral(" The conversion writes new values into these options; the values "
                            "set now are lost: %1.")
                 .arg(reset.join(QStringLiteral(", ")));
    if (from <= 5)
        q += QStringLiteral(" The subscriber list views are written again.");
    return q;
}

void DBUtilsDialog::convert()
{
    // Taken once and captured by value, so the question, the conversion and the closing message
    // all speak of the same start version.
    const int from = m_from->value();
    if (!confirm(convertQuestion(from))) {
        m_outcome->setText(QStringLiteral("Nothing converted."));
        m_outcome->setStyleSheet(QString());
        return;
    }
    run(QStringLiteral("Converting"), [this, from] {
        // Tells DBConvert() where to start; the number chosen in the box replaces whatever version
        // the module held.
        m_module.DBVersionDetected = qint16(from);
        try {
            m_module.DBConvert();
        } catch (const std::exception &e) {
            // After a failure the version held by the module is saved before the error goes on, so
            // that a later attempt need not begin at the original start version. The new Error
            // carries that version into the message run() builds.
            const int reached = m_module.DBVersionDetected;
            m_host.SaveModuleSettings(m_module);
            throw Error(QStringLiteral("stopped at version %1: %2").arg(reached).arg(describe(e)));
        }
        return QStringLiteral("Converted from version %1 to %2.")
            .arg(from)
            .arg(m_module.DBVersionDetected);
    });
}

void DBUtilsDialog::defaultListViews()
{
    RecordSet rs;
    const bool exist =
        m_host.opentablesql(
            rs, QStringLiteral("select ID from %1.ListView where ModuleTPX = ?").arg(m_host.Name()),
            {clsThisClass::ModuleName()}) &&
        !rs.eof();
    // Closed before the question, so no record set stays open while the user decides.
    rs.close();
    if (exist && !confirm(QStringLiteral("The module's list views are there already; writing them "
                                         "again adds a second copy (the last one written counts). "
                                         "Write them?")))
        return;
    run(QStringLiteral("Writing the list views"), [this] {
        m_module.DefaultListViews();
        return QStringLiteral("The default list views are written.");
    });
}

// Runs without asking first, unlike the option defaults.
void DBUtilsDialog::defaultWindowSettings()
{
    run(QStringLiteral("Writing the window size"), [this] {
        m_module.DefaultWindowSettings();
        return QStringLiteral("The default window size is written.");
    });
}

// The question comes each time, whatever values are set now, since the old ones are not kept here.
void DBUtilsDialog::defaultOptions()
{
    if (!confirm(QStringLiteral("Every option gets its default value; the values set now are "
                                "lost. Write the default options?")))
        return;
    run(QStringLiteral("Writing the options"), [this] {
        m_module.DefaultOptions();
        return QStringLiteral("The default options are written.");
    });
}

} // namespace zarkel::host::gui
