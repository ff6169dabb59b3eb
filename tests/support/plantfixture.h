#pragma once
// The Plant window on a history file written by the test: readings with
// their own times go into the file through the store, and the window is
// opened with a manual clock, so "today" is the test's day.

#include "history/historylogic.h"
#include "history/historystore.h"
#include "historysupport.h"
#include "plant/plantwindow.h"
#include "readings/readingsstream.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace planttest {

constexpr qint64 Minute = 60'000;

// Local time of a day, in UTC ms.
inline qint64 at(const QDate &day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(day, QTime(hour, minute, second), Qt::LocalTime).toMSecsSinceEpoch();
}

inline std::array<QString, 7> names(const QString &prefix = QStringLiteral("Roof "))
{
    std::array<QString, 7> n;
    for (int slot : InverterSlot::all())
        n[slot] = prefix + QString::number(slot);
    return n;
}

// Writes answers and link events (each with its own time) into the file
// at path in one batch, with the names recorded as of namesMs. Returns the
// store's reason when that fails.
inline QString writeHistory(const QString &path, const QList<Reading> &readings,
                            const std::array<QString, 7> &inverterNames = names(), qint64 namesMs = 0)
{
    HistoryStore store;
    const qint64 now = readings.isEmpty() ? namesMs : readings.last().timeMs;
    HistoryStore::Result r = store.open(path, 36500, now);
    if (!r.ok)
        return r.reason;
    PendingBatch batch;
    batch.hasNames = true;
    batch.names = inverterNames;
    batch.namesMs = namesMs;
    for (const Reading &reading : readings)
        batch.add(reading, 1 << 30);
    r = store.write(batch);
    return r.ok ? QString() : r.reason;
}

inline Reading linkAt(qint64 ms, int slot, ReadingKind kind)
{
    return historytest::at(ms, Reading::linkEvent(slot, kind));
}

inline Reading errorAt(qint64 ms, int slot, int code, const QString &text)
{
    return historytest::at(ms, Reading::linkError(slot, code, text));
}

// A Plant window on path, its clock at nowMs.
struct PlantFixture {
    explicit PlantFixture(const QString &historyPath, qint64 nowMs, const QList<int> &liveSlots = {1, 2})
        : clock(nowMs), stream(clock)
    {
        context.historyPath = historyPath;
        context.readings = &stream;
        for (int slot : InverterSlot::all())
            context.names[slot] = names()[slot];
        context.liveSlots = liveSlots;
        context.durations = historytest::fastDurations();
        context.durations.plantLinksReread = 20;
        context.durations.plantLiveBatch = 20;
    }
    plant::PlantWindow *open()
    {
        window = std::make_unique<plant::PlantWindow>(context);
        return window.get();
    }

    ManualClock clock;
    ReadingsStream stream;
    plant::PlantContext context;
    std::unique_ptr<plant::PlantWindow> window;
};

} // namespace planttest
