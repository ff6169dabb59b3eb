#pragma once

#include <QtGlobal>

#include <atomic>

// Where every time stamp of the readings comes from. The monitor runs on the
// system clock; tests, benchmarks and the simulated plant's back-fill hand
// in a ManualClock so that days of readings pass in a second.
//
// Two clocks in one: the wall clock, for what is shown and stored, and a
// monotonic one for how long things take. The wall clock may be set at any
// time (NTP at boot, an operator); the monotonic one only ever runs forward
// at the pace of time.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01T00:00:00 UTC.
    virtual qint64 nowMs() const = 0;
    // Milliseconds on a clock that is never set: only differences mean
    // anything.
    virtual qint64 monotonicMs() const = 0;

    // The real time of the machine (QDateTime::currentMSecsSinceEpoch).
    static const Clock &system();
};

// A clock that stands still until it is set or advanced. set() and
// advance() move both clocks alike (time passes); stepWall() sets the wall
// clock alone, as NTP or an operator does. Safe to read from any thread
// while one thread moves it.
class ManualClock : public Clock {
public:
    explicit ManualClock(qint64 startMs = 0) : m_now(startMs) {}

    qint64 nowMs() const override { return m_now.load(std::memory_order_relaxed); }
    qint64 monotonicMs() const override
    {
        return m_now.load(std::memory_order_relaxed) - m_wallSteps.load(std::memory_order_relaxed);
    }
    void set(qint64 ms) { m_now.store(ms, std::memory_order_relaxed); }
    void advance(qint64 ms) { m_now.fetch_add(ms, std::memory_order_relaxed); }
    void stepWall(qint64 ms)
    {
        m_wallSteps.fetch_add(ms, std::memory_order_relaxed);
        m_now.fetch_add(ms, std::memory_order_relaxed);
    }

private:
    std::atomic<qint64> m_now;
    std::atomic<qint64> m_wallSteps{0};
};
