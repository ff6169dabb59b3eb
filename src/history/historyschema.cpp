#include "historyschema.h"

#include "sqlitedb.h"

namespace {

// Version 1: raw answers (WITHOUT ROWID tables keyed by time, so the time
// range of a query or of the retention is one range of the key and no extra
// index is stored), link events, names as of a time, daily yields.
const char *const Version1 = R"sql(
CREATE TABLE answer_kind(kind INTEGER PRIMARY KEY, name TEXT NOT NULL);
INSERT INTO answer_kind VALUES (0, 'status'), (1, 'power_parameters'), (2, 'daily_energy'), (3, 'total_energy');
CREATE TABLE answer(
    t_ms  INTEGER NOT NULL,
    slot  INTEGER NOT NULL,
    kind  INTEGER NOT NULL,
    value INTEGER NOT NULL,
    PRIMARY KEY (t_ms, slot, kind)) WITHOUT ROWID;
CREATE TABLE power_answer(
    t_ms INTEGER NOT NULL,
    slot INTEGER NOT NULL,
    dc1_v INTEGER NOT NULL, dc1_a INTEGER NOT NULL, dc1_w INTEGER NOT NULL,
    dc2_v INTEGER NOT NULL, dc2_a INTEGER NOT NULL, dc2_w INTEGER NOT NULL,
    dc3_v INTEGER NOT NULL, dc3_a INTEGER NOT NULL, dc3_w INTEGER NOT NULL,
    ac1_v INTEGER NOT NULL, ac1_a INTEGER NOT NULL, ac1_w INTEGER NOT NULL,
    ac2_v INTEGER NOT NULL, ac2_a INTEGER NOT NULL, ac2_w INTEGER NOT NULL,
    ac3_v INTEGER NOT NULL, ac3_a INTEGER NOT NULL, ac3_w INTEGER NOT NULL,
    PRIMARY KEY (t_ms, slot)) WITHOUT ROWID;
CREATE VIEW power_values AS SELECT t_ms, slot,
    dc1_v / 10.0 AS dc1_voltage, dc1_a / 100.0 AS dc1_current, dc1_w AS dc1_power,
    dc2_v / 10.0 AS dc2_voltage, dc2_a / 100.0 AS dc2_current, dc2_w AS dc2_power,
    dc3_v / 10.0 AS dc3_voltage, dc3_a / 100.0 AS dc3_current, dc3_w AS dc3_power,
    ac1_v / 10.0 AS ac1_voltage, ac1_a / 100.0 AS ac1_current, ac1_w AS ac1_power,
    ac2_v / 10.0 AS ac2_voltage, ac2_a / 100.0 AS ac2_current, ac2_w AS ac2_power,
    ac3_v / 10.0 AS ac3_voltage, ac3_a / 100.0 AS ac3_current, ac3_w AS ac3_power,
    (dc1_w + dc2_w + dc3_w) / 1000.0 AS inverter_power
    FROM power_answer;
CREATE TABLE link_event(
    id         INTEGER PRIMARY KEY,
    t_ms       INTEGER NOT NULL,
    slot       INTEGER NOT NULL,
    event      TEXT NOT NULL,
    error_code INTEGER,
    error_text TEXT,
    last_ms    INTEGER NOT NULL,
    repeats    INTEGER NOT NULL DEFAULT 1);
CREATE INDEX link_event_time ON link_event(t_ms);
CREATE INDEX link_event_slot ON link_event(slot, t_ms);
CREATE TABLE inverter_name(
    slot    INTEGER NOT NULL,
    from_ms INTEGER NOT NULL,
    name    TEXT NOT NULL,
    PRIMARY KEY (slot, from_ms)) WITHOUT ROWID;
CREATE TABLE daily_yield(
    day          TEXT NOT NULL,
    slot         INTEGER NOT NULL,
    name         TEXT NOT NULL,
    yield_wh     INTEGER NOT NULL,
    source       TEXT NOT NULL,
    daily_max_wh INTEGER,
    total_min_wh INTEGER,
    total_max_wh INTEGER,
    PRIMARY KEY (day, slot)) WITHOUT ROWID;
)sql";

// Version 2: 5-minute aggregates of the inverter power, kept for ever, so
// that a day's curve outlives the raw answers.
const char *const Version2 = R"sql(
CREATE TABLE power_5min(
    bucket_ms INTEGER NOT NULL,
    slot      INTEGER NOT NULL,
    samples   INTEGER NOT NULL,
    sum_kw    REAL NOT NULL,
    min_kw    REAL NOT NULL,
    max_kw    REAL NOT NULL,
    PRIMARY KEY (bucket_ms, slot)) WITHOUT ROWID;
)sql";

