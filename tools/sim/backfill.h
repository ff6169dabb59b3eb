#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Fills a history file with past days of the simulated plant, through the
// monitor's own recorder: the readings the window would publish (status,
// power parameters, daily and total energy of each inverter) are stamped by
// a manual clock and go through the readings stream into HistoryRecorder,
// so the file is exactly what a monitor running those days would have left
// (raw answers past the retention included, which are dropped as they age),
// its run too: one from the first filled day's start to the last one's end,
// so that the days read as watched.
//
// Every inverter is asked at the monitor's Auto-Read pace: one cycle every
// CycleMs, the inverters one after another, 2.5 s apart, as the window
// presses its buttons (all six, where Auto-Read leaves the sixth to the
// operator, so that charts show the whole plant).
struct BackfillOptions {
    static constexpr qint64 CycleMs = 22'500;

    QString path;         // the history file
    int days = 60;        // the local days before today's
    quint32 seed = 1;     // the clouds
    double cloudiness = 1.0;
    int keepRawDays = 35; // as [History] KeepRawDays
};

struct BackfillResult {
    bool ok = false;
    QString error;        // when not ok: why the file could not be written
    qint64 answers = 0;   // answers recorded
    qint64 sizeBytes = 0; // the file afterwards
};

// Writes options.days local days ending where the day of nowMs begins.
// progress (may be empty) is called after each day with the days done.
BackfillResult backfillHistory(const BackfillOptions &options, qint64 nowMs,
                               const std::function<void(int)> &progress = {});
