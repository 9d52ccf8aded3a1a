// The host's browse window driven like a user: picking a row into a parent
// window, list view widths, filters with bound values, the date filter,
// operation letters, the edit form and the delete question.

#include "core/error.h"
#include "host/gui/browsewindow.h"
#include "host/gui/listview.h"
#include "host/gui/recordform.h"
#include "host/referencehost.h"
#include "support/wait.h"
#include "ui/uitest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>

using namespace zarkel;
using namespace zarkel::host::gui;
using namespace zarkel::test;

namespace {

// A module window as the browse window sees it: hidden boxes that receive
// the key, and the RefreshControl contract.
class PickParent : public QWidget {
    Q_OBJECT
public:
    // The object names are what the browse window is given to find a box by, so they must match
    // the PropControlNameToUpdate values in the tests.
    PickParent()
    {
        setObjectName(QStringLiteral("frmPickParent"));
        for (const char *name : {"lblSubscriber", "lblDoctorID", "lblMessageTemplate"}) {
            auto *box = new QLineEdit(this);
            box->setObjectName(QLatin1String(name));
            // A child hidden explicitly stays hidden when its parent is shown, so the boxes stay
            // out of sight after show() below.
            box->hide();
        }
        show();
    }
    // Q_INVOKABLE makes the method callable by name at run time, which is how a plain QWidget can
    // be told apart from a parent that has it. It notes the box's text at the moment of the call,
    // so a key written too late would show up as a wrong entry.
    Q_INVOKABLE void RefreshControl(const QString &controlName, const QVariant &)
    {
        auto *box = findChild<QLineEdit *>(controlName);
        // A name with no box gives "?" instead of a null access, for example "lblNoSuchBox=?".
        calls << controlName + QLatin1Char('=') + (box ? box->text() : QStringLiteral("?"));
    }
    // One "name=text" entry for each call, in call order, for example "lblDoctorID=D-30".
    // Comparing the whole list also proves how many calls there were.
    QStringList calls;
};

// Shared helpers for the tests that run once for each database backend. Rows are written and read
// straight through host(), so a test can compare what the window shows with what the tables hold.
class Browse : public UiHostTest {
protected:
    // The group column is left out, so it holds no chosen group. The values are bound, and a name
    // with a quote needs no escaping.
    void addSubscriber(const QString &name, const QString &userId, const QString &number)
    {
        host().exec(QStringLiteral("insert into Zarkel.Subscriber (Name, UserID, MobileNumber) "
                                   "values (?, ?, ?)"),
                    {name, userId, number});
    }
    // Table and column names go into the SQL as text, because only values can be bound; pass
    // nothing but literals for them. The result is the ID of the first row found, or an empty
    // string when there is none, so use it with a value that occurs once.
    QString idOf(const QString &table, const QString &where, const QVariant &value)
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(
            rs, QStringLiteral("select ID from %1 where %2 = ?").arg(table, where), {value}));
        return rs.eof() ? QString() : rs.field(QStringLiteral("ID"));
    }
    int count(const QString &table)
    {
        // The count gets the alias n so that it can be read by name whatever the backend would
        // call the column.
        RecordSet rs;
        EXPECT_TRUE(
            host().opentablesql(rs, QStringLiteral("select count(*) as n from %1").arg(table)));
        return rs.field(QStringLiteral("n")).toInt();
    }
    // A request for the table's "Main" view that tests then adjust. Init() comes before the
    // assignments so that it cannot undo them. The table goes in without its catalog here, whereas
    // the SQL helpers above take "Zarkel.Subscriber".
    BrowseRequest request(const QString &table, const QString &operation)
    {
        BrowseRequest r = host().Browse();
        r.Init();
        r.PropTable = table;
        r.PropDatabaseName = QStringLiteral("Zarkel");
        r.PropWindowTitle = table;
        r.PropOperation = operation;
        r.propviewtoload = QStringLiteral("Main");
        return r;
    }
    // The view row whose field holds value; -1 when none.
    static int rowWith(BrowseWindow *w, const QString &field, const QString &value)
    {
        // Goes by what the list shows, so sorting does not matter. The comparison is exact in
        // letter case, and the first match wins.
        for (int r = 0; r < w->rowCount(); ++r)
            if (RecordSet::text(w->valueAt(r, field)) == value)
                return r;
        return -1;
    }
    // A hidden column has no area to click, and Subscriber hides its ID in column 0, so the first
    // visible column is taken. The loop has no upper bound: the view must show at least one
    // column. The point is in viewport coordinates.
    static QPoint cellCenter(BrowseWindow *w, int row)
    {
        QTableView *g = w->grid();
        int column = 0;
        while (g->isColumnHidden(column))
            ++column;
        return g->visualRect(g->model()->index(row, column)).center();
    }
    static void clickRow(BrowseWindow *w, int row)
    {
        // An item view receives its mouse events on the viewport, not on the view itself. The row
        // must exist, so check the result of rowWith() for -1 first where the row may be absent.
        QTest::mouseClick(w->grid()->viewport(), Qt::LeftButton, {}, cellCenter(w, row));
    }
    static QPushButton *button(QWidget *w, const char *name)
    {
        // Gives nullptr when the window has no such button; some tests rely on that to prove a
        // button is absent.
        return w->findChild<QPushButton *>(QLatin1String(name));
    }
};

} // namespace

// The whole pick: choose a row, press cmdSelect, find the key in the parent's box, get one
// RefreshControl call and see the window go away.
TEST_P(Browse, SelectWritesKeyIntoParentBoxAndCallsRefreshControl)
{
    addSubscriber(QStringLiteral("Ana Reyes"), QStringLiteral("ana"),
                  QStringLiteral("09171234567"));
    addSubscriber(QStringLiteral("Ben Cruz"), QStringLiteral("ben"), QStringLiteral("09181234567"));
    PickParent parent;
    BrowseRequest r = request(QStringLiteral("Subscriber"), QStringLiteral("AEFS"));
    r.PropControlNameToUpdate = QStringLiteral("lblSubscriber");
    r.propparentwindow = &parent;
    r.PropFormUseOnlyBrowseFields = true;
    EXPECT_THROW(host().newbrowse(r), Error); // no desktop hooks installed here
    // The window deletes itself after a pick, and a QPointer turns null when that happens, where a
    // plain pointer would dangle.
    QPointer<BrowseWindow> w = BrowseWindow::open(host(), r);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->parentWidget(), &parent);
    ASSERT_EQ(w->rowCount(), 2);

    // The row is looked up by value because the order of the list is not what this test is about.
    const int ben = rowWith(w, QStringLiteral("UserID"), QStringLiteral("ben"));
    ASSERT_GE(ben, 0);
    clickRow(w, ben);
    QTest::mouseClick(button(w, "cmdSelect"), Qt::LeftButton);

    const QString benId =
        idOf(QStringLiteral("Zarkel.Subscriber"), QStringLiteral("UserID"), QStringLiteral("ben"));
    // One entry holding Ben's ID shows three things: the clicked row was used, the box was filled
    // before the call, and the call came once.
    EXPECT_EQ(parent.calls, QStringList{QStringLiteral("lblSubscriber=") + benId});
    // The deletion may need the event loop to run, so the test waits up to 10 seconds for it
    // instead of checking at once.
    ZARKEL_WAIT_FOR(w.isNull(), 10000); // closed after the pick
}

