#include "discovery.h"
#include "alarmmessages.h"
#include "inverterslot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <span>

namespace {

constexpr const char *kVersion = "1.0";

QString safeName(const QString &name, int slot)
{
    QString out;
    for (const QChar c : name.left(64))
        out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(u' ') : c;
    out = out.trimmed();
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("Inverter %1").arg(slot) : out;
}

QJsonArray availability(const PlantTopics &topics, const QByteArray &linkTopic)
{
    QJsonArray list{QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(topics.availability())}}};
    if (!linkTopic.isEmpty())
        list.append(QJsonObject{{QStringLiteral("topic"), QString::fromUtf8(linkTopic)}});
    return list;
}

MqttMessage message(const QString &prefix, const char *component, const QString &node, const QString &objectId,
                    const QJsonObject &payload)
{
    const QString topic = prefix + u'/' + QLatin1String(component) + u'/' + node + u'/' + objectId
            + QStringLiteral("/config");
    return MqttMessage{topic.toUtf8(), QJsonDocument(payload).toJson(QJsonDocument::Compact), 1, true};
}

QJsonObject sensor(const ValueInfo &v, const QString &uniqueId, const QByteArray &stateTopic,
                   const QJsonArray &available, const QJsonObject &device, const QJsonObject &origin)
{
    QJsonObject o{
            {QStringLiteral("name"), QLatin1String(v.name)},
            {QStringLiteral("unique_id"), uniqueId},
            {QStringLiteral("state_topic"), QString::fromUtf8(stateTopic)},
            {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(v.key))},
            {QStringLiteral("availability"), available},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("device"), device},
            {QStringLiteral("origin"), origin},
    };
    if (v.deviceClass)
        o.insert(QStringLiteral("device_class"), QLatin1String(v.deviceClass));
    if (v.unit)
        o.insert(QStringLiteral("unit_of_measurement"), QLatin1String(v.unit));
    if (v.stateClass)
        o.insert(QStringLiteral("state_class"), QLatin1String(v.stateClass));
    return o;
}

QJsonObject linkSensor(const QString &uniqueId, const QByteArray &stateTopic, const QString &name,
                       const PlantTopics &topics, const QJsonObject &device, const QJsonObject &origin)
{
    return QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), uniqueId},
            {QStringLiteral("state_topic"), QString::fromUtf8(stateTopic)},
            {QStringLiteral("payload_on"), QStringLiteral("online")},
            {QStringLiteral("payload_off"), QStringLiteral("offline")},
            {QStringLiteral("device_class"), QStringLiteral("connectivity")},
            {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
            {QStringLiteral("availability"), availability(topics, {})},
            {QStringLiteral("device"), device},
            {QStringLiteral("origin"), origin},
    };
}

QJsonObject plantDevice(const MqttConfig &config)
{
    return QJsonObject{
            {QStringLiteral("identifiers"), QJsonArray{config.nodeId() + QStringLiteral("_plant")}},
            {QStringLiteral("name"), QStringLiteral("Brelvon ") + config.clientId},
            {QStringLiteral("manufacturer"), QStringLiteral("Brelvon")},
            {QStringLiteral("model"), QStringLiteral("Plant monitor")},
            {QStringLiteral("sw_version"), QLatin1String(kVersion)},
    };
}

QJsonObject inverterDevice(const MqttConfig &config, const DiscoveryPlant &plant, int slot)
{
    return QJsonObject{
            {QStringLiteral("identifiers"), QJsonArray{config.nodeId() + QStringLiteral("_inv%1").arg(slot)}},
            {QStringLiteral("name"), safeName(plant.names[slot], slot)},
            {QStringLiteral("model"), QStringLiteral("Grid inverter (slot %1)").arg(slot)},
            {QStringLiteral("via_device"), config.nodeId() + QStringLiteral("_plant")},
    };
}

QJsonObject origin()
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Brelvon")},
                       {QStringLiteral("sw_version"), QLatin1String(kVersion)}};
}

