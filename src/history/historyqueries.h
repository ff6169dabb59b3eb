#pragma once

#include "readings/reading.h"
#include "rowchecks.h"
#include "sqlitedb.h"
#include "watchedtime.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// Reading the history file: what charts, exports and status lines ask.
// Each HistoryQueries owns one read-only connection and is used by one
// thread at a time, any thread (the window's, or a worker's); it never
// writes and never waits for the recorder. Every query returns nullopt (or
// false) on an error, with the reason in error(); an empty result is not an
// error. Days are local days (see historylogic.h); slot 0 is the plant.
// Rows a query does not understand (see rowchecks.h) are left out of its
// result and counted in skipped().

namespace history {

struct CurvePoint {
    qint64 bucketMs = 0; // start of the 5-minute bucket, UTC ms
    double averageKw = 0;
    double minKw = 0;
    double maxKw = 0;
    qint64 samples = 0;
};

struct CurveSeries {
    int slot = 0;  // 0 = plant (the sum of the inverters' averages per bucket)
    QString name;  // as of the day; "Plant" for slot 0
    QList<CurvePoint> points; // buckets with samples, in time order
};

struct DayCurve {
    QDate day;
    qint64 startMs = 0; // the local day [startMs, endMs)
    qint64 endMs = 0;
    QList<CurveSeries> series; // the plant first, then each inverter with samples
};

struct DailyYield {
    QDate day;
    int slot = 0;
    QString name;
    qint64 wh = 0;
    QString source; // "daily", "total" or "plant"

    friend bool operator==(const DailyYield &, const DailyYield &) = default;
};

struct MonthlyYield {
    int month = 0; // 1..12
    int slot = 0;
    QString name;
    qint64 wh = 0;
    int days = 0; // days with a yield row
};

// NotWatched: the monitor did not run (see watchedtime.h).
enum class LinkState { Connected, Down, Error, NotWatched };
const char *linkStateName(LinkState state); // "connected", "down", "error", "not watched"

struct LinkInterval {
    int slot = 0; // 1..6, 7 = the LED panel
    LinkState state = LinkState::Down;
    qint64 startMs = 0;
    qint64 endMs = 0;
    int errorCode = 0;  // Error: the last error's number and text
    QString errorText;
    int repeats = 0;    // events folded into this interval (an error every retry); 0 for NotWatched
};

// A link event as read from the file.
struct LinkEventRow {
    qint64 timeMs = 0;
    int slot = 0;
    LinkState state = LinkState::Down;
    int errorCode = 0;
    QString errorText;
    int repeats = 1;
};

// The intervals of the links 1..7 within [fromMs, toMs): within each
// watched span, an event lasts until the link's next one or the span's end,
// and the span begins in the state of the last event of its link between
// carriesFromMs and fromMs (none: nothing shown until the link's first event
// in the span). Outside the spans every link is NotWatched. events: by slot,
// then in the order they happened (rows of one time in the order written).
// By slot, then time.
QList<LinkInterval> linkIntervals(const QList<LinkEventRow> &events, const QList<WatchedSpan> &spans, qint64 fromMs,
                                  qint64 toMs);

struct StoredAnswer {
    qint64 timeMs = 0;
    int slot = 0;
    ReadingKind kind = ReadingKind::Status;
    qint64 value = 0;     // status code or Wh
    PowerParameters power; // PowerParameters: raw counts
};

// One alarm as the history keeps it: from its raising to its clearing.
struct StoredAlarm {
    int slot = 0;        // 1..6 inverter, 7 the LED panel
    QString kind;        // alarmKindName(): "unreachable", "silent", "unexpected_state", ...
    QString name;        // the inverter's name from param.ini when it was raised
    QString text;        // what happened, as the raising said it
    qint64 raisedMs = 0; // UTC ms
    std::optional<qint64> clearedMs; // nullopt while active
    QString clearText;   // what the clearing said; empty while active

