#pragma once

#include "messages.h"

#include <QList>

// Empty retained messages (QoS 1) for every state topic of one link, which
// remove what an earlier run left on the broker for a link now switched off
// ("Null"): for inverter slot 1..6 its link, its answers' JSON and plain
// value topics, its alarms' states and attributes and its health; for
// Reading::PanelSlot the LED panel's link, alarm and health. E.g. slot 6:
//   <prefix>/inverter/6/link                       (empty, retained)
//   <prefix>/inverter/6/power
//   <prefix>/inverter/6/value/ac1_voltage
//   <prefix>/inverter/6/alarm/silent/attributes
//   <prefix>/inverter/6/health
QList<MqttMessage> stateRetractions(const PlantTopics &topics, int slot);
