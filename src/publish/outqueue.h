#pragma once

#include "messages.h"

#include <QByteArray>
#include <QHash>

#include <deque>

// The messages waiting for the broker, in two lanes:
// - control (discovery and availability): never dropped; a newer message
//   for a topic already waiting takes the waiting one's place, so the lane
//   holds at most one message per topic and stays as small as the set of
//   such topics;
// - live values: first in, first out, at most liveCapacity messages; when
//   full, the oldest one is dropped and counted.
// The control lane goes first.
class OutQueue {
public:
    explicit OutQueue(qsizetype liveCapacity) : m_liveCapacity(qMax<qsizetype>(1, liveCapacity)) {}

    void pushControl(MqttMessage message);
    void pushLive(MqttMessage message);

    bool hasControl() const { return !m_control.empty(); }
    bool hasLive() const { return !m_live.empty(); }
    const MqttMessage &peekControl() const { return m_control.front(); }
    MqttMessage takeControl();
    MqttMessage takeLive();

    // True while a live message for topic waits.
    bool liveWaiting(const QByteArray &topic) const { return m_liveTopics.contains(topic); }

    qsizetype controlSize() const { return qsizetype(m_control.size()); }
    qsizetype liveSize() const { return qsizetype(m_live.size()); }
    qsizetype liveCapacity() const { return m_liveCapacity; }
    qsizetype bytes() const { return m_bytes; } // topics and payloads of both lanes
    quint64 dropped() const { return m_dropped; }

private:
    void forget(const MqttMessage &live);

    std::deque<MqttMessage> m_control;
    std::deque<MqttMessage> m_live;
    QHash<QByteArray, int> m_liveTopics; // topic -> live messages of it waiting
    qsizetype m_liveCapacity;
    qsizetype m_bytes = 0;
    quint64 m_dropped = 0;
};