// The key to hand over is a text column other than ID, and the pick is made by double click.
TEST_P(Browse, PickByNamedKeyAfterFindBeforeListing)
{
    // The doctor picker: key DoctorID, the list empty until a find.
    for (const auto &d :
         {std::pair{"D-17", "Cruz"}, std::pair{"D-21", "Santos"}, std::pair{"D-30", "dela Cruz"}})
        host().exec(QStringLiteral("insert into Build_File.tbCoDoctor (DoctorID, LastName, "
                                   "FirstName, Status) values (?, ?, 'Jo', 'A')"),
                    {QLatin1String(d.first), QLatin1String(d.second)});
    // The view has to be stored before the window opens, since the check on the first column below
    // depends on it.
    module().DefaultListViews(QStringLiteral("Build_File..tbCoDoctor"));
    PickParent parent;
    BrowseRequest r = host().Browse();
    r.Init();
    r.PropTable = QStringLiteral("tbcoDoctor"); // other case than the stored view
    r.PropWindowTitle = QStringLiteral("Doctor");
    // The value of this column goes to the parent's box, so the pick below yields "D-30" and not a
    // row number.
    r.PropFieldNameID = QStringLiteral("DoctorID");
    r.PropDatabaseName = QStringLiteral("Build_File");
    r.PropOperation = QStringLiteral("FS");
    r.PropControlNameToUpdate = QStringLiteral("lblDoctorID");
    r.PropFindBeforeListing = true;
    r.PropFieldNameDesc = QStringLiteral("LastName");
    r.PropFindField2 = QStringLiteral("FirstName");
    r.PropFindLabel1 = QStringLiteral("&LastName");
    r.PropFindLabel2 = QStringLiteral("&FirstName");
    r.PropViewsUseOnlySaved = true;
    r.propviewtoload = QStringLiteral("Main");
    r.PropFormUseOnlyBrowseFields = true;
    r.propparentwindow = &parent;
    QPointer<BrowseWindow> w = BrowseWindow::open(host(), r);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->columnFields().value(0), QStringLiteral("DoctorID")); // the stored view is used
    // Three doctors are in the table, yet none is listed until something is searched for.
    EXPECT_EQ(w->rowCount(), 0);
    // The letters "FS" hold neither A nor D, and such buttons are not created at all rather than
    // greyed out.
    EXPECT_EQ(button(w, "cmdAdd"), nullptr);
    EXPECT_EQ(button(w, "cmdDelete"), nullptr);

    auto *find1 = w->findChild<QLineEdit *>(QStringLiteral("txtFind1"));
    ASSERT_TRUE(find1);
    // "CRUZ" is found in "Cruz" (D-17) and "dela Cruz" (D-30) but not in "Santos", which makes two
    // rows.
    QTest::keyClicks(find1, QStringLiteral("CRUZ"));
    QTest::keyClick(find1, Qt::Key_Return);
    ASSERT_EQ(w->rowCount(), 2); // contains, without regard to case

    const int row = rowWith(w, QStringLiteral("DoctorID"), QStringLiteral("D-30"));
    ASSERT_GE(row, 0);
    // A user's double click: press and release, then the second press.
    QTest::mouseClick(w->grid()->viewport(), Qt::LeftButton, {}, cellCenter(w, row));
    // The double click picks as cmdSelect does. The single entry expected below also shows that
    // the first click of the pair did not pick on its own.
    QTest::mouseDClick(w->grid()->viewport(), Qt::LeftButton, {}, cellCenter(w, row));
    EXPECT_EQ(parent.calls, QStringList{QStringLiteral("lblDoctorID=D-30")});
}

// A pick that cannot be delivered must not lose the user's window: it stays open, and the reason
// is both in its status text and in the log.
TEST_P(Browse, PickIntoMissingBoxOrParentWithoutRefreshControlReportsAndKeepsWindow)
{
    addSubscriber(QStringLiteral("Ana Reyes"), QStringLiteral("ana"), QStringLiteral("0917"));
    QWidget plain;
    plain.setObjectName(QStringLiteral("frmPlain"));
    auto *box = new QLineEdit(&plain);
    box->setObjectName(QStringLiteral("lblSubscriber"));
    PickParent parent;
    // Each parent lacks one half of the contract: the plain widget has the box but no method to
    // call, and PickParent has the method but not the named box.
    const struct {
        QWidget *parent;
        const char *control;
        const char *status;
    } cases[] = {
        {&plain, "lblSubscriber", "has no RefreshControl"},
        {&parent, "lblNoSuchBox", "has no box named lblNoSuchBox"},
    };
    for (const auto &c : cases) {
        BrowseRequest r = request(QStringLiteral("Subscriber"), QStringLiteral("S"));
        r.PropControlNameToUpdate = QLatin1String(c.control);
        r.propparentwindow = c.parent;
        QPointer<BrowseWindow> w = BrowseWindow::open(host(), r);
        clickRow(w, 0);
        QTest::mouseClick(button(w, "cmdSelect"), Qt::LeftButton);
        // Checked with ASSERT because the status text below is read through this pointer.
        ASSERT_FALSE(w.isNull()) << c.control;
        EXPECT_TRUE(w->statusText().contains(QLatin1String(c.status)))
            << w->statusText().toStdString();
        EXPECT_TRUE(log().contains(QLatin1String(c.status)));
        w->close();
    }
    // With the box missing, RefreshControl is not called either, so a parent never refreshes for a
    // key it did not get.
    EXPECT_TRUE(parent.calls.isEmpty());
}

