#pragma once

#include "history/historyqueries.h"
#include "inverterslot.h"
#include "readings/reading.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

// What the Plant window's views show, as plain values: read from the
// history off the window's thread (see PlantLoader), then handed to the
// views' models. Nothing here knows of widgets; the pure parts (yields of a
// month or a year with their best and worst, outages of a link) take every
// input as an argument.

namespace plant {

constexpr int PanelSlot = Reading::PanelSlot;
// The links' names: 1..6 the inverters, PanelSlot the LED panel; 0 unused.
using LinkNames = std::array<QString, PanelSlot + 1>;

// "LED panel" for slot 7, the name for 1..6, or "Inverter n" when empty.
QString linkName(const LinkNames &names, int slot);

// A moment as the local clock shows it: "HH:mm:ss", and with its date:
// "yyyy-MM-dd HH:mm:ss".
QString clockText(qint64 utcMs);
QString dateTimeText(qint64 utcMs);

// A day's power curve and yields.
struct DayData {
    QDate day;
    history::DayCurve curve;           // 5-minute averages; the plant first
    QList<history::DailyYield> yields; // the plant row (slot 0) first, as recorded
    // For today: the newest recorded power answer per slot, read together
    // with the curve, so that a live view adds exactly what came after.
    QMap<int, qint64> lastPowerMs;
    // When no monitor ran (up to the time read for today), in time order.
    QList<history::TimeSpan> notWatched;
};

// The first and the last 5-minute bucket of a day in which the plant fed
// in (average above zero), widened to whole hours; nullopt when it never did.
struct LightRange {
    qint64 fromMs = 0;
    qint64 toMs = 0;
};
std::optional<LightRange> lightRange(const history::DayCurve &curve);
// Whole local hours around [fromMs, toMs]: the hour fromMs falls in, to the
// hour after toMs (unless toMs is on the hour).
LightRange wholeHours(qint64 fromMs, qint64 toMs);

// Yields of a month (a bar per day) or a year (a bar per month).
struct PeriodRow {
    QDate date;              // the day, or the first of the month
    QString label;           // "1".."31", or "Jan".."Dec"
    QMap<int, qint64> wh;    // slot -> Wh; 0 is the plant; absent: no yield recorded
    int days = 0;            // year: days with a plant yield in the month
};

struct PeriodData {
    enum class Kind { Month, Year };
    Kind kind = Kind::Month;
    int year = 0;
    int month = 0;                 // 1..12 for a month
    QList<int> inverters;              // inverters with a yield in the period, ascending
    QMap<int, QString> names;      // slot -> name, as of the period's last record
    QList<PeriodRow> rows;         // every day of the month / every month of the year
    qint64 plantWh = 0;            // the period's plant yield
    // The rows with the largest and the smallest plant yield among those
    // with one, leaving out the row of today (an unfinished day or month);
    // a year's months are compared by their average day (plant yield over
    // the days recorded). -1 when there is none (both the same row when
    // only one counts).
    int bestRow = -1;
    int worstRow = -1;
    // A year: its best and worst day, by the plant's yield, today left out.
    std::optional<history::DailyYield> bestDay;
    std::optional<history::DailyYield> worstDay;
};

// One month from its daily yields (the query's rows; any order).
PeriodData monthData(int year, int month, const QList<history::DailyYield> &yields, const QDate &today);
// One year from its monthly yields and the plant's daily yields of the year.
PeriodData yearData(int year, const QList<history::MonthlyYield> &months,
                    const QList<history::DailyYield> &days, const QDate &today);

// A link was not connected from startMs to endMs: one run of down and
// error intervals without a connected one in between, within the day.
struct Outage {
    int slot = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    bool ongoing = false;  // still not connected at the end of what was read
    bool unwatched = false; // the monitor stopped watching at endMs, the link still not connected
    int errorCode = 0;     // the last error within it, 0 when none
    QString errorText;
};

// One link's day in figures.
struct LinkSummary {
    int slot = 0;
    QString name;
    qint64 connectedMs = 0;
    qint64 downMs = 0;
    qint64 errorMs = 0;
    qint64 notWatchedMs = 0;  // the monitor did not run
    qint64 unknownMs = 0;     // watched, but before the link's first event (of the run, or ever)
    int outages = 0;
    qint64 longestOutageMs = 0;
    qint64 outageMs = 0;      // all outages together
    int lastErrorCode = 0;    // the day's last error, 0 when none
    QString lastErrorText;
    qint64 lastErrorMs = 0;   // when that error interval began
};

struct LinksData {
    QDate day;
    qint64 startMs = 0;
    qint64 endMs = 0;    // the day's end, or the time it was read for today
    QList<history::LinkInterval> intervals;
    std::array<LinkSummary, PanelSlot + 1> links; // 1..6 and PanelSlot
    QList<Outage> outages;            // by start time
    qint64 notWatchedMs = 0;          // of the day, when no monitor ran
};

LinksData linksData(const QDate &day, qint64 startMs, qint64 endMs, const QList<history::LinkInterval> &intervals,
                    const LinkNames &names);

// "2 h 05 min", "12 min 30 s", "45 s", "0 s"; whole seconds.
QString durationText(qint64 ms);

// kWh from Wh, as a number: 12345 -> 12.345.
inline double kWh(qint64 wh) { return double(wh) / 1000.0; }

} // namespace plant
