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
    bool panelInUse = false;
};

// The discovery messages (retained, QoS 1), one per entity:
//   <DiscoveryPrefix>/sensor/<node>/inv<n>_<key>/config          each inverter value
//   <DiscoveryPrefix>/binary_sensor/<node>/inv<n>_link/config    each inverter's link
//   <DiscoveryPrefix>/sensor/<node>/plant_<key>/config           the plant figures
//   <DiscoveryPrefix>/binary_sensor/<node>/panel_link/config     the LED panel's link
// where <node> is config.nodeId(). Each sensor reads its answer's JSON topic
// with value_template "{{ value_json.<key> }}", has a unique_id
// "<node>_inv<n>_<key>" (or "<node>_plant_<key>"), the device_class, unit and
// state_class of its ValueInfo, and is available only while both the
// monitor (<prefix>/availability) and, for an inverter, its link are online
// (availability_mode "all"). The link sensors depend on the monitor alone.
// Names are untrusted: control characters become spaces, at most 64
// characters are kept, an empty one becomes "Inverter <n>".
QList<MqttMessage> discoveryMessages(const MqttConfig &config, const PlantTopics &topics,
                                     const DiscoveryPlant &plant);
