#pragma once

#include "alarms/localdays.h"
#include "readings/reading.h"

#include <QString>

#include <array>
#include <optional>

// How one link has fared, at one moment.
struct LinkHealthSnapshot {
    int link = 0;      // 1..6 inverter, Reading::PanelSlot the LED panel
    QString name;
    bool up = false;
    qint64 changedMs = 0;      // when the link last came up or went down (the start if never)
    qint64 lastAnswerMs = -1;  // last answer; for the panel the last message it took
    qint64 answers = 0;        // since the start; for the panel messages taken
    qint64 answersToday = 0;
    qint64 failures = 0;       // link errors (failed attempts and broken links)
    qint64 failuresToday = 0;
    int lastErrorCode = 0;
    QString lastErrorText;
    int latencySamples = 0;               // request -> answer times kept (at most 100)
    std::optional<qint64> latencyMedianMs; // of those, nearest rank
    std::optional<qint64> latencyP95Ms;
    double connectedToday = 0; // share 0..1 of today (since the start, if later) with the link up
};

// Counts what the readings tell of one link. A request is paired with the
// next answer of its kind on the same link (status, power parameters, daily
// or total energy); a newer request of a kind replaces an unanswered one,
// and a link going down forgets them. "Today" is the local day of the
// moment asked; the counters of today start again at local midnight.
class LinkHealth {
public:
    static constexpr int LatencyKeep = 100;

    LinkHealth(int link, const QString &name, qint64 startMs, const LocalDays &days);

    // Readings of other links are ignored.
    void feed(const Reading &reading);
    // Moves every moment remembered by deltaMs (the wall clock was set by
    // that much); local midnights stay where they are.
    void shiftTimes(qint64 deltaMs);
    LinkHealthSnapshot snapshot(qint64 nowMs) const;

private:
    void rollTo(qint64 nowMs);

    LinkHealthSnapshot m_s;
    const LocalDays *m_days;
    QDate m_day;
    qint64 m_startMs = 0;
    qint64 m_todayStartMs = 0; // local midnight, or the start on the day it came
    qint64 m_upMsToday = 0; // closed up-intervals of today
    std::array<qint64, 4> m_pendingMs{-1, -1, -1, -1}; // per answer kind
    std::array<qint32, LatencyKeep> m_latency{};
    int m_latencyNext = 0;
};

// The lamp's tooltip: one line each for the link state, the last answer,
// the counts, the answer times and today's connected share, e.g.
//   Roof South: connected since 06:12:40
//   Last answer 13:42:05 (4 s ago)
//   Answers: 1234 since start, 456 today
//   Failed attempts: 3 since start, 1 today (last: 10061 Connection refused)
//   Answer time: median 12 ms, 95 % 48 ms (last 100)
//   Connected today: 98 %
// The panel says "Last message" and "Messages" and has no answer times.
QString linkHealthText(const LinkHealthSnapshot &health, qint64 nowMs, const LocalDays &days);
