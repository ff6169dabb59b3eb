#include "historyrecorder.h"

#include "csvexport.h"
#include "historystore.h"
#include "logging.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocale>
#include <QMutex>
#include <QTimer>

#include <limits>

QString HistoryStatus::text() const
{
    if (!enabled)
        return QStringLiteral("not recording: switched off in param.ini");
    if (!recording)
        return QStringLiteral("not recording: ") + reason;
    return QStringLiteral("recording into %1 (%2)").arg(path, QLocale::c().formattedDataSize(sizeBytes));
}

// What the recorder (on the window's thread) and the writer share.
struct HistoryShared {
    mutable QMutex mutex;
    PendingBatch pending;
    int maxAnswers = PendingBatch::DefaultMaxAnswers;
    bool kickPosted = false;
    // The writer's batch timer runs, or has been asked to start: a reading
    // that comes meanwhile is taken by its tick and posts nothing.
    bool timerOn = false;
    // ...for the longer wait of link events alone: an answer or an alarm
    // asks for the shorter one.
    bool linksOnlyWait = false;
    // When what waits is to be written (monotonic): set by the first
    // reading after a batch, brought forward by an answer or an alarm after
    // link events alone; Forever while nothing waits.
    QDeadlineTimer due{QDeadlineTimer::Forever};
    HistoryStatus status;
};

namespace {
// A queue this long is written at once rather than at the next tick; only
// the back-fill gets there (the inverters answer a few times a second).
constexpr int EarlyWriteAnswers = 4096;
} // namespace

// Lives on the recorder's own thread; every slot runs there.
class HistoryWriter : public QObject {
    Q_OBJECT
public:
    HistoryWriter(std::shared_ptr<HistoryShared> shared, const HistoryConfig &config, const Durations &durations,
                  const Clock &clock, qint64 runStartMs)
        : m_shared(std::move(shared)), m_config(config), m_durations(durations), m_clock(clock),
          m_runStartMs(runStartMs)
    {
    }

public slots:
    void begin()
    {
        // The batch timer runs only while something waits: an idle monitor
        // (the night, no inverter answering) wakes this thread for nothing.
        m_batchTimer = new QTimer(this);
        m_batchTimer->setSingleShot(true);
        m_batchTimer->setInterval(m_durations.historyBatchInterval);
        connect(m_batchTimer, &QTimer::timeout, this, &HistoryWriter::onBatchTimer);
        m_retryTimer = new QTimer(this);
        m_retryTimer->setSingleShot(true);
        m_retryTimer->setInterval(m_durations.historyRetryInterval);
        connect(m_retryTimer, &QTimer::timeout, this, &HistoryWriter::tryOpen);
        // The run's end is marked now and then also when nothing is written.
        m_runTimer = new QTimer(this);
        m_runTimer->setSingleShot(true);
        m_runTimer->setInterval(m_durations.historyRunMarkInterval);
        connect(m_runTimer, &QTimer::timeout, this, [this] { commit(true, false); });
        tryOpen();
        arm(); // the names, and whatever came before the thread ran
    }

    // A first reading is waiting: it is written when it is due, at most one
    // interval after it came (the longer one while only link events wait).
    void arm()
    {
        if (!m_batchTimer)
            return;
        qint64 wait = 0;
        {
            QMutexLocker lock(&m_shared->mutex);
            const PendingBatch &p = m_shared->pending;
            m_shared->timerOn = !p.isEmpty() || !m_retained.isEmpty();
            if (!m_shared->timerOn)
                return; // the next reading asks again
            m_shared->linksOnlyWait = p.answers.isEmpty() && p.alarms.isEmpty() && m_retained.answers.isEmpty()
                    && m_retained.alarms.isEmpty();
            // What waited before the thread ran, or while the file could not be used, counts from now.
            const QDeadlineTimer from(m_shared->linksOnlyWait ? m_durations.historyLinkBatchInterval
                                                              : m_durations.historyBatchInterval);
            if (m_shared->due.isForever() || from < m_shared->due)
                m_shared->due = from;
            wait = m_shared->due.remainingTime();
        }
        if (!m_batchTimer->isActive() || m_batchTimer->remainingTime() > wait)
            m_batchTimer->start(int(qBound(qint64(0), wait, qint64(std::numeric_limits<int>::max()))));
    }

