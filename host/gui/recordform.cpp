/*
 * Converts between stored column values and the text typed for them, and runs a modal form built
 * on that text. fieldKindOf picks a kind for a column, formText renders a value of that kind, and
 * parseFieldText reads the text back, so the formats of the last two have to fit each other. The
 * form keeps fields, kinds and boxes as parallel lists joined by index. On Save, accept() checks
 * each box in turn and hands the texts to the caller's save function; the first problem from
 * either is shown and keeps the form open.
 */
#include "host/gui/recordform.h"

#include "core/recordset.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zarkel::host::gui {

namespace {

// The date put under a bare time of day. parseFieldText writes it and formText recognises it; if
// the two disagreed, a typed 08:30 would come back with a date in front.
const QDate kZeroDay(1899, 12, 30);

// With slashes the month comes first: 3/4/2026 is the 4th of March.
const QStringList &dateFormats()
{
    static const QStringList f{QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyy-M-d"),
                               QStringLiteral("M/d/yyyy")};
    return f;
}

const QStringList &timeFormats()
{
    static const QStringList f{QStringLiteral("H:mm:ss"),    QStringLiteral("H:mm"),
                               QStringLiteral("h:mm:ss AP"), QStringLiteral("h:mm AP"),
                               QStringLiteral("h:mm:ssAP"),  QStringLiteral("h:mmAP")};
    return f;
}

QTime readTime(const QString &text)
{
    for (const QString &f : timeFormats()) {
        // Upper-casing lets "8:30 pm" match the AP formats like "8:30 PM". The 24-hour formats are
        // tried first.
        const QTime t = QTime::fromString(text.toUpper(), f);
        if (t.isValid())
            return t;
    }
    return {};
}

// A date, with a time of day or without ("2026-12-22", "12/22/2026 8:30 PM",
// "2026-12-22T08:30:00").
QDateTime readDateTime(const QString &text)
{
    QString t = text.simplified();
    // An ISO "T" after a ten-character date becomes a blank, since the split below looks for a
    // blank only.
    if (t.size() > 10 && t.at(10) == QLatin1Char('T'))
        t[10] = QLatin1Char(' ');
    // Only the first blank splits, so an AM/PM mark stays with the time: "12/22/2026 8:30 PM"
    // gives "12/22/2026" and "8:30 PM", which read as 2026-12-22 20:30.
    const qsizetype space = t.indexOf(QLatin1Char(' '));
    const QString datePart = space < 0 ? t : t.left(space);
    const QString timePart = space < 0 ? QString() : t.mid(space + 1);
    QDate d;
    for (const QString &f : dateFormats()) {
        d = QDate::fromString(datePart, f);
        if (d.isValid())
            break;
    }
    if (!d.isValid())
        return {};
    if (timePart.isEmpty())
        return QDateTime(d, QTime(0, 0));
    // An unreadable time makes the whole text invalid; falling back to midnight would silently
    // lose what was typed.
    const QTime tm = readTime(timePart);
    return tm.isValid() ? QDateTime(d, tm) : QDateTime();
}

QDateTime storedDateTime(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() == QMetaType::QDate)
        return QDateTime(value.toDate(), QTime(0, 0));
    return readDateTime(value.toString());
}

QString placeholderOf(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Date:
        return QStringLiteral("yyyy-mm-dd");
    case FieldKind::TimeOfDay:
        return QStringLiteral("hh:mm:ss");
    case FieldKind::WholeNumber:
    case FieldKind::Number:
        return QStringLiteral("a number");
    case FieldKind::Text:
        break;
    }
    return {};
}

} // namespace

FieldKind fieldKindOf(const QString &name, const QString &declaredType)
{
    // Dates are tested first, and the column name matters only for them: SENDTIME declared
    // DATETIME is a TimeOfDay, SENDTIME declared INTEGER a WholeNumber.
    const QString t = declaredType.trimmed().toLower();
    if (t.contains(QLatin1String("date")) || t.contains(QLatin1String("time")))
        return name.endsWith(QLatin1String("TIME"), Qt::CaseInsensitive) ? FieldKind::TimeOfDay
                                                                         : FieldKind::Date;
    if (t.contains(QLatin1String("int")))
        return FieldKind::WholeNumber;
    if (t.contains(QLatin1String("real")) || t.contains(QLatin1String("double")) ||
        t.contains(QLatin1String("float")) || t.contains(QLatin1String("numeric")) ||
        t.contains(QLatin1String("decimal")))
        return FieldKind::Number;
    return FieldKind::Text;
}

