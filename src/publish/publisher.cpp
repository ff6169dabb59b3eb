#include "publisher.h"

#include "alarmmessages.h"
#include "alarms/alarmmonitor.h"
#include "discovery.h"
#include "logging.h"
#include "retractions.h"

#include <QScopeGuard>
#include <QSysInfo>

namespace {

MqttClient::Settings clientSettings(const MqttConfig &c, const PlantTopics &topics)
{
    MqttClient::Settings s;
    s.host = c.host;
    s.port = c.port;
    s.clientId = c.clientId;
    s.username = c.username;
    s.passwordFile = c.passwordFile;
    s.tls = c.tls;
    s.caFile = c.caFile;
    s.will = availabilityMessage(topics.availability(), false);
    return s;
}

PerSlot<bool> inUseOf(const PlantConfig &plant)
{
    PerSlot<bool> out{};
    for (int slot : InverterSlot::all())
        out[slot] = !PlantConfig::isSwitchedOff(plant.hosts[slot]);
    return out;
}

PerSlot<bool> polledOf(const PlantConfig &plant)
{
    PerSlot<bool> out{};
    for (int slot : InverterSlot::all())
        out[slot] = plant.isPolled(slot);
    return out;
}

} // namespace

MqttPublisher::MqttPublisher(const MqttConfig &config, const PlantConfig &plant, ReadingsStream *readings,
                             const Durations &durations, qsizetype liveCapacity, QObject *parent)
    : QObject(parent), m_config(config), m_topics(config.topicPrefix),
      m_client(clientSettings(config, m_topics), durations), m_queue(liveCapacity),
      m_gate(inUseOf(plant), polledOf(plant))
{
    DiscoveryPlant &described = m_plant;
    for (int slot : InverterSlot::all()) {
        m_inUse[slot] = !PlantConfig::isSwitchedOff(plant.hosts[slot]);
        described.inUse[slot] = m_inUse[slot];
        described.withheld[slot] = m_inUse[slot] && !plant.isPolled(slot);
        described.names[slot] = plant.names[slot];
    }
    m_inUse[Reading::PanelSlot] = !PlantConfig::isSwitchedOff(plant.panelHost);
    described.panelInUse = m_inUse[Reading::PanelSlot];
    if (m_config.discovery)
        m_discovery = discoveryMessages(m_config, m_topics, described);

    m_healthTimer.setInterval(durations.mqttHealthInterval);
    connect(&m_healthTimer, &QTimer::timeout, this, &MqttPublisher::publishHealth);
    connect(readings, &ReadingsStream::reading, this, &MqttPublisher::onReading);
    connect(&m_client, &MqttClient::connected, this, &MqttPublisher::onConnected);
    connect(&m_client, &MqttClient::readyToSend, this, &MqttPublisher::drain);
    m_client.start();
}

MqttPublisher::~MqttPublisher()
{
    const MqttMessage offline = availabilityMessage(m_topics.availability(), false);
    m_client.stop(&offline);
}

std::unique_ptr<MqttPublisher> MqttPublisher::fromIni(const IniFile &ini, const PlantConfig &plant,
                                                      ReadingsStream *readings, const Durations &durations)
{
    const MqttConfig config = MqttConfig::read(ini, QSysInfo::machineHostName());
    for (const QString &problem : config.problems)
        qCWarning(lcMqtt).noquote() << problem;
    if (!config.enabled())
        return nullptr;
    qCInfo(lcMqtt).noquote() << QStringLiteral("publishing to %1:%2 below %3%4")
                                        .arg(config.host)
                                        .arg(config.port)
                                        .arg(config.topicPrefix, config.tls ? QStringLiteral(" with TLS") : QString());
    return std::make_unique<MqttPublisher>(config, plant, readings, durations);
}

void MqttPublisher::setRecordedTotals(const PerSlot<std::optional<qint64>> &wattHours)
{
    for (int slot : InverterSlot::all())
        if (wattHours[slot])
            m_gate.setRecordedTotal(slot, *wattHours[slot]);
}

