#include "linkmodels.h"

namespace plant {

namespace {
QVariant seconds(qint64 ms)
{
    return double(ms) / 1000.0;
}
} // namespace

QString errorText(int code, const QString &text)
{
    if (code == 0 && text.isEmpty())
        return {};
    return QStringLiteral("%1: %2").arg(code).arg(text);
}

// ---------------------------------------------------------------------------
// LinksModel

void LinksModel::setLinks(const LinksData &data)
{
    beginResetModel();
    m_data = data;
    endResetModel();
}

void LinksModel::addColumn(const LinkColumn &column)
{
    const int at = columnCount();
    beginInsertColumns({}, at, at);
    m_added.append(column);
    endInsertColumns();
}

void LinksModel::refreshAddedColumns()
{
    if (!m_added.isEmpty())
        emit dataChanged(index(0, BaseColumns), index(rowCount() - 1, columnCount() - 1));
}

int LinksModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : PanelSlot;
}

int LinksModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : BaseColumns + int(m_added.size());
}

QVariant LinksModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= PanelSlot)
        return {};
    const int slot = index.row() + 1;
    if (index.column() >= BaseColumns) {
        const LinkColumn &added = m_added.at(index.column() - BaseColumns);
        return added.cell ? added.cell(slot, role) : QVariant();
    }
    const LinkSummary &s = m_data.links[slot];
    const qint64 span = m_data.endMs - m_data.startMs;
    // Nothing known of the link: never recorded, or no monitor ran.
    const bool unknown = s.unknownMs + s.notWatchedMs >= span;
    const bool notWatched = s.notWatchedMs >= span && span > 0;
    const auto duration = [&](qint64 ms) -> QVariant {
        if (role == ValueRole)
            return unknown ? QVariant() : seconds(ms);
        if (role == Qt::TextAlignmentRole)
            return numberAlignment();
        if (role != Qt::DisplayRole)
            return {};
        return unknown ? QString() : durationText(ms);
    };
    switch (index.column()) {
    case Link:
        if (role == Qt::DisplayRole)
            return s.name.isEmpty() ? linkName({}, slot) : s.name;
        if (role == Qt::ToolTipRole && notWatched)
            return QStringLiteral("no monitor ran then");
        if (role == Qt::ToolTipRole && unknown)
            return QStringLiteral("nothing recorded of this link up to then");
        return {};
    case Connected:
        if (unknown && role == Qt::DisplayRole)
            return notWatched ? QStringLiteral("not watched") : QStringLiteral("no record");
        return duration(s.connectedMs);
    case Down:
        return duration(s.downMs);
    case Error:
        return duration(s.errorMs);
    case NotWatched:
        // Known also when nothing else is: it is the monitor's own record.
        if (role == ValueRole)
            return seconds(s.notWatchedMs);
        if (role == Qt::TextAlignmentRole)
            return numberAlignment();
        if (role == Qt::ToolTipRole)
            return QStringLiteral("time when no monitor ran: what the link did then is not known");
        return role == Qt::DisplayRole ? QVariant(durationText(s.notWatchedMs)) : QVariant();
    case Outages:
        if (role == Qt::DisplayRole)
            return unknown ? QString() : QString::number(s.outages);
        if (role == ValueRole)
            return unknown ? QVariant() : QVariant(double(s.outages));
        if (role == Qt::TextAlignmentRole)
            return numberAlignment();
        return {};
    case Longest:
        return s.outages > 0 ? duration(s.longestOutageMs) : (role == Qt::TextAlignmentRole ? numberAlignment() : QVariant());
    case LastError:
        if (role == Qt::DisplayRole) {
            const QString text = errorText(s.lastErrorCode, s.lastErrorText);
            return text.isEmpty() ? text : text + QStringLiteral(" (from %1)").arg(clockText(s.lastErrorMs));
        }
        return {};
    default:
        return {};
    }
}

QVariant LinksModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const headers[BaseColumns] = {"Link",    "Connected",      "Down",      "Error", "Not watched",
                                                     "Outages", "Longest outage", "Last error"};
    if (section >= 0 && section < BaseColumns)
        return QString::fromLatin1(headers[section]);
    if (section >= BaseColumns && section < columnCount())
        return m_added.at(section - BaseColumns).header;
    return {};
}

// ---------------------------------------------------------------------------
// OutagesModel

void OutagesModel::setLinks(const LinksData &data)
{
    beginResetModel();
    m_data = data;
    endResetModel();
}

int OutagesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_data.outages.size());
}

int OutagesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant OutagesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_data.outages.size())
        return {};
    const Outage &o = m_data.outages[index.row()];
    switch (index.column()) {
    case Link:
        return role == Qt::DisplayRole ? QVariant(m_data.links[o.slot].name) : QVariant();
    case From:
        if (role == Qt::DisplayRole)
            return clockText(o.startMs);
        return role == ValueRole ? QVariant(double(o.startMs)) : QVariant();
    case To:
        if (role == Qt::DisplayRole)
            return o.ongoing     ? QStringLiteral("still down")
                   : o.unwatched ? clockText(o.endMs) + QStringLiteral(", then not watched")
                                 : clockText(o.endMs);
        return role == ValueRole ? QVariant(double(o.endMs)) : QVariant();
    case Duration:
        if (role == Qt::DisplayRole)
            return durationText(o.endMs - o.startMs)
                   + (o.ongoing ? QStringLiteral(" so far") : o.unwatched ? QStringLiteral(" or more") : QString());
        if (role == ValueRole)
            return seconds(o.endMs - o.startMs);
        if (role == Qt::TextAlignmentRole)
            return numberAlignment();
        return {};
    case LastError:
        return role == Qt::DisplayRole ? QVariant(errorText(o.errorCode, o.errorText)) : QVariant();
    default:
        return {};
    }
}

QVariant OutagesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const headers[Columns] = {"Link", "From", "To", "Duration", "Last error"};
    return section >= 0 && section < Columns ? QVariant(QString::fromLatin1(headers[section])) : QVariant();
}

} // namespace plant