// A twip width is divided by 15 to get pixels, so the default of 1500 gives 100. The arithmetic
// needs no host or window, hence a plain TEST.
TEST(ListViewWidths, TwipsToPixelsWithShortLongAndBadLists)
{
    ListViewSpec v;
    v.fields = {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("A"),
                QStringLiteral("B")};
    // Blanks around an entry are ignored. The entry "abc" keeps its place as -1, so any widths
    // after it would still belong to their own fields.
    v.widthsTwips = parseFieldSizes(QStringLiteral("500, 0,abc"));
    EXPECT_EQ(v.widthsTwips, (QList<int>{500, 0, -1}));
    EXPECT_EQ(v.widthPixels(0), 33);  // 500 / 15
    EXPECT_EQ(v.widthPixels(1), 0);   // hidden
    EXPECT_EQ(v.widthPixels(2), 100); // not a number: the default 1500
    EXPECT_EQ(v.widthPixels(3), 100); // beyond the list: the default
    // An empty list is valid input and leaves every column at the default width.
    EXPECT_TRUE(parseFieldSizes(QString()).isEmpty());
    // A negative width is stored as -1, the same mark as for text that is no number, and not as
    // -15. Zero is different: it hides the column.
    EXPECT_EQ(parseFieldSizes(QStringLiteral("-15,30")), (QList<int>{-1, 30}));

    // The schema part is dropped and letters are lowered, so both spellings name the same stored
    // view.
    EXPECT_EQ(normalisedTableName(QStringLiteral("Zarkel..SMSLog")),
              normalisedTableName(QStringLiteral("zarkel.dbo.smslog")));
    // With two parts the first one is taken as the catalog, and the empty schema is put in
    // between.
    EXPECT_EQ(normalisedTableName(QStringLiteral("Zarkel.SMSLog")),
              QStringLiteral("zarkel..smslog"));
}

// Four tables cover the cases of a stored view: fewer widths than fields, more widths than fields,
// a field the table lacks, and no view at all.
TEST_P(Browse, ColumnsFollowTheStoredListView)
{
    // SMSLog: 17 fields, 13 widths; Subscriber: 5 fields, 6 widths.
    BrowseWindow *log = BrowseWindow::open(host(), request(QStringLiteral("SMSLog"), {}));
    const QStringList logFields = log->columnFields();
    ASSERT_EQ(logFields.size(), 17);
    EXPECT_EQ(logFields.first(), QStringLiteral("ID"));
    EXPECT_EQ(logFields.last(), QStringLiteral("DeliveryStatus"));
    QTableView *g = log->grid();
    // Stored widths, but never narrower than the header's caption.
    auto headerFits = [](QTableView *t, int c) {
        const QString caption = t->model()->headerData(c, Qt::Horizontal).toString();
        // The 12 pixels on top of the text's own width are the least room a caption must have
        // around it.
        return t->columnWidth(c) >=
               QFontMetrics(t->horizontalHeader()->font()).horizontalAdvance(caption) + 12;
    };
    // 500 twips give 33 pixels. Only a lower bound is checked, because the caption may need more
    // and the font differs between machines.
    EXPECT_GE(g->columnWidth(0), 33);
    EXPECT_TRUE(headerFits(g, 0));
    EXPECT_TRUE(g->isColumnHidden(1)); // Name, width 0
    EXPECT_EQ(g->columnWidth(2), 100);
    // 1200 / 15 is 80 pixels, again as a lower bound.
    EXPECT_GE(g->columnWidth(5), 80); // SentTIME 1200
    for (int c = 0; c < logFields.size(); ++c)
        EXPECT_TRUE(g->isColumnHidden(c) || headerFits(g, c)) << c;
    // The 13 widths cover columns 0 to 12, so 13 and 14 are the first without one. They must be
    // shown at the default, not hidden as if their width were 0.
    EXPECT_FALSE(g->isColumnHidden(13));
    EXPECT_FALSE(g->isColumnHidden(14));
    EXPECT_EQ(g->columnWidth(13), 100); // beyond the widths: the default
    const auto *model = g->model();
    // Captions are the field names, and a hidden column still counts: the index is the field's
    // place in the view, not its place on screen.
    EXPECT_EQ(model->headerData(9, Qt::Horizontal).toString(), QStringLiteral("SMSText"));

    BrowseWindow *subs = BrowseWindow::open(host(), request(QStringLiteral("Subscriber"), {}));
    // Five fields with six widths: the surplus width adds no column.
    EXPECT_EQ(subs->columnFields(),
              (QStringList{QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("UserID"),
                           QStringLiteral("SubscriberGroupIDX"), QStringLiteral("MobileNumber")}));
    EXPECT_TRUE(subs->grid()->isColumnHidden(0));
    EXPECT_GE(subs->grid()->columnWidth(3), 100);
    EXPECT_TRUE(headerFits(subs->grid(), 3)); // "SubscriberGroupIDX" is wider than 100

    // A view naming a column the table lacks: the column is left out and logged.
    host().exec(QStringLiteral("insert into HIS.ListView (TableName, ViewName, ModuleTPX, "
                               "FieldList, FieldSizes) values (?, ?, ?, ?, ?)"),
                {QStringLiteral("Zarkel..MobileProvider"), QStringLiteral("Main"),
                 QStringLiteral("Zarkel"), QStringLiteral("Name,NoSuchColumn,Prefixes,Port"),
                 QStringLiteral("1500,900,3000")});
    BrowseWindow *mp = BrowseWindow::open(host(), request(QStringLiteral("MobileProvider"), {}));
    EXPECT_EQ(mp->columnFields(), (QStringList{QStringLiteral("Name"), QStringLiteral("Prefixes"),
                                               QStringLiteral("Port")}));
    // 3000 / 15 is 200. Were the widths matched up after dropping the missing column, Prefixes
    // would get that column's 900 and be 60 wide before any widening.
    EXPECT_EQ(mp->grid()->columnWidth(1), 200); // Prefixes keeps its own width
    // The local variable log hides the fixture's log() in this test, so it has to be reached
    // through this.
    EXPECT_TRUE(this->log().contains(QStringLiteral("NoSuchColumn")));

    // No stored view: every column at the default width.
    BrowseWindow *group =
        BrowseWindow::open(host(), request(QStringLiteral("SubscriberGroup"), {}));
    // The names come from the table itself here, so the check does not depend on their letter
    // case.
    EXPECT_TRUE(group->columnFields().contains(QStringLiteral("Name"), Qt::CaseInsensitive));
    // Only a stored width of 0 hides a column; without a view even the first one is shown.
    EXPECT_FALSE(group->grid()->isColumnHidden(0));
}

