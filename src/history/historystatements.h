#pragma once

#include "historystore.h"

// The statements a store prepares once when it opens a file and uses for
// every batch: shared by the opening (historystoreopen.cpp) and the
// writing (historystore.cpp) of a store.

struct HistoryStore::Statements {
    SqliteStatement begin, commit, rollback, insertName, insertAnswer, insertPower, selectYield, upsertYield,
            upsertPlant, upsertBucket, insertLink, repeatLink, pruneAnswer, prunePower, insertAlarm, findOpenAlarm,
            clearAlarm, touchRun;

    bool prepare(SqliteDb &db)
    {
        // Prepared once like the rest: every batch would otherwise parse them anew.
        begin = db.prepare("BEGIN IMMEDIATE");
        commit = db.prepare("COMMIT");
        rollback = db.prepare("ROLLBACK");
        insertName = db.prepare("INSERT OR REPLACE INTO inverter_name(slot, from_ms, name) VALUES (?1, ?2, ?3)");
        // A repeat of the same time, slot and kind (a clock stepped back)
        // keeps the answer written first.
        insertAnswer = db.prepare("INSERT OR IGNORE INTO answer(t_ms, slot, kind, value) VALUES (?1, ?2, ?3, ?4)");
        insertPower = db.prepare(
                "INSERT OR IGNORE INTO power_answer VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
                "?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
        selectYield = db.prepare(
                "SELECT daily_max_wh, total_min_wh, total_max_wh FROM daily_yield WHERE day = ?1 AND slot = ?2");
        upsertYield = db.prepare("INSERT OR REPLACE INTO daily_yield VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        // Only yields that can be (a hand edit may have left anything): a
        // sum that overflowed would fail every batch from then on.
        upsertPlant = db.prepare(
                "INSERT OR REPLACE INTO daily_yield(day, slot, name, yield_wh, source) "
                "SELECT ?1, 0, 'Plant', coalesce(sum(yield_wh), 0), 'plant' FROM daily_yield "
                "WHERE day = ?1 AND slot BETWEEN 1 AND 6 AND typeof(yield_wh) = 'integer' "
                "AND yield_wh BETWEEN 0 AND 2147483647");
        upsertBucket = db.prepare(
                "INSERT INTO power_5min VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(bucket_ms, slot) DO UPDATE SET "
                "samples = samples + excluded.samples, sum_kw = sum_kw + excluded.sum_kw, "
                "min_kw = min(min_kw, excluded.min_kw), max_kw = max(max_kw, excluded.max_kw)");
        insertLink = db.prepare("INSERT INTO link_event(t_ms, slot, event, error_code, error_text, last_ms, repeats) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?1, 1)");
        repeatLink = db.prepare("UPDATE link_event SET last_ms = ?1, repeats = repeats + ?3 WHERE id = ?2");
        insertAlarm = db.prepare("INSERT INTO alarm(slot, kind, name, text, raised_ms, cleared_ms, clear_text) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        findOpenAlarm = db.prepare("SELECT id FROM alarm WHERE slot = ?1 AND kind = ?2 AND cleared_ms IS NULL");
        clearAlarm = db.prepare("UPDATE alarm SET cleared_ms = ?3, clear_text = ?4 "
                                "WHERE slot = ?1 AND kind = ?2 AND cleared_ms IS NULL");
        touchRun = db.prepare("UPDATE monitor_run SET last_ms = max(last_ms, ?2), "
                              "stop_ms = CASE WHEN ?3 THEN max(last_ms, ?2) ELSE stop_ms END WHERE id = ?1");
        pruneAnswer = db.prepare("DELETE FROM answer WHERE t_ms < ?1");
        prunePower = db.prepare("DELETE FROM power_answer WHERE t_ms < ?1");
        for (const SqliteStatement *s :
             {&begin, &commit, &rollback, &insertName, &insertAnswer, &insertPower, &selectYield, &upsertYield,
              &upsertPlant, &upsertBucket, &insertLink, &repeatLink, &pruneAnswer, &prunePower, &insertAlarm,
              &findOpenAlarm, &clearAlarm, &touchRun}) {
            if (!s->isValid())
                return false;
        }
        return true;
    }
};