    void tryOpen()
    {
        HistoryStore::Result r = m_store.open(m_config.path, m_config.keepRawDays, m_clock.nowMs());
        if (r.ok) {
            if (r.damaged) {
                // One line says it all: what, where, where it went, and that recording goes on.
                qCWarning(lcHistory).noquote()
                        << QStringLiteral("%1 is damaged: %2; kept as %3, recording into a new file")
                                   .arg(m_store.path(), r.reason, r.movedTo);
                m_reported = QStringLiteral("recording");
            }
            // This run's row: from the monitor's start, whenever the file opened.
            const HistoryStore::Result run = m_store.beginRun(m_runStartMs, m_clock.nowMs(), m_runId);
            if (!run.ok) {
                m_store.close();
                r = run;
            }
        }
        if (r.ok) {
            setRecording();
            if (!m_alarmsRead) {
                m_alarmsRead = true;
                m_alarmsTold = true;
                history::SkippedRows skipped;
                const auto open = m_store.openAlarms(&skipped);
                reportSkipped(skipped);
                emit openAlarms(open.value_or(QList<AlarmEvent>{}));
            }
            if (m_yieldsWanted)
                sendYields(m_yieldsFrom, m_yieldsTo);
            if (!m_retained.isEmpty())
                arm(); // what waited meanwhile
            return;
        }
        setNotRecording(r.reason);
        if (!m_alarmsTold) { // those who wait for them go on without
            m_alarmsTold = true;
            emit openAlarms({});
        }
    }

    // The batch timer's tick: what waits is written, unless it is only
    // repeats of failures already on their rows; those wait up to the
    // repeat interval, looked at again every link interval.
    void onBatchTimer()
    {
        if (holdsRepeatsOnly()
            && (!m_repeatsWaiting.isValid() || m_repeatsWaiting.elapsed() < m_durations.historyRepeatBatchInterval)) {
            if (!m_repeatsWaiting.isValid())
                m_repeatsWaiting.start();
            {
                QMutexLocker lock(&m_shared->mutex);
                m_shared->due = QDeadlineTimer(m_durations.historyLinkBatchInterval);
                m_shared->linksOnlyWait = true; // an answer or an alarm makes it due sooner
            }
            m_batchTimer->start(m_durations.historyLinkBatchInterval);
            return;
        }
        writePending();
    }

    void writePending() { commit(false, false); }