// Quotes travel through the filter, the find and the auto-fill value, and none of them may end up
// as part of the SQL text.
TEST_P(Browse, FilterWithBoundValueContainingQuote)
{
    // The first of each pair is the UserID, and the second fills both Name and MsgTemplate. An
    // empty UserID marks a template shared by all users.
    for (const auto &t : {std::pair{"O'Brien", "Hello from O'Brien"}, std::pair{"", "Shared"},
                          std::pair{"other", "Not mine"}})
        host().exec(QStringLiteral("insert into Zarkel.MsgTemplate (Name, UserID, MsgTemplate) "
                                   "values (?, ?, ?)"),
                    {QLatin1String(t.second), QLatin1String(t.first), QLatin1String(t.second)});
    PickParent parent;
    BrowseRequest r = request(QStringLiteral("MsgTemplate"), QStringLiteral("FSAED"));
    r.PropAutoFillField1 = QStringLiteral("O'Brien");
    // The filter has an "or" at its top level, so it must act as one condition beside the find's.
    // As "and" binds tighter, a loose "or" would let one of the two rows through any find, and the
    // search for "100%" below would not come out empty.
    r.propfilter = QStringLiteral("UserID = ? or UserID = ''");
    // One value for each question mark, in order.
    r.propfilterParams = {QStringLiteral("O'Brien")};
    r.PropControlNameToUpdate = QStringLiteral("lblMessageTemplate");
    r.propparentwindow = &parent;
    BrowseWindow *w = BrowseWindow::open(host(), r);
    // O'Brien's own row and the shared one pass; the row of "other" does not.
    ASSERT_EQ(w->rowCount(), 2) << w->statusText().toStdString();
    EXPECT_GE(rowWith(w, QStringLiteral("UserID"), QStringLiteral("O'Brien")), 0);
    EXPECT_EQ(rowWith(w, QStringLiteral("UserID"), QStringLiteral("other")), -1);

    // Find with a quote typed by the user, within the filter.
    auto *find1 = w->findChild<QLineEdit *>(QStringLiteral("txtFind1"));
    // The text sits inside "Hello from O'Brien", so the shared row drops out and one row remains.
    QTest::keyClicks(find1, QStringLiteral("m O'B"));
    QTest::mouseClick(button(w, "cmdFind"), Qt::LeftButton);
    ASSERT_EQ(w->rowCount(), 1);
    find1->clear();
    QTest::keyClicks(find1, QStringLiteral("100%"));
    QTest::keyClick(find1, Qt::Key_Return);
    EXPECT_EQ(w->rowCount(), 0); // "%" is a character, not a wildcard
    // An empty find lists all that the filter allows again. The later count of 3 starts from these
    // two rows.
    find1->clear();
    QTest::keyClick(find1, Qt::Key_Return);

    // A new row starts with the auto-fill value in its first field.
    QTimer::singleShot(0, [] {
        // The form is modal, so the click on cmdAdd does not return while it is open. The timer is
        // set before the click and fires inside the form's own event loop, which is the one moment
        // when the form can be reached.
        auto *form = qobject_cast<RecordForm *>(QApplication::activeModalWidget());
        ASSERT_TRUE(form);
        EXPECT_EQ(form->editor(QStringLiteral("UserID"))->text(), QStringLiteral("O'Brien"));
        QTest::keyClicks(form->editor(QStringLiteral("Name")), QStringLiteral("Thanks"));
        QTest::keyClicks(form->editor(QStringLiteral("MsgTemplate")), QStringLiteral("Salamat"));
        // A successful save closes the form, and only then does the click on cmdAdd return and the
        // test go on.
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("cmdSave")),
                          Qt::LeftButton);
    });
    QTest::mouseClick(button(w, "cmdAdd"), Qt::LeftButton);
    // The new row carries UserID O'Brien from the auto-fill, so it passes the filter and brings
    // the list from 2 to 3.
    EXPECT_EQ(w->rowCount(), 3);
    EXPECT_FALSE(idOf(QStringLiteral("Zarkel.MsgTemplate"), QStringLiteral("MsgTemplate"),
                      QStringLiteral("Salamat"))
                     .isEmpty());
}

// A row added with a longer name than any listed widens its column at once.
TEST_P(Browse, ColumnWidensAfterAnAdd)
{
    // A short name leaves the column narrow at first, so that the growth can be seen.
    addSubscriber(QStringLiteral("Ana"), QStringLiteral("ana"), QStringLiteral("0917"));
    BrowseWindow *w =
        BrowseWindow::open(host(), request(QStringLiteral("Subscriber"), QStringLiteral("FAED")));
    const int name = int(w->columnFields().indexOf(QStringLiteral("Name")));
    ASSERT_GE(name, 0);
    // Measured before the add, since the same column is widened in place.
    const int before = w->grid()->columnWidth(name);
    const QString longName = QStringLiteral("Maria Concepcion Dela Cruz-Villanueva");
    // Capturing locals by reference works because the timer fires during the cmdAdd click below,
    // while they still exist.
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<RecordForm *>(QApplication::activeModalWidget());
        ASSERT_TRUE(form);
        QTest::keyClicks(form->editor(QStringLiteral("Name")), longName);
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("cmdSave")),
                          Qt::LeftButton);
    });
    QTest::mouseClick(button(w, "cmdAdd"), Qt::LeftButton);
    ASSERT_EQ(w->rowCount(), 2);
    const int after = w->grid()->columnWidth(name);
    EXPECT_GT(after, before);
    // Growing a little is not enough: the whole name has to fit in the grid's font.
    EXPECT_GE(after, w->grid()->fontMetrics().horizontalAdvance(longName));
}

