#include "messages.h"
#include "inverterslot.h"

#include "protocol/replies.h"

#include <QDateTime>
#include <QLocale>

#include <array>
#include <cmath>

namespace {

using K = ReadingKind;

// The eighteen power values follow PowerParameters' block order: three per
// block, voltage, current, power.
constexpr std::array<ValueInfo, 22> kInverterValues{{
        {"status", "Status", K::Status, nullptr, nullptr, nullptr},
        {"power_kw", "Power", K::PowerParameters, "power", "kW", "measurement"},
        {"ac1_voltage", "AC phase 1 voltage", K::PowerParameters, "voltage", "V", "measurement"},
        {"ac1_current", "AC phase 1 current", K::PowerParameters, "current", "A", "measurement"},
        {"ac1_power", "AC phase 1 power", K::PowerParameters, "power", "W", "measurement"},
        {"ac2_voltage", "AC phase 2 voltage", K::PowerParameters, "voltage", "V", "measurement"},
        {"ac2_current", "AC phase 2 current", K::PowerParameters, "current", "A", "measurement"},
        {"ac2_power", "AC phase 2 power", K::PowerParameters, "power", "W", "measurement"},
        {"ac3_voltage", "AC phase 3 voltage", K::PowerParameters, "voltage", "V", "measurement"},
        {"ac3_current", "AC phase 3 current", K::PowerParameters, "current", "A", "measurement"},
        {"ac3_power", "AC phase 3 power", K::PowerParameters, "power", "W", "measurement"},
        {"dc1_voltage", "DC input 1 voltage", K::PowerParameters, "voltage", "V", "measurement"},
        {"dc1_current", "DC input 1 current", K::PowerParameters, "current", "A", "measurement"},
        {"dc1_power", "DC input 1 power", K::PowerParameters, "power", "W", "measurement"},
        {"dc2_voltage", "DC input 2 voltage", K::PowerParameters, "voltage", "V", "measurement"},
        {"dc2_current", "DC input 2 current", K::PowerParameters, "current", "A", "measurement"},
        {"dc2_power", "DC input 2 power", K::PowerParameters, "power", "W", "measurement"},
        {"dc3_voltage", "DC input 3 voltage", K::PowerParameters, "voltage", "V", "measurement"},
        {"dc3_current", "DC input 3 current", K::PowerParameters, "current", "A", "measurement"},
        {"dc3_power", "DC input 3 power", K::PowerParameters, "power", "W", "measurement"},
        {"daily_energy_wh", "Daily yield", K::DailyEnergy, "energy", "Wh", "total_increasing"},
        {"total_energy_wh", "Total energy", K::TotalEnergy, "energy", "Wh", "total_increasing"},
}};
static_assert(kInverterValues.size() == PlantTopics::StatusCodeKey);
constexpr int kStatusKey = 0;
constexpr int kPowerKey = 1;
constexpr int kFirstPowerValue = 2; // index of ac1_voltage
constexpr int kDailyKey = 20;
constexpr int kTotalKey = 21;

// The plant's energy is published only as a sum over every inverter asked
// (PlantGate), so it does not restart from zero with the monitor; it can
// still fall, when an inverter's counter does or a recorded total was
// higher than its first answer. "total" (rather than total_increasing) lets
// Home Assistant count such a fall as a loss, not as a new meter reading.
constexpr std::array<ValueInfo, 3> kPlantValues{{
        {"power_kw", "Plant power", K::PowerParameters, "power", "kW", "measurement"},
        {"energy_mwh", "Plant energy", K::TotalEnergy, "energy", "MWh", "total"},
        {"co2_kg", "CO2 saved", K::TotalEnergy, "weight", "kg", "total"},
}};

QByteArray number(double v)
{
    if (!std::isfinite(v))
        return QByteArrayLiteral("null");
    if (v == 0)
        return QByteArrayLiteral("0"); // also for -0
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

double rounded(double v, double scale)
{
    return std::round(v * scale) / scale;
}

// Builds {"time":"...","k":v,...} and the plain messages beside it.
class Builder {
public:
    Builder(const QByteArray &jsonTopic, qint64 timeMs, QList<MqttMessage> &out)
        : m_out(out), m_first(out.size())
    {
        out.append(MqttMessage{jsonTopic, {}, 0, true});
        m_json.reserve(512);
        m_json += "{\"time\":\"";
        m_json += isoTime(timeMs);
        m_json += '"';
    }
    void add(const char *key, const QByteArray &jsonValue, const QByteArray &plain, const QByteArray &topic)
    {
        m_json += ",\"";
        m_json += key;
        m_json += "\":";
        m_json += jsonValue;
        m_out.append(MqttMessage{topic, plain, 0, true});
    }
    ~Builder()
    {
        m_json += '}';
        m_out[m_first].payload = m_json;
    }

private:
    QList<MqttMessage> &m_out;
    qsizetype m_first;
    QByteArray m_json;
};

} // namespace

std::span<const ValueInfo> inverterValues()
{
    return kInverterValues;
}

std::span<const ValueInfo> plantValues()
{
    return kPlantValues;
}

PlantTopics::PlantTopics(const QString &prefix)
    : m_prefix(prefix.toUtf8()), m_availability(m_prefix + "/availability"), m_plant(m_prefix + "/plant")
{
    for (int slot : InverterSlot::all()) {
        const QByteArray inverter = m_prefix + "/inverter/" + QByteArray::number(slot);
        m_links[slot] = inverter + "/link";
        for (int kind = 0; kind < 4; ++kind)
            m_answers[slot][kind] = inverter + '/' + answerTopicName(ReadingKind(kind));
        for (int key = 0; key < KeyCount; ++key)
            m_values[slot][key] = inverter + "/value/" + (key == StatusCodeKey ? "status_code" : kInverterValues[key].key);
    }
    m_links[Reading::PanelSlot] = m_prefix + "/panel/link";
    for (int i = 0; i < 3; ++i)
        m_plantValues[i] = m_plant + "/value/" + kPlantValues[i].key;
}

const QByteArray &PlantTopics::link(int slot) const
{
    static const QByteArray none;
    return slot >= 1 && slot <= Reading::PanelSlot ? m_links[slot] : none;
}

const QByteArray &PlantTopics::answer(int slot, ReadingKind kind) const
{
    static const QByteArray none;
    return InverterSlot::isSlot(slot) && kind <= ReadingKind::TotalEnergy ? m_answers[slot][int(kind)] : none;
}

const QByteArray &PlantTopics::value(int slot, int key) const
{
    static const QByteArray none;
    return InverterSlot::isSlot(slot) && key >= 0 && key < KeyCount ? m_values[slot][key] : none;
}

QByteArray PlantTopics::value(int slot, const char *key) const
{
    for (int i = 0; i < KeyCount; ++i)
        if (qstrcmp(key, i == StatusCodeKey ? "status_code" : kInverterValues[i].key) == 0)
            return value(slot, i);
    return {};
}

const char *answerTopicName(ReadingKind kind)
{
    switch (kind) {
    case ReadingKind::Status:
        return "status";
    case ReadingKind::PowerParameters:
        return "power";
    case ReadingKind::DailyEnergy:
        return "daily_energy";
    case ReadingKind::TotalEnergy:
        return "total_energy";
    default:
        return nullptr;
    }
}

QByteArray isoTime(qint64 utcMs)
{
    // Every message carries one: written by hand, as QDateTime would write
    // it, for the years 1970..9999; QDateTime itself for any other.
    constexpr qint64 MsPerDay = 86400000;
    constexpr qint64 Year10000 = 253402300800000; // 10000-01-01T00:00:00Z
    if (utcMs < 0 || utcMs >= Year10000)
        return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
    const qint64 days = utcMs / MsPerDay;
    qint64 rest = utcMs % MsPerDay;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const qint64 z = days + 719468;
    const qint64 era = z / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    const int ms = int(rest % 1000);
    rest /= 1000;
    const int second = int(rest % 60);
    rest /= 60;
    const int minute = int(rest % 60);
    const int hour = int(rest / 60);

    char text[24];
    const auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, hour, 2);
    text[13] = ':';
    put(14, minute, 2);
    text[16] = ':';
    put(17, second, 2);
    text[19] = '.';
    put(20, ms, 3);
    text[23] = 'Z';
    return QByteArray(text, int(sizeof text));
}

