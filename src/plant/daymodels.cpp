#include "daymodels.h"

#include "history/historylogic.h"

#include <QDateTime>

#include <algorithm>

namespace plant {

using namespace history;

namespace {
QString kwText(double kw)
{
    return QString::number(kw, 'f', 3);
}
} // namespace

// ---------------------------------------------------------------------------
// DayCurveModel

void DayCurveModel::setCurve(const DayCurve &curve, const QList<int> &alsoSlots, const LinkNames &names)
{
    beginResetModel();
    m_startMs = curve.startMs;
    m_endMs = curve.endMs;
    m_offsetChanges = curve.endMs > curve.startMs
                      && QDateTime::fromMSecsSinceEpoch(curve.startMs, Qt::LocalTime).offsetFromUtc()
                                 != QDateTime::fromMSecsSinceEpoch(curve.endMs - 1, Qt::LocalTime).offsetFromUtc();
    m_names = names;
    m_slots.clear();
    // Only the plant and the inverters 1..6: a slot read from a file is no
    // index until it is one of them.
    const auto known = [](int slot) { return slot == 0 || InverterSlot::isSlot(slot); };
    for (const CurveSeries &s : curve.series) {
        if (InverterSlot::isSlot(s.slot) && !m_slots.contains(s.slot)) {
            m_slots.append(s.slot);
            if (!s.name.isEmpty())
                m_names[s.slot] = s.name; // as recorded that day
        }
    }
    for (int slot : alsoSlots)
        if (InverterSlot::isSlot(slot) && !m_slots.contains(slot))
            m_slots.append(slot);
    std::sort(m_slots.begin(), m_slots.end());

    QMap<qint64, Row> rows;
    for (const CurveSeries &s : curve.series) {
        if (!known(s.slot))
            continue;
        const int column = s.slot == 0 ? -1 : int(m_slots.indexOf(s.slot));
        for (const CurvePoint &p : s.points) {
            Row &row = rows[p.bucketMs];
            row.bucketMs = p.bucketMs;
            row.cells.resize(m_slots.size());
            if (column < 0) {
                row.plantKw = p.averageKw; // the history's own sum
            } else {
                Cell &cell = row.cells[size_t(column)];
                cell.samples = p.samples;
                cell.averageKw = p.averageKw;
                cell.sumKw = p.averageKw * double(p.samples);
            }
        }
    }
    m_rows = rows.values();
    endResetModel();
}

int DayCurveModel::insertSlot(int slot)
{
    const int at = int(std::lower_bound(m_slots.begin(), m_slots.end(), slot) - m_slots.begin());
    beginInsertColumns({}, at + 2, at + 2);
    m_slots.insert(at, slot);
    for (Row &row : m_rows)
        row.cells.insert(row.cells.begin() + at, Cell{});
    endInsertColumns();
    return at;
}

void DayCurveModel::recomputePlant(Row &row) const
{
    // In slot order, as the history sums them, so the same samples give
    // the same number.
    double sum = 0;
    bool any = false;
    for (const Cell &cell : row.cells) {
        if (cell.samples > 0) {
            sum += cell.averageKw;
            any = true;
        }
    }
    row.plantKw = any ? std::optional<double>(sum) : std::nullopt;
}

bool DayCurveModel::addSample(int slot, qint64 timeMs, double kw)
{
    if (timeMs < m_startMs || timeMs >= m_endMs || slot < 1 || slot > 6)
        return false;
    int index = int(m_slots.indexOf(slot));
    if (index < 0)
        index = insertSlot(slot);
    const qint64 bucket = bucketStartMs(timeMs);
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), bucket,
                               [](const Row &r, qint64 b) { return r.bucketMs < b; });
    int row = int(it - m_rows.begin());
    if (it == m_rows.end() || it->bucketMs != bucket) {
        beginInsertRows({}, row, row);
        Row fresh;
        fresh.bucketMs = bucket;
        fresh.cells.resize(m_slots.size());
        m_rows.insert(row, fresh);
        endInsertRows();
    }
    Row &r = m_rows[row];
    Cell &cell = r.cells[size_t(index)];
    cell.sumKw += kw;
    ++cell.samples;
    cell.averageKw = cell.sumKw / double(cell.samples);
    recomputePlant(r);
    emit dataChanged(this->index(row, 1), this->index(row, columnCount() - 1));
    return true;
}

int DayCurveModel::columnOfSlot(int slot) const
{
    if (slot == 0)
        return 1;
    const int i = int(m_slots.indexOf(slot));
    return i < 0 ? -1 : i + 2;
}

int DayCurveModel::slotOfColumn(int column) const
{
    if (column == 1)
        return 0;
    if (column >= 2 && column - 2 < m_slots.size())
        return m_slots[column - 2];
    return -1;
}

