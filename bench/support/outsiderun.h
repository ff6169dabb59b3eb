#pragma once

#include "procstats.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QString>

// The real program, started here and measured from outside (its CPU time of
// every thread, wakeups and memory from /proc), as anyone would measure it.
struct OutsideRun {
    using Words = QMap<QString, QString>;

    explicit OutsideRun(const QString &program) : m_program(program) {}
    ~OutsideRun();

    void start(const QProcessEnvironment &env, const QStringList &args);
    // From now on; also notes the Qt platform plugin it has loaded.
    void beginMeasuring();
    // Ends the measurement and the program (SIGTERM). period: the length of
    // one Auto-Read period, for the number of periods measured. Words:
    // cpu_ms, user_ms, sys_ms, wall_ms, periods, cycle_ms, wakeups,
    // rss_start_kib, rss_end_kib, preempted, threads; or error.
    Words finish(double periodMs);

    QProcess process;
    ProcessSample from;
    QElapsedTimer wall;
    QString platformPlugin = QStringLiteral("?"); // in its memory map, or "none"

private:
    QString m_program;
};

// Resident memory of the service (`program --headless`, its history
// recording) against a simulated plant of six inverters and a panel, looked
// at every minute for `minutes`: one line per look on stderr, and the
// figures (start and end after the first minute, the largest, the platform
// plugin mapped, the Qt libraries mapped) for the table.
QMap<QString, QString> runHeadlessMemory(const QString &program, double minutes);
