/*
 * Builds one text box per option key, filled with the stored value, and writes back just the boxes
 * whose text has changed. The constructor fills two maps under the same keys: the boxes, and the
 * text each one started with. accept() compares the two, passes each difference through
 * schema::checkOption and stores the results when none is refused. A refusal or a failing store
 * leaves the dialog open with the reason in the message label.
 */
#include "host/gui/optionsdialog.h"

#include "core/clsthisclass.h"
#include "core/error.h"
#include "db/optioncheck.h"
#include "db/schema.h"
#include "host/referencehost.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zarkel::host::gui {

namespace {

// Compared by exact text with the option keys; a different spelling here would leave the password
// box unmasked.
const QString kPasswordKey = QStringLiteral("ServerPassword");

QString hint(const QString &key)
{
    static const QMap<QString, QString> hints = {
        {QStringLiteral("ServerURL"), QStringLiteral("central SMS server address")},
        {QStringLiteral("SendIntervalMins"), QStringLiteral("minutes between dispatch runs")},
        {QStringLiteral("CheckIntervalMins"), QStringLiteral("minutes between admission checks")},
        {QStringLiteral("UsePDU"), QStringLiteral("1: PDU mode, 0: text mode")},
        {QStringLiteral("UseOnlyNumbersStartWith"),
         QStringLiteral("allowed number prefixes, comma-separated")},
        {QStringLiteral("ModemDevice"), QStringLiteral("serial device of the modem")},
        {QStringLiteral("CheckBillTime"), QStringLiteral("time of day of the bill notices")},
    };
    // A key missing from the table gives an empty text, and so a box without placeholder or
    // tooltip.
    return hints.value(key);
}

} // namespace

OptionsDialog::OptionsDialog(ReferenceHost &host, QWidget *parent) : QDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Zarkel options"));
    const QString section = clsThisClass::OptionsSection();

    auto *inner = new QWidget;
    auto *form = new QFormLayout(inner);
    for (const QString &key : schema::optionKeys()) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QStringLiteral("txt") + key);
        if (key == kPasswordKey) {
            edit->setEchoMode(QLineEdit::Password);
            // The hints ask the input method to hide the text too and not to predict words from
            // it.
            edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText);
        }
        // The hook commands are this workstation's own (schema::loadOption).
        const QString value = schema::loadOption(m_host, key);
        // Baseline for accept(): a box whose text still equals this is skipped there, so an
        // untouched value is neither checked nor stored again.
        m_loaded.insert(key, value);
        edit->setText(value);
        edit->setPlaceholderText(hint(key));
        edit->setToolTip(hint(key));
        form->addRow(key + QLatin1Char(':'), edit);
        m_edits.insert(key, edit);
    }
    auto *scroll = new QScrollArea;
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);

    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("cmdSave"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Options of section %1").arg(section)));
    layout->addWidget(scroll, 1);
    layout->addWidget(m_message);
    layout->addWidget(buttons);
    resize(540, 700);
}

// Empty until accept() has something to report.
QString OptionsDialog::message() const
{
    return m_message->text();
}

void OptionsDialog::accept()
{
    // Every changed value is checked before anything is stored: one refused
    // value keeps all of them back.
    QList<QPair<QString, QString>> toSave;
    QStringList problems;
    QLineEdit *firstRefused = nullptr;
    // QMap iterates in key order, so problems are listed, and the box to focus is picked, by key
    // rather than by form row.
    for (auto it = m_edits.cbegin(); it != m_edits.cend(); ++it) {
        const QString value = it.value()->text();
        if (value == m_loaded.value(it.key()))
            continue;
        const schema::OptionCheck check = schema::checkOption(it.key(), value);
        if (!check.ok) {
            problems << check.problem;
            if (!firstRefused)
                firstRefused = it.value();
            continue;
        }
        toSave.append({it.key(), check.value});
    }
    if (!problems.isEmpty()) {
        m_message->setText(problems.join(QLatin1Char('\n')) +
                           QStringLiteral("\nNothing was saved."));
        firstRefused->setFocus();
        firstRefused->selectAll();
        return;
    }
    QStringList changed;
    try {
        for (const auto &[key, value] : toSave) {
            schema::saveOption(m_host, key, value);
            // The baseline becomes the text of the box, not the stored value, because the next
            // comparison is against the box again. It moves key by key: if the second of three
            // saves throws, another Save with the boxes untouched takes up the second and third.
            m_loaded[key] = m_edits.value(key)->text();
            changed << key;
        }
    } catch (const std::exception &e) {
        m_message->setText(QStringLiteral("Saving the options: ") + describe(e));
        // Options stored before the failure stay stored, so they are logged although the dialog
        // stays open.
        if (!changed.isEmpty())
            m_host.addlog(
                QStringLiteral("Options changed: %1.").arg(changed.join(QStringLiteral(", "))));
        return;
    }
    if (!changed.isEmpty())
        m_host.addlog(
            QStringLiteral("Options changed: %1.").arg(changed.join(QStringLiteral(", "))));
    QDialog::accept();
}

} // namespace zarkel::host::gui
