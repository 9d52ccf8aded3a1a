/*
 * Serves a host's rows through a cursor that fetches on first need and keeps unsaved edits apart
 * from the cached rows. open takes a RecordSource; row reads go through load, which fills
 * m_columns and m_rows once, and m_pos then picks the current row. setField collects values in
 * m_pending, which value consults ahead of the row, and update hands them to the source before
 * copying them into the cache. Moving the cursor throws unsaved edits away, so update has to come
 * before moveNext or moveFirst.
 */
#include "core/recordset.h"

#include "core/error.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace zarkel {

// Closing first drops the rows, position and edits of the previous source, so the next read
// fetches from the new one. A null source leaves the set closed.
void RecordSet::open(std::shared_ptr<RecordSource> source)
{
    close();
    m_source = std::move(source);
}

void RecordSet::require(const char *what) const
{
    if (!m_source)
        throw Error(QStringLiteral("Operation is not allowed when the object is closed (%1).")
                        .arg(QLatin1String(what)));
}

void RecordSet::load() const
{
    if (m_loaded || !m_source)
        return;
    m_columns = m_source->columns();
    m_rows = m_source->fetch();
    // Set last, so that when columns or fetch throws, the next read tries again.
    m_loaded = true;
}

// A closed set counts as being at its end, so a read loop stops instead of throwing. With 3 rows,
// m_pos 0 to 2 are rows and 3 is the end, which moveNext does not pass.
bool RecordSet::eof() const
{
    if (!m_source)
        return true;
    load();
    return m_pos >= m_rows.size();
}

void RecordSet::moveNext()
{
    require("MoveNext");
    load();
    if (m_pos < m_rows.size())
        ++m_pos;
    m_pending.clear();
    m_adding = false;
}

void RecordSet::moveFirst()
{
    require("MoveFirst");
    m_pos = 0;
    m_pending.clear();
    m_adding = false;
}

int RecordSet::recordCount() const
{
    if (!m_source)
        return 0;
    load();
    return int(m_rows.size());
}

QStringList RecordSet::fieldNames() const
{
    if (!m_source)
        return {};
    // The names alone can be had without fetching the rows.
    if (!m_loaded)
        m_columns = m_source->columns();
    return m_columns;
}

// Callers make sure a source is open first, since m_source is used here without a test.
int RecordSet::indexOf(const QString &name) const
{
    if (!m_loaded)
        m_columns = m_source->columns();
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool RecordSet::hasField(const QString &name) const
{
    return m_source && indexOf(name) >= 0;
}

QVariant RecordSet::value(const QString &name) const
{
    require("Fields");
    // Unsaved values win over the row, so a field reads back what setField just stored.
    for (const auto &[n, v] : m_pending)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    // A new row has no stored values to fall back on, so a field not yet set reads as NULL.
    if (m_adding)
        return {};
    const int i = indexOf(name);
    if (i < 0)
        throw Error(QStringLiteral("Item cannot be found in the collection corresponding to the "
                                   "requested name or ordinal (%1).")
                        .arg(name));
    // Comes after the name check, so an unknown name fails without fetching rows.
    load();
    if (m_pos >= m_rows.size())
        throw Error(QStringLiteral("Either BOF or EOF is True, or the current record has been "
                                   "deleted (%1).")
                        .arg(name));
    return m_rows[m_pos].value(i);
}

QString RecordSet::field(const QString &name) const
{
    return text(value(name));
}

QString RecordSet::field(int index) const
{
    require("Fields");
    load();
    if (index < 0 || index >= m_columns.size() || m_pos >= m_rows.size())
        throw Error(QStringLiteral("No field %1 in the current record.").arg(index));
    return text(m_rows[m_pos].value(index));
}

bool RecordSet::isNull(const QString &name) const
{
    const QVariant v = value(name);
    return !v.isValid() || v.isNull();
}

void RecordSet::addnew()
{
    require("AddNew");
    if (!m_source->updatable())
        throw Error(QStringLiteral("The record set cannot be updated."));
    m_adding = true;
    m_pending.clear();
}

void RecordSet::setField(const QString &name, const QVariant &v)
{
    require("Fields");
    if (!m_source->updatable())
        throw Error(QStringLiteral("The record set cannot be updated."));
    // Only a change to an existing row needs a current row, and so the load.
    if (!m_adding) {
        load();
        if (m_pos >= m_rows.size())
            throw Error(QStringLiteral("Either BOF or EOF is True, or the current record has "
                                       "been deleted (%1).")
                            .arg(name));
    }
    // Replacing keeps one entry per name: setting "Name" and then "NAME" leaves a single entry,
    // still spelled "Name", with the second value.
    for (auto &[n, old] : m_pending)
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            old = v;
            return;
        }
    m_pending.append({name, v});
}

void RecordSet::update()
{
    require("Update");
    if (!m_source->updatable())
        throw Error(QStringLiteral("The record set cannot be updated."));
    if (m_adding) {
        const FieldValues values = m_pending;
        m_pending.clear();
        m_adding = false;
        const QVariant id = m_source->insert(values);
        m_lastInsertId = id;
        // A cache already filled must gain the new row, which then becomes the current one; fields
        // that were not set stay NULL in it.
        if (m_loaded) {
            QVariantList row(m_columns.size());
            for (const auto &[n, v] : values) {
                const int i = indexOf(n);
                if (i >= 0)
                    row[i] = v;
            }
            // Done after the loop, so the ID the source returned replaces one given through
            // setField.
            const int idCol = indexOf(QStringLiteral("ID"));
            if (idCol >= 0)
                row[idCol] = id;
            m_rows.append(row);
            m_pos = int(m_rows.size()) - 1;
        }
        return;
    }
    if (m_pending.isEmpty())
        return;
    load();
    if (m_pos >= m_rows.size())
        throw Error(QStringLiteral("Either BOF or EOF is True, or the current record has been "
                                   "deleted."));
    const int idCol = indexOf(QStringLiteral("ID"));
    if (idCol < 0)
        throw Error(QStringLiteral("The record set has no ID column to save the row by."));
    const FieldValues values = m_pending;
    m_pending.clear();
    // The cached row still holds its old ID here, so even an edit of the ID field is saved against
    // the row it came from.
    m_source->update(m_rows[m_pos].value(idCol), values);
    for (const auto &[n, v] : values) {
        const int i = indexOf(n);
        if (i >= 0)
            m_rows[m_pos][i] = v;
    }
}

void RecordSet::close()
{
    m_source.reset();
    m_loaded = false;
    m_columns.clear();
    m_rows.clear();
    m_pos = 0;
    m_adding = false;
    m_pending.clear();
}

QString RecordSet::text(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate:
        // The fixed midnight gives a plain date the same shape as a date with a time.
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen digits hide the binary remainder: the sum of 0.1 and 0.2 reads as "0.3".
        return QString::number(v.toDouble(), 'g', 15);
    default:
        return v.toString();
    }
}

} // namespace zarkel
