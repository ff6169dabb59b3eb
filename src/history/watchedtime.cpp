#include "watchedtime.h"

#include "rowchecks.h"

#include <algorithm>

namespace history {

QList<WatchedSpan> watchedSpans(const RunsRecord &record, qint64 fromMs, qint64 toMs, qint64 liveRunId)
{
    QList<WatchedSpan> spans;
    if (toMs <= fromMs)
        return spans;
    if (!record.firstStartMs) {
        spans.append({fromMs, toMs, rows::MinTimeMs});
        return spans;
    }
    if (fromMs < *record.firstStartMs && record.eventsBeforeRuns)
        spans.append({fromMs, std::min(toMs, *record.firstStartMs), rows::MinTimeMs});
    QList<MonitorRun> runs = record.runs;
    std::sort(runs.begin(), runs.end(),
              [](const MonitorRun &a, const MonitorRun &b) { return a.startMs != b.startMs ? a.startMs < b.startMs : a.id < b.id; });
    for (const MonitorRun &run : std::as_const(runs)) {
        const qint64 end = run.id == liveRunId && liveRunId > 0 ? toMs : run.endMs();
        const qint64 from = std::max(run.startMs, fromMs);
        const qint64 to = std::min(end, toMs);
        if (to <= from)
            continue;
        if (!spans.isEmpty() && from < spans.last().toMs) { // overlaps: the same watching goes on
            spans.last().toMs = std::max(spans.last().toMs, to);
            continue;
        }
        spans.append({from, to, std::min(run.startMs, from)});
    }
    return spans;
}

QList<TimeSpan> notWatched(const QList<WatchedSpan> &spans, qint64 fromMs, qint64 toMs)
{
    QList<TimeSpan> gaps;
    qint64 at = fromMs;
    for (const WatchedSpan &s : spans) {
        if (s.fromMs > at)
            gaps.append({at, std::min(s.fromMs, toMs)});
        at = std::max(at, s.toMs);
    }
    if (at < toMs)
        gaps.append({at, toMs});
    gaps.removeIf([](const TimeSpan &g) { return g.toMs <= g.fromMs; });
    return gaps;
}

} // namespace history
