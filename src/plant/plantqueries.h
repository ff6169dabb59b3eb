#pragma once

#include "plantdata.h"

#include <QDate>

#include <limits>
#include <optional>

// The reads behind the Plant window's views, each through one read-only
// connection to the history and with no widget in sight: the window runs
// them on its loader's thread (PlantLoader), the web view on a thread of
// its own, so that both show the same curves, yields and links. Each
// returns nullopt when a query fails (q.error() says why). Asking the
// recorder to write what it took first is the caller's business.

namespace plant {

// The day's curve and yields, and when no monitor ran up to untilMs.
// isToday: read the curve and lastPowerMs in one snapshot. liveRunId: the
// run recording now (it watches up to untilMs), 0 when none.
std::optional<DayData> readDay(history::HistoryQueries &q, const QDate &day, bool isToday,
                               qint64 untilMs = std::numeric_limits<qint64>::max(), qint64 liveRunId = 0);
// A month's daily yields with its best and worst day (monthData()); nullopt
// also for a month that does not exist.
std::optional<PeriodData> readMonth(history::HistoryQueries &q, int year, int month, const QDate &today);
// A year's monthly yields with its best and worst month and day (yearData()).
std::optional<PeriodData> readYear(history::HistoryQueries &q, int year, const QDate &today);
// The links' intervals of the day up to untilMs, with the inverters' names
// as they were that day (else as names has them).
std::optional<LinksData> readLinks(history::HistoryQueries &q, const QDate &day, qint64 untilMs, qint64 liveRunId,
                                   const LinkNames &names);

} // namespace plant
