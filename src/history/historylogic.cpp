#include "historylogic.h"

#include <QDateTime>

#include <algorithm>

namespace history {

QDate localDay(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).date();
}

qint64 localDayStartMs(const QDate &day)
{
    return day.startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
}

qint64 localDayEndMs(const QDate &day)
{
    return localDayStartMs(day.addDays(1));
}

qint64 bucketStartMs(qint64 utcMs)
{
    qint64 q = utcMs / BucketMs;
    if (utcMs % BucketMs < 0)
        --q;
    return q * BucketMs;
}

QDate LocalDayCache::dayOf(qint64 utcMs)
{
    if (utcMs < m_start || utcMs >= m_end) {
        m_day = localDay(utcMs);
        m_start = localDayStartMs(m_day);
        m_end = localDayEndMs(m_day);
        if (!(utcMs >= m_start && utcMs < m_end)) {
            // Outside what the calendar can hold: answer without caching.
            m_start = 1;
            m_end = 0;
        }
    }
    return m_day;
}

void YieldInputs::addDaily(qint64 wh)
{
    if (wh < 0)
        return;
    dailyMaxWh = dailyMaxWh ? std::max(*dailyMaxWh, wh) : wh;
}

void YieldInputs::addTotal(qint64 wh)
{
    if (wh < 0)
        return;
    totalMinWh = totalMinWh ? std::min(*totalMinWh, wh) : wh;
    totalMaxWh = totalMaxWh ? std::max(*totalMaxWh, wh) : wh;
}

void YieldInputs::merge(const YieldInputs &other)
{
    if (other.dailyMaxWh)
        addDaily(*other.dailyMaxWh);
    if (other.totalMinWh)
        addTotal(*other.totalMinWh);
    if (other.totalMaxWh)
        addTotal(*other.totalMaxWh);
}

YieldInputs::Source YieldInputs::source() const
{
    if (dailyMaxWh)
        return Source::Daily;
    if (totalMinWh && totalMaxWh)
        return Source::Total;
    return Source::None;
}

qint64 YieldInputs::yieldWh() const
{
    switch (source()) {
    case Source::Daily:
        return *dailyMaxWh;
    case Source::Total:
        return *totalMaxWh - *totalMinWh;
    case Source::None:
        break;
    }
    return 0;
}

const char *yieldSourceName(YieldInputs::Source source)
{
    switch (source) {
    case YieldInputs::Source::Daily:
        return "daily";
    case YieldInputs::Source::Total:
        return "total";
    case YieldInputs::Source::None:
        break;
    }
    return "none";
}

void PowerBucket::add(double kw)
{
    if (samples == 0) {
        minKw = maxKw = kw;
    } else {
        minKw = std::min(minKw, kw);
        maxKw = std::max(maxKw, kw);
    }
    sumKw += kw;
    ++samples;
}

void PowerBucket::merge(const PowerBucket &other)
{
    if (other.samples == 0)
        return;
    if (samples == 0) {
        *this = other;
        return;
    }
    minKw = std::min(minKw, other.minKw);
    maxKw = std::max(maxKw, other.maxKw);
    sumKw += other.sumKw;
    samples += other.samples;
}

} // namespace history