void MqttPublisher::onReading(const Reading &r)
{
    m_gate.feed(r);
    m_scratch.clear();
    if (r.isLinkEvent()) {
        setLink(r.slot, r.kind == ReadingKind::Connected);
    } else if (r.isAnswer() && InverterSlot::isSlot(r.slot) && m_inUse[r.slot]) {
        announceValues(r.slot);
        appendAnswerMessages(r, m_topics, m_scratch);
    }
    if (m_gate.figures() != m_lastPlant) {
        m_lastPlant = m_gate.figures();
        appendPlantMessages(m_lastPlant, r.timeMs, m_topics, m_scratch);
    }
    if (m_scratch.isEmpty() && !r.isLinkEvent())
        return; // a request or a panel message: nothing to send
    for (MqttMessage &m : m_scratch)
        pushLive(std::move(m));
    scheduleDrain();
}

// The value sensors of an inverter nobody asks, at its first answer (Home
// Assistant then reads the retained values, whichever comes first).
void MqttPublisher::announceValues(int slot)
{
    if (!m_plant.withheld[slot])
        return;
    m_plant.withheld[slot] = false;
    if (!m_config.discovery)
        return;
    const QList<MqttMessage> announced = inverterValueDiscovery(m_config, m_topics, m_plant, slot);
    m_discovery << announced;
    for (const MqttMessage &m : announced)
        m_queue.pushControl(m);
}

void MqttPublisher::pushRetractions()
{
    for (int slot = 1; slot <= Reading::PanelSlot; ++slot) {
        QList<MqttMessage> gone;
        if (!m_inUse[slot]) {
            gone = stateRetractions(m_topics, slot);
            if (m_config.discovery)
                gone << discoveryRetractions(m_config, m_topics, slot, DiscoveryPart::Everything);
        } else if (slot != Reading::PanelSlot && m_plant.withheld[slot] && m_config.discovery) {
            gone = discoveryRetractions(m_config, m_topics, slot, DiscoveryPart::ValueSensors);
        }
        for (MqttMessage &m : gone)
            m_queue.pushControl(std::move(m));
    }
}

void MqttPublisher::setLink(int slot, bool online)
{
    if (slot < 1 || slot > Reading::PanelSlot || !m_inUse[slot] || m_online[slot] == online)
        return;
    m_online[slot] = online;
    m_queue.pushControl(availabilityMessage(m_topics.link(slot), online));
}

void MqttPublisher::pushLive(MqttMessage message)
{
    m_lastValues.insert(message.topic, message.payload);
    m_queue.pushLive(std::move(message));
    if (!m_dropping && m_queue.dropped() > m_droppedBefore) {
        m_dropping = true;
        qCWarning(lcMqtt).noquote() << QStringLiteral("the broker takes no messages: the oldest live values "
                                                      "are dropped (at most %1 wait)")
                                               .arg(m_queue.liveCapacity());
    }
}

void MqttPublisher::onConnected()
{
    m_queue.pushControl(availabilityMessage(m_topics.availability(), true));
    for (int slot = 1; slot <= Reading::PanelSlot; ++slot) {
        if (m_inUse[slot])
            m_queue.pushControl(availabilityMessage(m_topics.link(slot), m_online[slot].value_or(false)));
    }
    pushRetractions();
    for (const MqttMessage &m : std::as_const(m_discovery))
        m_queue.pushControl(m);
    for (const MqttMessage &m : std::as_const(m_alarmControl))
        m_queue.pushControl(m);
    for (auto it = m_lastValues.cbegin(); it != m_lastValues.cend(); ++it) {
        if (!m_queue.liveWaiting(it.key()))
            m_queue.pushLive(MqttMessage{it.key(), it.value(), 0, true});
    }
    drain();
}

