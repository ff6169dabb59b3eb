#pragma once

#include <QList>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>

// A plain socket server on 127.0.0.1 standing in for an inverter, on a
// thread of its own: it takes one connection at a time, never answers, and
// notes the monotonic time (ns) at which each 8-byte request frame arrived,
// so that a benchmark can time a click to the frame it sends.
class FrameClock {
public:
    FrameClock() = default;
    ~FrameClock();
    FrameClock(const FrameClock &) = delete;
    FrameClock &operator=(const FrameClock &) = delete;

    // Binds a free port and starts the thread; false if that fails.
    bool listen();
    quint16 port() const { return m_port; }
    // The arrival times so far, in CLOCK_MONOTONIC nanoseconds.
    QList<qint64> arrivals();

    static qint64 monotonicNs();

private:
    void run();

    int m_fd = -1;
    std::atomic<int> m_client{-1};
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    QList<qint64> m_arrivals;
};
