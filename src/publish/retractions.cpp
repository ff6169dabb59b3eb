#include "retractions.h"

#include "alarmmessages.h"
#include "inverterslot.h"

QList<MqttMessage> stateRetractions(const PlantTopics &topics, int slot)
{
    QList<MqttMessage> out;
    if (slot < 1 || slot > Reading::PanelSlot)
        return out;
    const auto clear = [&out](const QByteArray &topic) { out << MqttMessage{topic, {}, 1, true}; };
    clear(topics.link(slot));
    if (InverterSlot::isSlot(slot)) {
        for (int kind = 0; kind <= int(ReadingKind::TotalEnergy); ++kind)
            clear(topics.answer(slot, ReadingKind(kind)));
        for (int key = 0; key < PlantTopics::KeyCount; ++key)
            clear(topics.value(slot, key));
    }
    for (int k = 0; k < AlarmKindCount; ++k) {
        if (alarmApplies(slot, AlarmKind(k))) {
            clear(alarmTopic(topics, slot, AlarmKind(k)));
            clear(alarmAttributesTopic(topics, slot, AlarmKind(k)));
        }
    }
    clear(healthTopic(topics, slot));
    return out;
}
