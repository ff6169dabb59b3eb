#include "plantqueries.h"

#include "history/historylogic.h"
#include "history/watchedtime.h"

#include <algorithm>

namespace plant {

using namespace history;

std::optional<DayData> readDay(HistoryQueries &q, const QDate &day, bool isToday, qint64 untilMs, qint64 liveRunId)
{
    DayData data;
    data.day = day;
    if (isToday && !q.beginSnapshot())
        return std::nullopt;
    auto curve = q.dayCurve(day);
    auto yields = q.dailyYields(day, day);
    std::optional<QMap<int, qint64>> last = QMap<int, qint64>();
    std::optional<RunsRecord> runs;
    if (curve) {
        if (isToday)
            last = q.lastPowerAnswers(curve->startMs, curve->endMs);
        runs = q.monitorRuns(curve->startMs, curve->endMs);
    }
    if (isToday)
        q.endSnapshot();
    if (!curve || !yields || !last || !runs)
        return std::nullopt;
    const qint64 end = std::min(curve->endMs, std::max(untilMs, curve->startMs));
    data.notWatched = notWatched(watchedSpans(*runs, curve->startMs, end, liveRunId), curve->startMs, end);
    data.curve = std::move(*curve);
    data.yields = std::move(*yields);
    data.lastPowerMs = std::move(*last);
    return data;
}

std::optional<PeriodData> readMonth(HistoryQueries &q, int year, int month, const QDate &today)
{
    const QDate first(year, month, 1);
    if (!first.isValid())
        return std::nullopt;
    const auto yields = q.dailyYields(first, first.addMonths(1).addDays(-1));
    if (!yields)
        return std::nullopt;
    return monthData(year, month, *yields, today);
}

std::optional<PeriodData> readYear(HistoryQueries &q, int year, const QDate &today)
{
    if (!q.beginSnapshot())
        return std::nullopt;
    const auto months = q.monthlyYields(year);
    const auto days = q.dailyYields(QDate(year, 1, 1), QDate(year, 12, 31));
    q.endSnapshot();
    if (!months || !days)
        return std::nullopt;
    return yearData(year, *months, *days, today);
}

std::optional<LinksData> readLinks(HistoryQueries &q, const QDate &day, qint64 untilMs, qint64 liveRunId,
                                   const LinkNames &names)
{
    const auto intervals = q.linkTimeline(day, untilMs, liveRunId);
    if (!intervals)
        return std::nullopt;
    // Names as the inverters had them that day, else as param.ini has them.
    LinkNames dayNames = names;
    const qint64 start = localDayStartMs(day);
    const qint64 end = std::min(localDayEndMs(day), std::max(untilMs, start));
    for (int slot : InverterSlot::all()) {
        const QString recorded = q.nameAt(slot, end - 1);
        if (!recorded.isEmpty())
            dayNames[slot] = recorded;
    }
    return linksData(day, start, end, *intervals, dayNames);
}

} // namespace plant
