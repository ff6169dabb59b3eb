#pragma once
// Readings of this process for the benchmark: CPU time, context switches
// (wake-ups) per thread, resident memory and open descriptors, from the
// kernel's own accounting.

#include <QList>
#include <QString>

#include <sys/resource.h>

// One thread: its name and how often it has been switched in.
struct ThreadWakeups {
    int tid = 0;
    QString name;
    qint64 switches = 0; // voluntary context switches: the thread slept and was woken
};

struct ProcessSample {
    double cpuMs = 0;  // user + system, all threads
    double userMs = 0;
    double sysMs = 0;
    qint64 wakeups = 0;   // voluntary context switches of every thread, ended ones included
    qint64 preempted = 0; // involuntary ones: taken off a core while runnable (a busy machine)
    qint64 rssKiB = -1;
    QList<ThreadWakeups> threads;
};

ProcessSample sampleProcess();
// Another process, as seen from outside (/proc/PID): CPU (the scheduler's
// run time of its threads now; user and system in clock ticks), the voluntary
// switches of the threads it has now, resident memory.
ProcessSample sampleProcess(qint64 pid);

// Wake-ups per second of each thread between two samples, as
// "name:rate,name:rate" (threads that came and went are left out).
QString threadRates(const ProcessSample &from, const ProcessSample &to, double seconds);

qint64 residentKiB();

// The Qt platform plugins a process has mapped (/proc/PID/maps), e.g.
// "libqoffscreen.so", or "none".
QString loadedPlatformPlugin(qint64 pid);
// Open descriptors, not counting the one that lists them.
int openDescriptors();
double cpuMs(const rusage &r);
