#pragma once

#include "readings/alarmevent.h"
#include "historylogic.h"
#include "inverterslot.h"
#include "readings/reading.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <array>

// What the recorder has taken from the readings stream and not yet written:
// raw answers and link events in their order, the inverter names to record,
// and what remains of raw answers that had to be dropped.
//
// The queue is bounded. When more than maxAnswers raw answers wait, the
// oldest is dropped and counted; an energy answer first leaves its value in
// foldedYields and a power answer in foldedBuckets, so daily yields and
// 5-minute aggregates lose nothing. Link events are never dropped for want
// of room among the answers; they have a bound of their own (MaxLinkEvents,
// hours of a link failing every second) past which the oldest go; so do
// alarms (MaxAlarms: raised once and cleared once, they come a few a day).
// The folded 5-minute aggregates keep a month of every inverter
// (MaxFoldedBuckets); should the store stay unusable longer, the oldest go
// and are counted.
struct PendingBatch {
    static constexpr int DefaultMaxAnswers = 20000;
    static constexpr int MaxLinkEvents = 20000;
    static constexpr int MaxAlarms = 10000;
    static constexpr int MaxFoldedBuckets = 31 * int(history::MsPerDay / history::BucketMs) * InverterSlot::Count;

    using DaySlot = QPair<QDate, int>;
    using BucketSlot = QPair<qint64, int>;

    QList<Reading> answers; // status, power parameters, daily and total energy
    QList<Reading> links;   // connected, disconnected, link errors
    QList<AlarmEvent> alarms; // raised and cleared, in order
    QMap<DaySlot, history::YieldInputs> foldedYields;
    QMap<BucketSlot, history::PowerBucket> foldedBuckets;
    bool hasNames = false;
    std::array<QString, 7> names; // 1..6, as of namesMs
    qint64 namesMs = 0;
    quint64 droppedAnswers = 0;
    quint64 droppedLinks = 0;
    quint64 droppedAlarms = 0;
    quint64 droppedBuckets = 0;

    bool isEmpty() const;
    // Link events and nothing else (none of them dropped).
    bool holdsLinksOnly() const;
    // Takes answers and link events; every other kind is ignored.
    void add(const Reading &reading, int maxAnswers = DefaultMaxAnswers);
    void addAlarm(const AlarmEvent &event);
    // Appends a newer batch (its names win), with the same bound.
    void absorb(PendingBatch &&newer, int maxAnswers = DefaultMaxAnswers);

    // Whether a reading is something the history keeps.
    static bool keeps(const Reading &reading);

private:
    void trim(int maxAnswers);
};
