#pragma once

#include "readings/alarmevent.h"
#include "alarms/linkhealth.h"
#include "messages.h"

#include <QByteArray>

// Alarms and link health for the broker, below the same prefix as the
// values (see PlantTopics):
//
//   <prefix>/inverter/<n>/alarm/<kind>             ON | OFF (retained, QoS 1)
//   <prefix>/inverter/<n>/alarm/<kind>/attributes  JSON of the last event (retained, QoS 1)
//   <prefix>/panel/alarm/unreachable               the same for the LED panel
//   <prefix>/panel/alarm/unreachable/attributes
//   <prefix>/inverter/<n>/health                   JSON of the link's health (retained, QoS 0)
//   <prefix>/panel/health
//
// <kind> is alarmKindName(): unreachable, silent, unexpected_state,
// underperforming, day_short. The panel is only ever unreachable.

// Whether an alarm of this kind can be raised for link 1..6 or 7 (the panel).
bool alarmApplies(int slot, AlarmKind kind);

// The topics; slot 1..6 or Reading::PanelSlot.
QByteArray alarmTopic(const PlantTopics &topics, int slot, AlarmKind kind);
QByteArray alarmAttributesTopic(const PlantTopics &topics, int slot, AlarmKind kind);
QByteArray healthTopic(const PlantTopics &topics, int slot);

// "ON" or "OFF", retained, QoS 1.
MqttMessage alarmStateMessage(const PlantTopics &topics, int slot, AlarmKind kind, bool on);
// The event's attributes, retained, QoS 1, e.g.
//   {"active":true,"kind":"silent","text":"Roof South: link up, asked since 13:40:35, no answer",
//    "raised":"2025-06-03T11:42:05.000Z"}
// and at clearing "active":false, the clearing's text and "cleared" besides.
MqttMessage alarmAttributesMessage(const PlantTopics &topics, const AlarmEvent &event);
// The link's health at nowMs, retained, QoS 0, e.g.
//   {"time":"...","up":true,"since":"...","last_answer":"...","seconds_since_answer":4.2,
//    "answers":1234,"answers_today":456,"failures":3,"failures_today":1,
//    "answer_ms_median":12,"answer_ms_p95":48,"connected_today_percent":98.1}
// last_answer and seconds_since_answer are null before the first answer,
// the answer times null before the first timed one; the panel counts the
// messages it took as answers and has no answer times.
MqttMessage healthMessage(const PlantTopics &topics, const LinkHealthSnapshot &health, qint64 nowMs);
