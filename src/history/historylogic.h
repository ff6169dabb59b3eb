#pragma once

#include <QDate>
#include <QtGlobal>

#include <optional>

// The pure rules of the history: local days, 5-minute buckets and daily
// yields from energy counters. Every function takes its times as arguments
// (UTC milliseconds), so a test runs days of readings in a second. Local
// means the process's time zone (TZ), as the window shows times.

namespace history {

constexpr qint64 MsPerMinute = 60'000;
constexpr qint64 MsPerHour = 60 * MsPerMinute;
constexpr qint64 MsPerDay = 24 * MsPerHour;
constexpr qint64 BucketMs = 5 * MsPerMinute;

// The local calendar day a moment falls on.
QDate localDay(qint64 utcMs);
// The first moment of a local day (its midnight, or the first moment after
// it where a zone skips midnight), and the first moment of the next day.
// A day of the change to summer time lasts 23 hours, of the change back 25.
qint64 localDayStartMs(const QDate &day);
qint64 localDayEndMs(const QDate &day);

// The start of the 5-minute bucket a moment falls in: buckets start at
// whole multiples of 5 minutes since the epoch, which are also whole
// 5-minute marks of local time in every zone whose offset is a whole number
// of 5 minutes (all of today's zones). Rounds down for times before 1970 too.
qint64 bucketStartMs(qint64 utcMs);

// Remembers the last day asked for, so that a run of readings of one day
// costs one time-zone conversion, not one each.
class LocalDayCache {
public:
    QDate dayOf(qint64 utcMs);

private:
    qint64 m_start = 1;
    qint64 m_end = 0; // empty range: the first call computes
    QDate m_day;
};

// What one inverter's energy answers of one local day tell of its yield.
// Counters below zero are not energies and are left out.
struct YieldInputs {
    std::optional<qint64> dailyMaxWh; // the largest daily-energy answer of the day
    std::optional<qint64> totalMinWh; // the smallest and largest total-energy
    std::optional<qint64> totalMaxWh; // answers of the day

    void addDaily(qint64 wh);
    void addTotal(qint64 wh);
    void merge(const YieldInputs &other);
    bool isEmpty() const { return !dailyMaxWh && !totalMinWh; }

    enum class Source { None, Daily, Total };
    // The daily-energy answers when any came (the counter climbs through the
    // day, so its largest value is the day's yield), otherwise the rise of
    // the total-energy counter over the day, otherwise nothing (0).
    Source source() const;
    qint64 yieldWh() const;

    friend bool operator==(const YieldInputs &, const YieldInputs &) = default;
};

const char *yieldSourceName(YieldInputs::Source source); // "none", "daily", "total"

// Power samples of one inverter in one 5-minute bucket.
struct PowerBucket {
    qint64 samples = 0;
    double sumKw = 0;
    double minKw = 0;
    double maxKw = 0;

    void add(double kw);
    void merge(const PowerBucket &other);
    double averageKw() const { return samples > 0 ? sumKw / double(samples) : 0.0; }
};

} // namespace history