    // Writes what waits; always: also when nothing does (the run's mark);
    // stops: the run's last batch, marking its clean stop.
    void commit(bool always, bool stops)
    {
        m_repeatsWaiting.invalidate();
        {
            QMutexLocker lock(&m_shared->mutex);
            m_shared->kickPosted = false;
            // The next reading starts the next batch's interval: a timer
            // kept going from here would cut the readings into more,
            // smaller batches, and a batch costs far more than the wakeup.
            m_shared->timerOn = false;
            m_shared->linksOnlyWait = false;
            m_shared->due = QDeadlineTimer(QDeadlineTimer::Forever);
            if (!m_shared->pending.isEmpty()) {
                if (m_waitingSinceMs == 0)
                    m_waitingSinceMs = oldestTime(m_shared->pending);
                m_retained.absorb(std::move(m_shared->pending), m_shared->maxAnswers);
                m_shared->pending = PendingBatch{};
            }
        }
        if (m_batchTimer)
            m_batchTimer->stop(); // when called before its tick (a kick, sync, finish)
        if (!m_store.isOpen())
            return; // kept (bounded) until the store can be used again
        if (m_retained.isEmpty() && !always)
            return;
        if (!m_store.stillAtPath()) {
            // Deleted or replaced behind the store's back (a user, log
            // rotation): what it writes would reach no one. Closing first
            // lets SQLite finish the old file and its log.
            qCWarning(lcHistory).noquote()
                    << QStringLiteral("%1 was deleted or replaced while recording; recording into a new file there")
                               .arg(m_store.path());
            m_store.close();
            tryOpen();
            if (!m_store.isOpen())
                return;
        }
        // Every batch marks the run as watching until now.
        const HistoryStore::Result r = m_store.write(m_retained, {m_runId, m_clock.nowMs(), stops});
        if (!r.ok) {
            m_store.close();
            if (r.damaged) {
                tryOpen(); // moves the damaged file aside and starts a new one
                return;
            }
            setNotRecording(r.reason);
            return;
        }
        const quint64 dropped = m_retained.droppedAnswers;
        const quint64 droppedAverages = m_retained.droppedBuckets;
        m_retained = PendingBatch{};
        m_waitingSinceMs = 0;
        if (m_runTimer && !stops)
            m_runTimer->start(); // the next mark: an interval after this batch
        m_store.pruneIfDue(m_clock.nowMs(), m_durations.historyPruneInterval);
        // Size and time change with every batch: kept for status(), not
        // signalled, so that a batch costs the window's thread nothing.
        const qint64 size = m_store.fileSize();
        QMutexLocker lock(&m_shared->mutex);
        m_shared->status.sizeBytes = size;
        m_shared->status.droppedAnswers += dropped;
        m_shared->status.droppedAverages += droppedAverages;
        m_shared->status.lastWriteMs = m_clock.nowMs();
        ++m_shared->status.batchesWritten;
    }

    void sendYields(const QDate &from, const QDate &to)
    {
        m_yieldsWanted = true;
        m_yieldsFrom = from;
        m_yieldsTo = to;
        if (!m_store.isOpen())
            return; // answered once it opens
        history::SkippedRows skipped;
        if (const auto yields = m_store.yields(from, to, &skipped)) {
            m_yieldsWanted = false;
            reportSkipped(skipped);
            emit yieldHistory(*yields);
        }
    }

    void finish()
    {
        commit(true, true); // the last batch, and the run's clean stop
        if (!m_retained.isEmpty()) {
            // Once more before the end: the next retry would come too late.
            if (!m_store.isOpen())
                tryOpen();
            commit(true, true);
        }
        if (m_retryTimer)
            m_retryTimer->stop();
        if (m_runTimer)
            m_runTimer->stop();
        if (!m_retained.isEmpty())
            sayDropped();
        m_store.close();
    }

signals:
    void statusChanged(const HistoryStatus &status);
    void yieldHistory(const QList<DayYield> &yields);
    void openAlarms(const QList<AlarmEvent> &alarms);

private:
    HistoryStatus status() const
    {
        QMutexLocker lock(&m_shared->mutex);
        return m_shared->status;
    }

    template <typename F> void updateStatus(F change)
    {
        HistoryStatus copy;
        {
            QMutexLocker lock(&m_shared->mutex);
            change(m_shared->status);
            copy = m_shared->status;
        }
        emit statusChanged(copy);
    }

    // The time of the oldest reading or alarm in a batch; 0 when none.
    static qint64 oldestTime(const PendingBatch &batch)
    {
        qint64 oldest = 0;
        const auto consider = [&](qint64 ms) {
            if (oldest == 0 || ms < oldest)
                oldest = ms;
        };
        if (!batch.answers.isEmpty())
            consider(batch.answers.constFirst().timeMs);
        if (!batch.links.isEmpty())
            consider(batch.links.constFirst().timeMs);
        if (!batch.alarms.isEmpty())
            consider(batch.alarms.constFirst().timeMs);
        return oldest;
    }

