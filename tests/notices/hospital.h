/*
 * Test support that plays the part of the hospital's own data entry: it writes doctors, patients,
 * admissions, discharges, history and bill lines straight into the host's tables by SQL, then
 * reads back what the module queued. A test seeds rows, runs a notice pass, and compares the
 * result of rows(). Hospital keeps a reference to the host and owns the module, which in turn
 * points at the same host, so the host has to outlive both. HospitalTest enforces that order
 * around each test.
 */
#pragma once

// A small hospital for the notice and automation tests: the module installed
// on a test host, rows written into the host's catalogs, and the queued
// SMSLog rows read back; HospitalTest is the base of the tests over one.

#include "core/clsthisclass.h"
#include "core/recordset.h"
#include "host/referencehost.h"
#include "support/testhost.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <memory>

namespace zarkel::test {

// rows() fills this by position, so the order of the fields must stay in step with the list it
// appends; all are strings, and a swap would still compile.
struct LogRow {
    QString ToUserID, ToNumber, SMSText, MessageTypeTPX, MessageSubTypeTPX, RecordID1, RecordID2,
        Corrected, FromUserID;
};

class Hospital {
public:
    explicit Hospital(host::ReferenceHost &h)
        : m_host(h), m_module(std::make_unique<clsThisClass>())
    {
        // The module is given its host before MakeDB runs, so the setup already has a program to
        // work with.
        m_module->program = &h;
        m_module->MakeDB();
    }

    clsThisClass &module() { return *m_module; }

    // Values are bound, not pasted into the SQL, so an id such as D'9 arrives unchanged. An empty
    // cell string is passed on as it is, without orNull.
    void addDoctor(const QString &id, const QString &first, const QString &last,
                   const QVariant &cell, const QString &status = QStringLiteral("A"))
    {
        m_host.exec(QStringLiteral("INSERT INTO Build_File.tbCoDoctor (DoctorID, FirstName, "
                                   "LastName, CellPhone, Status) VALUES (?, ?, ?, ?, ?)"),
                    {id, first, last, cell, status});
    }

    // Leaving out telnum binds an invalid QVariant, which is stored as NULL.
    void addPatient(const QString &hospNum, const QString &last, const QString &first,
                    const QString &middle, const QVariant &telnum = QVariant())
    {
        m_host.exec(QStringLiteral("INSERT INTO Patient_Data.tbMaster (HospNum, LastName, "
                                   "FirstName, MiddleName, Telnum) VALUES (?, ?, ?, ?, ?)"),
                    {hospNum, last, first, middle, telnum});
    }

    // An admission; an empty doctor id is stored as NULL.
    void admit(const QString &idNum, const QString &hospNum, const QDateTime &when,
               const QString &dr1, const QString &dr2 = QString(),
               const QString &room = QStringLiteral("301"),
               const QVariant &smsNotification = QVariant())
    {
        m_host.exec(QStringLiteral("INSERT INTO Patient_Data.tbPatient (IdNum, HospNum, AdmDate, "
                                   "RoomID, AttendingDr1, AttendingDr2, SMSnotification) VALUES "
                                   "(?, ?, ?, ?, ?, ?, ?)"),
                    {idNum, hospNum, when, room, orNull(dr1), orNull(dr2), smsNotification});
    }

    // The slot becomes part of the column name, because a placeholder can't stand for one: slot 1
    // updates AttendingDr1. Use 1 or 2, the columns admit() fills. An empty dr clears the slot to
    // NULL.
    void setDoctor(const QString &idNum, int slot, const QString &dr)
    {
        m_host.exec(QStringLiteral("UPDATE Patient_Data.tbPatient SET AttendingDr%1 = ? WHERE "
                                   "IdNum = ?")
                        .arg(slot),
                    {orNull(dr), idNum});
    }

    // Only updates, so admit() must have run for this idNum first; otherwise no row matches and
    // nothing changes.
    void discharge(const QString &idNum, const QDateTime &when)
    {
        m_host.exec(QStringLiteral("UPDATE Patient_Data.tbPatient SET DcrDate = ? WHERE IdNum = ?"),
                    {when, idNum});
    }

