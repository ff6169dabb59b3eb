#pragma once

#include "plantdata.h"
#include "plantroles.h"

#include <QAbstractTableModel>

#include <vector>

namespace plant {

// A day's power curve as a table: a row per 5-minute bucket with samples,
// columns "Time", "Plant (kW)", then one per inverter ("Roof East 1 (kW)"),
// inverters in slot order. Cells hold the bucket's average power; the
// plant's is the sum of the inverters' averages in that bucket, as the
// history computes it. ValueRole of the time column is the bucket's start
// (UTC ms). The Day chart draws its series from this model.
class DayCurveModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows the curve; alsoSlots get a column even without samples yet
    // (the inverters a live view expects).
    void setCurve(const history::DayCurve &curve, const QList<int> &alsoSlots, const LinkNames &names);
    // One power sample of an inverter (live): the bucket's average takes it
    // in, a bucket of its own is appended after the last one, an inverter
    // without a column gets one. Returns false, changing nothing, when the
    // time lies outside the day.
    bool addSample(int slot, qint64 timeMs, double kw);

    qint64 dayStartMs() const { return m_startMs; }
    qint64 dayEndMs() const { return m_endMs; }
    int columnOfSlot(int slot) const; // -1 when none; the plant is column 1
    int slotOfColumn(int column) const; // 0 the plant, -1 the time column
    qint64 bucketAt(int row) const { return m_rows.at(row).bucketMs; }
    std::optional<double> valueAt(int row, int column) const;
    // The largest value of any cell, 0 when empty.
    double largestKw() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Cell {
        qint64 samples = 0;
        double sumKw = 0;
        double averageKw = 0;
    };
    struct Row {
        qint64 bucketMs = 0;
        std::vector<Cell> cells; // by inverter column
        std::optional<double> plantKw;
    };
    int insertSlot(int slot);
    void recomputePlant(Row &row) const;
    QString timeText(qint64 ms) const;

    qint64 m_startMs = 0;
    qint64 m_endMs = 0;
    bool m_offsetChanges = false; // a day of a change to or from summer time
    QList<int> m_slots;           // of the inverter columns, ascending
    LinkNames m_names;
    QList<Row> m_rows;
};

// A day's yields: a row for the plant, then one per inverter; columns
// "Inverter" and "Yield (kWh)". Live daily-energy answers raise today's.
class YieldsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // alsoSlots get a row even without a yield recorded.
    void setYields(const QList<history::DailyYield> &yields, const QList<int> &alsoSlots, const LinkNames &names);
    // A daily-energy answer of today, as the history takes it: the day's
    // largest daily answer is the yield, and one answer of that kind
    // replaces a yield from the total-energy counter. The plant row is the
    // inverters' sum.
    void takeDailyEnergy(int slot, qint64 wh);

    std::optional<qint64> yieldWh(int slot) const; // 0 the plant

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        int slot = 0;
        QString name;
        std::optional<qint64> wh;
        QString source;
    };
    void sumPlant();

    QList<Row> m_rows; // the plant first
    LinkNames m_names;
};

} // namespace plant
