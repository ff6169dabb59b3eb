#pragma once

// The wait before the next connection attempt: first, then doubled after
// every failed attempt, never beyond max. A connection the broker accepted
// starts the sequence again.
//   first 1000, max 60000: 1000, 2000, 4000, ... 32000, 60000, 60000, ...
class Backoff {
public:
    Backoff(int firstMs, int maxMs) : m_first(firstMs > 0 ? firstMs : 1), m_max(maxMs > m_first ? maxMs : m_first) {}

    // The wait before the next attempt; the one after it will be longer.
    int next()
    {
        const int wait = m_next;
        m_next = m_next > m_max / 2 ? m_max : m_next * 2;
        return wait;
    }
    void reset() { m_next = m_first; }

private:
    int m_first;
    int m_max;
    int m_next = m_first;
};
