#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

// When the monitor watched: each run of it is kept in the history (table
// monitor_run) from its start to its clean stop, or, for a run that was
// killed (kill -9, a crash, a power cut), to its last batch. Time outside
// every run is "not watched": what a link did then is not known, and no
// state recorded before it is carried across it.
//
// A file written before runs were recorded holds none: its time counts as
// watched, as it always did; so does the time before the first run recorded
// in a file that holds link events from before it (a file of an earlier
// version, brought up to date).

namespace history {

// One run as the file keeps it.
struct MonitorRun {
    qint64 id = 0;
    qint64 startMs = 0;
    qint64 lastMs = 0;            // its last batch
    std::optional<qint64> stopMs; // its clean stop; nullopt: still running, or killed

    // Until when it watched: its stop, or its last batch.
    qint64 endMs() const { return stopMs ? *stopMs : lastMs; }
    friend bool operator==(const MonitorRun &, const MonitorRun &) = default;
};

// What a file knows of the runs around a span of time.
struct RunsRecord {
    // The start of the first run recorded; nullopt when none ever was.
    std::optional<qint64> firstStartMs;
    // The file holds link events from before firstStartMs.
    bool eventsBeforeRuns = false;
    QList<MonitorRun> runs; // those that overlap the span
};

// A stretch of watched time.
struct WatchedSpan {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    // Events at or after this time and before fromMs tell the state at
    // fromMs: a run's start, for a run that began before the span; the
    // beginning of time, for time before runs were recorded; fromMs itself
    // (nothing carries) for a run that begins within the span.
    qint64 carriesFromMs = 0;

    friend bool operator==(const WatchedSpan &, const WatchedSpan &) = default;
};

// The watched parts of [fromMs, toMs), disjoint and in time order: the time
// before the first run recorded when there are events from then (all of it
// when no run was recorded), and each run
// from its start to endMs(); the run liveRunId (the one recording now, 0:
// none) lasts to toMs. Runs that overlap make one span; runs that only
// touch stay two (a restart: no state carries from one to the next).
QList<WatchedSpan> watchedSpans(const RunsRecord &record, qint64 fromMs, qint64 toMs, qint64 liveRunId = 0);

// The parts of [fromMs, toMs) outside every span, in time order.
struct TimeSpan {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    friend bool operator==(const TimeSpan &, const TimeSpan &) = default;
};
QList<TimeSpan> notWatched(const QList<WatchedSpan> &spans, qint64 fromMs, qint64 toMs);

} // namespace history