    // At the end, with the file still not usable: what is lost, in one line.
    void sayDropped()
    {
        const qsizetype answers = m_retained.answers.size() + qsizetype(m_retained.droppedAnswers);
        const qsizetype links = m_retained.links.size() + qsizetype(m_retained.droppedLinks);
        const qsizetype alarms = m_retained.alarms.size() + qsizetype(m_retained.droppedAlarms);
        if (answers + links + alarms == 0)
            return; // only the names, written again at the next start
        const QString since = m_waitingSinceMs ? QString::fromLatin1(history::isoLocalTime(m_waitingSinceMs))
                                               : QStringLiteral("the start");
        QString reason = status().reason;
        if (reason.isEmpty())
            reason = QStringLiteral("not written");
        const auto counted = [](qsizetype n, const char *one, const char *more) {
            return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : more);
        };
        qCWarning(lcHistory).noquote()
                << QStringLiteral("not recording into %1 at the stop (%2): %3, %4 and %5 waiting since %6 are dropped")
                           .arg(m_config.path, reason, counted(answers, "answer", "answers"),
                                counted(links, "link event", "link events"), counted(alarms, "alarm", "alarms"), since);
    }

    // Rows the monitor read from the file but could not understand: one line.
    void reportSkipped(const history::SkippedRows &skipped)
    {
        if (!skipped.isEmpty())
            qCWarning(lcHistory).noquote() << QStringLiteral("%1: %2").arg(m_store.path(), skipped.text());
    }

    bool holdsRepeatsOnly()
    {
        if (!m_store.isOpen() || !m_retained.isEmpty())
            return false;
        QList<Reading> links;
        {
            QMutexLocker lock(&m_shared->mutex);
            if (!m_shared->pending.holdsLinksOnly())
                return false;
            links = m_shared->pending.links; // shared, not copied
        }
        return m_store.countsOnRows(links);
    }

    void setRecording()
    {
        if (m_reported != QLatin1String("recording"))
            qCInfo(lcHistory).noquote() << QStringLiteral("recording into %1").arg(m_store.path());
        m_reported = QStringLiteral("recording");
        updateStatus([&](HistoryStatus &s) {
            s.path = m_store.path();
            s.recording = true;
            s.reason.clear();
            s.sizeBytes = m_store.fileSize();
            s.runId = m_runId;
        });
        if (m_runTimer)
            m_runTimer->start();
    }

    void setNotRecording(const QString &reason)
    {
        // Said once per reason: a retry that fails alike stays quiet.
        if (reason != m_reported)
            qCWarning(lcHistory).noquote()
                    << QStringLiteral("not recording into %1: %2 (the monitor goes on; trying again every %3 s)")
                               .arg(m_config.path, reason)
                               .arg(m_durations.historyRetryInterval / 1000.0);
        m_reported = reason;
        updateStatus([&](HistoryStatus &s) {
            s.recording = false;
            s.reason = reason;
        });
        if (m_retryTimer)
            m_retryTimer->start();
    }

    std::shared_ptr<HistoryShared> m_shared;
    HistoryConfig m_config;
    Durations m_durations;
    const Clock &m_clock;
    HistoryStore m_store;
    PendingBatch m_retained; // taken from the queue, not yet committed
    QTimer *m_batchTimer = nullptr;
    QTimer *m_retryTimer = nullptr;
    QTimer *m_runTimer = nullptr;
    qint64 m_runStartMs = 0; // when the monitor started
    qint64 m_runId = 0;      // its row in monitor_run; 0 until the file opened
    QElapsedTimer m_repeatsWaiting; // since the first tick that let repeats wait
    qint64 m_waitingSinceMs = 0;    // the oldest reading's or alarm's time in m_retained (UTC ms), 0: none
    QString m_reported;
    bool m_alarmsRead = false; // the open alarms were read from the file
    bool m_alarmsTold = false; // openAlarms was emitted
    bool m_yieldsWanted = false;
    QDate m_yieldsFrom, m_yieldsTo;
};

HistoryRecorder::HistoryRecorder(ReadingsStream &stream, const HistoryConfig &config, const Durations &durations,
                                 QObject *parent)
    : QObject(parent), m_stream(stream), m_config(config), m_durations(durations),
      m_shared(std::make_shared<HistoryShared>())
{
    qRegisterMetaType<HistoryStatus>();
    qRegisterMetaType<QList<DayYield>>();
    qRegisterMetaType<QList<AlarmEvent>>();
    m_shared->status.path = config.path;
    m_shared->status.enabled = config.enabled;
    m_shared->status.reason = config.enabled ? QStringLiteral("not started") : QStringLiteral("switched off in param.ini");
    m_thread.setObjectName(QStringLiteral("history writer"));
}