// A new subscriber's group is chosen by the group's name, not typed as a
// bare number; a column without such a table keeps its plain box.
TEST_P(Browse, GroupIsChosenByName)
{
    // Nurses goes in before Doctors, so the order of insertion differs from the order by name that
    // the list is expected to have.
    host().exec(QStringLiteral("insert into Zarkel.SubscriberGroup (Name) values (?)"),
                {QStringLiteral("Nurses")});
    host().exec(QStringLiteral("insert into Zarkel.SubscriberGroup (Name) values (?)"),
                {QStringLiteral("Doctors")});
    const QString nurses = idOf(QStringLiteral("Zarkel.SubscriberGroup"), QStringLiteral("Name"),
                                QStringLiteral("Nurses"));
    BrowseWindow *w =
        BrowseWindow::open(host(), request(QStringLiteral("Subscriber"), QStringLiteral("FAED")));
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<RecordForm *>(QApplication::activeModalWidget());
        ASSERT_TRUE(form);
        // The list is named after its column with "cbo" in front, as the plain box is with "txt".
        auto *list = form->findChild<QComboBox *>(QStringLiteral("cboSubscriberGroupIDX"));
        ASSERT_TRUE(list);
        for (int i = 0; i < list->count(); ++i)
            offered << list->itemText(i);
        // Each entry carries the group's ID as its data, so it is found by ID and not by its text.
        list->setCurrentIndex(list->findData(nurses));
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex(), so the
        // test emits it to stand for that choice.
        Q_EMIT list->activated(list->currentIndex());
        // The choice is copied into the column's ordinary editor as the bare ID.
        EXPECT_EQ(form->editor(QStringLiteral("SubscriberGroupIDX"))->text(), nurses);
        EXPECT_FALSE(form->findChild<QComboBox *>(QStringLiteral("cboName")));
        QTest::keyClicks(form->editor(QStringLiteral("Name")), QStringLiteral("Lia"));
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("cmdSave")),
                          Qt::LeftButton);
    });
    QTest::mouseClick(button(w, "cmdAdd"), Qt::LeftButton);
    // The prompt comes first, then the groups by name, each with its ID in brackets so that two
    // groups of the same name can be told apart.
    EXPECT_EQ(offered,
              (QStringList{QStringLiteral("(choose)"),
                           QStringLiteral("Doctors (%1)")
                               .arg(idOf(QStringLiteral("Zarkel.SubscriberGroup"),
                                         QStringLiteral("Name"), QStringLiteral("Doctors"))),
                           QStringLiteral("Nurses (%1)").arg(nurses)}));
    // The subscriber row itself holds the ID of Nurses, so the choice reached the table and not
    // just the form.
    EXPECT_EQ(
        idOf(QStringLiteral("Zarkel.Subscriber"), QStringLiteral("SubscriberGroupIDX"), nurses)
            .isEmpty(),
        false);
    EXPECT_FALSE(log().contains(QStringLiteral("failed")));
}

// Both answers are tried on the same row, and each time the table and the list are checked, as one
// could change without the other.
TEST_P(Browse, DeleteAsksAndDeletesOnlyOnYes)
{
    addSubscriber(QStringLiteral("Ana Reyes"), QStringLiteral("ana"), QStringLiteral("0917"));
    addSubscriber(QStringLiteral("Ben Cruz"), QStringLiteral("ben"), QStringLiteral("0918"));
    BrowseWindow *w =
        BrowseWindow::open(host(), request(QStringLiteral("Subscriber"), QStringLiteral("FAED")));
    const int ben = rowWith(w, QStringLiteral("UserID"), QStringLiteral("ben"));
    clickRow(w, ben);

    QString question;
    // The answer has to be set up before the click, because the question is modal and the click
    // waits for it.
    answerNextMessageBox(QMessageBox::No, &question);
    QTest::mouseClick(button(w, "cmdDelete"), Qt::LeftButton);
    // The question names the record, so the user can see which row is about to go.
    EXPECT_TRUE(question.contains(QStringLiteral("Ben Cruz"))) << question.toStdString();
    EXPECT_EQ(count(QStringLiteral("Zarkel.Subscriber")), 2);
    EXPECT_EQ(w->rowCount(), 2);

    // The row is not clicked again: after a No, the selection must still be on Ben.
    answerNextMessageBox(QMessageBox::Yes);
    QTest::mouseClick(button(w, "cmdDelete"), Qt::LeftButton);
    EXPECT_EQ(count(QStringLiteral("Zarkel.Subscriber")), 1);
    ASSERT_EQ(w->rowCount(), 1);
    // The row that is left is Ana's, so the selected row was deleted and not simply one of the
    // two.
    EXPECT_EQ(RecordSet::text(w->valueAt(0, QStringLiteral("UserID"))), QStringLiteral("ana"));
}

TEST_P(Browse, EditFormShowsBrowseFieldsAndSavesChanges)
{
    addSubscriber(QStringLiteral("Ana Reyes"), QStringLiteral("ana"), QStringLiteral("0917"));
    BrowseRequest r = request(QStringLiteral("Subscriber"), QStringLiteral("FAED"));
    // Limits the form to the fields of the list view instead of all columns of the table.
    r.PropFormUseOnlyBrowseFields = true;
    BrowseWindow *w = BrowseWindow::open(host(), r);
    clickRow(w, 0);
    QStringList shown;
    QTimer::singleShot(0, [&shown] {
        auto *form = qobject_cast<RecordForm *>(QApplication::activeModalWidget());
        ASSERT_TRUE(form);
        for (QLineEdit *e : form->findChildren<QLineEdit *>())
            shown << e->objectName();
        QLineEdit *number = form->editor(QStringLiteral("MobileNumber"));
        // The box already holds "0917". Without selecting it first, the typed number would be
        // added to the old one.
        number->selectAll();
        QTest::keyClicks(number, QStringLiteral("+639171234567"));
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("cmdSave")),
                          Qt::LeftButton);
    });
    QTest::mouseClick(button(w, "cmdEdit"), Qt::LeftButton);
    // findChildren() promises no useful order here, so the names are sorted before they are
    // compared.
    shown.sort();
    // Of the view's five fields the hidden key ID is left out, so the user cannot change it.
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("txtMobileNumber"), QStringLiteral("txtName"),
                           QStringLiteral("txtSubscriberGroupIDX"), QStringLiteral("txtUserID")}));
    RecordSet rs;
    ASSERT_TRUE(host().opentablesql(
        rs, QStringLiteral("select MobileNumber, Name from Zarkel.Subscriber")));
    EXPECT_EQ(rs.field(QStringLiteral("MobileNumber")), QStringLiteral("+639171234567"));
    // Saving one changed field leaves the others as they were.
    EXPECT_EQ(rs.field(QStringLiteral("Name")), QStringLiteral("Ana Reyes"));
    // The list shows the new number without a press on cmdRefresh.
    EXPECT_EQ(RecordSet::text(w->valueAt(0, QStringLiteral("MobileNumber"))),
              QStringLiteral("+639171234567"));
}

