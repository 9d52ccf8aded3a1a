#pragma once

// The module's windows on the offscreen desktop over a fresh host: the module
// object with its tables, the desktop windows, the host's showwindow showing
// the window, and a browse handler that records each request so that a test
// can pick a row the way the browse window does (the row's key into the
// parent's box named PropControlNameToUpdate, then the parent's
// RefreshControl with that name).

#include "core/clsthisclass.h"
#include "core/recordset.h"
#include "support/testhost.h"
#include "ui/modulewindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QTest>
#include <QWidget>
#include <memory>

namespace zarkel::test {

// The widget application of the test program, made before the first host and
// ended after the last test, while Qt's own globals still exist.
inline void ensureWidgetApp()
{
    if (QApplication::instance())
        return;
    class AppEnvironment : public ::testing::Environment {
    public:
        void TearDown() override { delete QApplication::instance(); }
    };
    static int argc = 1;
    static char arg0[] = "zarkel-ui-test";
    static char *argv[] = {arg0, nullptr};
    new QApplication(argc, argv);
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}

class WindowTest : public HostTest {
protected:
    static void SetUpTestSuite() { ensureWidgetApp(); }

    void SetUp() override
    {
        HostTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_module = std::make_unique<clsThisClass>();
        m_module->program = &host();
        m_windows = std::make_unique<ui::DesktopWindows>(*m_module);
        host().setWindowHandler([this](QObject *&w) {
            ++shown;
            if (auto *widget = qobject_cast<QWidget *>(w))
                widget->show();
        });
        host().setBrowseHandler([this](const BrowseRequest &r) { browses.append(r); });
        m_module->MakeDB();
        host().setStaff(QStringLiteral("1001"), false);
        AutoSendMode = false;
        CurrentSubscriber = SenderInfo();
        AllowManualNumbers.clear();
    }

    void TearDown() override
    {
        m_windows.reset();
        m_module.reset();
        AutoSendMode = false;
        CurrentSubscriber = SenderInfo();
        AllowManualNumbers.clear();
        HostTest::TearDown();
    }

    clsThisClass &mod() { return *m_module; }
    ui::DesktopWindows &windows() { return *m_windows; }

    template <class T = QWidget> static T *child(QWidget &w, const char *name)
    {
        T *c = w.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    static void click(QWidget &w, const char *name)
    {
        auto *b = child<QAbstractButton>(w, name);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled()) << name;
        // A check box takes clicks on its indicator and caption only.
        const QPoint at = b->inherits("QCheckBox")
                              ? QPoint(qMin(8, b->width() / 2), b->height() / 2)
                              : b->rect().center();
        QTest::mouseClick(b, Qt::LeftButton, Qt::KeyboardModifiers(), at);
    }

    // What the browse window does when the user selects a row: the key into
    // the parent's box, then RefreshControl.
    void select(const BrowseRequest &request, const QString &key)
    {
        ASSERT_NE(request.propparentwindow, nullptr);
        auto *parent = qobject_cast<QWidget *>(request.propparentwindow);
        ASSERT_NE(parent, nullptr);
        auto *box = parent->findChild<QLineEdit *>(request.PropControlNameToUpdate);
        ASSERT_NE(box, nullptr) << request.PropControlNameToUpdate.toStdString();
        box->setText(key);
        ASSERT_TRUE(QMetaObject::invokeMethod(parent, "RefreshControl",
                                              Q_ARG(QString, request.PropControlNameToUpdate),
                                              Q_ARG(QVariant, QVariant())));
    }

    // One row into a table through the host, returning its ID.
    QVariant insert(const QString &table, const FieldValues &values)
    {
        RecordSet rs;
        host().opentable(rs, table);
        rs.addnew();
        for (const auto &v : values)
            rs.setField(v.first, v.second);
        rs.update();
        RecordSet last;
        EXPECT_TRUE(
            host().opentablesql(last, QStringLiteral("select max(ID) as ID from %1").arg(table)));
        return last.value(QStringLiteral("ID"));
    }

    QVariant addSubscriber(const QString &userId, const QString &name, const QVariant &number,
                           const QString &group = {}, const QString &staffId = {})
    {
        FieldValues v{{QStringLiteral("UserID"), userId},
                      {QStringLiteral("Name"), name},
                      {QStringLiteral("MobileNumber"), number},
                      {QStringLiteral("SubscriberGroupIDX"), group}};
        if (!staffId.isEmpty())
            v.append({QStringLiteral("Qvix__StaffIDX"), staffId.toLongLong()});
        return insert(QStringLiteral("Zarkel.Subscriber"), v);
    }

    void addDoctor(const QString &id, const QString &last, const QString &first,
                   const QVariant &cellPhone, const QVariant &cellNum = {})
    {
        insert(QStringLiteral("Build_File.tbCoDoctor"),
               {{QStringLiteral("DoctorID"), id},
                {QStringLiteral("LastName"), last},
                {QStringLiteral("FirstName"), first},
                {QStringLiteral("Status"), QStringLiteral("A")},
                {QStringLiteral("CellPhone"), cellPhone},
                {QStringLiteral("CellNum"), cellNum}});
    }

    // The rows of a query, each as "a|b|c" of the named fields.
    QStringList rows(const QString &sql, const QStringList &fields, const QVariantList &params = {})
    {
        RecordSet rs;
        EXPECT_TRUE(host().opentablesql(rs, sql, params)) << sql.toStdString();
        QStringList out;
        for (; !rs.eof(); rs.moveNext()) {
            QStringList f;
            for (const QString &name : fields)
                f << rs.field(name);
            out << f.join(QLatin1Char('|'));
        }
        return out;
    }

    QList<BrowseRequest> browses;
    int shown = 0;

private:
    std::unique_ptr<clsThisClass> m_module;
    std::unique_ptr<ui::DesktopWindows> m_windows;
};

} // namespace zarkel::test
