#pragma once

#include <QString>

class SqliteDb;

// The tables of the history file and their versions (PRAGMA user_version).
//
//   1  answer, power_answer, answer_kind, link_event, inverter_name,
//      daily_yield and the power_values view
//   2  adds power_5min, the 5-minute power aggregates, filled from the raw
//      power answers a version-1 file still holds
//   3  adds alarm, the alarms raised and cleared
//   4  adds monitor_run, the monitor's runs from start to stop, so that
//      time when no monitor watched is known
//
// docs/history.md describes every column for people who query with sqlite3.
namespace HistorySchema {

constexpr int CurrentVersion = 4;
// "BRLV": marks the file as a Brelvon history (PRAGMA application_id).
constexpr int ApplicationId = 0x42524C56;

enum class Outcome {
    Ready,      // the file has the current tables (created or migrated)
    Foreign,    // an SQLite file of another program: left alone
    TooNew,     // written by a newer Brelvon: left alone
    Failed,     // an SQLite error; the connection's lastCode() says which
};

// Creates the tables in an empty file, or brings an older version up to
// CurrentVersion, each step in one transaction. *detail names the version
// found for Foreign and TooNew.
Outcome prepare(SqliteDb &db, QString *detail);

// Creates the tables of an earlier version in an empty file; for tests of
// the migration path. Returns false on an SQLite error.
bool createVersion(SqliteDb &db, int version);

} // namespace HistorySchema