// F gives the find bar, S, A, E and D a button each. The last case shows that neither the order
// nor the case of the letters matters.
TEST_P(Browse, OperationLettersChooseTheButtons)
{
    const struct {
        const char *ops;
        const char *buttons; // present, in this order
        bool findBar;
    } cases[] = {
        {"FAED", "cmdAdd,cmdEdit,cmdDelete", true},
        {"ED", "cmdEdit,cmdDelete", false},
        {"FS", "cmdSelect", true},
        {"", "", false},
        {"aefs", "cmdSelect,cmdAdd,cmdEdit", true},
    };
    for (const auto &c : cases) {
        BrowseWindow *w =
            BrowseWindow::open(host(), request(QStringLiteral("Subscriber"), QLatin1String(c.ops)));
        // The names are collected in the order of the loop below, so the expected lists in the
        // table must follow that order. Where the buttons stand in the window is not checked.
        QStringList present;
        for (const char *b : {"cmdSelect", "cmdAdd", "cmdEdit", "cmdDelete"})
            if (button(w, b))
                present << QLatin1String(b);
        EXPECT_EQ(present.join(QLatin1Char(',')), QLatin1String(c.buttons)) << c.ops;
        EXPECT_EQ(w->findChild<QLineEdit *>(QStringLiteral("txtFind1")) != nullptr, c.findBar)
            << c.ops;
        // Refresh needs no letter; it is there even for the empty operation.
        EXPECT_TRUE(button(w, "cmdRefresh"));
        w->close();
    }
}

TEST_P(Browse, DateFilterAndAutoRefresh)
{
    // The ages of the rows count from the fixture's clock, so that the test does not mix two
    // notions of today.
    const QDate today = clock().now().date();
    auto addLog = [&](const QString &text, int daysAgo, const char *type) {
        // SentDATE is left out and stays null, which the filter below asks for.
        host().exec(QStringLiteral("insert into Zarkel.SMSLog (Name, SMSText, CreateDATE, "
                                   "MessageTypeTPX) values ('', ?, ?, ?)"),
                    {text, QDateTime(today.addDays(-daysAgo), QTime(0, 0)), QLatin1String(type)});
    };
    addLog(QStringLiteral("today"), 0, "System");
    addLog(QStringLiteral("ten days ago"), 10, "System");
    addLog(QStringLiteral("forty days ago"), 40, "System");
    addLog(QStringLiteral("auto today"), 0, "Auto");

    BrowseRequest r = request(QStringLiteral("SMSLog"), QStringLiteral("ED"));
    r.PropWindowTitle = QStringLiteral("System SMS Outbox Log ");
    r.PropDateFilterField = QStringLiteral("CreateDATE");
    r.propfilter = QStringLiteral(" MessageTypeTPX='System' and SentDate is null");
    BrowseWindow *w = BrowseWindow::open(host(), r);
    // Of the four rows the filter drops the Auto one and the date range the one from forty days
    // ago, which leaves two.
    EXPECT_EQ(w->rowCount(), 2); // the last 30 days
    // The newest row comes first.
    EXPECT_EQ(RecordSet::text(w->valueAt(0, QStringLiteral("SMSText"))), QStringLiteral("today"));

    auto *all = w->findChild<QCheckBox *>(QStringLiteral("chkDateFilter"));
    // The first click lifts the date limit, so the forty-day-old row joins in; the second click
    // puts the limit back.
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(w->rowCount(), 3);
    QTest::mouseClick(all, Qt::LeftButton);
    // Changing a date reloads the list by itself. From five days ago on, the ten-day-old row drops
    // out and only "today" is left.
    w->findChild<QDateEdit *>(QStringLiteral("dtFrom"))->setDate(today.addDays(-5));
    EXPECT_EQ(w->rowCount(), 1);
    // The range now ends yesterday, and no row lies between five days and one day ago.
    w->findChild<QDateEdit *>(QStringLiteral("dtTo"))->setDate(today.addDays(-1));
    EXPECT_EQ(w->rowCount(), 0);
    // The range must include today again, or the row added below would never appear.
    w->findChild<QDateEdit *>(QStringLiteral("dtTo"))->setDate(today);

    // The SMSLog view refreshes itself every 120 seconds.
    auto *timer = w->findChild<QTimer *>(QStringLiteral("tmrAutoRefresh"));
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 120000);
    EXPECT_TRUE(timer->isActive());
    addLog(QStringLiteral("new one"), 0, "System");
    // Changing the interval of a running timer restarts it, so the refresh comes after 10
    // milliseconds and the test need not wait two minutes.
    timer->setInterval(10);
    ZARKEL_WAIT_EQ(w->rowCount(), 2, 10000);
    // Both rows have the same CreateDATE, so the date alone does not order them: the one added
    // later must be listed first.
    EXPECT_EQ(RecordSet::text(w->valueAt(0, QStringLiteral("SMSText"))), QStringLiteral("new one"));

    // A table without an automatic refresh gets no timer object at all.
    BrowseWindow *subs = BrowseWindow::open(host(), request(QStringLiteral("Subscriber"), {}));
    EXPECT_EQ(subs->findChild<QTimer *>(QStringLiteral("tmrAutoRefresh")), nullptr);
}

// An unknown catalog stops the window from opening, while a bad search field lets it open and is
// reported by the find.
TEST_P(Browse, UnknownCatalogOrBadFieldIsRefused)
{
    BrowseRequest r = request(QStringLiteral("Subscriber"), {});
    r.PropDatabaseName = QStringLiteral("NoSuchCatalog");
    EXPECT_THROW(BrowseWindow::open(host(), r), Error);
    r = request(QStringLiteral("Subscriber"), QStringLiteral("F"));
    r.PropFieldNameDesc = QStringLiteral("Name; drop table x");
    BrowseWindow *w = BrowseWindow::open(host(), r);
    QTest::keyClicks(w->findChild<QLineEdit *>(QStringLiteral("txtFind1")), QStringLiteral("a"));
    QTest::keyClick(w->findChild<QLineEdit *>(QStringLiteral("txtFind1")), Qt::Key_Return);
    // A column name cannot be bound like a value, so text that does not look like one is turned
    // down with a status message.
    EXPECT_TRUE(w->statusText().contains(QStringLiteral("not a column name")));
}

// Tests of this fixture that follow further down run on the backends too, since the test library
// pairs tests and instantiations whatever their order in the source.
ZARKEL_INSTANTIATE_BACKENDS(Browse);

#include "test_browse.moc"

