#pragma once

// The list views of the host's ListView table, as the browse windows read
// them: which columns to show, in which order and how wide.

#include <QList>
#include <QString>
#include <QStringList>

namespace zarkel::host {

class ReferenceHost;

namespace gui {

struct ListViewSpec {
    bool found = false; // false: no stored view of that name
    QString tableName;  // as stored ("Zarkel..SMSLog")
    QStringList fields; // FieldList
    QList<int> widthsTwips;
    int autoRefreshSecs = 0; // 0: no automatic refresh

    // Default width of a column that the width list does not cover.
    static constexpr int kDefaultWidthTwips = 1500;
    static constexpr int kTwipsPerPixel = 15;

    // Width in pixels of the field at index; 0 means the column is hidden.
    // A width list shorter than the field list leaves the last fields at the
    // default width; widths beyond the field list are not used. An entry that
    // is not a number, or is negative, counts as the default width.
    int widthPixels(int index) const;
};

// "Catalog..Table", "Catalog.dbo.Table" and "Catalog.Table" all become
// "catalog..table", so stored and requested names compare.
QString normalisedTableName(const QString &name);

// Parses the comma-separated FieldSizes text; entries that do not read as a
// whole number of twips (or are negative) become -1, read as the default.
QList<int> parseFieldSizes(const QString &text);

// The list view viewName of table (catalog and table; any of the accepted
// forms). Table names compare without regard to case; when the view was
// written more than once the last row written counts.
ListViewSpec loadListView(ReferenceHost &host, const QString &table, const QString &viewName);

} // namespace gui
} // namespace zarkel::host
