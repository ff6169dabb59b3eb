#include "periodmodel.h"

namespace plant {

void PeriodModel::setPeriod(const PeriodData &data)
{
    beginResetModel();
    m_data = data;
    endResetModel();
}

int PeriodModel::columnOfSlot(int slot) const
{
    if (slot == 0)
        return plantColumn();
    const int i = int(m_data.inverters.indexOf(slot));
    return i < 0 ? -1 : i + 2;
}

std::optional<qint64> PeriodModel::whAt(int row, int slot) const
{
    if (row < 0 || row >= m_data.rows.size())
        return std::nullopt;
    const auto it = m_data.rows[row].wh.constFind(slot);
    if (it == m_data.rows[row].wh.cend())
        return std::nullopt;
    return *it;
}

int PeriodModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_data.rows.size());
}

int PeriodModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : markColumn() + 1;
}

QVariant PeriodModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_data.rows.size())
        return {};
    const PeriodRow &row = m_data.rows[index.row()];
    const int column = index.column();
    if (column == 0) {
        if (role == Qt::DisplayRole)
            return m_data.kind == PeriodData::Kind::Month ? row.date.toString(Qt::ISODate) : row.label;
        if (role == ValueRole)
            return double(index.row());
        return {};
    }
    if (column == markColumn()) {
        if (role != Qt::DisplayRole)
            return {};
        if (index.row() == m_data.bestRow && index.row() == m_data.worstRow)
            return QStringLiteral("best, worst");
        if (index.row() == m_data.bestRow)
            return QStringLiteral("best");
        if (index.row() == m_data.worstRow)
            return QStringLiteral("worst");
        return QString();
    }
    const int slot = column == plantColumn() ? 0 : m_data.inverters.value(column - 2, -1);
    const std::optional<qint64> wh = whAt(index.row(), slot);
    switch (role) {
    case Qt::DisplayRole:
        return wh ? QString::number(kWh(*wh), 'f', 3) : QString();
    case ValueRole:
        return wh ? QVariant(kWh(*wh)) : QVariant();
    case Qt::TextAlignmentRole:
        return numberAlignment();
    default:
        return {};
    }
}

QVariant PeriodModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0)
        return m_data.kind == PeriodData::Kind::Month ? QStringLiteral("Day") : QStringLiteral("Month");
    if (section == plantColumn())
        return QStringLiteral("Plant (kWh)");
    if (section == markColumn())
        return QStringLiteral("Mark");
    const int slot = m_data.inverters.value(section - 2, -1);
    const QString name = m_data.names.value(slot);
    return (name.isEmpty() ? QStringLiteral("Inverter %1").arg(slot) : name) + QStringLiteral(" (kWh)");
}

} // namespace plant
