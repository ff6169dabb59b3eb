#pragma once

#include "readings/reading.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <span>

// One message for the broker.
struct MqttMessage {
    QByteArray topic;
    QByteArray payload;
    quint8 qos = 0;
    bool retain = true;

    qsizetype bytes() const { return topic.size() + payload.size(); }
    friend bool operator==(const MqttMessage &, const MqttMessage &) = default;
};

// The plant figures as published (see PlantGate): kW, MWh, kg; empty while
// not known.
struct PublishedPlant {
    std::optional<double> powerKw;
    std::optional<double> energyMWh;
    std::optional<double> co2Kg;

    bool any() const { return powerKw || energyMWh || co2Kg; }
    friend bool operator==(const PublishedPlant &, const PublishedPlant &) = default;
};

// One published value: its key (in JSON and as the last topic level), the
// answer that carries it, and how Home Assistant should show it.
struct ValueInfo {
    const char *key;          // "ac1_voltage"
    const char *name;         // "AC phase 1 voltage"
    ReadingKind kind;         // the answer that carries it
    const char *deviceClass;  // Home Assistant device_class, or nullptr
    const char *unit;         // unit_of_measurement, or nullptr
    const char *stateClass;   // state_class, or nullptr
};

// The values of an inverter, in the order they are published: status,
// inverter power and the eighteen values of a power-parameters answer
// (AC phases 1..3, DC inputs 1..3; voltage, current, power each), the daily
// yield and the total energy.
std::span<const ValueInfo> inverterValues();
// The plant's figures: power_kw, energy_mwh, co2_kg.
std::span<const ValueInfo> plantValues();

// The topic names, all below one prefix. Slots are the inverter slots 1..6;
// Reading::PanelSlot is the LED panel.
//
//   <prefix>/availability              online | offline (retained; the last will)
//   <prefix>/inverter/<n>/link         online | offline (retained)
//   <prefix>/panel/link                online | offline (retained)
//   <prefix>/inverter/<n>/<answer>     JSON of one answer: status, power, daily_energy, total_energy
//   <prefix>/inverter/<n>/value/<key>  the plain value, e.g. "230.5"
//   <prefix>/plant                     JSON of the plant figures
//   <prefix>/plant/value/<key>         the plain figure
class PlantTopics {
public:
    // Index of status_code among the value keys; the others are the indices
    // of inverterValues().
    static constexpr int StatusCodeKey = 22;
    static constexpr int KeyCount = 23;

    // Every topic is made here once, so that publishing a value copies none.
    explicit PlantTopics(const QString &prefix);

    const QByteArray &prefix() const { return m_prefix; }
    const QByteArray &availability() const { return m_availability; }
    const QByteArray &link(int slot) const; // 1..6 or Reading::PanelSlot
    // The JSON topic of an answer; empty for a kind that is no answer.
    const QByteArray &answer(int slot, ReadingKind kind) const;
    const QByteArray &value(int slot, int key) const; // key: index as above
    QByteArray value(int slot, const char *key) const;
    const QByteArray &plant() const { return m_plant; }
    const QByteArray &plantValue(int index) const { return m_plantValues[index]; } // index into plantValues()

private:
    QByteArray m_prefix;
    QByteArray m_availability;
    QByteArray m_plant;
    std::array<QByteArray, 8> m_links;                             // 1..6, 7 the panel
    std::array<std::array<QByteArray, 4>, 7> m_answers;            // [slot][kind]
    std::array<std::array<QByteArray, KeyCount>, 7> m_values;      // [slot][key]
    std::array<QByteArray, 3> m_plantValues;
};

// The last level of an answer's JSON topic: "status", "power",
// "daily_energy", "total_energy"; nullptr for a kind that is no answer.
const char *answerTopicName(ReadingKind kind);

// "2025-06-21T11:02:03.125Z" for a time in UTC milliseconds.
QByteArray isoTime(qint64 utcMs);

// The messages of one inverter answer (retained, QoS 0): first its JSON,
// with "time" and every value the answer carried, then one plain message per
// value. For example, a daily-energy answer of inverter 3:
//   <prefix>/inverter/3/daily_energy              {"time":"...","daily_energy_wh":12345}
//   <prefix>/inverter/3/value/daily_energy_wh     12345
// A status answer gives status_code (any byte) and status, the window's
// text of the code ("Feed-In") or "code <n>" for a code without one.
// Appends nothing for a reading that is no inverter answer.
void appendAnswerMessages(const Reading &reading, const PlantTopics &topics, QList<MqttMessage> &out);

// The plant figures (kW, MWh, kg; rounded to W, Wh and g): the JSON with
// the known ones, then one plain message per known figure, e.g. with the
// power not known yet:
//   <prefix>/plant                   {"time":"...","energy_mwh":2.5,"co2_kg":1250}
//   <prefix>/plant/value/energy_mwh  2.5
//   <prefix>/plant/value/co2_kg      1250
// Appends nothing when no figure is known.
void appendPlantMessages(const PublishedPlant &plant, qint64 timeMs, const PlantTopics &topics,
                         QList<MqttMessage> &out);
// All three figures as the window shows them.
void appendPlantMessages(const PlantFigures &plant, qint64 timeMs, const PlantTopics &topics,
                         QList<MqttMessage> &out);

// "online" or "offline", retained, QoS 1.
MqttMessage availabilityMessage(const QByteArray &topic, bool online);