void MqttPublisher::scheduleDrain()
{
    if (m_drainPosted || !m_client.canSend())
        return;
    m_drainPosted = true;
    QMetaObject::invokeMethod(
            this,
            [this] {
                m_drainPosted = false;
                drain();
            },
            Qt::QueuedConnection);
}

void MqttPublisher::drain()
{
    m_client.beginBatch();
    const auto release = qScopeGuard([this] { m_client.endBatch(); });
    for (int budget = MaxPerTurn; m_client.canSend(); --budget) {
        if (budget == 0) {
            scheduleDrain(); // give the window its turn
            return;
        }
        if (m_queue.hasControl() && m_client.canSend(m_queue.peekControl().qos))
            m_client.send(m_queue.takeControl());
        else if (m_queue.hasLive())
            m_client.send(m_queue.takeLive());
        else
            break;
    }
    if (m_dropping && !m_queue.hasLive()) {
        m_dropping = false;
        qCInfo(lcMqtt).noquote() << QStringLiteral("live values flow again; %1 of them were dropped")
                                            .arg(m_queue.dropped() - m_droppedBefore);
        m_droppedBefore = m_queue.dropped();
    }
}

void MqttPublisher::watchAlarms(const AlarmMonitor &monitor)
{
    if (m_alarms)
        return;
    m_alarms = &monitor;
    QList<MqttMessage> discovery;
    if (m_config.discovery)
        discovery = alarmDiscoveryMessages(m_config, m_topics, m_plant);
    m_discovery << discovery;
    connect(&monitor, &AlarmMonitor::alarmEvent, this, &MqttPublisher::onAlarm);
    connect(&monitor, &AlarmMonitor::alarmsResumed, this, [this](const QList<AlarmEvent> &resumed) {
        if (!m_alarmStatesSent)
            publishAlarmStates();
        for (const AlarmEvent &e : resumed)
            onAlarm(e);
    });
    // An alarm still raised from the last run would otherwise read "OFF"
    // for a moment, and an automation would take that for its clearing.
    if (!monitor.resumePending())
        publishAlarmStates();
    connect(&monitor, &QObject::destroyed, this, [this] {
        m_alarms = nullptr;
        m_healthTimer.stop();
    });
    for (const MqttMessage &m : std::as_const(discovery))
        m_queue.pushControl(m);
    scheduleDrain();
    m_healthTimer.start();
}

void MqttPublisher::publishAlarmStates()
{
    m_alarmStatesSent = true;
    for (int slot = 1; slot <= Reading::PanelSlot; ++slot) {
        if (!m_inUse[slot])
            continue;
        for (int k = 0; k < AlarmKindCount; ++k) {
            const AlarmKind kind = AlarmKind(k);
            const QByteArray topic = alarmTopic(m_topics, slot, kind);
            // One raised or cleared while waiting has said what it is already.
            if (alarmApplies(slot, kind) && !m_alarmControl.contains(topic))
                pushAlarmControl(alarmStateMessage(m_topics, slot, kind, m_alarms->engine().isActive(kind, slot)));
        }
    }
    scheduleDrain();
}

void MqttPublisher::pushAlarmControl(const MqttMessage &message)
{
    m_alarmControl.insert(message.topic, message);
    m_queue.pushControl(message); // one per topic waits at most
}

void MqttPublisher::onAlarm(const AlarmEvent &e)
{
    if (e.slot < 1 || e.slot > Reading::PanelSlot || !m_inUse[e.slot] || !alarmApplies(e.slot, e.kind))
        return;
    pushAlarmControl(alarmAttributesMessage(m_topics, e));
    pushAlarmControl(alarmStateMessage(m_topics, e.slot, e.kind, e.raised));
    scheduleDrain();
}

void MqttPublisher::publishHealth()
{
    if (!m_alarms)
        return;
    const qint64 now = m_alarms->nowMs();
    for (int slot = 1; slot <= Reading::PanelSlot; ++slot)
        if (m_inUse[slot])
            pushLive(healthMessage(m_topics, m_alarms->linkHealth(slot), now));
    scheduleDrain();
}