HistoryRecorder::~HistoryRecorder()
{
    stop();
}

void HistoryRecorder::setInverterNames(const std::array<QString, 7> &names)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->pending.hasNames = true;
    m_shared->pending.names = names;
    m_shared->pending.namesMs = m_stream.clock().nowMs();
}

void HistoryRecorder::setMaxPendingAnswers(int count)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->maxAnswers = qMax(1, count);
}

void HistoryRecorder::start()
{
    if (!m_config.enabled || m_thread.isRunning())
        return;
    m_writer = new HistoryWriter(m_shared, m_config, m_durations, m_stream.clock(), m_stream.clock().nowMs());
    m_writer->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_writer, &QObject::deleteLater);
    connect(m_writer, &HistoryWriter::statusChanged, this, &HistoryRecorder::statusChanged);
    connect(m_writer, &HistoryWriter::yieldHistory, this, &HistoryRecorder::yieldHistory);
    connect(m_writer, &HistoryWriter::openAlarms, this, &HistoryRecorder::openAlarms);
    m_subscription = connect(&m_stream, &ReadingsStream::reading, this, &HistoryRecorder::take);
    m_thread.start();
    QMetaObject::invokeMethod(m_writer, &HistoryWriter::begin, Qt::QueuedConnection);
}

void HistoryRecorder::stop()
{
    disconnect(m_subscription);
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(m_writer, &HistoryWriter::finish, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_writer = nullptr;
}

void HistoryRecorder::sync()
{
    if (m_thread.isRunning() && QThread::currentThread() != &m_thread)
        QMetaObject::invokeMethod(m_writer, &HistoryWriter::writePending, Qt::BlockingQueuedConnection);
}

HistoryStatus HistoryRecorder::status() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->status;
}

void HistoryRecorder::recordAlarm(const AlarmEvent &event)
{
    QMutexLocker lock(&m_shared->mutex);
    m_shared->pending.addAlarm(event);
    armWriter(false);
}

void HistoryRecorder::requestYields(const QDate &from, const QDate &to)
{
    if (m_writer)
        QMetaObject::invokeMethod(m_writer, [w = m_writer, from, to] { w->sendYields(from, to); },
                                  Qt::QueuedConnection);
}

void HistoryRecorder::armWriter(bool linkEvent)
{
    if (!m_writer)
        return;
    const bool shorten = !linkEvent && m_shared->linksOnlyWait;
    if (m_shared->timerOn && !shorten)
        return;
    // Due from now, when it came, not from when the writer's thread gets to it.
    const QDeadlineTimer due(linkEvent ? m_durations.historyLinkBatchInterval : m_durations.historyBatchInterval);
    if (!m_shared->timerOn || due < m_shared->due)
        m_shared->due = due;
    m_shared->timerOn = true;
    m_shared->linksOnlyWait = linkEvent;
    QMetaObject::invokeMethod(m_writer, &HistoryWriter::arm, Qt::QueuedConnection);
}

QDeadlineTimer HistoryRecorder::writeDue() const
{
    QMutexLocker lock(&m_shared->mutex);
    return m_shared->due;
}

void HistoryRecorder::take(const Reading &reading)
{
    if (!PendingBatch::keeps(reading))
        return;
    QMutexLocker lock(&m_shared->mutex);
    m_shared->pending.add(reading, m_shared->maxAnswers);
    armWriter(reading.isLinkEvent());
    if (m_shared->pending.answers.size() >= EarlyWriteAnswers && !m_shared->kickPosted && m_writer) {
        m_shared->kickPosted = true;
        QMetaObject::invokeMethod(m_writer, &HistoryWriter::writePending, Qt::QueuedConnection);
    }
}

#include "historyrecorder.moc"