// From 1 to 2: the aggregates of what raw power answers are still kept.
const char *const Migrate1To2 = R"sql(
INSERT INTO power_5min(bucket_ms, slot, samples, sum_kw, min_kw, max_kw)
    SELECT (t_ms / 300000) * 300000 - (CASE WHEN t_ms < 0 AND t_ms % 300000 != 0 THEN 300000 ELSE 0 END),
           slot, count(*), sum(kw), min(kw), max(kw)
    FROM (SELECT t_ms, slot, (dc1_w + dc2_w + dc3_w) / 1000.0 AS kw FROM power_answer)
    GROUP BY 1, 2;
)sql";

// Version 3: the alarms, one row each from raising to clearing. An alarm
// still open when the monitor stops stays open (cleared_ms NULL) until the
// next run sees it clear.
const char *const Version3 = R"sql(
CREATE TABLE alarm(
    id         INTEGER PRIMARY KEY,
    slot       INTEGER NOT NULL,
    kind       TEXT NOT NULL,
    name       TEXT NOT NULL,
    text       TEXT NOT NULL,
    raised_ms  INTEGER NOT NULL,
    cleared_ms INTEGER,
    clear_text TEXT);
CREATE INDEX alarm_raised ON alarm(raised_ms);
CREATE INDEX alarm_open ON alarm(slot, kind) WHERE cleared_ms IS NULL;
)sql";

// Version 4: the monitor's runs. A run's row is written when it starts,
// its last_ms moves with each batch it commits, and stop_ms is set by the
// last batch of a clean stop: a run that was killed keeps stop_ms NULL and
// is known to have watched until its last batch.
const char *const Version4 = R"sql(
CREATE TABLE monitor_run(
    id       INTEGER PRIMARY KEY,
    start_ms INTEGER NOT NULL,
    last_ms  INTEGER NOT NULL,
    stop_ms  INTEGER);
CREATE INDEX monitor_run_start ON monitor_run(start_ms);
)sql";

bool inTransaction(SqliteDb &db, const char *sql, int version)
{
    if (!db.exec("BEGIN IMMEDIATE"))
        return false;
    const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(version) + ";"
                                  + "PRAGMA application_id = " + QByteArray::number(HistorySchema::ApplicationId) + ";";
    if (!db.exec(sql) || !db.exec(setVersion.constData()) || !db.exec("COMMIT")) {
        const int code = db.lastExtendedCode();
        const QString message = db.lastError();
        db.exec("ROLLBACK");
        db.restoreError(code, message); // the cause, not the rollback's outcome
        return false;
    }
    return true;
}

} // namespace

namespace HistorySchema {

bool createVersion(SqliteDb &db, int version)
{
    if (!inTransaction(db, Version1, 1))
        return false;
    if (version >= 2 && !inTransaction(db, Version2, 2))
        return false;
    if (version >= 3 && !inTransaction(db, Version3, 3))
        return false;
    return version < 4 || inTransaction(db, Version4, 4);
}

Outcome prepare(SqliteDb &db, QString *detail)
{
    const auto version = db.scalar("PRAGMA user_version");
    const auto appId = db.scalar("PRAGMA application_id");
    const auto tables = db.scalar("SELECT count(*) FROM sqlite_schema");
    if (!version || !appId || !tables)
        return Outcome::Failed;

    if (*version == 0 && *tables == 0)
        return createVersion(db, CurrentVersion) ? Outcome::Ready : Outcome::Failed;
    if (*appId != ApplicationId) {
        if (detail)
            *detail = QStringLiteral("application id %1, version %2").arg(*appId).arg(*version);
        return Outcome::Foreign;
    }
    if (*version > CurrentVersion) {
        if (detail)
            *detail = QStringLiteral("version %1").arg(*version);
        return Outcome::TooNew;
    }
    if (*version < 1) {
        if (detail)
            *detail = QStringLiteral("version %1").arg(*version);
        return Outcome::Foreign;
    }
    if (*version == 1 && !inTransaction(db, (QByteArray(Version2) + Migrate1To2).constData(), 2))
        return Outcome::Failed;
    if (*version <= 2 && !inTransaction(db, Version3, 3))
        return Outcome::Failed;
    if (*version <= 3 && !inTransaction(db, Version4, 4))
        return Outcome::Failed;
    return Outcome::Ready;
}

} // namespace HistorySchema
