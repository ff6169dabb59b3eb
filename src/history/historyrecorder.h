#pragma once

#include "readings/alarmevent.h"
#include "readings/dayyield.h"
#include "durations.h"
#include "historyconfig.h"
#include "historystatus.h"
#include "readings/readingsstream.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <array>
#include <memory>

class HistoryWriter;
struct HistoryShared;

// Records the readings stream into the history file. The recorder takes each
// reading on the stream's thread (the window's) into a bounded queue (see
// PendingBatch) and nothing more; a writer on a thread of its own commits
// the queue in one transaction at most Durations::historyBatchInterval
// after the first answer or alarm of the batch came (link events alone may
// wait longer, see Durations). So the window never waits for the disk: at
// most for a lock held while the queue is swapped.
//
// The monitor's run is recorded too (table monitor_run): its start (the
// time start() was called) once the file opens, the time of each batch,
// and its clean stop with the last batch at stop(). A monitor that is
// killed leaves its run ending at its last batch; Durations::
// historyRunMarkInterval bounds how long ago that may be.
//
// When the file cannot be used (folder missing or read-only, disk full, in
// use by another monitor, damaged, not a history) the monitor goes on: the
// recorder says so once on stderr (logging category "brelvon.history") with
// the path and the reason, shows it in status(), keeps the newest readings
// in the bounded queue and tries again every
// Durations::historyRetryInterval. A damaged history is moved aside (never
// deleted) and a new one started. A history deleted or replaced while it is
// recorded into is noticed at the next batch: said once, and a new file is
// started at the path. stop() tries the file once more; what it still
// cannot write is counted in one warning line.
class HistoryRecorder : public QObject {
    Q_OBJECT
public:
    HistoryRecorder(ReadingsStream &stream, const HistoryConfig &config,
                    const Durations &durations = Durations::product(), QObject *parent = nullptr);
    ~HistoryRecorder() override; // stop()

    // The inverters' names from param.ini (index 1..6), stored with the
    // stream's time now, so that a later rename does not rewrite the past.
    void setInverterNames(const std::array<QString, 7> &names);
    // Raw answers kept waiting at most (PendingBatch::DefaultMaxAnswers).
    void setMaxPendingAnswers(int count);

    // Subscribes to the stream and starts the writer. With the history
    // switched off in the configuration, only the status says so.
    void start();
    // Writes what is still queued (flush the stream first), closes the file
    // and ends the writer's thread. A file not usable until then is tried
    // once more; what still cannot be written is said in one warning line
    // (how many answers, link events and alarms, waiting since when).
    // Blocks until done; harmless twice.
    void stop();
    // Blocks until everything taken so far has been written or found
    // unwritable; for the back-fill and tests, never for the window.
    void sync();

    // Queues an alarm raised or cleared for the next batch (see
    // HistoryStore::write); as cheap for the caller as a reading.
    void recordAlarm(const AlarmEvent &event);
    // Asks for the inverters' daily yields from `from` to `to`: answered
    // with yieldHistory once the file is open (at once if it is), never if
    // it never opens. A newer request replaces one not yet answered.
    void requestYields(const QDate &from, const QDate &to);

    bool isRunning() const { return m_thread.isRunning(); }
    // When what waits is due to be written (the monotonic clock):
    // Durations::historyBatchInterval after the first answer or alarm since
    // the last batch, or the link interval after a link event while only
    // link events wait; Forever while nothing waits. For tests.
    QDeadlineTimer writeDue() const;
    HistoryStatus status() const;

signals:
    // Recording started or stopped, or its reason changed. Emitted on the
    // recorder's thread. The size and the time of the last batch change
    // with every batch and are read with status().
    void statusChanged(const HistoryStatus &status);
    // The answer to requestYields. Emitted on the recorder's thread.
    void yieldHistory(const QList<DayYield> &yields);
    // The alarms the file holds as not cleared (raising events, oldest
    // first), after the first attempt to open the file: empty when it
    // failed, and then once more at the first success. Emitted on the
    // recorder's thread.
    void openAlarms(const QList<AlarmEvent> &alarms);

private:
    void take(const Reading &reading);
    // With the shared state locked: a first pending item starts the writer's
    // wait; an answer or alarm after link events alone shortens it.
    void armWriter(bool linkEvent);

    ReadingsStream &m_stream;
    HistoryConfig m_config;
    Durations m_durations;
    std::shared_ptr<HistoryShared> m_shared;
    QThread m_thread;
    HistoryWriter *m_writer = nullptr;
    QMetaObject::Connection m_subscription;
};
