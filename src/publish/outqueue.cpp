#include "outqueue.h"

#include <algorithm>
#include <utility>

void OutQueue::pushControl(MqttMessage message)
{
    // Linear: the lane holds one message per discovery or availability
    // topic at most (a few hundred), and replacing is rare.
    const auto same = std::find_if(m_control.begin(), m_control.end(),
                                   [&](const MqttMessage &m) { return m.topic == message.topic; });
    m_bytes += message.bytes();
    if (same != m_control.end()) {
        m_bytes -= same->bytes();
        *same = std::move(message);
    } else {
        m_control.push_back(std::move(message));
    }
}

void OutQueue::pushLive(MqttMessage message)
{
    if (qsizetype(m_live.size()) >= m_liveCapacity) {
        forget(m_live.front());
        m_live.pop_front();
        ++m_dropped;
    }
    m_bytes += message.bytes();
    ++m_liveTopics[message.topic];
    m_live.push_back(std::move(message));
}

MqttMessage OutQueue::takeControl()
{
    MqttMessage m = std::move(m_control.front());
    m_control.pop_front();
    m_bytes -= m.bytes();
    return m;
}

MqttMessage OutQueue::takeLive()
{
    MqttMessage m = std::move(m_live.front());
    m_live.pop_front();
    forget(m);
    return m;
}

void OutQueue::forget(const MqttMessage &live)
{
    m_bytes -= live.bytes();
    const auto it = m_liveTopics.find(live.topic);
    if (it != m_liveTopics.end() && --it.value() <= 0)
        m_liveTopics.erase(it);
}