struct HealthValue {
    const char *key;
    const char *name;
    const char *deviceClass;
    const char *unit;
    const char *stateClass;
};
constexpr HealthValue kHealthValues[] = {
        {"answers_today", "Answers today", nullptr, nullptr, "total_increasing"},
        {"failures_today", "Failed attempts today", nullptr, nullptr, "total_increasing"},
        {"connected_today_percent", "Connected today", nullptr, "%", "measurement"},
        {"answer_ms_median", "Answer time (median)", "duration", "ms", "measurement"},
        {"answer_ms_p95", "Answer time (95 %)", "duration", "ms", "measurement"},
};

// The alarm and health sensors of inverter slot 1..6 or of the LED panel
// (Reading::PanelSlot).
QList<MqttMessage> alarmDiscoveryOf(const MqttConfig &config, const PlantTopics &topics, const DiscoveryPlant &plant,
                                    int slot)
{
    QList<MqttMessage> out;
    const QString node = config.nodeId();
    const QJsonArray monitorOnly = availability(topics, {});
    const bool panel = slot == Reading::PanelSlot;
    const QString base = panel ? QStringLiteral("panel") : QStringLiteral("inv%1").arg(slot);
    const QJsonObject device = panel ? plantDevice(config) : inverterDevice(config, plant, slot);
    const QString namePrefix = panel ? QStringLiteral("LED panel ") : QString();
    for (int k = 0; k < AlarmKindCount; ++k) {
        const AlarmKind kind = AlarmKind(k);
        if (!alarmApplies(slot, kind))
            continue;
        const QString objectId = base + QStringLiteral("_alarm_") + QLatin1String(alarmKindName(kind));
        QString words = alarmKindWords(kind);
        words[0] = words[0].toUpper();
        const QJsonObject o{
                {QStringLiteral("name"), namePrefix + QStringLiteral("Alarm: ") + words},
                {QStringLiteral("unique_id"), node + u'_' + objectId},
                {QStringLiteral("state_topic"), QString::fromUtf8(alarmTopic(topics, slot, kind))},
                {QStringLiteral("payload_on"), QStringLiteral("ON")},
                {QStringLiteral("payload_off"), QStringLiteral("OFF")},
                {QStringLiteral("device_class"), QStringLiteral("problem")},
                {QStringLiteral("json_attributes_topic"), QString::fromUtf8(alarmAttributesTopic(topics, slot, kind))},
                {QStringLiteral("availability"), monitorOnly},
                {QStringLiteral("device"), device},
                {QStringLiteral("origin"), origin()},
        };
        out << message(config.discoveryPrefix, "binary_sensor", node, objectId, o);
    }
    for (const HealthValue &v : kHealthValues) {
        if (panel && QByteArray(v.key).startsWith("answer_ms"))
            continue; // the panel sends no answers to time
        const QString objectId = base + QStringLiteral("_health_") + QLatin1String(v.key);
        QJsonObject o{
                {QStringLiteral("name"), namePrefix + QLatin1String(v.name)},
                {QStringLiteral("unique_id"), node + u'_' + objectId},
                {QStringLiteral("state_topic"), QString::fromUtf8(healthTopic(topics, slot))},
                {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(v.key))},
                {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
                {QStringLiteral("availability"), monitorOnly},
                {QStringLiteral("device"), device},
                {QStringLiteral("origin"), origin()},
        };
        if (v.deviceClass)
            o.insert(QStringLiteral("device_class"), QLatin1String(v.deviceClass));
        if (v.unit)
            o.insert(QStringLiteral("unit_of_measurement"), QLatin1String(v.unit));
        if (v.stateClass)
            o.insert(QStringLiteral("state_class"), QLatin1String(v.stateClass));
        out << message(config.discoveryPrefix, "sensor", node, objectId, o);
    }
    return out;
}

MqttMessage inverterLinkDiscovery(const MqttConfig &config, const PlantTopics &topics, const DiscoveryPlant &plant,
                                  int slot)
{
    const QString node = config.nodeId();
    const QString inv = QStringLiteral("inv%1").arg(slot);
    return message(config.discoveryPrefix, "binary_sensor", node, inv + QStringLiteral("_link"),
                   linkSensor(node + u'_' + inv + QStringLiteral("_link"), topics.link(slot), QStringLiteral("Link"),
                              topics, inverterDevice(config, plant, slot), origin()));
}

