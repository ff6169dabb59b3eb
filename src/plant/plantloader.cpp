#include "plantloader.h"
#include "plantqueries.h"

#include "history/exporttarget.h"

#include "history/historylogic.h"
#include "history/historyrecorder.h"

#include "history/watchedtime.h"
#include "logging.h"

#include <QElapsedTimer>
#include <QFileDevice>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace plant {

using namespace history;

namespace {
std::atomic<qint64> g_readsRun{0};
std::atomic<int> g_openConnections{0};
std::atomic<qint64> g_longestReadUs{0};

// One read-only connection for the length of one read.
class Connection {
public:
    explicit Connection(const QString &path) : m_queries(path) { ++g_openConnections; }
    ~Connection() { --g_openConnections; }
    HistoryQueries *operator->() { return &m_queries; }
    HistoryQueries &get() { return m_queries; }

private:
    HistoryQueries m_queries;
};

void noteRead(qint64 us)
{
    ++g_readsRun;
    qint64 seen = g_longestReadUs.load();
    while (us > seen && !g_longestReadUs.compare_exchange_weak(seen, us)) {
    }
}

QString failure(const HistoryQueries &q)
{
    return q.error().isEmpty() ? QStringLiteral("%1: cannot be read").arg(q.path()) : q.error();
}

// Writes what write() puts into the device to file, as the exports do: a
// regular file through a temporary one and a rename, a device or a pipe in
// place; the history and its own files are refused.
template <typename Write> QString saved(const QString &file, const QString &historyPath, Write write)
{
    QString error;
    const std::unique_ptr<history::ExportTarget> out = history::ExportTarget::open(file, historyPath, &error);
    if (!out)
        return error;
    if (!write(out->device())) {
        error = QStringLiteral("cannot write %1: %2").arg(file, out->device().errorString());
        out->cancel();
        return error;
    }
    return out->commit(&error) ? QString() : error;
}
} // namespace

// The rows the latest read of each kind left out.
struct PlantLoader::Skipped {
    mutable QMutex mutex;
    QMap<QString, SkippedRows> byRead;
    bool told = false; // said once on stderr

    void note(const QString &path, const char *what, const SkippedRows &rows)
    {
        QMutexLocker lock(&mutex);
        byRead.insert(QString::fromLatin1(what), rows);
        if (!rows.isEmpty() && !told) {
            told = true;
            qCWarning(lcHistory).noquote() << QStringLiteral("%1: %2; the Plant window leaves them out")
                                                      .arg(path, rows.text());
        }
    }
};

PlantLoader::PlantLoader(const QString &historyPath, HistoryRecorder *recorder, const LinkNames &names)
    : m_path(historyPath), m_recorder(recorder), m_names(names), m_skipped(std::make_shared<Skipped>())
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("plant reads"));
}

PlantLoader::~PlantLoader()
{
    m_pool.clear();
    m_pool.waitForDone();
}

qint64 PlantLoader::readsRun()
{
    return g_readsRun.load();
}

int PlantLoader::openConnections()
{
    return g_openConnections.load();
}

double PlantLoader::longestReadMs()
{
    return double(g_longestReadUs.load()) / 1000.0;
}

SkippedRows PlantLoader::skippedRows() const
{
    // Reads of different views may meet the same rows (names, yields):
    // each table counts as much as the read that left out most of it.
    QMutexLocker lock(&m_skipped->mutex);
    SkippedRows out;
    for (const SkippedRows &read : std::as_const(m_skipped->byRead))
        for (auto it = read.byTable.cbegin(); it != read.byTable.cend(); ++it)
            out.byTable[it.key()] = std::max(out.byTable.value(it.key()), it.value());
    return out;
}

template <typename T, typename F> QFuture<Loaded<T>> PlantLoader::read(const char *what, F query)
{
    return QtConcurrent::run(&m_pool, [path = m_path, query, what, skipped = m_skipped]() {
        QElapsedTimer clock;
        clock.start();
        Loaded<T> out;
        {
            Connection q(path);
            if (!q->isOpen())
                out.error = failure(q.get());
            else if (!(out.data = query(q.get())))
                out.error = failure(q.get());
            out.skipped = q->skipped();
        }
        skipped->note(path, what, out.skipped);
        const qint64 us = clock.nsecsElapsed() / 1000;
        out.queryMs = double(us) / 1000.0;
        noteRead(us);
        return out;
    });
}

