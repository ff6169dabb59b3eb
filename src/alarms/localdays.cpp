#include "alarms/localdays.h"

#include <QDateTime>

void LocalDays::locate(qint64 utcMs) const
{
    if (utcMs >= m_start && utcMs < m_end)
        return;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(utcMs, m_zone);
    m_day = at.date();
    // startOfDay() takes the first valid moment where a zone skips midnight.
    m_start = m_day.startOfDay(m_zone).toMSecsSinceEpoch();
    m_end = m_day.addDays(1).startOfDay(m_zone).toMSecsSinceEpoch();
    m_usable = utcMs >= m_start && utcMs < m_end;
    if (!m_usable) { // a zone without a usable day there
        m_start = utcMs;
        m_end = utcMs + 1;
    }
}

QDate LocalDays::dayOf(qint64 utcMs) const
{
    locate(utcMs);
    return m_day;
}

qint64 LocalDays::dayStartOf(qint64 utcMs) const
{
    locate(utcMs);
    return m_start;
}

std::optional<qint64> LocalDays::nextDayStartOf(qint64 utcMs) const
{
    locate(utcMs);
    return m_usable ? std::optional(m_end) : std::nullopt;
}

QDateTime LocalDays::local(qint64 utcMs) const
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, m_zone);
}
