#pragma once

// Doctors' mobile numbers brought from a text file into the host's doctor
// table (Build_File.tbCoDoctor). The file has one doctor a line, three fields
// separated by a tab: last name, doctor id, mobile number.

#include "core/program.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zarkel::importnumbers {

struct Row {
    QString LastName;
    QString DoctorID;
    QString MobileNumber;
    bool operator==(const Row &) const = default;
};

// The mobile number field as taken from a line: the first 13 characters of a
// number in the international form ("+63..."), the first 11 of any other.
QString cutNumber(const QString &field);

// True for a number of an accepted form: "09", "9" or "+63" followed by digits.
bool isAcceptedNumber(const QString &number);

// One line of the file (a trailing carriage return is dropped), its fields
// taken with the host's getword.
Row parseLine(Program &program, const QString &line);

// Reads the whole file; throws Error when it cannot be opened.
QList<Row> readFile(Program &program, const QString &fileName);

// The name a row is matched on: its last name up to the first ",".
QString matchName(const Row &row);

// Imports the rows in order, each logged by outcome: "no doctor ID", "not
// found", "already has a cell num", "invalid cell num" or "Updated Doctor".
// Returns the number of doctors updated.
int importRows(Program &program, const QList<Row> &rows);

// Copies CellNum into CellPhone for every doctor whose CellPhone is empty and
// whose CellNum is not; logs "Done. <n> updates." and returns n.
int copyCellNumToCellPhone(Program &program);

} // namespace zarkel::importnumbers
