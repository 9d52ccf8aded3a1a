/*
 * Shows the rows of Zarkel.ReadMessages in a grid, highest ID first, opens one in a dialog and
 * deletes one on request. Opening the window, Refresh and a successful delete all go through
 * reload, which builds the grid anew from the database. The other methods work from the grid
 * alone: the From cell carries the row's ID and the Text cell's tooltip the text with its line
 * breaks. reload must therefore fill both for showRow and deleteRow to work.
 */
#include "ui/frmReadMessages.h"

#include "core/clsthisclass.h"
#include "core/recordset.h"
#include "queue/readmessages.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

namespace zarkel::ui {

namespace {

// The order is that of the grid, the header labels and the cells array in reload, so a new column
// must be added in all of them. Columns stays last, because its value is the number of columns
// before it, here 4.
enum Column { From, Received, Text, Header, Columns };

} // namespace

frmReadMessages::frmReadMessages(QWidget *parent)
    : ModuleWindow(QStringLiteral("frmReadMessages"), parent)
{
    setWindowTitle(QStringLiteral("Read Messages"));
    m_grid = named(new QTableWidget(0, Columns), "grdMessages");
    m_grid->setHorizontalHeaderLabels({QStringLiteral("From"), QStringLiteral("Received"),
                                       QStringLiteral("Message"),
                                       QStringLiteral("As the phone listed it")});
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->hide();
    // The text takes the room left; the phone's own line keeps its title whole.
    m_grid->horizontalHeader()->setSectionResizeMode(Text, QHeaderView::Stretch);
    m_grid->setAlternatingRowColors(true);
    // Key presses go to the grid while it has the focus, so the window has to filter them there to
    // see Enter.
    m_grid->installEventFilter(this);
    connect(m_grid, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { guard(QStringLiteral("Message"), [&] { showRow(row); }); });

    auto *refresh = namedButton("cmdRefresh", QStringLiteral("&Refresh"));
    auto *remove = namedButton("cmdDelete", QStringLiteral("&Delete"));
    auto *close = namedButton("cmdClose", QStringLiteral("&Close"));
    m_count = named(new QLabel, "lblStatus");
    connect(refresh, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdRefresh_Click"), [this] { reload(); }); });
    connect(remove, &QPushButton::clicked, this,
            [this] { guard(QStringLiteral("cmdDelete_Click"), [this] { deleteRow(); }); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(refresh);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    buttons->addWidget(m_count);
    buttons->addWidget(close);
    body()->addWidget(m_grid, 1);
    body()->addLayout(buttons);
    resize(860, 480);
}

void frmReadMessages::load()
{
    host().db().LoadWindowSettings(this);
    reload();
}

void frmReadMessages::unload()
{
    host().db().SaveWindowSettings(this);
}

// The old rows are removed only after the query has succeeded, so a failed read leaves the list as
// it was and changes just the line below it.
void frmReadMessages::reload()
{
    BusyCursor busy;
    // Three states: no value means not asked yet, true and false are the answer. Later reloads
    // skip the question.
    if (!m_whole) {
        // A database of an earlier version keeps only the text cut to fit.
        RecordSet probe;
        // The condition 1 = 0 matches no row; what counts is whether the database accepts the
        // column name.
        m_whole = host().db().opentablesql(
            probe, QStringLiteral("select WholeMessage from Zarkel.ReadMessages where 1 = 0"));
        if (*m_whole)
            probe.close();
    }
    RecordSet rs;
    if (!host().db().opentablesql(rs,
                                  QStringLiteral("select ID, Name, Message") +
                                      (*m_whole ? QStringLiteral(", WholeMessage") : QString()) +
                                      QStringLiteral(" from Zarkel.ReadMessages order by "
                                                     "ID desc"))) {
        m_count->setText(QStringLiteral("The messages cannot be read; the log says why."));
        return;
    }
    // Remembered before the grid is emptied, which loses the current row. It is -1 when no row was
    // current.
    const int keep = m_grid->currentRow();
    m_grid->setRowCount(0);
    for (; !rs.eof(); rs.moveNext()) {
        // Message holds what fits in 500 characters; WholeMessage the whole text.
        const QString whole = *m_whole ? rs.field(QStringLiteral("WholeMessage")) : QString();
        // The whole text is empty when the column is missing or holds nothing for this row;
        // Message then stands in.
        const readmessages::View v =
            readmessages::viewOf(rs.field(QStringLiteral("Name")),
                                 whole.isEmpty() ? rs.field(QStringLiteral("Message")) : whole);
        const int row = m_grid->rowCount();
        m_grid->insertRow(row);
        const QString cells[Columns] = {v.from, v.received, v.text, v.header};
        for (int c = 0; c < Columns; ++c) {
            // The cell shows line breaks as spaces to stay on one line, so "Hello\nBob" reads
            // "Hello Bob". The tooltip keeps the breaks, and showRow takes its text from there.
            auto *item = new QTableWidgetItem(
                c == Text ? QString(v.text).replace(QLatin1Char('\n'), QLatin1Char(' '))
                          : cells[c]);
            item->setToolTip(cells[c]);
            // deleteRow reads the ID from this cell and no other.
            if (c == From)
                item->setData(Qt::UserRole, rs.value(QStringLiteral("ID")));
            m_grid->setItem(row, c, item);
        }
    }
    rs.close();
    m_grid->resizeColumnToContents(From);
    m_grid->resizeColumnToContents(Received);
    m_grid->resizeColumnToContents(Header);
    // Caps a long header line: contents 900 pixels wide give a column of 360, contents of 300 stay
    // at 300.
    m_grid->setColumnWidth(Header, qBound(m_grid->horizontalHeader()->sectionSizeHint(Header),
                                          m_grid->columnWidth(Header), 360));
    // Selects by position, not by message. After the last of five rows is deleted, keep is 4 and
    // row 3 is chosen; a keep of -1 gives row 0. An empty grid is left out, as the upper bound
    // would be -1, below the lower one.
    if (m_grid->rowCount() > 0)
        m_grid->selectRow(qBound(0, keep, m_grid->rowCount() - 1));
    const int n = m_grid->rowCount();
    m_count->setText(n == 1 ? QStringLiteral("1 message") : QStringLiteral("%1 messages").arg(n));
}

// A row outside the grid is ignored. The dialog is modal and lives on the stack, so the call
// returns once it is closed, and its widgets go with it.
void frmReadMessages::showRow(int row)
{
    if (row < 0 || row >= m_grid->rowCount())
        return;
    QDialog d(this);
    d.setObjectName(QStringLiteral("frmReadMessage"));
    d.setWindowTitle(QStringLiteral("Message from %1").arg(m_grid->item(row, From)->text()));
    auto *text = named(new QPlainTextEdit, "txtMessage");
    text->setReadOnly(true);
    // All three texts go into one arg call, which replaces the places in a single pass; a "%1"
    // inside a message stays as written.
    text->setPlainText(QStringLiteral("From: %1\nReceived: %2\n\n%3")
                           .arg(m_grid->item(row, From)->text(),
                                m_grid->item(row, Received)->text(),
                                m_grid->item(row, Text)->toolTip()));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so it is rejected, not accepted, that ends the dialog.
    connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    auto *layout = new QVBoxLayout(&d);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    d.resize(480, 320);
    d.exec();
}

void frmReadMessages::deleteRow()
{
    const int row = m_grid->currentRow();
    if (row < 0) {
        showMessage(QStringLiteral("Choose a message to delete first."));
        return;
    }
    // Read before the question, which handles events while it is open: the ID still names the
    // message asked about, even if the grid is filled anew meanwhile.
    const QVariant id = m_grid->item(row, From)->data(Qt::UserRole);
    // Quotes at most 120 characters of the one-line text. No is the default button, so a hasty
    // Enter deletes nothing.
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        QStringLiteral("Delete the message from %1 (%2)?\n\n%3")
            .arg(m_grid->item(row, From)->text(), m_grid->item(row, Received)->text(),
                 m_grid->item(row, Text)->text().left(120)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    RecordSet rs;
    if (!host().db().opentablesql(
            rs, QStringLiteral("delete from Zarkel.ReadMessages where ID = ?"), {id})) {
        showMessage(QStringLiteral("The message was not deleted; the log says why."));
        return;
    }
    reload();
    showStatus(QStringLiteral("Deleted the message."));
}

// Opens the current row on Return or the keypad's Enter. Returning true keeps the key from the
// grid; other keys, and Enter without a current row, take the usual way.
bool frmReadMessages::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_grid->currentRow() >= 0) {
            const int row = m_grid->currentRow();
            guard(QStringLiteral("Message"), [&] { showRow(row); });
            return true;
        }
    }
    return ModuleWindow::eventFilter(watched, event);
}

} // namespace zarkel::ui
