#pragma once

// The browse window's edit form: one labelled text box per field. The
// caller's save function returns an empty text on success, or what went
// wrong; then the form stays open with the message shown.

#include <QDialog>
#include <QStringList>
#include <functional>

class QLabel;
class QLineEdit;

namespace zarkel::host::gui {

class RecordForm : public QDialog {
    Q_OBJECT
public:
    using SaveFn = std::function<QString(const QStringList &values)>;

    RecordForm(const QString &title, const QStringList &fields, const QStringList &values,
               SaveFn save, QWidget *parent = nullptr);

    QStringList values() const;
    // The text box of field (objectName "txt" + field).
    QLineEdit *editor(const QString &field) const;
    QString message() const;

public Q_SLOTS:
    void accept() override;

private:
    QStringList m_fields;
    QList<QLineEdit *> m_edits;
    QLabel *m_message = nullptr;
    SaveFn m_save;
};

} // namespace zarkel::host::gui
