// The monitor's runs in the history file (table monitor_run), as the
// writing side records them; HistoryStore::write() moves their ends.
#include "historystore.h"

#include <sqlite3.h>

#include <algorithm>

HistoryStore::Result HistoryStore::beginRun(qint64 startMs, qint64 nowMs, qint64 &runId)
{
    if (!isOpen() || !m_st)
        return fail(QStringLiteral("the history file is not open"));
    if (runId > 0) {
        // The same file opened again by the same run (after a full disk, say).
        SqliteStatement resume = m_db.prepare("UPDATE monitor_run SET last_ms = max(last_ms, ?3) "
                                              "WHERE id = ?1 AND start_ms = ?2 AND stop_ms IS NULL");
        resume.bind(1, runId);
        resume.bind(2, startMs);
        resume.bind(3, nowMs);
        if (!resume.isValid() || !resume.run())
            return failSql(QStringLiteral("run"));
        if (sqlite3_changes(m_db.handle()) > 0) {
            Result ok;
            ok.ok = true;
            return ok;
        }
    }
    SqliteStatement insert = m_db.prepare("INSERT INTO monitor_run(start_ms, last_ms) VALUES (?1, ?2)");
    insert.bind(1, startMs);
    insert.bind(2, std::max(startMs, nowMs));
    if (!insert.isValid() || !insert.run())
        return failSql(QStringLiteral("run"));
    runId = sqlite3_last_insert_rowid(m_db.handle());
    Result ok;
    ok.ok = true;
    return ok;
}