MqttMessage panelLinkDiscovery(const MqttConfig &config, const PlantTopics &topics)
{
    const QString node = config.nodeId();
    return message(config.discoveryPrefix, "binary_sensor", node, QStringLiteral("panel_link"),
                   linkSensor(node + QStringLiteral("_panel_link"), topics.link(Reading::PanelSlot),
                              QStringLiteral("LED panel link"), topics, plantDevice(config), origin()));
}

MqttMessage retraction(const MqttMessage &m)
{
    return MqttMessage{m.topic, {}, m.qos, true};
}

} // namespace

QList<MqttMessage> alarmDiscoveryMessages(const MqttConfig &config, const PlantTopics &topics,
                                          const DiscoveryPlant &plant)
{
    QList<MqttMessage> out;
    for (int slot = 1; slot <= Reading::PanelSlot; ++slot) {
        const bool panel = slot == Reading::PanelSlot;
        if (panel ? plant.panelInUse : plant.inUse[slot])
            out << alarmDiscoveryOf(config, topics, plant, slot);
    }
    return out;
}

QList<MqttMessage> inverterValueDiscovery(const MqttConfig &config, const PlantTopics &topics,
                                          const DiscoveryPlant &plant, int slot)
{
    QList<MqttMessage> out;
    if (!InverterSlot::isSlot(slot))
        return out;
    const QString node = config.nodeId();
    const QString inv = QStringLiteral("inv%1").arg(slot);
    const QJsonObject device = inverterDevice(config, plant, slot);
    const QJsonArray available = availability(topics, topics.link(slot));
    for (const ValueInfo &v : inverterValues()) {
        const QString objectId = inv + u'_' + QLatin1String(v.key);
        out << message(config.discoveryPrefix, "sensor", node, objectId,
                       sensor(v, node + u'_' + objectId, topics.answer(slot, v.kind), available, device, origin()));
    }
    return out;
}

QList<MqttMessage> discoveryRetractions(const MqttConfig &config, const PlantTopics &topics, int slot,
                                        DiscoveryPart part)
{
    QList<MqttMessage> out;
    if (slot < 1 || slot > Reading::PanelSlot)
        return out;
    DiscoveryPlant plant; // names do not reach the topics
    QList<MqttMessage> announced;
    if (slot == Reading::PanelSlot) {
        if (part == DiscoveryPart::Everything)
            announced << panelLinkDiscovery(config, topics) << alarmDiscoveryOf(config, topics, plant, slot);
    } else {
        announced << inverterValueDiscovery(config, topics, plant, slot);
        if (part == DiscoveryPart::Everything)
            announced << inverterLinkDiscovery(config, topics, plant, slot)
                      << alarmDiscoveryOf(config, topics, plant, slot);
    }
    for (const MqttMessage &m : std::as_const(announced))
        out << retraction(m);
    return out;
}

QList<MqttMessage> discoveryMessages(const MqttConfig &config, const PlantTopics &topics,
                                     const DiscoveryPlant &plant)
{
    QList<MqttMessage> out;
    for (int slot : InverterSlot::all()) {
        if (!plant.inUse[slot])
            continue;
        if (!plant.withheld[slot])
            out << inverterValueDiscovery(config, topics, plant, slot);
        out << inverterLinkDiscovery(config, topics, plant, slot);
    }

    // The plant's figures each come on a topic of their own: one that is
    // not known yet is left out of the JSON, not published as a number.
    const QString node = config.nodeId();
    const QJsonArray monitorOnly = availability(topics, {});
    const std::span<const ValueInfo> figures = plantValues();
    for (int i = 0; i < int(figures.size()); ++i) {
        const ValueInfo &v = figures[size_t(i)];
        const QString objectId = QStringLiteral("plant_") + QLatin1String(v.key);
        QJsonObject o = sensor(v, node + u'_' + objectId, topics.plantValue(i), monitorOnly, plantDevice(config),
                               origin());
        o.remove(QStringLiteral("value_template"));
        out << message(config.discoveryPrefix, "sensor", node, objectId, o);
    }
    if (plant.panelInUse)
        out << panelLinkDiscovery(config, topics);
    return out;
}
