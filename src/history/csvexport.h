#pragma once

#include "rowchecks.h"

#include <QByteArray>
#include <QDate>
#include <QString>

class QIODevice;

// The history as CSV (RFC 4180: a header row, CRLF line ends, fields quoted
// only when they hold a comma, a quote, a line break or a semicolon; UTF-8).
// Numbers use a dot whatever the locale; times are local with their UTC
// offset, "2025-06-01T12:00:05+02:00". A text that a spreadsheet would run
// as a formula gets a ' before it (see csvField). Rows of the file that are
// not understood are left out (see rowchecks.h).
//
// Answers, one row per value:
//   time,slot,inverter,quantity,value,unit
//   2025-06-01T12:00:05+02:00,1,Roof East 1,dc1_voltage,312.4,V
// quantities: status (the state code, unit empty); dc1_voltage (V),
// dc1_current (A), dc1_power (W) ... dc3_power, ac1_voltage ... ac3_power,
// inverter_power (kW), from a power-parameters answer in that order;
// daily_energy and total_energy (Wh).
//
// Daily yields, one row per inverter and day and a plant row (slot 0,
// inverter "Plant"), the plant row first:
//   date,slot,inverter,yield_Wh
//   2025-06-01,0,Plant,183402

namespace history {

class HistoryQueries;

enum class CsvKind { Answers, DailyYields };

// Writes the days from..to (local days, both included) of the history to
// out. Returns false with a one-line reason in *error.
bool writeCsv(HistoryQueries &queries, CsvKind kind, const QDate &from, const QDate &to, QIODevice &out,
              QString *error);

// Writes the CSV into file, or to standard output for "-". A regular file
// is written under a temporary name and renamed into place once complete, so
// a failed export never leaves a file that looks complete; a device or a pipe
// is written in place; the history and its own files are refused (see
// ExportTarget). The history is only read. Returns false with a one-line
// reason in *error. *skipped (may be null): the rows left out.
bool exportCsv(const QString &historyPath, CsvKind kind, const QDate &from, const QDate &to, const QString &file,
               QString *error, SkippedRows *skipped = nullptr);

// A text cell (a name, an error text; numbers are written as numbers):
// quoted where RFC 4180 asks and where a semicolon is, and, where it would
// begin with = + - @, a tab, a line break or NUL (blanks before them
// included), with a ' before it, so that a spreadsheet shows it as text
// instead of running it as a formula: "=1+2" -> "'=1+2".
QByteArray csvField(const QString &text);

// Pieces, for tests.
QByteArray isoLocalTime(qint64 utcMs);      // "2025-06-01T12:00:05+02:00"
QByteArray decimalText(qint64 value, int decimals); // (2301, 1) -> "230.1", (2300, 1) -> "230"

} // namespace history
