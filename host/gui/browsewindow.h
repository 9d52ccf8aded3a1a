#pragma once

// The host's browse window: a list over one table, configured by a browse
// request, that lets the user find, add, edit, delete and pick rows.
//
// Operation letters (BrowseRequest::PropOperation, any order, any case):
//   A  "&Add" button: a new row through the edit form
//   E  "&Edit" button, and double click (or Enter) when S is not given: the
//      edit form; without S and E, double click or Enter shows the row's
//      shown columns whole in a read-only form
//   D  "&Delete" button: deletes the current row after a Yes to a question
//   F  find bar: PropFindLabel1 / PropFieldNameDesc (default "Name"; several
//      fields comma-separated: a row matches when any contains the text), and
//      PropFindLabel2 / PropFindField2 when given; the row's text contains
//      what is typed, without regard to case
//   S  "&Select" button, and double click: hands the current row to the
//      parent window and closes the browse window
// With no letters the window only lists (with refresh and the date filter).
//
// Picking a row (S): the row's key (PropFieldNameID when given, else ID) is
// written into the parent window's child named PropControlNameToUpdate (a
// QLineEdit, or any object with a "text" property), then the parent's
//     Q_INVOKABLE void RefreshControl(const QString &controlName,
//                                     const QVariant &notUsed);
// is called with that name. Module windows that pick rows declare it so.
//
// The list shows the list view propviewtoload (default "Main") of the
// table: its FieldList in order, FieldSizes in twips (15 to the pixel, 0
// hides the column). Without a stored view every column is shown.
// propfilter (with its bound values) limits the rows; PropDateFilterField
// adds a from-to date filter (on by default: the last 30 days); a view's
// AutoRefreshListSecs reloads the list on its own.
//
// PropViewsUseOnlySaved: the window offers no view of its own making, so it
// always shows the stored view (or every column when there is none); the
// view row's JoinClause and FilterClause are not used (the module writes
// them empty).
// PropFindBeforeListing (with F): the list stays empty until the first find.
// PropFormUseOnlyBrowseFields: the edit form shows only the list's visible
// columns, otherwise every column but ID. PropAutoFillField1: in a new row
// the list's first visible field other than ID starts with this value.

#include "core/program.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;
class QTimer;

namespace zarkel::host {
class ReferenceHost;
}

namespace zarkel::host::gui {

struct ListViewSpec;

class BrowseWindow : public QWidget {
    Q_OBJECT
public:
    BrowseWindow(ReferenceHost &host, const BrowseRequest &request, QWidget *parent = nullptr);
    ~BrowseWindow() override;

    // Opens a browse window for request, as the host's newbrowse does; the
    // window belongs to the parent window when that is a widget.
    static BrowseWindow *open(ReferenceHost &host, const BrowseRequest &request);

    const BrowseRequest &request() const { return m_request; }
    bool allows(QChar operation) const;
    // Shown columns (field names) in order, and their pixel widths (0 hidden).
    QStringList columnFields() const;
    QTableView *grid() const { return m_grid; }
    int rowCount() const;
    // Value of field (case-insensitive) in the row shown at viewRow.
    QVariant valueAt(int viewRow, const QString &field) const;
    // The shown text of a row's cell under the column titled so (also the
    // module's own columns).
    QString cellText(int viewRow, const QString &title) const;
    // The status line (row count, or what went wrong).
    QString statusText() const;

public Q_SLOTS:
    void reload();
    void find();
    void addRow();
    void editRow();
    void deleteRow();
    void selectRow();
    // What double click and Enter do: select, edit, or show the row.
    void openRow();
    void viewRow();

Q_SIGNALS:
    void reloaded();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row;
    void buildUi();
    // Each list keeps its size under "TableName List: <title>"; the module's
    // default stays under "TableName List".
    QString sizeName() const;
    void loadSize();
    void setupColumns();
    void fitColumns();
    QList<QHash<qlonglong, BrowseCell>> extraCells(); // the module's columns, per row ID
    QString sqlTable() const;
    QString keyField() const;
    int currentSource() const;
    QVariant rowValue(int sourceRow, const QString &field) const;
    void editSource(int sourceRow); // -1: a new row
    void setStatus(const QString &text, bool error = false);
    void fail(const QString &what, const std::exception &e);

    ReferenceHost &m_host;
    BrowseRequest m_request;
    QPointer<QObject> m_parentWindow;
    std::unique_ptr<ListViewSpec> m_view;
    QStringList m_tableColumns; // columns of the table, as the database names them
    QList<QVariantList> m_rows;
    QStringList m_fields;     // shown fields, as the list view spells them
    QList<int> m_fieldSource; // index of each shown field in m_tableColumns
    bool m_listed = false;
    bool m_busy = false;
    bool m_fitted = false; // columns widened to the rows' texts once

    QLineEdit *m_find1 = nullptr;
    QLineEdit *m_find2 = nullptr;
    QCheckBox *m_dateFilter = nullptr;
    QDateEdit *m_dateFrom = nullptr;
    QDateEdit *m_dateTo = nullptr;
    QTableView *m_grid = nullptr;
    QStandardItemModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QLabel *m_status = nullptr;
    QTimer *m_autoRefresh = nullptr;
};

} // namespace zarkel::host::gui
