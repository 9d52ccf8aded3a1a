#pragma once

// The browse window's edit form: one labelled text box per field. Boxes of
// date, time and number columns take only what reads as one (the form says
// which forms it takes and saves nothing otherwise). The caller's save
// function returns an empty text on success, or what went wrong; then the
// form stays open with the message shown.

#include <QDialog>
#include <QStringList>
#include <QVariant>
#include <functional>

class QLabel;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QDialogButtonBox;

namespace zarkel::host::gui {

// What a column holds, for the form's checks.
enum class FieldKind { Text, WholeNumber, Number, Date, TimeOfDay };

// The kind of a column from its declared SQL type; a date column whose name
// ends in "TIME" holds a time of day (on the zero day, 1899-12-30).
FieldKind fieldKindOf(const QString &name, const QString &declaredType);

// A stored value as the form shows it: "2026-12-22", "2026-12-22 08:30:00",
// "08:30:00"; other kinds as RecordSet::text.
QString formText(FieldKind kind, const QVariant &value);

// Reads the text typed for a field. Empty text is NULL. Dates are
// "yyyy-mm-dd" or "m/d/yyyy", with a time or without; times "hh:mm[:ss]",
// 24-hour or with AM/PM. False with *problem naming the field and what it
// takes when the text does not read.
bool parseFieldText(FieldKind kind, const QString &field, const QString &text, QVariant *value,
                    QString *problem);

class RecordForm : public QDialog {
    Q_OBJECT
public:
    using SaveFn = std::function<QString(const QStringList &values)>;

    // kinds, when given, has one entry per field; missing entries are Text.
    RecordForm(const QString &title, const QStringList &fields, const QStringList &values,
               SaveFn save, QWidget *parent = nullptr, const QList<FieldKind> &kinds = {});

    QStringList values() const;
    // The text box of field (objectName "txt" + field).
    QLineEdit *editor(const QString &field) const;
    QString message() const;
    // Shows the values only: the boxes cannot be edited, Save is gone and
    // Cancel reads Close. A long text (over kLongText characters, or of
    // several lines) shows whole in a wrapping box (viewer()).
    void setReadOnly(bool readOnly);
    static constexpr int kLongText = 60;
    // The wrapping box a read-only form shows a long text in (objectName
    // "view" + field), or nullptr.
    QPlainTextEdit *viewer(const QString &field) const;
    // A field that holds the key of a row of another table: a list beside
    // its box (objectName "cbo" + field) offers the rows by name; choosing
    // one writes its key into the box. choices: (key, what the row is called).
    void setChoices(const QString &field, const QList<QPair<QString, QString>> &choices);

public Q_SLOTS:
    void accept() override;

private:
    QStringList m_fields;
    QList<FieldKind> m_kinds;
    QList<QLineEdit *> m_edits;
    QFormLayout *m_form = nullptr;
    QLabel *m_message = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    SaveFn m_save;
};

} // namespace zarkel::host::gui
