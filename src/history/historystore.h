#pragma once

#include "readings/dayyield.h"
#include "historyfile.h"
#include "historylogic.h"
#include "pendingbatch.h"
#include "rowchecks.h"
#include "sqlitedb.h"

#include <QLockFile>
#include <QString>

#include <array>
#include <memory>
#include <utility>

// The writing side of the history file, used by one thread: opens (making
// the folder, taking the lock beside the file, creating or migrating the
// tables, moving a damaged file aside), writes a batch in one transaction,
// and drops raw answers older than the retention. Everything it is told
// comes as values with their own times, so tests and the simulated plant's
// back-fill drive it with any clock.
//
// Only one monitor writes a history file: the lock "<file>.lock" beside it
// (QLockFile) is held while the store is open. The lock of a monitor that
// was killed names a process that no longer runs and is taken over. The
// file and its lock go by the path with links resolved (see
// historyfile::resolvedPath), so a link to the file shares its lock.
//
// A file is opened only once it is recognisably a Brelvon history (see
// historyfile::recognise) or is missing or empty: anything else is refused
// and left byte for byte as it was. A new file gets the permissions of
// historyfile::newFileMode (0600 under the usual umask).
class HistoryStore {
public:
    struct Result {
        bool ok = false;
        QString reason;   // for people: "disk full", "in use by another monitor (pid 123)", ...
        int sqliteCode = 0;
        bool damaged = false; // the file was found damaged (and moved aside, see movedTo)
        QString movedTo;      // where a damaged file went
    };

    HistoryStore();
    ~HistoryStore();

    // Opens path for writing. keepRawDays: see HistoryConfig. On failure
    // nothing stays open or locked. A damaged Brelvon history (SQLite cannot
    // read it, or it fails SQLite's quick check) is renamed to
    // "<file>.damaged-<yyyyMMddTHHmmss>" with its -wal file, and a new one
    // is started: the result is ok, with damaged and movedTo set. The quick
    // check runs at the first opening of a file only, not at every retry.
    // A folder, a device, a file that is no SQLite database, another
    // program's database, or one without the Brelvon mark is refused (the
    // reason says which) and never touched.
    Result open(const QString &path, int keepRawDays, qint64 nowMs);
    void close();
    bool isOpen() const { return m_db.isOpen(); }
    // The file written to: the path given to open(), links resolved.
    QString path() const { return m_path; }
    // False once the path given to open() no longer names the open file
    // (deleted, moved away or replaced: log rotation, a user); the store
    // would write into a file nobody sees. True while closed.
    bool stillAtPath() const;

    // Writes the batch in one transaction: raw answers, their 5-minute
    // aggregates and daily yields (with the plant row of each day touched),
    // link events (a repeat of a slot's last error or event is counted on
    // that row rather than added; so is a repeat of its last two failures
    // taking turns, "disconnected" then the same error every retry, each
    // on its own row of the two; a "connected" ends the turns; rows of
    // earlier runs are never counted on), names that changed, alarms (a raising
    // opens a row unless one of that slot and kind is open already, from a
    // run that stopped while it was raised; a clearing closes the open row,
    // or adds a closed one when its raising was never recorded), and the
    // monitor's run (see beginRun). On failure nothing of the batch is
    // written, the caller keeps it; a damaged file reports damaged (and is
    // not moved: call open() again for that).
    //
    // run: the row of the monitor's run (0: none) gets nowMs as the time of
    // its last batch (never earlier than it had), and with stops its clean
    // stop, in the batch's own transaction. The batch may be empty.
    struct RunMark {
        qint64 runId = 0;
        qint64 nowMs = 0;
        bool stops = false;
    };
    Result write(const PendingBatch &batch, const RunMark &run);
    Result write(const PendingBatch &batch) { return write(batch, RunMark{}); }
    // Records the monitor's run (table monitor_run) as started at startMs,
    // with its last batch at nowMs; call it after every open(). runId: the
    // run's row from an earlier open() of this run (0 for none), taken on
    // again when the file still has it open; set to the row written into.
    Result beginRun(qint64 startMs, qint64 nowMs, qint64 &runId);
    // Whether write() would only count these link events on rows it wrote
    // before (a link that keeps failing the same way), adding none.
    bool countsOnRows(const QList<Reading> &links) const;

    // Deletes raw answers older than keepRawDays before nowMs, at most once
    // per pruneEveryMs of nowMs. Returns false on an SQLite error.
    bool pruneIfDue(qint64 nowMs, qint64 pruneEveryMs = 3'600'000);

    // Reads on the writing connection (nullopt on an error or when closed):
    // the alarms not cleared, as their raising events, oldest first; and the
    // daily yields of the inverters (slots 1..6) from `from` to `to`. Rows
    // not understood (rowchecks.h; an alarm of a kind this Brelvon does not
    // know) are left out and counted into *skipped.
    std::optional<QList<AlarmEvent>> openAlarms(history::SkippedRows *skipped = nullptr);
    std::optional<QList<DayYield>> yields(const QDate &from, const QDate &to, history::SkippedRows *skipped = nullptr);

    // Bytes of the file and its write-ahead log.
    qint64 fileSize() const;

private:
    struct Statements;
    // The two link-event rows of a slot that its next event may be counted
    // on (id 0: none; only rows this run wrote), each with its key (event,
    // error number and text), and the one the slot's last event went into.
    struct LinkRows {
        std::array<qint64, 2> id{};
        std::array<QString, 2> key;
        int last = 0;
        // The row (0 or 1) an event of this key is counted on; -1: a new row.
        int rowFor(const QString &eventKey) const;
        // A new row: the two become the last event's row and this one.
        void added(qint64 rowId, const QString &eventKey);
    };
    struct Caches {
        std::array<QString, 7> names;
        std::array<LinkRows, 8> links; // 1..6 and the panel (7)
        std::array<std::array<qint64, 4>, 7> lastAnswerMs{};
    };

    // A daily-yield row as this store last wrote it.
    struct StoredYield {
        history::YieldInputs inputs;
        QString name;
    };
    static constexpr int MaxStoredYields = 64; // a week of six inverters and more

    Result openRecognised(qint64 nowMs);
    Result openFile(qint64 nowMs, bool fresh);
    Result fail(const QString &reason, int code = 0);
    Result failSql(const QString &what);
    bool loadCaches();
    bool writeAlarms(const QList<AlarmEvent> &alarms);
    const QByteArray &dayText(const QDate &day); // "yyyy-MM-dd", kept for the next batch

    SqliteDb m_db;
    std::unique_ptr<Statements> m_st;
    std::unique_ptr<QLockFile> m_lock;
    Caches m_cache;
    QMap<PendingBatch::DaySlot, StoredYield> m_storedYields;
    QString m_path;
    QString m_requestedPath; // as given to open(), absolute
    historyfile::FileId m_fileId; // of the file opened
    QByteArray m_encodedPath, m_encodedWalPath;
    history::LocalDayCache m_days; // kept from batch to batch, renewed at each prune
    std::pair<QDate, QByteArray> m_dayText;
    int m_keepRawDays = 35;
    qint64 m_lastPruneMs = 0;
    QString m_checkedPath; // quick-checked once per run, not at every retry
};