std::optional<double> DayCurveModel::valueAt(int row, int column) const
{
    if (row < 0 || row >= m_rows.size())
        return std::nullopt;
    const Row &r = m_rows[row];
    if (column == 0)
        return double(r.bucketMs);
    if (column == 1)
        return r.plantKw;
    if (column >= 2 && size_t(column - 2) < r.cells.size() && r.cells[size_t(column - 2)].samples > 0)
        return r.cells[size_t(column - 2)].averageKw;
    return std::nullopt;
}

double DayCurveModel::largestKw() const
{
    double top = 0;
    for (const Row &r : m_rows) {
        top = std::max(top, r.plantKw.value_or(0));
        for (const Cell &c : r.cells)
            if (c.samples > 0)
                top = std::max(top, c.averageKw);
    }
    return top;
}

QString DayCurveModel::timeText(qint64 ms) const
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    // On the day the clocks change, an hour repeats or is missing: the
    // zone's abbreviation tells the two 02:30 apart.
    return m_offsetChanges ? t.toString(QStringLiteral("HH:mm t")) : t.toString(QStringLiteral("HH:mm"));
}

int DayCurveModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DayCurveModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2 + int(m_slots.size());
}

QVariant DayCurveModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const std::optional<double> value = valueAt(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return timeText(m_rows[index.row()].bucketMs);
        return value ? kwText(*value) : QString();
    case ValueRole:
        return value ? QVariant(*value) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == 0 ? QVariant() : numberAlignment();
    default:
        return {};
    }
}

QVariant DayCurveModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0)
        return QStringLiteral("Time");
    if (section == 1)
        return QStringLiteral("Plant (kW)");
    const int slot = slotOfColumn(section);
    return slot > 0 ? linkName(m_names, slot) + QStringLiteral(" (kW)") : QVariant();
}

// ---------------------------------------------------------------------------
// YieldsModel

void YieldsModel::setYields(const QList<DailyYield> &yields, const QList<int> &alsoSlots, const LinkNames &names)
{
    beginResetModel();
    m_names = names;
    m_rows.clear();
    m_rows.append(Row{0, QStringLiteral("Plant"), std::nullopt, {}});
    QMap<int, Row> inverters;
    for (int slot : alsoSlots)
        if (InverterSlot::isSlot(slot))
            inverters.insert(slot, Row{slot, linkName(names, slot), std::nullopt, {}});
    for (const DailyYield &y : yields) {
        if (y.slot != 0 && !InverterSlot::isSlot(y.slot))
            continue;
        if (y.slot == 0) {
            m_rows[0].wh = y.wh;
            m_rows[0].source = y.source;
        } else {
            inverters.insert(y.slot, Row{y.slot, y.name.isEmpty() ? linkName(names, y.slot) : y.name, y.wh, y.source});
        }
    }
    m_rows.append(inverters.values());
    endResetModel();
}

void YieldsModel::takeDailyEnergy(int slot, qint64 wh)
{
    if (slot < 1 || slot > 6 || wh < 0)
        return;
    auto it = std::find_if(m_rows.begin() + 1, m_rows.end(), [slot](const Row &r) { return r.slot >= slot; });
    int row = int(it - m_rows.begin());
    if (it == m_rows.end() || it->slot != slot) {
        beginInsertRows({}, row, row);
        m_rows.insert(row, Row{slot, linkName(m_names, slot), std::nullopt, {}});
        endInsertRows();
    }
    Row &r = m_rows[row];
    if (r.source == QLatin1String("daily") && r.wh && *r.wh >= wh)
        return;
    r.wh = wh;
    r.source = QStringLiteral("daily");
    emit dataChanged(index(row, 1), index(row, 1));
    sumPlant();
}

void YieldsModel::sumPlant()
{
    qint64 sum = 0;
    bool any = false;
    for (qsizetype i = 1; i < m_rows.size(); ++i) {
        if (m_rows[i].wh) {
            sum += *m_rows[i].wh;
            any = true;
        }
    }
    m_rows[0].wh = any ? std::optional<qint64>(sum) : std::nullopt;
    m_rows[0].source = QStringLiteral("plant");
    emit dataChanged(index(0, 1), index(0, 1));
}

std::optional<qint64> YieldsModel::yieldWh(int slot) const
{
    for (const Row &r : m_rows)
        if (r.slot == slot)
            return r.wh;
    return std::nullopt;
}

int YieldsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int YieldsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant YieldsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows[index.row()];
    if (index.column() == 0)
        return role == Qt::DisplayRole ? QVariant(r.name) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return r.wh ? QString::number(kWh(*r.wh), 'f', 3) : QStringLiteral("none");
    case ValueRole:
        return r.wh ? QVariant(kWh(*r.wh)) : QVariant();
    case Qt::TextAlignmentRole:
        return numberAlignment();
    case Qt::ToolTipRole:
        if (r.source == QLatin1String("total"))
            return QStringLiteral("from the rise of the total-energy counter");
        return {};
    default:
        return {};
    }
}

QVariant YieldsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == 0 ? QStringLiteral("Inverter") : QStringLiteral("Yield (kWh)");
}

} // namespace plant
