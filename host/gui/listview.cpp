/*
 * Reads a stored list view and turns it into a ListViewSpec. loadListView selects the rows by view
 * name, compares the table names in normalised form and parses the field and width lists.
 * widthPixels later converts a stored width, filling gaps with the default.
 */
#include "host/gui/listview.h"

#include "core/recordset.h"
#include "host/referencehost.h"

#include <cmath>

namespace zarkel::host::gui {

int ListViewSpec::widthPixels(int index) const
{
    int twips = kDefaultWidthTwips;
    if (index >= 0 && index < widthsTwips.size() && widthsTwips[index] >= 0)
        twips = widthsTwips[index];
    // Rounds to the nearest pixel: 1500 twips give 100, and 1000 give 67.
    return int(std::lround(double(twips) / kTwipsPerPixel));
}

QString normalisedTableName(const QString &name)
{
    QString n = name.trimmed().toLower();
    n.replace(QLatin1String(".dbo."), QLatin1String(".."));
    const qsizetype dot = n.indexOf(QLatin1Char('.'));
    // "Zarkel.SMSLog" has its first dot at 6 and becomes "zarkel..smslog". A name without a dot
    // stays as it is.
    if (dot > 0 && n.mid(dot, 2) != QLatin1String(".."))
        n.insert(dot, QLatin1Char('.'));
    return n;
}

QList<int> parseFieldSizes(const QString &text)
{
    QList<int> out;
    if (text.trimmed().isEmpty())
        return out;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int v = part.trimmed().toInt(&ok);
        // A bad entry keeps its place so that later widths stay with their fields: "900,x,600"
        // gives 900, -1, 600.
        out << (ok && v >= 0 ? v : -1);
    }
    return out;
}

ListViewSpec loadListView(ReferenceHost &host, const QString &table, const QString &viewName)
{
    ListViewSpec spec;
    RecordSet rs;
    if (!host.opentablesql(
            rs,
            QStringLiteral("select * from %1.ListView where ViewName = ? order by ID")
                .arg(host.Name()),
            {viewName}))
        return spec;
    const QString wanted = normalisedTableName(table);
    // There is no break on a match: rows come in ID order, and each later match overwrites the
    // earlier one.
    for (; !rs.eof(); rs.moveNext()) {
        if (normalisedTableName(rs.field(QStringLiteral("TableName"))) != wanted)
            continue;
        spec.found = true;
        spec.tableName = rs.field(QStringLiteral("TableName"));
        spec.fields.clear();
        for (const QString &f : rs.field(QStringLiteral("FieldList")).split(QLatin1Char(',')))
            if (!f.trimmed().isEmpty())
                spec.fields << f.trimmed();
        spec.widthsTwips = parseFieldSizes(rs.field(QStringLiteral("FieldSizes")));
        spec.autoRefreshSecs = qMax(0, rs.field(QStringLiteral("AutoRefreshListSecs")).toInt());
    }
    return spec;
}

} // namespace zarkel::host::gui
