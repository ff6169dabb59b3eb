// The reads of the links' history: their events and the monitor's runs,
// folded into intervals of each link's state.
#include "historylogic.h"
#include "historyqueries.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace history {

const char *linkStateName(LinkState state)
{
    switch (state) {
    case LinkState::Connected:
        return "connected";
    case LinkState::Down:
        return "down";
    case LinkState::Error:
        return "error";
    case LinkState::NotWatched:
        return "not watched";
    }
    return "down";
}

QList<LinkInterval> linkIntervals(const QList<LinkEventRow> &events, const QList<WatchedSpan> &spans, qint64 fromMs,
                                  qint64 toMs)
{
    QList<LinkInterval> out;
    const QList<TimeSpan> gaps = notWatched(spans, fromMs, toMs);
    const auto fromEvent = [](const LinkEventRow &e, qint64 start, qint64 end) {
        LinkInterval iv;
        iv.slot = e.slot;
        iv.state = e.state;
        iv.startMs = start;
        iv.endMs = end;
        iv.errorCode = e.errorCode;
        iv.errorText = e.errorText;
        iv.repeats = e.repeats;
        return iv;
    };
    qsizetype first = 0; // the first event of the slot
    for (int slot = 1; slot <= rows::PanelSlot; ++slot) {
        while (first < events.size() && events[first].slot < slot)
            ++first;
        qsizetype end = first;
        while (end < events.size() && events[end].slot == slot)
            ++end;
        QList<LinkInterval> intervals;
        for (const TimeSpan &gap : gaps) {
            LinkInterval iv;
            iv.slot = slot;
            iv.state = LinkState::NotWatched;
            iv.startMs = gap.fromMs;
            iv.endMs = gap.toMs;
            intervals.append(iv);
        }
        for (const WatchedSpan &span : spans) {
            // The state the span begins in: the last event before it that
            // counts for it; then each event of the span, to the next.
            std::optional<qsizetype> current;
            qint64 currentFrom = span.fromMs;
            for (qsizetype i = first; i < end; ++i) {
                const LinkEventRow &e = events[i];
                if (e.timeMs < span.fromMs) {
                    if (e.timeMs >= span.carriesFromMs)
                        current = i;
                    continue;
                }
                if (e.timeMs >= span.toMs)
                    break;
                if (current && e.timeMs > currentFrom)
                    intervals.append(fromEvent(events[*current], currentFrom, e.timeMs));
                current = i;
                currentFrom = e.timeMs;
            }
            if (current && span.toMs > currentFrom)
                intervals.append(fromEvent(events[*current], currentFrom, span.toMs));
        }
        std::stable_sort(intervals.begin(), intervals.end(),
                         [](const LinkInterval &a, const LinkInterval &b) { return a.startMs < b.startMs; });
        out.append(intervals);
        first = end;
    }
    return out;
}

namespace {
// A run's row as the store writes it: an id, a start, a last batch not
// before it, and a stop (NULL: none) not before it either.
std::optional<MonitorRun> runOf(const SqliteStatement &s)
{
    const auto id = rows::integer(s, 0, 1, std::numeric_limits<qint64>::max());
    const auto start = rows::time(s, 1);
    const auto last = rows::time(s, 2);
    const bool stopped = !s.isNull(3);
    const auto stop = stopped ? rows::time(s, 3) : std::optional<qint64>(0);
    if (!id || !start || !last || !stop || *last < *start || (stopped && *stop < *start))
        return std::nullopt;
    return MonitorRun{*id, *start, *last, stopped ? stop : std::nullopt};
}
} // namespace

