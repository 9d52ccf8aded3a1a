#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace zarkel {

using FieldValues = QList<QPair<QString, QVariant>>;

// What a host puts behind a record set: the rows of one query and, for an
// updatable set, the way to save a row. Rows are fetched only when the set is
// first read, so a set opened just to add rows never loads the table.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual QStringList columns() = 0;
    virtual QList<QVariantList> fetch() = 0; // values in columns() order
    virtual bool updatable() const = 0;
    // Inserts a row and returns its new ID.
    virtual QVariant insert(const FieldValues &values) = 0;
    // Saves the given fields of the row whose ID is id.
    virtual void update(const QVariant &id, const FieldValues &values) = 0;
};

// A host record set: rows read by field name (case-insensitively), a NULL
// reads as the empty text; rows can be added, changed and saved. An
// updatable set saves a changed row by its ID column.
class RecordSet {
public:
    RecordSet() = default;

    // Called by the host.
    void open(std::shared_ptr<RecordSource> source);

    bool isOpen() const { return m_source != nullptr; }
    bool eof() const;
    void moveNext();
    void moveFirst();
    int recordCount() const;
    QStringList fieldNames() const;

    // The field's value as text: NULL is "", dates are "yyyy-MM-dd HH:mm:ss".
    QString field(const QString &name) const;
    QString field(int index) const;
    QVariant value(const QString &name) const;
    bool isNull(const QString &name) const;
    bool hasField(const QString &name) const;

    // Editing: addnew starts a new row, setField changes the current (or new)
    // row, update saves it. Throws Error when the set is not updatable.
    void addnew();
    void setField(const QString &name, const QVariant &value);
    void update();
    void close();
    // The ID the last added row got when it was saved.
    QVariant lastInsertId() const { return m_lastInsertId; }

    // The text form a value reads as through field().
    static QString text(const QVariant &value);

private:
    void load() const;
    int indexOf(const QString &name) const;
    void require(const char *what) const;

    std::shared_ptr<RecordSource> m_source;
    mutable bool m_loaded = false;
    mutable QStringList m_columns;
    mutable QList<QVariantList> m_rows;
    int m_pos = 0;
    bool m_adding = false;
    FieldValues m_pending;
    QVariant m_lastInsertId;
};

} // namespace zarkel