void appendAnswerMessages(const Reading &r, const PlantTopics &topics, QList<MqttMessage> &out)
{
    if (!r.isAnswer() || r.slot < 1 || r.slot > 6)
        return;
    Builder b(topics.answer(r.slot, r.kind), r.timeMs, out);
    switch (r.kind) {
    case ReadingKind::Status: {
        const QByteArray code = QByteArray::number(r.statusCode);
        b.add("status_code", code, code, topics.value(r.slot, PlantTopics::StatusCodeKey));
        const std::optional<QString> text = statusText(r.statusCode);
        // The texts are the window's own: plain ASCII, nothing to escape.
        const QByteArray status = text ? text->toLatin1() : QByteArray("code " + code);
        b.add("status", '"' + status + '"', status, topics.value(r.slot, kStatusKey));
        break;
    }
    case ReadingKind::PowerParameters: {
        const QByteArray kw = number(r.inverterPowerKw);
        b.add("power_kw", kw, kw, topics.value(r.slot, kPowerKey));
        int i = kFirstPowerValue;
        for (const PowerBlock &block : r.power.blocks) {
            const double values[3] = {block.rawVoltage / 10.0, block.rawCurrent / 100.0, double(block.rawPower)};
            for (double v : values) {
                const QByteArray text = number(v);
                b.add(kInverterValues[i].key, text, text, topics.value(r.slot, i));
                ++i;
            }
        }
        break;
    }
    case ReadingKind::DailyEnergy:
    case ReadingKind::TotalEnergy: {
        const int key = r.kind == ReadingKind::DailyEnergy ? kDailyKey : kTotalKey;
        const QByteArray wh = QByteArray::number(r.wattHours);
        b.add(kInverterValues[key].key, wh, wh, topics.value(r.slot, key));
        break;
    }
    default:
        break;
    }
}

void appendPlantMessages(const PublishedPlant &plant, qint64 timeMs, const PlantTopics &topics,
                         QList<MqttMessage> &out)
{
    if (!plant.any())
        return;
    Builder b(topics.plant(), timeMs, out);
    const std::optional<double> figures[3] = {plant.powerKw, plant.energyMWh, plant.co2Kg};
    const double scale[3] = {1e3, 1e6, 1e3};
    for (int i = 0; i < 3; ++i) {
        if (!figures[i])
            continue;
        const QByteArray text = number(rounded(*figures[i], scale[i]));
        b.add(kPlantValues[i].key, text, text, topics.plantValue(i));
    }
}

void appendPlantMessages(const PlantFigures &plant, qint64 timeMs, const PlantTopics &topics,
                         QList<MqttMessage> &out)
{
    appendPlantMessages(PublishedPlant{plant.powerKw, plant.energyMWh, plant.co2Kg}, timeMs, topics, out);
}

MqttMessage availabilityMessage(const QByteArray &topic, bool online)
{
    return MqttMessage{topic, online ? QByteArrayLiteral("online") : QByteArrayLiteral("offline"), 1, true};
}