    bool active() const { return !clearedMs.has_value(); }
    friend bool operator==(const StoredAlarm &, const StoredAlarm &) = default;
};

struct StoreSummary {
    QString path;
    qint64 sizeBytes = 0;
    int schemaVersion = 0;
    qint64 firstAnswerMs = 0; // 0 when no raw answer is kept
    qint64 lastAnswerMs = 0;
    QDate firstDay;           // of the daily yields; null when none
    QDate lastDay;
};

class HistoryQueries {
public:
    // Opens path read-only. isOpen() false when it is missing, unreadable,
    // not a history file or damaged; error() says which.
    explicit HistoryQueries(const QString &path);

    bool isOpen() const { return m_open; }
    QString error() const { return m_error; }
    QString path() const { return m_path; }

    std::optional<DayCurve> dayCurve(const QDate &day);
    std::optional<QList<DailyYield>> dailyYields(const QDate &from, const QDate &to);
    std::optional<QList<MonthlyYield>> monthlyYields(int year);
    // Intervals of every link on the day, up to untilMs (pass the time now
    // for today): as linkIntervals() makes them from the link events and
    // the monitor's runs (liveRunId: the run recording now, which lasts to
    // untilMs; 0 when none). A link's state before its first event of a
    // run (or ever, before runs were recorded) is unknown and left out.
    std::optional<QList<LinkInterval>> linkTimeline(const QDate &day, qint64 untilMs, qint64 liveRunId = 0);
    // The runs that overlap [fromMs, toMs), and the first one ever; none
    // in a file written before runs were recorded.
    std::optional<RunsRecord> monitorRuns(qint64 fromMs, qint64 toMs);
    std::optional<StoreSummary> summary();

    // The alarms for a list of them: first every alarm still active (not
    // cleared; newest raised first), then the cleared ones raised at or
    // after nowMs - days x 24 h (newest raised first), at most `limit` rows
    // in all (active ones first). "Active" is what the file says: an alarm
    // raised before the monitor last stopped stays active here until a
    // later run sees it clear. A file written before alarms were kept has
    // none (an empty list). An alarm of a kind this Brelvon does not know
    // is listed with its kind as written.
    std::optional<QList<StoredAlarm>> alarms(qint64 nowMs, int days, int limit = 10000);

    // Calls visit for every raw answer with fromMs <= time < toMs, in time
    // order (then slot, then kind). Returns false on an error.
    bool forEachAnswer(qint64 fromMs, qint64 toMs, const std::function<void(const StoredAnswer &)> &visit);

    // The newest raw power-parameters answer of each slot with
    // fromMs <= time < toMs (slot -> UTC ms); slots without one are left
    // out. What a live view adds to a curve it read is what came after.
    std::optional<QMap<int, qint64>> lastPowerAnswers(qint64 fromMs, qint64 toMs);

    // The total energy counter (Wh) of each inverter slot 1..6 on the last
    // day it answered one: that day's highest (slot -> Wh); slots that never
    // did are left out. What the plant energy stood on when the monitor
    // last ran.
    std::optional<QMap<int, qint64>> lastTotalEnergies();

    // Between beginSnapshot() and endSnapshot() every query reads the file
    // as it was at the first of them, whatever the recorder commits
    // meanwhile (one read transaction; not around forEachAnswer, which
    // takes its own). Returns false on an error.
    bool beginSnapshot();
    void endSnapshot();

    // The inverter's name as param.ini had it at the time; before the first
    // record of a name, the first one recorded; empty when none ever was.
    QString nameAt(int slot, qint64 ms);

    // The rows left out so far by this connection's reads.
    const SkippedRows &skipped() const { return m_skipped; }

private:
    bool fail(const QString &what);
    bool loadNames();
    std::optional<QList<DailyYield>> readYields(const QDate &from, const QDate &to, bool count);

    SqliteDb m_db;
    QString m_path;
    QString m_error;
    bool m_open = false;
    int m_version = 0;
    bool m_namesLoaded = false;
    QMap<int, QMap<qint64, QString>> m_names; // slot -> from_ms -> name
    SkippedRows m_skipped;
};

} // namespace history
