/*
 * Lists one table of the host in its own window, where rows can be searched, sorted, viewed,
 * added, edited, deleted or picked for another window. The constructor resolves the table name,
 * loads the stored list view, builds the widgets and sets up the columns before reload() runs the
 * query. reload() fills m_rows with whole table rows and m_model with the cells to show, in the
 * same order; m_proxy sorts on top, so a row on screen is mapped back to its m_rows index before
 * its values are read. The PropOperation letters decide which buttons exist and what Enter or a
 * double click does. Changes go to the host first, and the list is then read again. Failures end
 * in the host's log and the status line, except in the constructor, which throws for a table it
 * cannot resolve.
 */
#include "host/gui/browsewindow.h"

#include "core/error.h"
#include "core/recordset.h"
#include "host/gui/listview.h"
#include "host/gui/recordform.h"
#include "host/hostsql.h"
#include "host/referencehost.h"
#include "ui/screenfit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace zarkel::host::gui {

namespace {

// The one window name all browse windows share for their stored size (the
// module writes its default size under this name).
const QString kWindowName = QStringLiteral("TableName List");
// The "from" box starts this many days before the host's today. Both end days are listed, so 30
// covers 31 calendar days: on 31 March the range is 1 to 31 March.
constexpr int kDefaultDateRangeDays = 30;

// Column names cannot be bound as parameters, so they are pasted into the SQL text; passing them
// through here makes a bad one throw before a statement is built. The name comes back unchanged,
// so the call can stand inside an arg() list.
QString checkedIdentifier(const QString &name, const char *what)
{
    if (!sql::isIdentifier(name))
        throw Error(QStringLiteral("The browse request's %1 \"%2\" is not a column name.")
                        .arg(QLatin1String(what), name));
    return name;
}

// Position of the first match without regard to case, or -1. List views, requests and the table
// itself may spell the same column differently, so columns are looked up with this rather than
// with indexOf().
int indexOfName(const QStringList &names, const QString &name)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// How a stored value reads in the list: dates at midnight show the date, times
// of day (on the zero day of date columns) show the time.
QString displayText(const QVariant &value)
{
    QString t = RecordSet::text(value);
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    // The cheap length test keeps the expression from running on most texts. "1899-12-30 14:05:00"
    // reads "14:05:00" and "2024-03-05 00:00:00" reads "2024-03-05". The zero day is tested first,
    // so midnight stored as a time of day reads "00:00:00" and not as a date.
    if (t.size() == 19 && stamp.match(t).hasMatch()) {
        if (t.startsWith(QLatin1String("1899-12-30 ")))
            return t.mid(11);
        if (t.endsWith(QLatin1String(" 00:00:00")))
            return t.left(10);
    }
    return t;
}

// The find bar's fields: PropFieldNameDesc may name several, comma-separated
// (a row matches when any of them contains the text); the default is Name.
QStringList descFields(const BrowseRequest &r)
{
    // "Name, ,Code" gives Name and Code, since blank parts are dropped. The result has at least
    // one entry, which reload() relies on when it takes the first one for the sort order.
    QStringList out;
    for (const QString &f : r.PropFieldNameDesc.split(QLatin1Char(',')))
        if (!f.trimmed().isEmpty())
            out << f.trimmed();
    if (out.isEmpty())
        out << QStringLiteral("Name");
    return out;
}

// Widest a column grows to fit its content; wider texts show whole in the
// cell's tooltip.
constexpr int kMaxFittedWidth = 320;
// A module's column starts this wide (pixels) and fits its texts like the rest.
constexpr int kExtraColumnWidth = 110;

// Tells which values go into the model as numbers. The proxy then sorts them by value, 9 before
// 10, where their texts would sort "10" before "9".
bool isNumeric(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// A LIKE pattern for "contains text", with the wildcards in text escaped by '!'.
QString containsPattern(const QString &text)
{
    // The text is lowered because the query compares it with lower() of the column. "50%_A"
    // becomes "%50!%!_a%", and '!' itself is doubled, so typed wildcards match only themselves.
    // The query must name '!' in its escape clause.
    QString escaped;
    for (const QChar c : text.toLower()) {
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

// Throws when the table cannot be resolved, so a window that exists has a usable table name. The
// request is copied into m_request, and defaults are filled in on that copy.
BrowseWindow::BrowseWindow(ReferenceHost &host, const BrowseRequest &request, QWidget *parent)
    : QWidget(parent, Qt::Window), m_host(host), m_request(request),
      m_parentWindow(request.propparentwindow), m_view(std::make_unique<ListViewSpec>())
{
    setObjectName(kWindowName);
    // The window deletes itself once closed, so the pointer that open() returns must not be used
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(m_request.PropWindowTitle.trimmed().isEmpty() ? m_request.PropTable
                                                                 : m_request.PropWindowTitle);
    if (m_request.propviewtoload.isEmpty())
        m_request.propviewtoload = QStringLiteral("Main");

    // The table must be one the host knows; anything else ends here.
    sqlTable();
    *m_view = loadListView(m_host, sqlTable(), m_request.propviewtoload);
    // setupColumns(), setStatus() and reload() write to the grid, the model and the status label,
    // so the widgets are made before any of them runs.
    buildUi();
    loadSize();

    // Zero or less means no automatic refresh. A tick does nothing until a first listing has
    // succeeded, so a window waiting for a search is not filled behind the user's back, and
    // nothing while a modal window is open, so the list stays still under the edit form or the
    // delete question.
    if (m_view->autoRefreshSecs > 0) {
        m_autoRefresh = new QTimer(this);
        m_autoRefresh->setObjectName(QStringLiteral("tmrAutoRefresh"));
        m_autoRefresh->setInterval(m_view->autoRefreshSecs * 1000);
        connect(m_autoRefresh, &QTimer::timeout, this, [this] {
            if (m_listed && !QApplication::activeModalWidget())
                reload();
        });
        m_autoRefresh->start();
    }

    // The columns first, so the list has them before any row (and the edit
    // form has them when the list is empty).
    {
        RecordSet rs;
        // The condition is false for each row, so this brings the column names and no data. When
        // it fails, m_fields stays empty and the first successful reload() sets the columns up
        // instead.
        if (m_host.opentablesql(rs,
                                QStringLiteral("select * from %1 where 1 = 0").arg(sqlTable()))) {
            m_tableColumns = rs.fieldNames();
            setupColumns();
        }
    }
    // Waiting for a search needs the find bar, which is built only with the letter F; without it
    // the list is read at once, whatever PropFindBeforeListing says.
    if (m_request.PropFindBeforeListing && allows(QLatin1Char('F'))) {
        setStatus(QStringLiteral("Type what to find, then press Find."));
        m_find1->setFocus();
    } else {
        reload();
    }
}

BrowseWindow::~BrowseWindow() = default;

BrowseWindow *BrowseWindow::open(ReferenceHost &host, const BrowseRequest &request)
{
    // The cast gives null when the requesting object is no widget, and the window then has no Qt
    // parent. m_parentWindow still holds that object, so selectRow() can hand the choice to it all
    // the same.
    auto *parentWidget = qobject_cast<QWidget *>(request.propparentwindow);
    auto *w = new BrowseWindow(host, request, parentWidget);
    w->show();
    w->activateWindow();
    return w;
}

bool BrowseWindow::allows(QChar operation) const
{
    // PropOperation is a set of letters in any order and case: "se" allows Select and Edit. S, A,
    // E and D stand for the buttons and F for the find bar.
    return m_request.PropOperation.contains(operation, Qt::CaseInsensitive);
}

QString BrowseWindow::sqlTable() const
{
    // Gives the name as catalog.table and throws when either part is no identifier.
    // opentablesql(), opentable() and columnTypes() are given this form, while statements sent
    // through exec() first turn it into sqlTableName()'s form.
    QString catalog = m_request.PropDatabaseName.trimmed();
    QString table = m_request.PropTable.trimmed();
    if (catalog.isEmpty()) {
        const QString n = normalisedTableName(table);
        // Without a separate catalog, the table may carry it before two dots. For
        // Billing..tbBillDailyBill the dots stand at 7, so left(7) is Billing and the part after
        // the last dot is tbBillDailyBill. A single dot is not split here.
        const qsizetype dot = n.indexOf(QLatin1String(".."));
        if (dot > 0) {
            catalog = table.left(dot);
            table = table.mid(table.lastIndexOf(QLatin1Char('.')) + 1);
        }
    }
    if (!sql::isIdentifier(catalog) || !sql::isIdentifier(table))
        throw Error(QStringLiteral("No table \"%1\" in catalog \"%2\" to browse.")
                        .arg(m_request.PropTable, m_request.PropDatabaseName));
    const QString name = catalog + QLatin1Char('.') + table;
    m_host.sqlTableName(name); // throws for a catalog the host does not have
    return name;
}

// The column whose value is handed over by selectRow() and by which reload() finds the user's row
// again. Saving and deleting use it only when the table has no ID column.
QString BrowseWindow::keyField() const
{
    return m_request.PropFieldNameID.trimmed().isEmpty() ? QStringLiteral("ID")
                                                         : m_request.PropFieldNameID.trimmed();
}

// The find boxes and the date filter are made only when the request asks for them, so reload() and
// find() test their pointers before use.
void BrowseWindow::buildUi()
{
    auto *layout = new QVBoxLayout(this);

    if (allows(QLatin1Char('F'))) {
        auto *bar = new QHBoxLayout;
        const QString descField = descFields(m_request).join(QStringLiteral(", "));
        auto *label1 = new QLabel(m_request.PropFindLabel1.isEmpty()
                                      ? QStringLiteral("&Find %1:").arg(descField)
                                      : m_request.PropFindLabel1 + QLatin1Char(':'));
        m_find1 = new QLineEdit;
        m_find1->setObjectName(QStringLiteral("txtFind1"));
        m_find1->setClearButtonEnabled(true);
        label1->setBuddy(m_find1);
        bar->addWidget(label1);
        bar->addWidget(m_find1, 1);
        connect(m_find1, &QLineEdit::returnPressed, this, &BrowseWindow::find);
        if (!m_request.PropFindField2.trimmed().isEmpty()) {
            auto *label2 = new QLabel(m_request.PropFindLabel2.isEmpty()
                                          ? m_request.PropFindField2 + QLatin1Char(':')
                                          : m_request.PropFindLabel2 + QLatin1Char(':'));
            m_find2 = new QLineEdit;
            m_find2->setObjectName(QStringLiteral("txtFind2"));
            m_find2->setClearButtonEnabled(true);
            label2->setBuddy(m_find2);
            bar->addWidget(label2);
            bar->addWidget(m_find2, 1);
            connect(m_find2, &QLineEdit::returnPressed, this, &BrowseWindow::find);
        }
        auto *findButton = new QPushButton(QStringLiteral("Fi&nd"));
        findButton->setObjectName(QStringLiteral("cmdFind"));
        connect(findButton, &QPushButton::clicked, this, &BrowseWindow::find);
        bar->addWidget(findButton);
        layout->addLayout(bar);
    }

    if (!m_request.PropDateFilterField.trimmed().isEmpty()) {
        auto *bar = new QHBoxLayout;
        m_dateFilter = new QCheckBox(QStringLiteral("%1 &from").arg(m_request.PropDateFilterField));
        m_dateFilter->setObjectName(QStringLiteral("chkDateFilter"));
        // Ticked before the toggled signal is connected, so building the bar starts no query.
        m_dateFilter->setChecked(true);
        // The range follows the host's clock and not the computer's.
        const QDate today = m_host.now().date();
        m_dateFrom = new QDateEdit(today.addDays(-kDefaultDateRangeDays));
        m_dateFrom->setObjectName(QStringLiteral("dtFrom"));
        m_dateTo = new QDateEdit(today);
        m_dateTo->setObjectName(QStringLiteral("dtTo"));
        for (QDateEdit *e : {m_dateFrom, m_dateTo}) {
            e->setCalendarPopup(true);
            e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
            // A changed date relists only once a first listing is there and the filter is ticked,
            // since an unticked filter leaves the dates out of the query.
            connect(e, &QDateEdit::dateChanged, this, [this] {
                if (m_listed && m_dateFilter->isChecked())
                    reload();
            });
        }
        connect(m_dateFilter, &QCheckBox::toggled, this, [this](bool on) {
            m_dateFrom->setEnabled(on);
            m_dateTo->setEnabled(on);
            if (m_listed)
                reload();
        });
        bar->addWidget(m_dateFilter);
        bar->addWidget(m_dateFrom);
        bar->addWidget(new QLabel(QStringLiteral("to")));
        bar->addWidget(m_dateTo);
        bar->addStretch(1);
        layout->addLayout(bar);
    }

    m_model = new QStandardItemModel(this);
    // Sorting happens in the proxy alone. The source model keeps the order of the query, so its
    // row r stays m_rows[r]; a row number taken from the grid must go through mapToSource() before
    // it indexes m_rows.
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_grid = new QTableView;
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->setModel(m_proxy);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The rows keep the order of the query until the user sorts by a column.
    m_grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the column the header marks, so the mark has to be
    // cleared before this call or the order of the query would be lost.
    m_grid->setSortingEnabled(true);
    m_grid->setAlternatingRowColors(true);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 8);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    connect(m_grid, &QTableView::doubleClicked, this, &BrowseWindow::openRow);
    // Lets eventFilter() see the grid's key presses before the grid handles them.
    m_grid->installEventFilter(this);
    layout->addWidget(m_grid, 1);

    auto *buttons = new QHBoxLayout;
    // Makes a button only when its letter is allowed; a null letter, as for Refresh, means it is
    // always there. The order of the calls is the order on screen.
    auto addButton = [&](const QString &name, const QString &caption, QChar letter,
                         void (BrowseWindow::*slot)()) {
        if (!letter.isNull() && !allows(letter))
            return;
        auto *b = new QPushButton(caption);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
    };
    addButton(QStringLiteral("cmdSelect"), QStringLiteral("&Select"), QLatin1Char('S'),
              &BrowseWindow::selectRow);
    addButton(QStringLiteral("cmdAdd"), QStringLiteral("&Add"), QLatin1Char('A'),
              &BrowseWindow::addRow);
    addButton(QStringLiteral("cmdEdit"), QStringLiteral("&Edit"), QLatin1Char('E'),
              &BrowseWindow::editRow);
    addButton(QStringLiteral("cmdDelete"), QStringLiteral("&Delete"), QLatin1Char('D'),
              &BrowseWindow::deleteRow);
    addButton(QStringLiteral("cmdRefresh"), QStringLiteral("&Refresh"), QChar(),
              &BrowseWindow::reload);
    buttons->addStretch(1);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("lblStatus"));
    buttons->addWidget(m_status);
    auto *close = new QPushButton(QStringLiteral("&Close"));
    close->setObjectName(QStringLiteral("cmdClose"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// Rebuilds m_fields and m_fieldSource in step: m_fields[i] is the title of list column i and
// m_fieldSource[i] its place in m_tableColumns and in each row of m_rows. With table columns ID,
// Name, Mobile and a view naming Mobile, Name, the sources are 2 and 1. Needs m_tableColumns to be
// set.
void BrowseWindow::setupColumns()
{
    m_fields.clear();
    m_fieldSource.clear();
    QStringList widthsFor;
    QStringList missing;
    QList<int> widths;
    if (m_view->found) {
        for (int i = 0; i < m_view->fields.size(); ++i) {
            const int src = indexOfName(m_tableColumns, m_view->fields[i]);
            if (src < 0) {
                // A view may name a column the table lacks. It is left out of the list and logged
                // once at the end, so the rest of the view still works.
                missing << m_view->fields[i];
                continue;
            }
            m_fields << m_view->fields[i];
            m_fieldSource << src;
            widths << m_view->widthPixels(i);
        }
    } else {
        // Without a stored view the list shows all columns of the table, in table order and at the
        // default width.
        for (int i = 0; i < m_tableColumns.size(); ++i) {
            m_fields << m_tableColumns[i];
            m_fieldSource << i;
            widths << ListViewSpec::kDefaultWidthTwips / ListViewSpec::kTwipsPerPixel;
        }
    }
    QStringList titles = m_fields;
    for (const BrowseColumn &extra : std::as_const(m_request.PropExtraColumns)) {
        titles << extra.title;
        widths << kExtraColumnWidth;
    }
    m_model->setColumnCount(int(titles.size()));
    m_model->setHorizontalHeaderLabels(titles);
    // A column is never narrower than its header (with room for the sort mark).
    const QFontMetrics header(m_grid->horizontalHeader()->font());
    for (int c = 0; c < titles.size(); ++c) {
        // Width 0 in a view means hidden. The column stays in m_fields and in the model, so code
        // that collects visible values has to ask isColumnHidden(). The flag is set either way, so
        // a column hidden by an earlier setup can show again.
        m_grid->setColumnHidden(c, widths[c] == 0);
        if (widths[c] > 0)
            m_grid->setColumnWidth(c, qMax(widths[c], header.horizontalAdvance(titles[c]) + 28));
    }
    // The module's columns stand after the field they name; only the view
    // order moves, so the model keeps the table's fields first.
    QHeaderView *h = m_grid->horizontalHeader();
    // With fields A, B, C and an extra column at 3 placed after A, "to" is 1 and the section moves
    // from 3 to 1, giving A, X, B, C. When the section already stands left of its target, taking
    // it out shifts the target one to the left, hence to - 1. An extra whose field is not in the
    // list stays at the end.
    for (int e = 0; e < m_request.PropExtraColumns.size(); ++e) {
        const int after = indexOfName(m_fields, m_request.PropExtraColumns[e].after);
        if (after < 0)
            continue;
        const int logical = int(m_fields.size()) + e;
        const int to = h->visualIndex(after) + 1;
        const int from = h->visualIndex(logical);
        if (from != to)
            h->moveSection(from, from < to ? to - 1 : to);
    }
    // New columns need fitting again; the next listing that has rows does it.
    m_fitted = false;
    if (!missing.isEmpty())
        m_host.addlog(
            QStringLiteral("List view %1 of %2 names columns the table does not have: %3")
                .arg(m_request.propviewtoload, sqlTable(), missing.join(QStringLiteral(", "))));
}

void BrowseWindow::fitColumns()
{
    // Widen (never narrow) each shown column to its widest cell, up to a cap.
    const QFontMetrics cells(m_grid->font());
    // Only the first 200 rows in query order are measured, which bounds the work on long lists. A
    // widest text of 100 pixels asks for 116, one of 400 is cut to 320, and a column already wider
    // than that keeps its width.
    const int rows = qMin(int(m_model->rowCount()), 200);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        if (m_grid->isColumnHidden(c))
            continue;
        int widest = 0;
        for (int r = 0; r < rows; ++r)
            widest = qMax(widest, cells.horizontalAdvance(m_model->item(r, c)->text()));
        const int want = qMin(widest + 16, kMaxFittedWidth);
        if (want > m_grid->columnWidth(c))
            m_grid->setColumnWidth(c, want);
    }
}

// Shows the row read-only, with the visible fields first and the module's columns after them. It
// is what openRow() falls back to when neither Select nor Edit is allowed.
void BrowseWindow::viewRow()
{
    const int src = currentSource();
    if (src < 0)
        return;
    QStringList fields, values;
    for (int c = 0; c < m_fields.size(); ++c) {
        if (m_grid->isColumnHidden(c))
            continue;
        fields << m_fields[c];
        values << displayText(m_rows[src].value(m_fieldSource[c]));
    }
    for (int e = 0; e < m_request.PropExtraColumns.size(); ++e)
        if (QStandardItem *item = m_model->item(src, int(m_fields.size()) + e)) {
            fields << m_request.PropExtraColumns[e].title;
            // The tooltip carries the full text of a module cell, which may say more than the cell
            // does.
            values << item->toolTip();
        }
    RecordForm form(windowTitle(), fields, values, {}, this);
    form.setReadOnly(true);
    form.exec();
}

void BrowseWindow::reload()
{
    // A call that arrives while a listing is running is dropped. Each way out below has to clear
    // m_busy, or no later reload would ever run.
    if (m_busy)
        return;
    m_busy = true;
    // The key of the user's row is read first, because the old rows it comes from are replaced
    // further down.
    const QString keepKey = [&] {
        const int src = currentSource();
        return src < 0 ? QString() : RecordSet::text(rowValue(src, keyField()));
    }();
    try {
        // where and params grow together: the question marks are bound by position, so the filter,
        // the dates and the two find boxes must add their values in the order in which their
        // conditions stand in the text.
        QStringList where;
        QVariantList params;
        if (!m_request.propfilter.trimmed().isEmpty()) {
            where << QLatin1Char('(') + m_request.propfilter + QLatin1Char(')');
            params << m_request.propfilterParams;
        }
        if (m_dateFilter && m_dateFilter->isChecked()) {
            const QString f =
                checkedIdentifier(m_request.PropDateFilterField.trimmed(), "date filter field");
            where << QStringLiteral("%1 >= ? and %1 < ?").arg(f);
            // The upper bound is midnight after the "to" day and is itself excluded. With "to" at
            // 2024-03-05 the limit is 2024-03-06 00:00, so a row from 23:59 on the 5th is still
            // listed.
            params << QDateTime(m_dateFrom->date(), QTime(0, 0))
                   << QDateTime(m_dateTo->date().addDays(1), QTime(0, 0));
        }
        // Adds nothing for a missing or blank box. Otherwise each field gets its own condition and
        // its own copy of the pattern, joined with "or". The cast lets numbers and dates be
        // searched as text too.
        auto addFind = [&](QLineEdit *edit, const QStringList &fields, const char *what) {
            if (!edit || edit->text().trimmed().isEmpty())
                return;
            QStringList any;
            for (const QString &field : fields) {
                any << QStringLiteral("lower(cast(%1 as varchar(4000))) like ? escape '!'")
                           .arg(checkedIdentifier(field, what));
                params << containsPattern(edit->text().trimmed());
            }
            where << QLatin1Char('(') + any.join(QStringLiteral(" or ")) + QLatin1Char(')');
        };
        // The two boxes are joined with "and": a row must match the first box in one of its fields
        // and also the second box.
        addFind(m_find1, descFields(m_request), "find field");
        addFind(m_find2, {m_request.PropFindField2.trimmed()}, "second find field");

        QString sql = QStringLiteral("select * from %1").arg(sqlTable());
        if (!where.isEmpty())
            sql += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
        // ID settles the order of rows with the same date, so they do not change places between
        // refreshes. The newest-first order holds for a request with a date field even while the
        // date box is unticked.
        const bool hasId = indexOfName(m_tableColumns, QStringLiteral("ID")) >= 0;
        if (m_dateFilter)
            sql += QStringLiteral(" order by %1 desc%2")
                       .arg(checkedIdentifier(m_request.PropDateFilterField.trimmed(),
                                              "date filter field"),
                            hasId ? QStringLiteral(", ID desc") : QString());
        else if (!m_request.PropFieldNameDesc.trimmed().isEmpty())
            sql += QStringLiteral(" order by %1")
                       .arg(checkedIdentifier(descFields(m_request).constFirst(),
                                              "description field"));

        RecordSet rs;
        if (!m_host.opentablesql(rs, sql, params)) {
            // The rows listed before stay on screen, and reloaded() is not sent.
            m_busy = false;
            setStatus(
                QStringLiteral("The list of %1 cannot be read; the log says why.").arg(sqlTable()),
                true);
            return;
        }
        const QStringList columns = rs.fieldNames();
        // The columns are set up again only when there are none yet or the table's columns have
        // changed; otherwise the widths and positions the user has chosen survive a refresh.
        const bool firstLoad = m_fields.isEmpty() || columns != m_tableColumns;
        if (!columns.isEmpty())
            m_tableColumns = columns;
        if (firstLoad)
            setupColumns();
        m_rows.clear();
        for (; !rs.eof(); rs.moveNext()) {
            QVariantList row;
            row.reserve(m_tableColumns.size());
            // Read by name in the order of m_tableColumns, so the positions in the row agree with
            // m_fieldSource and with rowValue().
            for (const QString &c : m_tableColumns)
                row << rs.value(c);
            m_rows << row;
        }
        rs.close();

        // Must come after the loop above, because extraCells() takes the IDs from m_rows.
        const QList<QHash<qlonglong, BrowseCell>> extras = extraCells();
        m_model->removeRows(0, m_model->rowCount());
        for (qsizetype r = 0; r < m_rows.size(); ++r) {
            const QVariantList &row = m_rows[r];
            QList<QStandardItem *> items;
            for (int src : std::as_const(m_fieldSource)) {
                auto *item = new QStandardItem;
                const QVariant v = row.value(src);
                if (isNumeric(v)) {
                    // Stored as a number, not as text, so that sorting goes by value. Such a cell
                    // gets no tooltip.
                    item->setData(v, Qt::DisplayRole);
                } else {
                    const QString text = displayText(v);
                    item->setText(text);
                    // The whole text, also where the column cuts it.
                    if (!text.isEmpty())
                        item->setToolTip(text);
                }
                items << item;
            }
            if (!extras.isEmpty()) {
                // Without an ID column this is 0, and the module's cells stay empty because
                // extraCells() then asks for no texts.
                const qlonglong id = rowValue(int(r), QStringLiteral("ID")).toLongLong();
                for (const auto &cells : extras) {
                    auto *item = new QStandardItem;
                    // A row the module has no text for still gets an empty item, so that each row
                    // has as many items as there are columns; fitColumns() reads them without
                    // testing for null.
                    if (const auto it = cells.constFind(id); it != cells.cend()) {
                        item->setText(it->text);
                        item->setToolTip(it->toolTip.isEmpty() ? it->text : it->toolTip);
                    }
                    items << item;
                }
            }
            m_model->appendRow(items);
        }
        m_listed = true;
        // Fitting runs on the first listing with rows after a column setup and not on later
        // refreshes, so a column the user has narrowed is not widened again each time.
        if (!m_fitted && !m_rows.isEmpty()) {
            m_fitted = true;
            fitColumns();
        }

        // Keep the row the user was on.
        int select = m_proxy->rowCount() > 0 ? 0 : -1;
        // Goes through the rows as sorted on screen and compares keys as text. When the row is
        // gone, for example after a delete, the first row is selected instead.
        if (!keepKey.isEmpty()) {
            for (int r = 0; r < m_proxy->rowCount(); ++r) {
                const int src = m_proxy->mapToSource(m_proxy->index(r, 0)).row();
                if (RecordSet::text(rowValue(src, keyField())) == keepKey) {
                    select = r;
                    break;
                }
            }
        }
        if (select >= 0)
            m_grid->selectRow(select);
        setStatus(m_rows.size() == 1 ? QStringLiteral("1 row")
                                     : QStringLiteral("%1 rows").arg(m_rows.size()));
    } catch (const std::exception &e) {
        m_busy = false;
        fail(QStringLiteral("Listing %1").arg(m_request.PropTable), e);
        return;
    }
    m_busy = false;
    // Sent only after a complete listing and with the guard already down; the failing paths return
    // before it.
    Q_EMIT reloaded();
}

// With nothing found the cursor goes back to the first box for another try; otherwise the grid
// gets the focus, so that arrow keys and Enter work on the result.
void BrowseWindow::find()
{
    reload();
    if (m_rows.isEmpty() && m_find1)
        m_find1->setFocus();
    else
        m_grid->setFocus();
}

// Index into m_rows of the selected row, or of the current cell's row when nothing is selected,
// and -1 when there is none. The check against m_rows matters because m_rows and the model are
// refilled one after the other.
int BrowseWindow::currentSource() const
{
    if (!m_grid || !m_grid->selectionModel())
        return -1;
    const QModelIndexList rows = m_grid->selectionModel()->selectedRows();
    QModelIndex index = rows.isEmpty() ? m_grid->currentIndex() : rows.first();
    if (!index.isValid())
        return -1;
    const int src = m_proxy->mapToSource(index).row();
    return src >= 0 && src < m_rows.size() ? src : -1;
}

// Returns one hash per extra column, in their order, even when a column fails: reload() lines the
// hashes up with the columns by position. Each column is asked once for all IDs together rather
// than once per row.
QList<QHash<qlonglong, BrowseCell>> BrowseWindow::extraCells()
{
    QList<QHash<qlonglong, BrowseCell>> out;
    if (m_request.PropExtraColumns.isEmpty())
        return out;
    QList<qlonglong> ids;
    if (indexOfName(m_tableColumns, QStringLiteral("ID")) >= 0) {
        ids.reserve(m_rows.size());
        for (int r = 0; r < m_rows.size(); ++r)
            ids << rowValue(r, QStringLiteral("ID")).toLongLong();
    }
    for (const BrowseColumn &extra : std::as_const(m_request.PropExtraColumns)) {
        QHash<qlonglong, BrowseCell> cells;
        if (extra.texts && !ids.isEmpty()) {
            try {
                cells = extra.texts(ids);
            } catch (const std::exception &e) {
                // One failing column is logged and stays blank; the list itself is still shown.
                m_host.addlog(QStringLiteral("The column %1 of the list cannot be filled: %2")
                                  .arg(extra.title, describe(e)));
            }
        }
        out << cells;
    }
    return out;
}

// Takes the row as sorted on screen and the exact header text. The first column with that title
// counts, so it finds the module's columns as well as the table's; an unknown title or row gives
// an empty text.
QString BrowseWindow::cellText(int viewRow, const QString &title) const
{
    for (int c = 0; c < m_model->columnCount(); ++c)
        if (m_model->headerData(c, Qt::Horizontal).toString() == title)
            return m_proxy->index(viewRow, c).data().toString();
    return {};
}

// Takes an index into m_rows, not a row on screen, and finds any column of the table, including
// hidden ones and those the view leaves out. A bad row or name gives an invalid value instead of
// an error.
QVariant BrowseWindow::rowValue(int sourceRow, const QString &field) const
{
    const int c = indexOfName(m_tableColumns, field);
    if (sourceRow < 0 || sourceRow >= m_rows.size() || c < 0)
        return {};
    return m_rows[sourceRow].value(c);
}

QStringList BrowseWindow::columnFields() const
{
    return m_fields;
}

int BrowseWindow::rowCount() const
{
    return m_proxy->rowCount();
}

// Like rowValue(), but for the row number the user sees, after sorting.
QVariant BrowseWindow::valueAt(int viewRow, const QString &field) const
{
    if (viewRow < 0 || viewRow >= m_proxy->rowCount())
        return {};
    return rowValue(m_proxy->mapToSource(m_proxy->index(viewRow, 0)).row(), field);
}

QString BrowseWindow::statusText() const
{
    return m_status->text();
}

void BrowseWindow::setStatus(const QString &text, bool error)
{
    m_status->setText(text);
    // The empty style takes the red away again, so the next ordinary message does not look like an
    // error.
    m_status->setStyleSheet(error ? QStringLiteral("color: #b00020") : QString());
}

void BrowseWindow::fail(const QString &what, const std::exception &e)
{
    const QString line = what + QStringLiteral(": ") + describe(e);
    m_host.addlog(line);
    setStatus(line, true);
}

void BrowseWindow::addRow()
{
    // -1 tells editSource() to start a new row.
    editSource(-1);
}

void BrowseWindow::editRow()
{
    const int src = currentSource();
    if (src < 0) {
        setStatus(QStringLiteral("Choose a row to edit first."), true);
        return;
    }
    editSource(src);
}

// Serves both adding (sourceRow below 0) and editing. It picks the fields and their kinds, turns
// the values into texts for a RecordForm and passes it the save function, which does the writing.
// The list is read again only when the form is accepted.
void BrowseWindow::editSource(int sourceRow)
{
    try {
        // The form's fields: the visible list columns, or every column but ID.
        QStringList fields;
        if (m_request.PropFormUseOnlyBrowseFields && !m_fields.isEmpty()) {
            for (int c = 0; c < m_fields.size(); ++c)
                if (!m_grid->isColumnHidden(c))
                    fields << m_fields[c];
        } else {
            for (const QString &c : std::as_const(m_tableColumns)) {
                const int shown = indexOfName(m_fields, c);
                // The spelling of the list view is preferred to that of the table, so the form
                // labels a field as the list does.
                fields << (shown >= 0 ? m_fields[shown] : c);
            }
            if (fields.isEmpty())
                fields = m_view->fields;
        }
        // ID is taken out in either case; it finds the row on saving and is not for typing.
        fields.erase(std::remove_if(fields.begin(), fields.end(),
                                    [](const QString &f) {
                                        return f.compare(QLatin1String("ID"),
                                                         Qt::CaseInsensitive) == 0;
                                    }),
                     fields.end());
        if (fields.isEmpty())
            throw Error(QStringLiteral("The table %1 has no field to edit.").arg(sqlTable()));

        // Date, time and number columns take only what reads as one.
        QList<FieldKind> kinds;
        {
            const QList<QPair<QString, QString>> types = m_host.columnTypes(sqlTable());
            for (const QString &f : std::as_const(fields)) {
                // A column whose type is not found stays Text.
                FieldKind kind = FieldKind::Text;
                for (const auto &[name, type] : types)
                    if (name.compare(f, Qt::CaseInsensitive) == 0)
                        kind = fieldKindOf(name, type);
                kinds << kind;
            }
        }

        const bool adding = sourceRow < 0;
        // The texts as the form first shows them. save() compares each box with them to tell which
        // fields the user has changed.
        QStringList original;
        QVariantList originalValues;
        for (int i = 0; i < fields.size(); ++i) {
            const QVariant v = adding ? QVariant() : rowValue(sourceRow, fields[i]);
            originalValues << v;
            original << formText(kinds[i], v);
        }
        QStringList start = original;
        if (adding && !m_request.PropAutoFillField1.isEmpty()) {
            // The list's first visible field other than ID gets the value.
            for (int c = 0; c < m_fields.size(); ++c) {
                if (m_grid->isColumnHidden(c) ||
                    m_fields[c].compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0)
                    continue;
                const int at = indexOfName(fields, m_fields[c]);
                if (at >= 0)
                    start[at] = m_request.PropAutoFillField1;
                // Stops at the first candidate, even when the form does not have that field, so
                // the value cannot land in a later column.
                break;
            }
        }

        const QString table = sqlTable();
        const bool hasId = indexOfName(m_tableColumns, QStringLiteral("ID")) >= 0;
        // Taken before the form opens, so saving does not depend on the row's place in the list.
        const QVariant id =
            adding ? QVariant() : rowValue(sourceRow, hasId ? QStringLiteral("ID") : keyField());
        // Returns an empty text when the row is saved and the message to show otherwise. It refers
        // to locals of this function, which stay alive because form.exec() runs inside it.
        auto save = [&](const QStringList &values) -> QString {
            try {
                // What the form's boxes read as (the form has checked them).
                QVariantList typed;
                // All boxes are read before anything is written, so one bad value leaves the table
                // untouched.
                for (int i = 0; i < fields.size(); ++i) {
                    QVariant v;
                    QString problem;
                    if (!parseFieldText(kinds[i], fields[i], values[i], &v, &problem))
                        return problem;
                    typed << v;
                }
                RecordSet rs;
                if (adding) {
                    m_host.opentable(rs, table);
                    rs.addnew();
                    for (int i = 0; i < fields.size(); ++i)
                        if (!values[i].isEmpty())
                            rs.setField(fields[i], typed[i]);
                    rs.update();
                    m_host.addlog(QStringLiteral("Added a row to %1.").arg(table));
                    return {};
                }
                QStringList set;
                QVariantList params;
                FieldValues changed;
                for (int i = 0; i < fields.size(); ++i) {
                    // Only changed fields go further, so this form does not write back old values
                    // of fields the user left alone.
                    if (values[i] == original[i])
                        continue;
                    if (kinds[i] != FieldKind::Text) {
                        changed.append({fields[i], typed[i]});
                        continue;
                    }
                    // An emptied non-text field becomes NULL rather than "".
                    const bool text = originalValues[i].typeId() == QMetaType::QString ||
                                      originalValues[i].isNull();
                    changed.append({fields[i], values[i].isEmpty() && !text ? QVariant()
                                                                            : QVariant(values[i])});
                }
                // Nothing changed counts as saved, without touching the table.
                if (changed.isEmpty())
                    return {};
                if (hasId) {
                    if (!m_host.opentablesql(
                            rs, QStringLiteral("select * from %1 where ID = ?").arg(table), {id}))
                        return QStringLiteral("The row cannot be read again; the log says why.");
                    // The row may have been deleted while the form was open; this tells the user
                    // instead of updating nothing.
                    if (rs.eof())
                        return QStringLiteral("The row is no longer in %1.").arg(table);
                    for (const auto &c : std::as_const(changed))
                        rs.setField(c.first, c.second);
                    rs.update();
                } else {
                    // Without an ID column one update statement does the work. The names in set
                    // and the values in params stay in step, and the key goes last, for the where
                    // part. It is the key from before the edit, so changing the key column itself
                    // still finds the row.
                    for (const auto &c : std::as_const(changed)) {
                        set << checkedIdentifier(c.first, "field") + QStringLiteral(" = ?");
                        params << c.second;
                    }
                    params << id;
                    m_host.exec(QStringLiteral("update %1 set %2 where %3 = ?")
                                    .arg(m_host.sqlTableName(table), set.join(QStringLiteral(", ")),
                                         checkedIdentifier(keyField(), "key field")),
                                params);
                }
                return {};
            } catch (const std::exception &e) {
                m_host.addlog(QStringLiteral("Saving a row of %1: %2").arg(table, describe(e)));
                return describe(e);
            }
        };
        const QString title =
            (adding ? QStringLiteral("Add - ") : QStringLiteral("Edit - ")) + windowTitle();
        RecordForm form(title, fields, start, save, this, kinds);
        // A column named after a table of the same catalog with "IDX" after
        // it (SubscriberGroupIDX) holds the key of that table's row: the
        // form offers the rows by name.
        for (const QString &f : std::as_const(fields)) {
            // The length test leaves out a column called just IDX, which would name no table.
            if (!f.endsWith(QLatin1String("IDX"), Qt::CaseInsensitive) || f.size() <= 3)
                continue;
            // For SubscriberGroupIDX in Zarkel.Subscriber this keeps "Zarkel." and drops the last
            // three letters of the column, giving Zarkel.SubscriberGroup.
            const QString other =
                table.left(table.indexOf(QLatin1Char('.')) + 1) + f.left(f.size() - 3);
            QList<QPair<QString, QString>> choices;
            try {
                RecordSet rows;
                bool named = false; // the table is there, with its Name column
                if (sql::isIdentifier(f.left(f.size() - 3)))
                    for (const auto &[column, type] : m_host.columnTypes(other))
                        named = named ||
                                column.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0;
                if (named &&
                    m_host.opentablesql(rows, QStringLiteral("select ID, Name from %1 order by "
                                                             "Name, ID")
                                                  .arg(other))) {
                    // Reads at most 500 rows, to keep the choice list and the wait for it short.
                    for (; !rows.eof() && choices.size() < 500; rows.moveNext())
                        choices.append(
                            {rows.field(QStringLiteral("ID")), rows.field(QStringLiteral("Name"))});
                }
            } catch (const std::exception &) {
                // No such table: the box takes the key as typed.
            }
            form.setChoices(f, choices);
        }
        if (form.exec() == QDialog::Accepted) {
            // The list is read first because fitColumns() measures the cells of the model.
            reload();
            fitColumns(); // a longer name or text than before shows whole
        }
    } catch (const std::exception &e) {
        fail(QStringLiteral("Editing %1").arg(m_request.PropTable), e);
    }
}

void BrowseWindow::deleteRow()
{
    const int src = currentSource();
    if (src < 0) {
        setStatus(QStringLiteral("Choose a row to delete first."), true);
        return;
    }
    try {
        const bool hasId = indexOfName(m_tableColumns, QStringLiteral("ID")) >= 0;
        // ID is preferred to the request's key field, as in saving.
        const QString key = hasId ? QStringLiteral("ID") : keyField();
        const QVariant id = rowValue(src, key);
        QString desc;
        // Stops adding values once 80 characters are reached, so the question stays short; the
        // last value is not cut and may run past that.
        for (int c = 0; c < m_fields.size() && desc.size() < 80; ++c)
            if (!m_grid->isColumnHidden(c))
                desc += displayText(m_rows[src].value(m_fieldSource[c])) + QLatin1Char(' ');
        // No is the default button, so pressing Enter by habit deletes nothing.
        const auto answer = QMessageBox::question(
            this, windowTitle(),
            QStringLiteral("Delete this row of %1?\n\n%2").arg(windowTitle(), desc.trimmed()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        m_host.exec(QStringLiteral("delete from %1 where %2 = ?")
                        .arg(m_host.sqlTableName(sqlTable()), checkedIdentifier(key, "key field")),
                    {id});
        m_host.addlog(
            QStringLiteral("Deleted row %1 = %2 of %3.").arg(key, RecordSet::text(id), sqlTable()));
        reload();
    } catch (const std::exception &e) {
        fail(QStringLiteral("Deleting from %1").arg(m_request.PropTable), e);
    }
}

// Hands the key of the chosen row to the window that asked: it fills the named box, calls that
// window's RefreshControl and closes. When no box is named or the asking window is gone, it just
// closes. On a failure it stays open with the reason in the status line.
void BrowseWindow::selectRow()
{
    const int src = currentSource();
    if (src < 0) {
        setStatus(QStringLiteral("Choose a row first."), true);
        return;
    }
    const QString name = m_request.PropControlNameToUpdate.trimmed();
    QObject *parent = m_parentWindow.data();
    if (!name.isEmpty() && parent) {
        const QString key = RecordSet::text(rowValue(src, keyField()));
        // A line edit of that name is preferred. Failing that, any object of the name with a
        // "text" property will do, which lets other kinds of boxes take the key.
        QObject *target = parent->findChild<QLineEdit *>(name);
        if (!target) {
            for (QObject *o : parent->findChildren<QObject *>(name))
                if (o->metaObject()->indexOfProperty("text") >= 0) {
                    target = o;
                    break;
                }
        }
        if (!target) {
            const QString line = QStringLiteral("The window %1 has no box named %2 for the choice.")
                                     .arg(parent->objectName(), name);
            m_host.addlog(line);
            setStatus(line, true);
            return;
        }
        // Tested before the text is set, so a window that cannot react to the choice does not have
        // its box changed.
        if (parent->metaObject()->indexOfMethod("RefreshControl(QString,QVariant)") < 0) {
            const QString line =
                QStringLiteral("The window %1 has no RefreshControl.").arg(parent->objectName());
            m_host.addlog(line);
            setStatus(line, true);
            return;
        }
        target->setProperty("text", key);
        try {
            // The direct call runs RefreshControl before this line returns, with the box already
            // filled.
            QMetaObject::invokeMethod(parent, "RefreshControl", Qt::DirectConnection,
                                      Q_ARG(QString, name), Q_ARG(QVariant, QVariant()));
        } catch (const std::exception &e) {
            fail(QStringLiteral("%1 did not take the choice").arg(parent->objectName()), e);
            return;
        }
    }
    close();
}

// Select comes before Edit: with both allowed, Enter or a double click picks the row, and editing
// needs its button.
void BrowseWindow::openRow()
{
    if (allows(QLatin1Char('S')))
        selectRow();
    else if (allows(QLatin1Char('E')))
        editRow();
    else
        viewRow();
}

bool BrowseWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Without a row the key goes on to the grid as usual; with one it is used up here, so the
        // grid does not act on it as well.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentSource() >= 0) {
            openRow();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The name for a list's own size, for example "TableName List: Doctors". Lists with the same title
// share one size.
QString BrowseWindow::sizeName() const
{
    return kWindowName + QStringLiteral(": ") + windowTitle().trimmed();
}

void BrowseWindow::loadSize()
{
    // The list's own size when the user gave it one, else the size all lists
    // share (the module's default), else 820 by 480; then fitted to the
    // screen the window opens on.
    bool stored = false;
    try {
        // The host is given only the window, so the name to look under is passed as the object
        // name for the time of the call and set back afterwards, also in the handler below when
        // the call throws.
        setObjectName(sizeName());
        stored = m_host.LoadWindowSettings(this);
        setObjectName(kWindowName);
        if (!stored)
            stored = m_host.LoadWindowSettings(this);
    } catch (const std::exception &e) {
        setObjectName(kWindowName);
        m_host.addlog(QStringLiteral("Reading the size of the list window failed: ") + describe(e));
    }
    if (!stored)
        resize(820, 480);
    ui::keepOnScreen(this);
}

// Saves under the list's own name only, so resizing one list leaves the shared default as it is. A
// failed save is logged and the window closes anyway.
void BrowseWindow::closeEvent(QCloseEvent *event)
{
    try {
        setObjectName(sizeName());
        m_host.SaveWindowSettings(this);
        setObjectName(kWindowName);
    } catch (const std::exception &e) {
        setObjectName(kWindowName);
        m_host.addlog(QStringLiteral("Saving the size of the list window failed: ") + describe(e));
    }
    event->accept();
}

} // namespace zarkel::host::gui