std::optional<RunsRecord> HistoryQueries::monitorRuns(qint64 fromMs, qint64 toMs)
{
    if (!m_open)
        return std::nullopt;
    RunsRecord record;
    if (m_version < 4)
        return record; // written before runs were recorded
    // The first run that is understood (almost always the first row).
    SqliteStatement first = m_db.prepare(
            "SELECT id, start_ms, last_ms, stop_ms FROM monitor_run WHERE start_ms >= ?1 ORDER BY start_ms, id");
    // A run overlaps when it starts before the end and ends after the
    // start; an open one (never stopped) may be the one recording now.
    SqliteStatement s = m_db.prepare(
            "SELECT id, start_ms, last_ms, stop_ms FROM monitor_run "
            "WHERE start_ms < ?2 AND (stop_ms IS NULL OR stop_ms > ?1 OR last_ms > ?1) ORDER BY start_ms, id");
    if (!first.isValid() || !s.isValid()) {
        fail(QStringLiteral("monitor runs"));
        return std::nullopt;
    }
    first.bind(1, rows::MinTimeMs);
    while (first.step()) {
        if (const auto run = runOf(first)) {
            record.firstStartMs = run->startMs;
            break;
        }
    }
    if (!first.done() && first.resultCode() != SQLITE_ROW) {
        fail(QStringLiteral("monitor runs"));
        return std::nullopt;
    }
    if (record.firstStartMs) {
        // A file brought up to date: what it holds from before counts as watched.
        SqliteStatement before = m_db.prepare("SELECT 1 FROM link_event WHERE t_ms < ?1 LIMIT 1");
        if (!before.isValid()) {
            fail(QStringLiteral("monitor runs"));
            return std::nullopt;
        }
        before.bind(1, *record.firstStartMs);
        record.eventsBeforeRuns = before.step();
        if (!record.eventsBeforeRuns && !before.done()) {
            fail(QStringLiteral("monitor runs"));
            return std::nullopt;
        }
    }
    s.bind(1, fromMs);
    s.bind(2, toMs);
    while (s.step()) {
        if (const auto run = runOf(s))
            record.runs.append(*run);
        else
            m_skipped.add("monitor_run");
    }
    if (!s.done()) {
        fail(QStringLiteral("monitor runs"));
        return std::nullopt;
    }
    return record;
}

std::optional<QList<LinkInterval>> HistoryQueries::linkTimeline(const QDate &day, qint64 untilMs, qint64 liveRunId)
{
    if (!m_open || !day.isValid())
        return std::nullopt;
    const qint64 start = localDayStartMs(day);
    const qint64 end = std::min(localDayEndMs(day), std::max(untilMs, start));
    const std::optional<RunsRecord> runs = monitorRuns(start, end);
    if (!runs)
        return std::nullopt;
    const QList<WatchedSpan> spans = watchedSpans(*runs, start, end, liveRunId);
    // What tells the state at the day's start: events of the run that was
    // watching then (or of any time, before runs were recorded).
    const qint64 carriesFrom = !spans.isEmpty() && spans.first().fromMs == start ? spans.first().carriesFromMs : start;
    // The last event of each link before the day, then the day's events.
    // A row holds an event and its repeats from its t_ms on; the repeats of
    // a failing link's "disconnected" and error taking turns are on two
    // rows, often of the same millisecond: the later row (the error) is
    // the state the link stays in, so rows of one time go in the order
    // they were written.
    SqliteStatement s = m_db.prepare(
            "SELECT t_ms, slot, event, error_code, error_text, repeats, id FROM link_event AS e "
            "WHERE t_ms < ?1 AND t_ms >= ?3 "
            "AND id = (SELECT max(id) FROM link_event WHERE slot = e.slot AND t_ms < ?1 AND t_ms >= ?3) "
            "UNION ALL "
            "SELECT t_ms, slot, event, error_code, error_text, repeats, id FROM link_event "
            "WHERE t_ms >= ?1 AND t_ms < ?2 ORDER BY 2, 1, 7");
    if (!s.isValid()) {
        fail(QStringLiteral("link timeline"));
        return std::nullopt;
    }
    s.bind(1, start);
    s.bind(2, end);
    s.bind(3, carriesFrom);
    QList<LinkEventRow> events; // ordered by slot, then time
    while (s.step()) {
        const auto t = rows::time(s, 0);
        const auto slot = rows::integer(s, 1, rows::FirstInverter, rows::PanelSlot);
        const auto event = rows::text(s, 2);
        const auto repeats = rows::integer(s, 5, 1, std::numeric_limits<int>::max());
        std::optional<LinkState> state;
        if (event == QLatin1String("connected"))
            state = LinkState::Connected;
        else if (event == QLatin1String("disconnected"))
            state = LinkState::Down;
        else if (event == QLatin1String("error"))
            state = LinkState::Error;
        // An error has its number (a Windows Sockets one) and text.
        const bool isError = state == LinkState::Error;
        const auto code = isError ? rows::integer(s, 3, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())
                                  : std::optional<qint64>(0);
        const auto text = isError ? rows::text(s, 4) : std::optional<QString>(QString());
        if (!t || !slot || !state || !repeats || !code || !text) {
            m_skipped.add("link_event");
            continue;
        }
        events.append(LinkEventRow{*t, int(*slot), *state, int(*code), *text, int(*repeats)});
    }
    if (!s.done()) {
        fail(QStringLiteral("link timeline"));
        return std::nullopt;
    }
    return linkIntervals(events, spans, start, end);
}

} // namespace history