    void addHistory(const QString &idNum, const QString &admDiagnosis, const QString &chief,
                    const QString &impression, const QString &finalDiagnosis)
    {
        m_host.exec(QStringLiteral("INSERT INTO Patient_Data.tbpatienthistory (IDNum, "
                                   "AdmDiagnosis, ChiefComplaint, AdmImpression, FinalDiagnosis) "
                                   "VALUES (?, ?, ?, ?, ?)"),
                    {idNum, admDiagnosis, chief, impression, finalDiagnosis});
    }

    // amount is a QVariant so that tests can pass whole numbers, fractions such as 3000.5, or very
    // large totals.
    void addBillLine(const QString &idNum, const QString &drcr, const QString &revenue,
                     const QVariant &amount, const QString &itemId = QString())
    {
        m_host.exec(QStringLiteral("INSERT INTO Billing.tbBillDailyBill (idnum, DRCR, RevenueID, "
                                   "Amount, itemid) VALUES (?, ?, ?, ?, ?)"),
                    {idNum, drcr, revenue, amount, orNull(itemId)});
    }

    // The queued rows, oldest first, optionally only those whose SMSText
    // contains a text.
    QList<LogRow> rows(const QString &subType = QString())
    {
        RecordSet rs;
        // The filter is an exact match on MessageSubTypeTPX; the parameter list below must be
        // empty whenever this clause is, so placeholders and values agree.
        const QString where =
            subType.isEmpty() ? QString() : QStringLiteral(" WHERE MessageSubTypeTPX = ?");
        // ORDER BY ID gives the tests a stable order to index into: a later notice comes after the
        // earlier ones.
        EXPECT_TRUE(m_host.opentablesql(
            rs,
            QStringLiteral("SELECT * FROM Zarkel.SMSLog") + where + QStringLiteral(" ORDER BY ID"),
            subType.isEmpty() ? QVariantList() : QVariantList{subType}));
        QList<LogRow> out;
        for (; !rs.eof(); rs.moveNext())
            out.append(
                {rs.field(QStringLiteral("ToUserID")), rs.field(QStringLiteral("ToNumber")),
                 rs.field(QStringLiteral("SMSText")), rs.field(QStringLiteral("MessageTypeTPX")),
                 rs.field(QStringLiteral("MessageSubTypeTPX")),
                 rs.field(QStringLiteral("RecordID1")), rs.field(QStringLiteral("RecordID2")),
                 rs.field(QStringLiteral("Corrected")), rs.field(QStringLiteral("FromUserID"))});
        return out;
    }

    // Reads the first column of the first row, so the query should select the number itself. No
    // row at all gives -1, which keeps it apart from a real count of 0.
    int count(const QString &query, const QVariantList &params = {})
    {
        RecordSet rs;
        EXPECT_TRUE(m_host.opentablesql(rs, query, params));
        return rs.eof() ? -1 : rs.field(0).toInt();
    }

    static QVariant orNull(const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); }

private:
    host::ReferenceHost &m_host;
    std::unique_ptr<clsThisClass> m_module;
};

// Base of the parameterized tests over a Hospital. SetUp calls
// openHospital first; the hospital goes before the host in TearDown.
class HospitalTest : public HostTest {
protected:
    // Opens the host with its clock at start and installs the module; false
    // when the test was skipped or failed on the way.
    bool openHospital(const QDateTime &start)
    {
        HostTest::SetUp();
        // A skip or fatal failure inside HostTest::SetUp only returns from that function, so it
        // has to be checked here; a derived SetUp must likewise return when this gives false.
        if (IsSkipped() || HasFatalFailure())
            return false;
        // The clock is set before the module is built, so its setup already runs at the test's
        // time.
        clock().set(start);
        m_hospital = std::make_unique<Hospital>(host());
        return true;
    }
    void TearDown() override
    {
        // Harmless when openHospital stopped early, as the pointer is then still null.
        m_hospital.reset();
        HostTest::TearDown();
    }
    // Valid only after openHospital returned true; before that there is no object to refer to.
    Hospital &h() { return *m_hospital; }

private:
    std::unique_ptr<Hospital> m_hospital;
};

} // namespace zarkel::test
