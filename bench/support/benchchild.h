#pragma once
// The monitor side of the benchmark: the window run in a process of its own
// (so that its CPU, memory and descriptors are its alone), with the probe
// timer, event counters and readings. Results go to stdout as key=value words.

#include <QString>

class Durations;

struct ChildOptions {
    QString mode;           // latency, cpu, soak, cycle
    QString ini;
    int windowMs = 0;       // latency: 0 = one whole Auto-Read cycle; cpu: the measured time
    bool exhaustFds = false;
    int cycles = 10000;     // soak: connect/fail cycles; cycle: measured Auto-Read cycles
    int warmup = 500;       // soak: cycles before the baseline reading; cycle: unmeasured cycles first
    bool callgrind = false; // cycle, cpu: collect instructions of the measured time under callgrind
    bool autoRead = true;   // cpu: tick "Auto-Read" when the measured time starts (else it stays off)
    int settleMs = 0;       // cpu: how long the window runs before the measured time starts
};

// Runs the event loop for ms milliseconds (never sleeps the thread).
void waitMs(int ms);
// One line of key=value words on stdout, flushed.
void emitLine(const QString &line);

// The application as the product sets it up (style, fonts), with exceptions
// left on stderr.
void prepareApplication();

// Latency and CPU: the window with the product durations, the first connection
// attempt made at once instead of 10 s after start, then "Auto-Read" ticked.
// Latency: a cycle is started at once (as Timer1's tick would) and the probe
// runs from the connection attempt to the end of the cycle, or for windowMs.
// CPU: Timer1 runs as in the product (first cycle 10 s after the tick), or
// not at all without autoRead, and the process's own user + system time over
// windowMs is reported.
int runMonitorLatencyOrCpu(const ChildOptions &o);

// Whole Auto-Read periods as the product runs them (Timer1's 10 s, then the
// cycle): after `warmup` unmeasured periods, CPU, wake-ups and memory over
// the next `cycles` periods. With callgrind, the instructions of each
// measured cycle (from Timer1's tick to the end of its cycle) are dumped as
// parts named "cycle:<n>".
int runMonitorCycles(const ChildOptions &o);

// The soak: links failing and reconnecting with shortened durations;
// readings of memory and descriptors with every link closed and the log
// cleared, at start, after the warm-up and after the soak.
int runMonitorSoak(const ChildOptions &o);
