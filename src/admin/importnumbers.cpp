/*
 * Reads doctors' numbers from tab-separated text and writes them into Build_File.tbCoDoctor, and
 * separately fills empty CellPhone values from CellNum. readFile passes each line through
 * parseLine, which only cuts the number to length; importRows judges it later with
 * isAcceptedNumber, so a bad number ends up in the log and does not stop the reading. Both ways of
 * writing leave a CellPhone that already holds something as it is, so a second run over the same
 * data does not change it again.
 */
#include "admin/importnumbers.h"

#include "core/error.h"
#include "core/recordset.h"
#include "queue/numbercheck.h"

#include <QFile>
#include <QTextStream>

namespace zarkel::importnumbers {

namespace {

const QString kTab = QStringLiteral("\t");

} // namespace

QString cutNumber(const QString &field)
{
    // Whatever follows the number in the field is dropped: "09170000000 home" becomes
    // "09170000000". A field shorter than the limit comes back whole.
    return field.left(field.startsWith(QLatin1String("+63")) ? 13 : 11);
}

bool isAcceptedNumber(const QString &number)
{
    // A phone number (digits, an optional leading "+") of this country.
    return numbercheck::isPhoneNumber(number) &&
           (number.startsWith(QLatin1String("+63")) || number.startsWith(QLatin1String("09")) ||
            number.startsWith(QLatin1Char('9')));
}

Row parseLine(Program &program, const QString &line)
{
    QString rest = line;
    if (rest.endsWith(QLatin1Char('\r')))
        rest.chop(1);
    HostUtils &u = program.utils();
    Row r;
    // The three calls are identical, so only their order ties a column to its field: last name,
    // doctor ID, number. Swapping two of them swaps the data.
    r.LastName = u.getword(rest, kTab);
    r.DoctorID = u.getword(rest, kTab);
    r.MobileNumber = cutNumber(u.getword(rest, kTab));
    return r;
}

QList<Row> readFile(Program &program, const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(
            QStringLiteral("Cannot open the file %1: %2").arg(fileName, file.errorString()));
    QTextStream in(&file);
    QList<Row> rows;
    while (!in.atEnd())
        rows << parseLine(program, in.readLine());
    return rows;
}

QString matchName(const Row &row)
{
    const qsizetype comma = row.LastName.indexOf(QLatin1Char(','));
    // "Santos, MD" is matched as "Santos". A name without a comma is used whole, and one that
    // begins with a comma gives an empty name.
    return comma < 0 ? row.LastName : row.LastName.left(comma);
}

int importRows(Program &program, const QList<Row> &rows)
{
    HostDatabase &db = program.db();
    const QString doctor = QStringLiteral("Doctor ");
    int updated = 0;
    for (const Row &row : rows) {
        const QString name = matchName(row);
        if (row.DoctorID.isEmpty()) {
            program.addlog(doctor + name + QStringLiteral(" no doctor ID "));
            continue;
        }
        RecordSet rs;
        if (!db.opentablesql(rs,
                             QStringLiteral("Select ID, cellphone, cellnum from "
                                            "Build_File.tbCoDoctor where DoctorID = ? and "
                                            "LastName = ?"),
                             {row.DoctorID, name}))
            continue;
        // The order decides which outcome is logged. eof() comes first because the later tests
        // read the row's fields, and a doctor who already has a number is reported as such even
        // when the row's own number is invalid.
        if (rs.eof()) {
            program.addlog(doctor + name + QStringLiteral(" not found, docid: ") + row.DoctorID +
                           QStringLiteral(" "));
        } else if (!rs.field(QStringLiteral("cellphone")).isEmpty()) {
            program.addlog(doctor + name + QStringLiteral(" already has a cell num "));
        } else if (!isAcceptedNumber(row.MobileNumber)) {
            program.addlog(doctor + name + QStringLiteral(" invalid cell num "));
        } else {
            // CellNum is only brought in line with the new number where it already held one; an
            // empty CellNum stays empty.
            const bool hadCellNum = !rs.field(QStringLiteral("cellnum")).isEmpty();
            rs.setField(QStringLiteral("CellPhone"), row.MobileNumber);
            if (hadCellNum)
                rs.setField(QStringLiteral("CellNum"), row.MobileNumber);
            rs.update();
            ++updated;
            program.addlog(QStringLiteral("Updated Doctor ") + name + QStringLiteral(" ") +
                           row.MobileNumber);
        }
        rs.close();
    }
    return updated;
}

int copyCellNumToCellPhone(Program &program)
{
    RecordSet rs;
    int count = 0;
    if (program.db().opentablesql(
            rs, QStringLiteral("Select ID, CellPhone, CellNum from Build_File.tbCoDoctor"))) {
        for (; !rs.eof(); rs.moveNext()) {
            const QString cellNum = rs.field(QStringLiteral("CellNum"));
            // CellNum is copied as stored, without passing through cutNumber or isAcceptedNumber.
            if (rs.field(QStringLiteral("CellPhone")).isEmpty() && !cellNum.isEmpty()) {
                rs.setField(QStringLiteral("CellPhone"), cellNum);
                rs.update();
                ++count;
            }
        }
        rs.close();
    }
    program.addlog(QStringLiteral("Done. ") + QString::number(count) + QStringLiteral(" updates."));
    return count;
}

} // namespace zarkel::importnumbers
