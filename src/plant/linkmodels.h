#pragma once

#include "plantdata.h"
#include "plantroles.h"

#include <QAbstractTableModel>

#include <functional>

namespace plant {

// A column that something outside the history adds to the Links table
// (link health, say): its header, and the cell of a link (1..6, 7 the LED
// panel), asked for each role (Qt::DisplayRole text, ValueRole number,
// Qt::ToolTipRole, ...); an empty QVariant leaves the cell empty.
struct LinkColumn {
    QString header;
    std::function<QVariant(int slot, int role)> cell;
};

// The links of a day as a table: a row per link (inverters 1..6, then the
// LED panel), columns "Link", "Connected", "Down", "Error", "Not watched"
// (no monitor ran), "Outages", "Longest outage", "Last error", then the
// added columns in the order added. Durations show as "2 h 05 min";
// ValueRole holds seconds.
class LinksModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Link, Connected, Down, Error, NotWatched, Outages, Longest, LastError, BaseColumns };

    using QAbstractTableModel::QAbstractTableModel;

    void setLinks(const LinksData &data);
    const LinksData &links() const { return m_data; }

    // Adds a column after the others (and after those added before).
    void addColumn(const LinkColumn &column);
    // The added columns' cells changed: the views ask them again.
    void refreshAddedColumns();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    LinksData m_data;
    QList<LinkColumn> m_added;
};

// The day's outages, one row each: "Link", "From", "To" ("still down" for
// one that had not ended, "09:30:00, then not watched" for one the monitor
// stopped watching), "Duration" ("... or more" for that one), "Last error".
class OutagesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Link, From, To, Duration, LastError, Columns };

    using QAbstractTableModel::QAbstractTableModel;

    void setLinks(const LinksData &data);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    LinksData m_data;
};

// "10061: Connection refused", or empty for no error.
QString errorText(int code, const QString &text);

} // namespace plant