QString formText(FieldKind kind, const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (kind == FieldKind::Date || kind == FieldKind::TimeOfDay) {
        // The short forms are used only when the part left out carries nothing: a time of day on
        // the zero day, or a date at midnight. A TimeOfDay column holding 2026-12-22 08:30
        // therefore shows both parts. A value that does not read as a date falls through to its
        // plain text.
        const QDateTime dt = storedDateTime(value);
        if (dt.isValid()) {
            if (kind == FieldKind::TimeOfDay && dt.date() == kZeroDay)
                return dt.time().toString(QStringLiteral("HH:mm:ss"));
            if (kind == FieldKind::Date && dt.time() == QTime(0, 0))
                return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
            return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
    }
    return RecordSet::text(value);
}

bool parseFieldText(FieldKind kind, const QString &field, const QString &text, QVariant *value,
                    QString *problem)
{
    const QString t = text.trimmed();
    // Text is taken as typed, outer blanks included, and before the test for empty below, so it is
    // never refused.
    if (kind == FieldKind::Text) {
        *value = text;
        return true;
    }
    if (t.isEmpty()) {
        *value = QVariant();
        return true;
    }
    QString accepts;
    switch (kind) {
    case FieldKind::Date: {
        const QDateTime dt = readDateTime(t);
        if (dt.isValid()) {
            *value = dt;
            return true;
        }
        accepts = QStringLiteral("a date such as 2026-12-22 or 12/22/2026, with a time or "
                                 "without (2026-12-22 08:30)");
        break;
    }
    case FieldKind::TimeOfDay: {
        const QTime tm = readTime(t);
        if (tm.isValid()) {
            *value = QDateTime(kZeroDay, tm);
            return true;
        }
        // formText shows a date in a time column when the stored day is not the zero day; that
        // text must read back here too.
        const QDateTime dt = readDateTime(t);
        if (dt.isValid()) {
            *value = dt;
            return true;
        }
        accepts = QStringLiteral("a time of day such as 08:30, 08:30:15 or 8:30 PM");
        break;
    }
    case FieldKind::WholeNumber: {
        bool ok = false;
        // Fails on "12.5" and also on a number beyond 64 bits, so nothing is rounded or cut off.
        const qlonglong n = t.toLongLong(&ok);
        if (ok) {
            *value = n;
            return true;
        }
        accepts = QStringLiteral("a whole number");
        break;
    }
    case FieldKind::Number: {
        bool ok = false;
        const double n = t.toDouble(&ok);
        if (ok) {
            *value = n;
            return true;
        }
        accepts = QStringLiteral("a number such as 12 or 12.5");
        break;
    }
    case FieldKind::Text:
        break;
    }
    *problem = QStringLiteral("%1: \"%2\" is not %3. Nothing was saved.").arg(field, t, accepts);
    return false;
}

RecordForm::RecordForm(const QString &title, const QStringList &fields, const QStringList &values,
                       SaveFn save, QWidget *parent, const QList<FieldKind> &kinds)
    : QDialog(parent), m_fields(fields), m_kinds(kinds), m_save(std::move(save))
{
    // accept() indexes m_kinds by field, so the list must be at least as long as m_fields.
    while (m_kinds.size() < m_fields.size())
        m_kinds << FieldKind::Text;
    setObjectName(QStringLiteral("frmRecordForm"));
    setWindowTitle(title);
    setModal(true);

    auto *inner = new QWidget;
    auto *form = m_form = new QFormLayout(inner);
    for (int i = 0; i < fields.size(); ++i) {
        // value(i) gives an empty text when fewer values than fields were passed.
        auto *edit = new QLineEdit(values.value(i));
        edit->setObjectName(QStringLiteral("txt") + fields[i]);
        edit->setPlaceholderText(placeholderOf(m_kinds[i]));
        auto *label = new QLabel(fields[i] + QLatin1Char(':'));
        label->setBuddy(edit);
        form->addRow(label, edit);
        m_edits << edit;
    }
    auto *scroll = new QScrollArea;
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);

    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #b00020"));
    m_message->hide();

    auto *buttons = m_buttons =
        new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("cmdSave"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RecordForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RecordForm::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_message);
    layout->addWidget(buttons);
    // Height grows with the fields up to a cap: 5 fields give 120 + 170 = 290, 16 would give 664
    // and get 640. Beyond that the scroll area takes over.
    resize(460, qMin(120 + 34 * int(fields.size()), 640));
    if (!m_edits.isEmpty())
        m_edits.first()->setFocus();
}

QStringList RecordForm::values() const
{
    QStringList out;
    for (QLineEdit *e : m_edits)
        out << e->text();
    return out;
}

