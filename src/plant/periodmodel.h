#pragma once

#include "plantdata.h"
#include "plantroles.h"

#include <QAbstractTableModel>

namespace plant {

// Yields of a month or a year as a table: a row per day (or month), columns
// "Day" (or "Month"), "Plant (kWh)", one per inverter ("Roof East 1 (kWh)"),
// and "Mark" ("best", "worst" or empty). Cells without a recorded yield are
// empty. The Month and Year charts draw their bars from this model.
class PeriodModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setPeriod(const PeriodData &data);
    const PeriodData &period() const { return m_data; }

    int plantColumn() const { return 1; }
    int columnOfSlot(int slot) const; // -1 when the period has none of it
    int markColumn() const { return 2 + int(m_data.inverters.size()); }
    std::optional<qint64> whAt(int row, int slot) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    PeriodData m_data;
};

} // namespace plant