QFuture<Loaded<DayData>> PlantLoader::day(const QDate &day, bool isToday, qint64 untilMs)
{
    HistoryRecorder *recorder = isToday ? m_recorder : nullptr;
    const qint64 liveRun = m_recorder ? m_recorder->status().runId : 0;
    return read<DayData>("day", [day, isToday, untilMs, recorder, liveRun](HistoryQueries &q) -> std::optional<DayData> {
        if (recorder && recorder->isRunning())
            recorder->sync(); // on this thread: the window goes on meanwhile
        return readDay(q, day, isToday, untilMs, liveRun);
    });
}

QFuture<Loaded<QList<StoredAlarm>>> PlantLoader::alarms(qint64 nowMs, int days)
{
    HistoryRecorder *recorder = m_recorder;
    return read<QList<StoredAlarm>>("alarms", [nowMs, days, recorder](HistoryQueries &q) {
        if (recorder && recorder->isRunning())
            recorder->sync(); // an alarm just raised is in the file
        return q.alarms(nowMs, days);
    });
}

QFuture<Loaded<PeriodData>> PlantLoader::month(int year, int month, const QDate &today)
{
    return read<PeriodData>("month", [year, month, today](HistoryQueries &q) -> std::optional<PeriodData> {
        return readMonth(q, year, month, today);
    });
}

QFuture<Loaded<PeriodData>> PlantLoader::year(int year, const QDate &today)
{
    return read<PeriodData>("year", [year, today](HistoryQueries &q) -> std::optional<PeriodData> {
        return readYear(q, year, today);
    });
}

QFuture<Loaded<LinksData>> PlantLoader::links(const QDate &day, qint64 untilMs)
{
    HistoryRecorder *recorder = m_recorder;
    return read<LinksData>("links", [day, untilMs, recorder, names = m_names](HistoryQueries &q) -> std::optional<LinksData> {
        qint64 liveRun = 0;
        if (recorder && recorder->isRunning()) {
            if (untilMs < localDayEndMs(day))
                recorder->sync(); // today: a link event just published is in the file
            liveRun = recorder->status().runId;
        }
        return readLinks(q, day, untilMs, liveRun, names);
    });
}

QFuture<Loaded<StoreSummary>> PlantLoader::summary()
{
    return read<StoreSummary>("summary", [](HistoryQueries &q) { return q.summary(); });
}

QFuture<QString> PlantLoader::exportCsv(CsvKind kind, const QDate &from, const QDate &to, const QString &file)
{
    return QtConcurrent::run(&m_pool, [path = m_path, kind, from, to, file, skipped = m_skipped]() {
        QString error;
        SkippedRows left;
        ++g_openConnections;
        const bool ok = history::exportCsv(path, kind, from, to, file, &error, &left);
        --g_openConnections;
        skipped->note(path, kind == CsvKind::Answers ? "answers export" : "yields export", left);
        return ok ? QString() : error;
    });
}

QFuture<QString> PlantLoader::exportLinksCsv(const LinksData &links, const QString &file)
{
    return QtConcurrent::run(&m_pool, [links, file, path = m_path]() {
        const QByteArray bytes = linksCsv(links);
        return saved(file, path, [&](QIODevice &out) { return out.write(bytes) == bytes.size(); });
    });
}

QFuture<QString> PlantLoader::savePng(const QImage &image, const QString &file)
{
    return QtConcurrent::run(&m_pool, [image, file, path = m_path]() {
        return saved(file, path, [&](QIODevice &out) { return image.save(&out, "PNG"); });
    });
}

QByteArray linksCsv(const LinksData &links)
{
    // repeats: how many times the interval's event was recorded since it
    // began, which may be before the day (a failing link's error comes again
    // at every retry and stays one interval); empty for "not watched", when
    // no monitor ran.
    QByteArray out = "slot,link,state,from,to,duration_s,error_code,error_text,repeats\r\n";
    for (const LinkInterval &iv : links.intervals) {
        if (iv.slot < 1 || iv.slot > PanelSlot)
            continue;
        out += QByteArray::number(iv.slot) + ',' + csvField(links.links[iv.slot].name) + ','
               + linkStateName(iv.state) + ',' + isoLocalTime(iv.startMs) + ',' + isoLocalTime(iv.endMs) + ','
               + QByteArray::number((iv.endMs - iv.startMs) / 1000) + ','
               + (iv.state == LinkState::Error ? QByteArray::number(iv.errorCode) : QByteArray()) + ','
               + (iv.state == LinkState::Error ? csvField(iv.errorText) : QByteArray()) + ','
               + (iv.state == LinkState::NotWatched ? QByteArray() : QByteArray::number(iv.repeats)) + "\r\n";
    }
    return out;
}

} // namespace plant
