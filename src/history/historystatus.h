#pragma once

#include <QMetaType>
#include <QString>

// The state of the history store, for whatever shows it (the Plant window,
// a status line): where the file is, how large, and whether it records.
struct HistoryStatus {
    QString path;              // the history file
    bool enabled = false;      // [History] Enabled
    bool recording = false;    // open and written to
    QString reason;            // why it does not record; empty while it does
    qint64 sizeBytes = 0;      // the file and its write-ahead log
    quint64 droppedAnswers = 0; // raw answers dropped for want of room while waiting
    quint64 droppedAverages = 0; // 5-minute averages of those dropped after a month of waiting
    qint64 lastWriteMs = 0;    // when the last batch was committed (UTC ms), 0 = never
    quint64 batchesWritten = 0; // transactions committed since the start; for the benchmark
    qint64 runId = 0;          // this run's row in the file's monitor_run table; 0 while there is none

    // "recording into /home/op/.local/share/brelvon/history.sqlite (12.4 MB)",
    // "not recording: disk full", "not recording: switched off in param.ini".
    QString text() const;

    friend bool operator==(const HistoryStatus &, const HistoryStatus &) = default;
};

Q_DECLARE_METATYPE(HistoryStatus)
