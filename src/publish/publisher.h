#pragma once

#include "readings/alarmevent.h"
#include "config/plantconfig.h"
#include "discovery.h"
#include "durations.h"
#include "messages.h"
#include "mqttclient.h"
#include "mqttconfig.h"
#include "outqueue.h"
#include "plantgate.h"
#include "readings/readingsstream.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

// Publishes the readings stream to an MQTT broker: per inverter answer its
// JSON and plain values, the plant figures when they change (only those
// that stand for every inverter asked, see PlantGate), the links'
// availability, the monitor's own availability (with "offline" as the last
// will) and, unless switched off, the Home Assistant discovery messages.
// Needs no window: it only subscribes to a ReadingsStream and lives on that
// stream's thread. A slot switched off ("Null") publishes nothing.
//
// Home Assistant is told of an inverter's value sensors only when Auto-Read
// asks it (PlantConfig::isPolled) or once it has answered: an inverter in
// use that nobody asks gets its link, alarm and health sensors, and its
// value sensors with its first answer.
//
// Every time the broker accepts the connection, availability "online", the
// state of every link, the discovery messages and the last message of every
// value topic (unless a newer one waits) are sent again, so a broker that
// lost its retained messages gets them back. What an earlier run may have
// left retained is removed then too (empty retained messages): every topic
// and discovery message of a link switched off, and the value sensors'
// discovery of an inverter not announced yet. Messages wait in an OutQueue of
// liveCapacity live messages: while the broker is away or does not read,
// the oldest live values are dropped and counted; discovery and
// availability never are. Destroying the publisher publishes "offline" (as
// far as the socket takes it at once) and disconnects.
class AlarmMonitor;

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype DefaultLiveCapacity = 2000;
    static constexpr int MaxPerTurn = 64; // messages handed over per event-loop turn

    MqttPublisher(const MqttConfig &config, const PlantConfig &plant, ReadingsStream *readings,
                  const Durations &durations = Durations::product(),
                  qsizetype liveCapacity = DefaultLiveCapacity, QObject *parent = nullptr);
    ~MqttPublisher() override;

    // The publisher param.ini asks for, started, or nullptr when its [MQTT]
    // section names no usable Host. Every problem with the section is logged
    // once (brelvon.mqtt, warning).
    static std::unique_ptr<MqttPublisher> fromIni(const IniFile &ini, const PlantConfig &plant,
                                                  ReadingsStream *readings,
                                                  const Durations &durations = Durations::product());

    // Publishes the monitor's alarms and link health too (alarmmessages.h):
    // every alarm's state ON/OFF and the attributes of its last event as
    // control messages (never dropped; sent again after each reconnect),
    // each link's health every Durations::mqttHealthInterval as a live
    // value, and their discovery messages unless discovery is off. While
    // the monitor's resumePending(), the states wait for alarmsResumed, so
    // an alarm still raised from the last run never reads "OFF" between
    // two runs. Call once.
    void watchAlarms(const AlarmMonitor &monitor);

    // The inverters' total energy (Wh, by slot) as an earlier run recorded
    // it last, from the history: each stands for its inverter in the plant
    // energy until the inverter answers (PlantGate::setRecordedTotal). Call
    // before the readings flow.
    void setRecordedTotals(const PerSlot<std::optional<qint64>> &wattHours);

    const MqttConfig &config() const { return m_config; }
    const PlantTopics &topics() const { return m_topics; }
    const OutQueue &queue() const { return m_queue; }
    const MqttClient &client() const { return m_client; }
    quint64 dropped() const { return m_queue.dropped(); }

private:
    void onReading(const Reading &reading);
    void onConnected();
    void setLink(int slot, bool online);
    void announceValues(int slot);
    void pushRetractions();
    void pushLive(MqttMessage message);
    void scheduleDrain();
    void drain();
    void onAlarm(const AlarmEvent &event);
    void publishHealth();
    void pushAlarmControl(const MqttMessage &message);
    void publishAlarmStates();

    MqttConfig m_config;
    DiscoveryPlant m_plant;
    PlantTopics m_topics;
    MqttClient m_client;
    OutQueue m_queue;
    QList<MqttMessage> m_discovery;
    std::array<bool, 8> m_inUse{};                 // 1..6 inverters, 7 the panel
    std::array<std::optional<bool>, 8> m_online{}; // last known link state
    QHash<QByteArray, QByteArray> m_lastValues;    // value topic -> its last payload
    PlantGate m_gate;
    PublishedPlant m_lastPlant;                    // none known before the first
    QList<MqttMessage> m_scratch;
    const AlarmMonitor *m_alarms = nullptr;
    QHash<QByteArray, MqttMessage> m_alarmControl; // alarm topic -> its last state or attributes
    QTimer m_healthTimer;
    bool m_alarmStatesSent = false; // every alarm's state was published once
    bool m_drainPosted = false;
    bool m_dropping = false;      // dropping began and was reported
    quint64 m_droppedBefore = 0;  // dropped() when dropping last ended
};
