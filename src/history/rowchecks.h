#pragma once

#include "sqlitedb.h"

#include <QDate>
#include <QMap>
#include <QString>

#include <optional>

// What a row read from a history file may hold. A file is untrusted input:
// a newer Brelvon, a hand edit or damage may leave a slot 1000, text where
// a number belongs, NULL, NaN or infinity, a negative count or a time in
// the year 300000. Every read takes its values through these checks; a row
// that fails one is skipped (and counted, see SkippedRows), never used, and
// no value read becomes an index before it passed.

namespace history::rows {

// Times: from 0001-01-01 to 9999-12-31 (UTC), what the calendar handles.
constexpr qint64 MinTimeMs = -62'135'596'800'000;
constexpr qint64 MaxTimeMs = 253'402'300'799'999;
// Slots: the inverters 1..6, the plant 0 (daily yields), the LED panel 7
// (link events, alarms).
constexpr int PlantSlot = 0;
constexpr int FirstInverter = 1;
constexpr int LastInverter = 6;
constexpr int PanelSlot = 7;
// The power of one inverter: three DC inputs of at most 65535 W each.
constexpr double MaxInverterKw = 3 * 65535 / 1000.0;
// An energy answer is a signed 32-bit count of Wh; a yield is at most that
// (the plant's, six of them).
constexpr qint64 MaxCounterWh = 2'147'483'647;
constexpr qint64 MaxPlantWh = 6 * MaxCounterWh;
// Texts are shown and exported: longer ones are read cut to this length.
constexpr int MaxTextChars = 1000;

// The column as an integer within [lo, hi]; nullopt for any other value
// (text, a blob, NULL, a real with a fraction, out of range). A real
// without a fraction counts as the integer it is.
std::optional<qint64> integer(const SqliteStatement &s, int column, qint64 lo, qint64 hi);
// The column as a finite number within [lo, hi] (integer or real).
std::optional<double> number(const SqliteStatement &s, int column, double lo, double hi);
// A time in UTC ms within [MinTimeMs, MaxTimeMs].
std::optional<qint64> time(const SqliteStatement &s, int column);
// A local day written as "yyyy-MM-dd", and nothing else.
std::optional<QDate> day(const SqliteStatement &s, int column);
// A text (NULL reads as empty); nullopt for a number or a blob.
std::optional<QString> text(const SqliteStatement &s, int column);

} // namespace history::rows

namespace history {

// Rows left out because they were not understood, by table.
struct SkippedRows {
    QMap<QString, qint64> byTable;

    void add(const char *table, qint64 count = 1);
    void add(const SkippedRows &other);
    qint64 total() const;
    bool isEmpty() const { return byTable.isEmpty(); }
    // "none", or "12 rows skipped: not understood (power_5min: 10, link_event: 2)".
    QString text() const;

    friend bool operator==(const SkippedRows &, const SkippedRows &) = default;
};

} // namespace history
