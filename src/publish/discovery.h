#pragma once

#include "messages.h"
#include "publish/mqttconfig.h"

#include <QList>
#include <QString>

#include <array>

// What Home Assistant is told about the plant: one device per inverter in
// use and one for the plant (which also carries the LED panel's link).
struct DiscoveryPlant {
    std::array<QString, 7> names;   // 1..6: the inverters' names from param.ini
    std::array<bool, 7> inUse{};    // 1..6: slots whose host is not "Null"
    // 1..6: inverters in use whose value sensors are not announced (yet):
    // Auto-Read does not ask them and they have not answered.
    std::array<bool, 7> withheld{};
    bool panelInUse = false;
};

// The discovery messages (retained, QoS 1), one per entity:
//   <DiscoveryPrefix>/sensor/<node>/inv<n>_<key>/config          each inverter value (unless withheld)
//   <DiscoveryPrefix>/binary_sensor/<node>/inv<n>_link/config    each inverter's link
//   <DiscoveryPrefix>/sensor/<node>/plant_<key>/config           the plant figures
//   <DiscoveryPrefix>/binary_sensor/<node>/panel_link/config     the LED panel's link
// where <node> is config.nodeId(). Each inverter sensor reads its answer's
// JSON topic with value_template "{{ value_json.<key> }}"; each plant sensor
// reads its plain topic (<prefix>/plant/value/<key>). Each has a unique_id
// "<node>_inv<n>_<key>" (or "<node>_plant_<key>"), the device_class, unit and
// state_class of its ValueInfo, and is available only while both the
// monitor (<prefix>/availability) and, for an inverter, its link are online
// (availability_mode "all"). The link sensors depend on the monitor alone.
// Names are untrusted: control characters become spaces, at most 64
// characters are kept, an empty one becomes "Inverter <n>".
QList<MqttMessage> discoveryMessages(const MqttConfig &config, const PlantTopics &topics,
                                     const DiscoveryPlant &plant);

// The discovery messages of inverter slot's 22 value sensors (as above),
// whether withheld or not: what announces them once the inverter answers.
QList<MqttMessage> inverterValueDiscovery(const MqttConfig &config, const PlantTopics &topics,
                                          const DiscoveryPlant &plant, int slot);

enum class DiscoveryPart { ValueSensors, Everything };

// Empty retained messages (QoS 1) for the discovery topics of one link,
// which make Home Assistant remove those entities: for an inverter slot
// 1..6 its value sensors, or Everything: those, its link, alarm and health
// sensors; for Reading::PanelSlot (Everything only) the LED panel's link,
// alarm and health sensors. E.g. for slot 6:
//   homeassistant/sensor/<node>/inv6_status/config        (empty, retained)
QList<MqttMessage> discoveryRetractions(const MqttConfig &config, const PlantTopics &topics, int slot,
                                        DiscoveryPart part);

// The discovery messages of the alarms and the links' health (retained,
// QoS 1), for every inverter in use and the LED panel if in use:
//   <DiscoveryPrefix>/binary_sensor/<node>/inv<n>_alarm_<kind>/config   device_class "problem"
//   <DiscoveryPrefix>/binary_sensor/<node>/panel_alarm_unreachable/config
//   <DiscoveryPrefix>/sensor/<node>/inv<n>_health_<key>/config          (and panel_health_<key>)
// Each alarm reads "ON"/"OFF" from its alarm topic and its attributes (the
// text, when raised and cleared) from the attributes topic (see
// alarmmessages.h); unique_id "<node>_inv<n>_alarm_<kind>". The health
// sensors (diagnostic) read answers_today, failures_today,
// connected_today_percent, answer_ms_median and answer_ms_p95 from the
// health topic. Both are available while the monitor is (its availability
// topic alone): an alarm about a link must not turn unavailable because
// that link is down, nor an inverter's health while it sleeps at night.
QList<MqttMessage> alarmDiscoveryMessages(const MqttConfig &config, const PlantTopics &topics,
                                          const DiscoveryPlant &plant);
