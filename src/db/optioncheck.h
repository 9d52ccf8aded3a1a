#pragma once

// The values each of the module's option keys accepts. The host's option
// editor and `zarkel option set` both check a value here before they store
// it, so a value that would later be read as something else is refused with
// a message naming the key and what it takes.

#include <QString>

namespace zarkel {
class Program;
}

namespace zarkel::schema {

struct OptionCheck {
    bool ok = false;
    QString value;   // when ok: the text to store (blanks around numbers trimmed)
    QString problem; // when not ok: one sentence naming the key, what it accepts and the value
};

// Checks value for key (any case of a known key). An unknown key is refused.
OptionCheck checkOption(const QString &key, const QString &value);

// What key accepts, in words ("a whole number from 1 to 255"); empty for an
// unknown key.
QString optionAccepts(const QString &key);

// True for a key whose value is a secret: never shown, never taken from a
// command line.
bool isSecretOption(const QString &key);

// True for a key kept in this workstation's own settings store, never in the
// option store the workstations share: the hook commands, which this
// machine runs (whoever may write the shared database must not choose what
// every sender runs).
bool isWorkstationOption(const QString &key);

// A key's value where it is kept: the workstation's settings store for the
// keys above, else the option store (section ZarkelOptions).
QString loadOption(Program &p, const QString &key);
void saveOption(Program &p, const QString &key, const QString &value);

} // namespace zarkel::schema
