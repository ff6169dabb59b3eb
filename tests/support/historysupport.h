#pragma once
// Helpers of the history tests: answers as inverters send them, readings
// with their own times, and looks into a history file with SQLite itself.

#include "durations.h"
#include "corefixture.h"
#include "history/historylogic.h"
#include "history/historystore.h"
#include "history/sqlitedb.h"
#include "readings/reading.h"
#include "replybytes.h"

#include <QByteArray>
#include <QtEndian>

#include <array>
#include <optional>

namespace historytest {

inline const QByteArray kStatusRequest = QByteArray::fromHex("62ff03ff00574600");
inline const QByteArray kPowerRequest = QByteArray::fromHex("62ff03ff00435a00");
inline const QByteArray kDailyRequest = QByteArray::fromHex("62ff03ff009d0000");
inline const QByteArray kTotalRequest = QByteArray::fromHex("62ff03ff00455800");

using ::energyReply;
using ::powerReply;
using ::statusReply;

// The window's durations, shortened, with a history that writes every 50 ms
// (link events alone every 200 ms) and retries every 200 ms.
inline Durations fastDurations()
{
    Durations d = CoreFixture::fastDurations();
    d.historyBatchInterval = 50;
    d.historyLinkBatchInterval = 200;
    d.historyRepeatBatchInterval = 400;
    d.historyRetryInterval = 200;
    return d;
}

inline Reading at(qint64 ms, Reading r)
{
    r.timeMs = ms;
    return r;
}

inline Reading daily(qint64 ms, int slot, qint32 wh)
{
    return at(ms, Reading::energy(slot, ReadingKind::DailyEnergy, wh, {}));
}

inline Reading total(qint64 ms, int slot, qint32 wh)
{
    return at(ms, Reading::energy(slot, ReadingKind::TotalEnergy, wh, {}));
}

// A power answer whose DC inputs give watts in all (the first input).
inline Reading power(qint64 ms, int slot, quint16 watts)
{
    PowerParameters p;
    p.blocks[PowerParameters::DcInput1] = {3000, 1000, watts};
    return at(ms, Reading::powerParameters(slot, p, double(p.inverterPowerKw()), {}));
}

// Noon of a day in the test's zone.
inline qint64 noonOf(const QDate &d)
{
    return history::localDayStartMs(d) + 12 * 3'600'000;
}

// Writes the readings (and names as of namesMs) in one batch.
inline HistoryStore::Result writeBatch(HistoryStore &store, const QList<Reading> &readings,
                                       const std::optional<std::array<QString, 7>> &names = {}, qint64 namesMs = 0)
{
    PendingBatch batch;
    for (const Reading &r : readings)
        batch.add(r);
    if (names) {
        batch.hasNames = true;
        batch.names = *names;
        batch.namesMs = namesMs;
    }
    return store.write(batch);
}

// The first column of the first row of sql in the file at path.
inline std::optional<qint64> scalar(const QString &path, const char *sql)
{
    SqliteDb db;
    if (!db.open(path, SqliteDb::Mode::ReadOnly))
        return std::nullopt;
    return db.scalar(sql);
}

inline QString integrityCheck(const QString &path)
{
    SqliteDb db;
    if (!db.open(path, SqliteDb::Mode::ReadOnly))
        return QStringLiteral("cannot open: ") + db.lastError();
    return db.scalarText("PRAGMA integrity_check").value_or(db.lastError());
}

} // namespace historytest
