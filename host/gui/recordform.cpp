#include "host/gui/recordform.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zarkel::host::gui {

RecordForm::RecordForm(const QString &title, const QStringList &fields, const QStringList &values,
                       SaveFn save, QWidget *parent)
    : QDialog(parent), m_fields(fields), m_save(std::move(save))
{
    setObjectName(QStringLiteral("frmRecordForm"));
    setWindowTitle(title);
    setModal(true);

    auto *inner = new QWidget;
    auto *form = new QFormLayout(inner);
    for (int i = 0; i < fields.size(); ++i) {
        auto *edit = new QLineEdit(values.value(i));
        edit->setObjectName(QStringLiteral("txt") + fields[i]);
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

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("cmdSave"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &RecordForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RecordForm::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(m_message);
    layout->addWidget(buttons);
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

QString RecordForm::message() const
{
    return m_message->isHidden() ? QString() : m_message->text();
}

void RecordForm::accept()
{
    const QString problem = m_save ? m_save(values()) : QString();
    if (!problem.isEmpty()) {
        m_message->setText(problem);
        m_message->show();
        return;
    }
    QDialog::accept();
}

} // namespace zarkel::host::gui