// Date, time and number columns of the edit form take only what reads as
// one: anything else is refused with the field and the forms it takes, and
// nothing is saved; what does read is stored as a date, a time of day (on
// the zero day) or a number, on both backends.
TEST_P(Browse, EditFormRefusesTextThatIsNoDateTimeOrNumber)
{
    // The one row starts with a valid date, time and number. The date has no time of day, and the
    // time sits on the zero day, 1899-12-30.
    host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToNumber, SMSText, SentDATE, SentTIME, "
                               "SMSServerRecID) values (?, ?, ?, ?, ?)"),
                {QStringLiteral("0917"), QStringLiteral("Hi"),
                 QDateTime(QDate(2026, 12, 22), QTime(0, 0)),
                 QDateTime(QDate(1899, 12, 30), QTime(8, 5, 0)), 7});
    // Joins the three stored values with bars so that one comparison covers them all. A NULL reads
    // as empty text and leaves nothing after its bar.
    auto stored = [this] {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(
            rs, QStringLiteral("select SentDATE, SentTIME, SMSServerRecID from Zarkel.SMSLog")));
        return rs.field(QStringLiteral("SentDATE")) + QLatin1Char('|') +
               rs.field(QStringLiteral("SentTIME")) + QLatin1Char('|') +
               rs.field(QStringLiteral("SMSServerRecID"));
    };
    const QString before = stored();
    BrowseWindow *w =
        BrowseWindow::open(host(), request(QStringLiteral("SMSLog"), QStringLiteral("FAED")));
    clickRow(w, 0);
    QStringList problems, startTexts;
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<RecordForm *>(QApplication::activeModalWidget());
        ASSERT_TRUE(form);
        QLineEdit *date = form->editor(QStringLiteral("SentDATE"));
        QLineEdit *time = form->editor(QStringLiteral("SentTIME"));
        QLineEdit *number = form->editor(QStringLiteral("SMSServerRecID"));
        // The form shows only the part that matters: the date without its midnight, and the time
        // without the zero day.
        startTexts << date->text() << time->text() << number->text();
        auto save = [&](const char *d, const char *t, const char *n) {
            date->setText(QLatin1String(d));
            time->setText(QLatin1String(t));
            number->setText(QLatin1String(n));
            QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("cmdSave")),
                              Qt::LeftButton);
        };
        // Each line spoils one field and keeps the other two valid, so the message can only come
        // from that field. The third has hour 25 and minute 99, the second a month 13.
        const char *bad[][3] = {{"yesterday", "08:05:00", "7"},
                                {"2026-13-01", "08:05:00", "7"},
                                {"2026-12-22", "25:99", "7"},
                                {"2026-12-22", "08:05:00", "abc"}};
        for (const auto &b : bad) {
            save(b[0], b[1], b[2]);
            // A refused save leaves the form open with the user's text in it; the next attempt
            // goes to the same form.
            ASSERT_TRUE(form->isVisible());
            problems << form->message();
        }
        // A date with the month first, a 12-hour time and an empty number are all accepted. This
        // save also closes the form, which lets the click on cmdEdit below return.
        save("12/21/2026", "8:30 PM", "");
    });
    QTest::mouseClick(button(w, "cmdEdit"), Qt::LeftButton);
    EXPECT_EQ(startTexts, (QStringList{QStringLiteral("2026-12-22"), QStringLiteral("08:05:00"),
                                       QStringLiteral("7")}));
    // Stops here if the timer's code ended early, as the lines below index into the list.
    ASSERT_EQ(problems.size(), 4);
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("SentDATE: \"yesterday\" is not a date")))
        << problems[0].toStdString();
    EXPECT_TRUE(problems[1].startsWith(QStringLiteral("SentDATE: \"2026-13-01\" is not a date")));
    EXPECT_TRUE(problems[2].startsWith(QStringLiteral("SentTIME: \"25:99\" is not a time")));
    EXPECT_TRUE(problems[3].startsWith(QStringLiteral("SMSServerRecID: \"abc\" is not a whole")));
    for (const QString &p : problems)
        EXPECT_TRUE(p.endsWith(QStringLiteral("Nothing was saved."))) << p.toStdString();
    // 8:30 PM is stored as 20:30:00 on the zero day, and the emptied number as NULL, hence nothing
    // after the last bar.
    EXPECT_EQ(stored(), QStringLiteral("2026-12-21 00:00:00|1899-12-30 20:30:00|"));
    EXPECT_NE(stored(), before);
}

