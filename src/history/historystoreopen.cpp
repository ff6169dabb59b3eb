#include "historystore.h"

#include "historyfile.h"
#include "historyschema.h"
#include "historystatements.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

// Opening a store: finding the file, recognising it as a history before
// anything in it is changed, preparing the statements; and what it tells
// about the file it holds.

HistoryStore::HistoryStore() = default;

HistoryStore::~HistoryStore()
{
    close();
}

void HistoryStore::close()
{
    m_st.reset(); // statements before their connection
    // A file moved away (log rotation) or deleted keeps its last commits in
    // the log at its old name, which SQLite neither writes back nor removes
    // for a moved file: written back here, the file is whole wherever it
    // went, and a new file at the path never gets its log.
    if (m_db.isOpen() && !stillAtPath())
        m_db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    m_db.close();
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

HistoryStore::Result HistoryStore::fail(const QString &reason, int code)
{
    Result r;
    r.reason = reason;
    r.sqliteCode = code;
    r.damaged = sqliteIsDamage(code);
    return r;
}

HistoryStore::Result HistoryStore::failSql(const QString &what)
{
    const int code = m_db.lastExtendedCode() ? m_db.lastExtendedCode() : SQLITE_ERROR;
    const QString message = m_db.lastError().isEmpty() ? what : m_db.lastError();
    return fail(sqliteReason(code, message), code);
}

HistoryStore::Result HistoryStore::open(const QString &path, int keepRawDays, qint64 nowMs)
{
    close();
    m_requestedPath = QFileInfo(path).absoluteFilePath();
    m_days = history::LocalDayCache{};
    m_dayText = {};
    m_keepRawDays = keepRawDays;
    // The folder of the file the path leads to (through a link, too) is made
    // first: the file and its lock go by their real folder and name, so that
    // two monitors reaching one file by two paths share one lock.
    const QString dir = QFileInfo(historyfile::resolvedPath(m_requestedPath)).absolutePath();
    if (const QString failure = historyfile::makeFolder(dir); !failure.isEmpty())
        return fail(failure);
    m_path = historyfile::resolvedPath(m_requestedPath);
    m_encodedPath = QFile::encodeName(m_path);
    m_encodedWalPath = m_encodedPath + "-wal";
    // What is refused for good needs no lock file beside it.
    const historyfile::Recognition seen = historyfile::recognise(m_path);
    if (seen.kind == historyfile::Kind::Refused)
        return fail(seen.reason);
    if (::access(QFile::encodeName(dir).constData(), W_OK) != 0)
        return fail(QStringLiteral("the folder %1 is not writable (%2)").arg(dir, QString::fromLocal8Bit(std::strerror(errno))));

    QString lockFailure;
    m_lock = historyfile::lock(m_path, &lockFailure);
    if (!m_lock)
        return fail(lockFailure);

    const Result first = openRecognised(nowMs);
    if (first.ok || !first.damaged) {
        if (!first.ok)
            close();
        return first;
    }
    m_st.reset();
    m_db.close();
    QString error;
    const QString movedTo = historyfile::moveAside(m_path, nowMs, &error);
    if (movedTo.isEmpty()) {
        close();
        return fail(QStringLiteral("%1, and it cannot be moved aside (%2)").arg(first.reason, error), first.sqliteCode);
    }
    Result again = openRecognised(nowMs);
    if (!again.ok) {
        close();
        return again;
    }
    again.damaged = true;
    again.movedTo = movedTo;
    again.reason = first.reason;
    return again;
}

bool HistoryStore::stillAtPath() const
{
    return !isOpen() || historyfile::stillNames(m_requestedPath, m_fileId);
}

HistoryStore::Result HistoryStore::openRecognised(qint64 nowMs)
{
    // Looked at again under the lock, and never through SQLite: until the
    // file is known as ours nothing in it may change, not even its journal
    // mode. Only what is recognisably ours is ever moved aside as damaged.
    historyfile::Recognition seen = historyfile::recognise(m_path);
    if (seen.kind == historyfile::Kind::Missing) {
        if (const QString failure = historyfile::makeFile(m_path); !failure.isEmpty())
            return fail(failure);
        seen = historyfile::recognise(m_path);
    }
    switch (seen.kind) {
    case historyfile::Kind::Refused:
        return fail(seen.reason);
    case historyfile::Kind::Missing:
        return fail(QStringLiteral("the file vanished while it was made"));
    case historyfile::Kind::Empty:
    case historyfile::Kind::Ours:
        break;
    }
    Result r = openFile(nowMs, seen.kind == historyfile::Kind::Empty);
    if (r.damaged && seen.kind != historyfile::Kind::Ours) {
        // Not ours to move: an empty file that SQLite finds damaged meanwhile.
        r.damaged = false;
        r.reason += QStringLiteral("; left as it is");
    }
    if (r.ok) {
        const auto id = historyfile::fileId(m_path);
        if (!id)
            return fail(QStringLiteral("the file vanished while it was opened"));
        m_fileId = *id;
    }
    return r;
}

HistoryStore::Result HistoryStore::openFile(qint64 nowMs, bool fresh)
{
    if (!m_db.open(m_path, SqliteDb::Mode::ReadWriteCreate))
        return failSql(QStringLiteral("open"));
    // The writer is on a thread of its own: waiting for a reader's moment
    // costs the window nothing.
    sqlite3_busy_timeout(m_db.handle(), 5000);
    // A new file gets its mark before anything else, in the file itself: a
    // monitor killed at any moment after leaves a file it recognises.
    if (fresh) {
        const QByteArray mark = "PRAGMA application_id = " + QByteArray::number(HistorySchema::ApplicationId);
        if (!m_db.exec(mark.constData()))
            return failSql(QStringLiteral("mark"));
    }
    const auto mode = m_db.scalarText("PRAGMA journal_mode = WAL");
    if (!mode)
        return failSql(QStringLiteral("journal mode"));
    if (mode->compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("the file cannot be written ahead (journal mode %1)").arg(*mode));
    // In WAL mode NORMAL keeps the file whole at any crash; only the last
    // commits may be lost at a power cut.
    if (!m_db.exec("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 8388608"))
        return failSql(QStringLiteral("pragmas"));
    if (m_checkedPath != m_path) {
        const auto check = m_db.scalarText("PRAGMA quick_check(1)");
        if (!check)
            return failSql(QStringLiteral("quick check"));
        if (*check != QLatin1String("ok")) {
            // SQLite's report has line breaks ("*** in database main ***\n
            // Page 5: ..."): one line for the journal.
            const QString report = check->simplified().remove(QStringLiteral("*** in database main *** "));
            Result r = fail(QStringLiteral("damaged file (%1)").arg(report.left(200)), SQLITE_CORRUPT);
            r.damaged = true;
            return r;
        }
    }
    QString detail;
    switch (HistorySchema::prepare(m_db, &detail)) {
    case HistorySchema::Outcome::Ready:
        break;
    case HistorySchema::Outcome::Foreign:
        return fail(QStringLiteral("not a Brelvon history file (%1)").arg(detail));
    case HistorySchema::Outcome::TooNew:
        return fail(QStringLiteral("written by a newer Brelvon (schema %1)").arg(detail));
    case HistorySchema::Outcome::Failed:
        return failSql(QStringLiteral("schema"));
    }
    m_st = std::make_unique<Statements>();
    if (!m_st->prepare(m_db) || !loadCaches())
        return failSql(QStringLiteral("statements"));
    m_lastPruneMs = std::numeric_limits<qint64>::min() / 2;
    if (!pruneIfDue(nowMs))
        return failSql(QStringLiteral("retention"));
    m_checkedPath = m_path;
    Result ok;
    ok.ok = true;
    return ok;
}

bool HistoryStore::loadCaches()
{
    m_cache = Caches{};
    m_storedYields.clear();
    SqliteStatement names = m_db.prepare(
            "SELECT slot, substr(name, 1, 1000) FROM inverter_name AS n "
            "WHERE from_ms = (SELECT max(from_ms) FROM inverter_name WHERE slot = n.slot)");
    if (!names.isValid())
        return false;
    while (names.step()) {
        const auto slot = history::rows::integer(names, 0, 1, 6);
        const auto name = history::rows::text(names, 1);
        if (slot && name)
            m_cache.names[size_t(*slot)] = *name;
    }
    // Link events are not merged across runs: the first of this run starts a row.
    return names.done();
}

qint64 HistoryStore::fileSize() const
{
    // Asked after every batch: plain stat() of the names encoded once.
    qint64 size = 0;
    for (const QByteArray &name : {m_encodedPath, m_encodedWalPath}) {
        struct stat st{};
        if (!name.isEmpty() && ::stat(name.constData(), &st) == 0)
            size += st.st_size;
    }
    return size;
}
