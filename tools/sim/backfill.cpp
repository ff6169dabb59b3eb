#include "backfill.h"

#include "history/historylogic.h"
#include "history/historyrecorder.h"
#include "plantmodel.h"
#include "readings/readingsstream.h"

#include <QFileInfo>

namespace {
constexpr qint64 SlotStepMs = 2'500;      // one inverter's three presses
constexpr qint64 PowerAfterMs = 1'000;    // "Total Power": status, pause, power parameters
constexpr qint64 DailyAfterMs = 1'500;
constexpr qint64 TotalAfterMs = 2'000;
constexpr int CyclesPerFlush = 160;       // an hour of readings handed over at a time
constexpr int FlushesPerSync = 3;         // and waited for every three hours (queue well below its bound)
} // namespace

BackfillResult backfillHistory(const BackfillOptions &options, qint64 nowMs, const std::function<void(int)> &progress)
{
    BackfillResult result;
    const QDate today = history::localDay(nowMs);
    const QDate first = today.addDays(-qMax(0, options.days));
    const qint64 startMs = history::localDayStartMs(first);
    const qint64 endMs = history::localDayStartMs(today);

    ManualClock clock(startMs);
    ReadingsStream stream(clock);
    HistoryConfig config;
    config.path = options.path;
    config.keepRawDays = options.keepRawDays;
    HistoryRecorder recorder(stream, config);

    PlantModelOptions modelOptions;
    modelOptions.seed = options.seed;
    modelOptions.cloudiness = options.cloudiness;
    modelOptions.startTime = 0;
    PlantModel model(modelOptions);
    std::array<QString, 7> names;
    for (int slot = 1; slot <= PlantModel::InverterCount; ++slot)
        names[slot] = model.profile(slot).name;
    recorder.setInverterNames(names);
    recorder.start();
    recorder.sync();
    if (!recorder.status().recording) {
        result.error = recorder.status().reason;
        return result;
    }

    const auto publishAt = [&](qint64 ms, Reading reading) {
        clock.set(ms);
        stream.publish(std::move(reading));
    };
    for (int slot = 1; slot <= PlantModel::InverterCount; ++slot)
        publishAt(startMs, Reading::linkEvent(slot, ReadingKind::Connected));
    publishAt(startMs, Reading::linkEvent(Reading::PanelSlot, ReadingKind::Connected));

    int cycles = 0;
    int flushes = 0;
    int daysDone = 0;
    qint64 nextDayMs = history::localDayEndMs(first);
    const PlantFigures noPlant;
    for (qint64 cycle = startMs; cycle < endMs; cycle += BackfillOptions::CycleMs) {
        for (int slot = 1; slot <= PlantModel::InverterCount; ++slot) {
            const qint64 t = cycle + (slot - 1) * SlotStepMs;
            // The model's day starts at the first local midnight; a daylight
            // saving change moves the sun by an hour, as it does for the plant.
            model.advanceTo(double(t - startMs) / 1000.0);
            const InverterReading r = model.reading(slot);
            publishAt(t, Reading::status(slot, quint8(r.state), noPlant));
            publishAt(t + PowerAfterMs,
                      Reading::powerParameters(slot, r.power, double(r.power.inverterPowerKw()), noPlant));
            publishAt(t + DailyAfterMs, Reading::energy(slot, ReadingKind::DailyEnergy, r.dailyWh, noPlant));
            publishAt(t + TotalAfterMs, Reading::energy(slot, ReadingKind::TotalEnergy, r.totalWh, noPlant));
            result.answers += 4;
        }
        if (++cycles % CyclesPerFlush == 0) {
            stream.flush();
            if (++flushes % FlushesPerSync == 0)
                recorder.sync();
        }
        if (cycle + BackfillOptions::CycleMs >= nextDayMs) {
            ++daysDone;
            nextDayMs = history::localDayEndMs(first.addDays(daysDone));
            if (progress)
                progress(daysDone);
        }
    }
    stream.flush();
    // The run the recorder keeps in the file (from startMs, when it
    // started) ends where the filled days do: they read as watched.
    clock.set(endMs);
    recorder.stop();
    const HistoryStatus status = recorder.status();
    result.sizeBytes = QFileInfo(options.path).size() + QFileInfo(options.path + QStringLiteral("-wal")).size();
    if (!status.recording) {
        result.error = status.reason;
        return result;
    }
    result.ok = true;
    return result;
}