TEST(RecordFormFields, KindsAndTexts)
{
    // The column type decides first; the name only tells a date from a time of day, as both are
    // kept in the same type.
    EXPECT_EQ(fieldKindOf(QStringLiteral("SentDATE"), QStringLiteral("DATETIME")), FieldKind::Date);
    EXPECT_EQ(
        fieldKindOf(QStringLiteral("SentTIME"), QStringLiteral("timestamp without time zone")),
        FieldKind::TimeOfDay);
    EXPECT_EQ(fieldKindOf(QStringLiteral("Field2"), QStringLiteral("bigint")),
              FieldKind::WholeNumber);
    EXPECT_EQ(fieldKindOf(QStringLiteral("Field3"), QStringLiteral("REAL")), FieldKind::Number);
    // The name speaks of a time but the column holds text, so any text is allowed in it.
    EXPECT_EQ(fieldKindOf(QStringLiteral("SendTime"), QStringLiteral("VARCHAR(10)")),
              FieldKind::Text);
    // A date may bring a time along, and blanks alone mean NULL. "22/12/2026" is refused because
    // the month comes first and there is no month 22, "2026-02-30" because there is no such day.
    // "12:00 AM" is midnight, hour 0.
    const struct {
        FieldKind kind;
        const char *text;
        QVariant expected; // invalid: refused; null QString: NULL
    } cases[] = {
        {FieldKind::Date, "2026-12-22", QDateTime(QDate(2026, 12, 22), QTime(0, 0))},
        {FieldKind::Date, "2026-12-22T08:30:00", QDateTime(QDate(2026, 12, 22), QTime(8, 30))},
        {FieldKind::Date, "12/22/2026 8:30:15 pm",
         QDateTime(QDate(2026, 12, 22), QTime(20, 30, 15))},
        {FieldKind::Date, "  ", QVariant(QMetaType::fromType<QString>())},
        {FieldKind::Date, "22/12/2026", QVariant()},
        {FieldKind::Date, "2026-02-30", QVariant()},
        {FieldKind::TimeOfDay, "08:30", QDateTime(QDate(1899, 12, 30), QTime(8, 30))},
        {FieldKind::TimeOfDay, "12:00 AM", QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
        {FieldKind::TimeOfDay, "noon", QVariant()},
        {FieldKind::WholeNumber, "-12", QVariant(qlonglong(-12))},
        {FieldKind::WholeNumber, "1.5", QVariant()},
        {FieldKind::Number, "1.5", QVariant(1.5)},
        {FieldKind::Text, "yesterday", QVariant(QStringLiteral("yesterday"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        QVariant v;
        QString problem;
        const bool ok =
            parseFieldText(c.kind, QStringLiteral("F"), QString::fromLatin1(c.text), &v, &problem);
        // A typed null variant still counts as valid, so the blank date must be accepted while an
        // empty QVariant() stands for a refusal.
        EXPECT_EQ(ok, c.expected.isValid()) << problem.toStdString();
        // Validity is tested before isNull() because an invalid variant is null as well and would
        // otherwise land in the wrong branch.
        if (!c.expected.isValid())
            EXPECT_TRUE(problem.startsWith(QStringLiteral("F: \""))) << problem.toStdString();
        else if (c.expected.isNull())
            EXPECT_TRUE(v.isNull());
        else
            EXPECT_EQ(v, c.expected);
    }
}

// A text the column cuts reads whole: the cell's tooltip, and a double click
// (or Enter) in a list that neither picks nor edits shows the row read-only.
// Columns grow to their content up to a cap.
TEST_P(Browse, CutTextsReadWholeAndColumnsFitTheirContent)
{
    const QString longText =
        QStringLiteral("Ward meeting moved to 3 PM in the east wing conference room; please bring "
                       "the monthly census and the duty roster for January");
    host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToUserID, ToNumber, SMSText) values "
                               "(?, ?, ?)"),
                {QStringLiteral("bob"), QStringLiteral("09171112222"), longText});
    // With no operation letters and no parent window, the list neither picks nor edits, so opening
    // a row can only show it.
    BrowseWindow *w = BrowseWindow::open(host(), request(QStringLiteral("SMSLog"), {}));
    ASSERT_EQ(w->rowCount(), 1);
    QTableView *g = w->grid();
    const int textColumn = int(w->columnFields().indexOf(QStringLiteral("SMSText")));
    const QModelIndex cell = g->model()->index(0, textColumn);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), longText);
    const QFontMetrics fm(g->font());
    // The column grew past the default of 100 pixels but stops at 320, so one long message cannot
    // push the others out of sight.
    EXPECT_GT(g->columnWidth(textColumn), 100);
    EXPECT_LE(g->columnWidth(textColumn), 320);
    const int numberColumn = int(w->columnFields().indexOf(QStringLiteral("ToNumber")));
    // A text below the cap fits whole.
    EXPECT_GE(g->columnWidth(numberColumn), fm.horizontalAdvance(QStringLiteral("09171112222")));

    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Enter" : "double click");
        QString shown, wrapped;
        // Each flag starts at the opposite of what is expected, so the checks below fail if the
        // timer's code never ran.
        bool readOnly = false, saveShown = true, wraps = false, shortOnOneLine = false;
        QTimer::singleShot(0, [&] {
            auto *form = qobject_cast<RecordForm *>(QApplication::activeModalWidget());
            ASSERT_TRUE(form);
            // The line editor keeps the full text even when the wrapping box is shown in its
            // place, so both are read.
            QLineEdit *e = form->editor(QStringLiteral("SMSText"));
            shown = e->text();
            readOnly = e->isReadOnly();
            // cmdSave still exists in the read-only form and is merely hidden, so its visibility
            // is checked and not its absence.
            saveShown = form->findChild<QPushButton *>(QStringLiteral("cmdSave"))->isVisible();
            // The long text shows whole in a wrapping box; a short one stays
            // on its line.
            if (QPlainTextEdit *v = form->viewer(QStringLiteral("SMSText"))) {
                wrapped = v->toPlainText();
                // The wrapping box must replace the line, not stand beside it, and must be as
                // read-only as the rest of the form.
                wraps = v->isVisible() && v->isReadOnly() &&
                        v->lineWrapMode() == QPlainTextEdit::WidgetWidth && !e->isVisible();
            }
            // viewer() gives null for a field short enough to stay on its line.
            shortOnOneLine = !form->viewer(QStringLiteral("ToNumber")) &&
                             form->editor(QStringLiteral("ToNumber"))->isVisible();
            // Closes the form without saving, so that the key press or double click that opened it
            // returns.
            form->reject();
        });
        // Enter acts on the current cell, so one has to be set before the key is sent.
        g->setCurrentIndex(cell);
        if (byKey)
            QTest::keyClick(g, Qt::Key_Return);
        else {
            // A user's double click: press and release, then the second press.
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cellCenter(w, 0));
            QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cellCenter(w, 0));
        }
        EXPECT_EQ(shown, longText);
        EXPECT_TRUE(readOnly);
        EXPECT_FALSE(saveShown);
        EXPECT_EQ(wrapped, longText);
        EXPECT_TRUE(wraps);
        EXPECT_TRUE(shortOnOneLine);
    }
}

// PropFieldNameDesc may name several fields: the find matches any of them.
TEST_P(Browse, FindSearchesEveryNamedField)
{
    // "bob" is the user of the first row and, as "Bob's shift", part of the third one's text, so a
    // search of one field alone would miss a row.
    const struct {
        const char *user, *number, *text;
    } rowsIn[] = {{"bob", "09171112222", "Lunch at noon"},
                  {"ana", "09183334444", "Ward meeting"},
                  {"cruz", "09195556666", "Bob's shift"}};
    for (const auto &r : rowsIn)
        host().exec(QStringLiteral("insert into Zarkel.SMSLog (ToUserID, ToNumber, SMSText) values "
                                   "(?, ?, ?)"),
                    {QString::fromLatin1(r.user), QString::fromLatin1(r.number),
                     QString::fromLatin1(r.text)});
    BrowseRequest r = request(QStringLiteral("SMSLog"), QStringLiteral("F"));
    // The blanks after the commas are uneven on purpose of the check: names are trimmed. Name is
    // not filled in for these rows, and that must not keep the other fields from matching.
    r.PropFieldNameDesc = QStringLiteral("Name, ToUserID,ToNumber,SMSText");
    BrowseWindow *w = BrowseWindow::open(host(), r);
    auto *find = w->findChild<QLineEdit *>(QStringLiteral("txtFind1"));
    const struct {
        const char *typed;
        int rows;
    } finds[] = {{"bob", 2}, {"3334", 1}, {"MEETING", 1}, {"nobody", 0}, {"", 3}};
    // "3334" lies within the number 09183334444 and "MEETING" within "Ward meeting". Each find
    // starts afresh from the whole table: after "nobody" leaves no rows, an empty text brings back
    // all three.
    for (const auto &f : finds) {
        find->setText(QString::fromLatin1(f.typed));
        w->find();
        EXPECT_EQ(w->rowCount(), f.rows) << f.typed;
    }
}