QLineEdit *RecordForm::editor(const QString &field) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return m_edits[i];
    return nullptr;
}

// An unknown field or an empty list of choices leaves the form as it is.
void RecordForm::setChoices(const QString &field, const QList<QPair<QString, QString>> &choices)
{
    QLineEdit *edit = editor(field);
    if (!edit || choices.isEmpty())
        return;
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *list = new QComboBox;
    list->setObjectName(QStringLiteral("cbo") + field);
    list->addItem(QStringLiteral("(choose)"), QString());
    for (const auto &[key, name] : choices)
        list->addItem(QStringLiteral("%1 (%2)").arg(name, key), key);
    // replaceWidget hands back the old layout item for the caller to delete. The box itself
    // survives and moves into the new row, so m_edits and its label's buddy stay valid.
    if (QLayoutItem *old = m_form->replaceWidget(edit, row))
        delete old;
    edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 24);
    layout->addWidget(edit);
    layout->addWidget(list, 1);
    // Keeps the list in step with typing: with the choice ("3", "North"), typing 3 selects "North
    // (3)", while an unknown key falls back to "(choose)" and the typed text stays.
    auto follow = [edit, list] {
        const int at = list->findData(edit->text().trimmed());
        const QSignalBlocker b(list);
        list->setCurrentIndex(at < 0 ? 0 : at);
    };
    follow();
    connect(edit, &QLineEdit::textChanged, list, follow);
    // activated fires for a choice by the user, not for setCurrentIndex, so the two connections do
    // not chase each other. Picking "(choose)" does not clear the box.
    connect(list, &QComboBox::activated, edit, [edit, list](int index) {
        if (index > 0)
            edit->setText(list->itemData(index).toString());
    });
}

// The name must match in case here, unlike in editor().
QPlainTextEdit *RecordForm::viewer(const QString &field) const
{
    return findChild<QPlainTextEdit *>(QStringLiteral("view") + field);
}

void RecordForm::setReadOnly(bool readOnly)
{
    for (QLineEdit *e : std::as_const(m_edits)) {
        e->setReadOnly(readOnly);
        e->setCursorPosition(0);
        e->setToolTip(readOnly ? e->text() : QString());
        // A long text (a message) shows whole, wrapped, in a box of its own.
        const QString field = e->objectName().mid(3);
        // The viewer() test keeps a second call from building another box. A text of 60 characters
        // stays in its line, one of 61 moves.
        if (readOnly && !viewer(field) &&
            (e->text().size() > kLongText || e->text().contains(QLatin1Char('\n')))) {
            auto *view = new QPlainTextEdit(e->text());
            view->setObjectName(QStringLiteral("view") + field);
            view->setReadOnly(true);
            view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            view->setMinimumHeight(view->fontMetrics().lineSpacing() * 4 + 12);
            if (QLayoutItem *old = m_form->replaceWidget(e, view))
                delete old;
            // The label's shortcut target moves along, since the old box gets hidden.
            // labelForField finds the label only once the view is in the layout.
            if (auto *label = qobject_cast<QLabel *>(m_form->labelForField(view)))
                label->setBuddy(view);
            // Out of the layout but still a child of the form: it would otherwise stay painted at
            // its old place. values() goes on reading it.
            e->hide();
        }
    }
    m_buttons->button(QDialogButtonBox::Save)->setVisible(!readOnly);
    // Only the caption changes; the button keeps its cancel role and still ends in reject().
    m_buttons->button(QDialogButtonBox::Cancel)
        ->setText(readOnly ? QStringLiteral("&Close") : QStringLiteral("Cancel"));
}

QString RecordForm::message() const
{
    // isHidden() tells an explicit hide() apart from a form not yet on screen, so the message can
    // be read before the dialog is shown.
    return m_message->isHidden() ? QString() : m_message->text();
}

void RecordForm::accept()
{
    for (int i = 0; i < m_edits.size(); ++i) {
        QVariant v;
        QString problem;
        // Only a check: the parsed value is dropped, and the save function receives the texts as
        // typed.
        if (!parseFieldText(m_kinds[i], m_fields[i], m_edits[i]->text(), &v, &problem)) {
            m_message->setText(problem);
            m_message->show();
            m_edits[i]->setFocus();
            m_edits[i]->selectAll();
            return;
        }
    }
    // Without a save function the form just closes as accepted.
    const QString problem = m_save ? m_save(values()) : QString();
    if (!problem.isEmpty()) {
        m_message->setText(problem);
        m_message->show();
        return;
    }
    QDialog::accept();
}

} // namespace zarkel::host::gui
