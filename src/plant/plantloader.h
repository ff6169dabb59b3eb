#pragma once

#include "history/csvexport.h"
#include "plantdata.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QThreadPool>

#include <limits>
#include <memory>

class HistoryRecorder;

namespace plant {

// What a read of the history gave: the data, or why there is none (the
// file is missing, not a history file, damaged, or a query failed), how
// long the read took on the loader's thread, and the rows it left out
// because it did not understand them.
template <typename T> struct Loaded {
    std::optional<T> data;
    QString error;
    double queryMs = 0;
    history::SkippedRows skipped;
};

// Reads the history for the Plant window on a thread of its own, one read
// at a time in the order asked, each with a read-only connection of its own
// (history::HistoryQueries) that is closed again when the read is done: the
// window's thread never waits for the file, and a window that is not open
// holds no connection. Results come as futures; hand them to whenReady()
// so that they arrive on the window's thread and are dropped once the
// window is gone.
//
// The destructor drops what is still queued and waits for the read that
// runs (a single query, milliseconds even on a year of history).
class PlantLoader {
public:
    // recorder may be null; with one, today's day is read after the
    // recorder has written what it took so far (see day()).
    PlantLoader(const QString &historyPath, HistoryRecorder *recorder, const LinkNames &names);
    ~PlantLoader();
    PlantLoader(const PlantLoader &) = delete;
    PlantLoader &operator=(const PlantLoader &) = delete;

    QString historyPath() const { return m_path; }

    // The day's curve and yields, and when no monitor ran up to untilMs.
    // For today, the recorder is first asked to write what it has taken (so
    // nothing published before the request is missing from the file), and
    // lastPowerMs is read in the same snapshot as the curve.
    QFuture<Loaded<DayData>> day(const QDate &day, bool isToday,
                                 qint64 untilMs = std::numeric_limits<qint64>::max());
    QFuture<Loaded<PeriodData>> month(int year, int month, const QDate &today);
    QFuture<Loaded<PeriodData>> year(int year, const QDate &today);
    // The links' intervals of the day up to untilMs (the time now for
    // today; then after the recorder has written what it took). The
    // recorder's run (this monitor's) watches up to untilMs.
    QFuture<Loaded<LinksData>> links(const QDate &day, qint64 untilMs);
    QFuture<Loaded<history::StoreSummary>> summary();
    // The alarms for a list (history::HistoryQueries::alarms: the active
    // ones, then those raised in the last `days` days), after the recorder
    // has written what it took.
    QFuture<Loaded<QList<history::StoredAlarm>>> alarms(qint64 nowMs, int days);

    // Exports; the future holds the error, empty when the file was written.
    QFuture<QString> exportCsv(history::CsvKind kind, const QDate &from, const QDate &to, const QString &file);
    QFuture<QString> exportLinksCsv(const LinksData &links, const QString &file);
    QFuture<QString> savePng(const QImage &image, const QString &file);

    // The rows left out as not understood by the latest read of each view
    // (and export): for each table the most any of them left out.
    history::SkippedRows skippedRows() const;

    // Over every loader of the process, for tests and the benchmark: reads
    // run so far, connections open now, the longest read.
    static qint64 readsRun();
    static int openConnections();
    static double longestReadMs();

private:
    struct Skipped;
    template <typename T, typename F> QFuture<Loaded<T>> read(const char *what, F query);

    QString m_path;
    HistoryRecorder *m_recorder;
    LinkNames m_names;
    std::shared_ptr<Skipped> m_skipped; // shared with reads in flight
    QThreadPool m_pool;
};

// Calls done(result) on context's thread once future has finished: always
// from the event loop, never inside this call, and not at all once context
// is gone.
template <typename T, typename F> void whenReady(QObject *context, const QFuture<T> &future, F done)
{
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() {
        watcher->deleteLater();
        if (!watcher->isCanceled())
            done(watcher->result());
    });
    watcher->setFuture(future);
}

// A file being written by the loader, told through status(text): "Writing
// <file>…" at once, then "Saved <file>" or the error once it is done.
template <typename S> void reportFileWrite(QObject *context, const QFuture<QString> &future, const QString &file, S status)
{
    status(QStringLiteral("Writing %1…").arg(file));
    whenReady(context, future, [file, status = std::move(status)](const QString &error) {
        status(error.isEmpty() ? QStringLiteral("Saved %1").arg(file) : error);
    });
}

// The intervals of a links view as CSV, in the conventions of the history's
// exports (RFC 4180, CRLF, local times with their UTC offset, text cells
// that a spreadsheet would run made text, see history::csvField):
//   slot,link,state,from,to,duration_s,error_code,error_text,repeats
//   1,Roof East 1,error,2025-06-10T09:12:00+02:00,2025-06-10T09:14:30+02:00,150,10061,Connection refused,15
//   1,Roof East 1,not watched,2025-06-10T18:00:00+02:00,2025-06-11T00:00:00+02:00,21600,,,
QByteArray linksCsv(const LinksData &links);

} // namespace plant
