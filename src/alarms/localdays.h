#pragma once

#include <QDate>
#include <QTimeZone>

#include <optional>

// Local calendar days of a time zone, for the "today" of the link counters
// and the end of a day's yield. Remembers the last day asked for, so that a
// run of times within one day costs one zone conversion, not one each. A
// day of the change to summer time lasts 23 hours, of the change back 25.
class LocalDays {
public:
    explicit LocalDays(const QTimeZone &zone = QTimeZone::systemTimeZone()) : m_zone(zone) {}

    const QTimeZone &zone() const { return m_zone; }

    // The local day a moment (UTC milliseconds) falls on.
    QDate dayOf(qint64 utcMs) const;
    // The first moment of the local day that utcMs falls on.
    qint64 dayStartOf(qint64 utcMs) const;
    // The first moment of the local day after the one utcMs falls on; none
    // where the zone gives that day no usable start.
    std::optional<qint64> nextDayStartOf(qint64 utcMs) const;

    // A moment as local date and time.
    QDateTime local(qint64 utcMs) const;

private:
    void locate(qint64 utcMs) const;

    QTimeZone m_zone;
    mutable qint64 m_start = 1;
    mutable qint64 m_end = 0; // empty: the first call computes
    mutable QDate m_day;
    mutable bool m_usable = false; // m_end is the next day's start
};
