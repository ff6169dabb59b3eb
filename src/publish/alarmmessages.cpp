#include "alarmmessages.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {
// "<prefix>/inverter/<n>" or "<prefix>/panel": the link topic without "/link".
QByteArray linkBase(const PlantTopics &topics, int slot)
{
    QByteArray base = topics.link(slot);
    base.chop(int(sizeof("/link") - 1));
    return base;
}

QString iso(qint64 ms)
{
    return QString::fromLatin1(isoTime(ms));
}
} // namespace

bool alarmApplies(int slot, AlarmKind kind)
{
    return (slot >= 1 && slot <= 6) || (slot == Reading::PanelSlot && kind == AlarmKind::Unreachable);
}

QByteArray alarmTopic(const PlantTopics &topics, int slot, AlarmKind kind)
{
    return linkBase(topics, slot) + "/alarm/" + alarmKindName(kind);
}

QByteArray alarmAttributesTopic(const PlantTopics &topics, int slot, AlarmKind kind)
{
    return alarmTopic(topics, slot, kind) + "/attributes";
}

QByteArray healthTopic(const PlantTopics &topics, int slot)
{
    return linkBase(topics, slot) + "/health";
}

MqttMessage alarmStateMessage(const PlantTopics &topics, int slot, AlarmKind kind, bool on)
{
    return MqttMessage{alarmTopic(topics, slot, kind), on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF"), 1,
                       true};
}

MqttMessage alarmAttributesMessage(const PlantTopics &topics, const AlarmEvent &e)
{
    QJsonObject o{
            {QStringLiteral("active"), e.raised},
            {QStringLiteral("kind"), QLatin1String(alarmKindName(e.kind))},
            {QStringLiteral("text"), e.text.left(1000)},
            {QStringLiteral("raised"), iso(e.raisedMs)},
    };
    if (!e.raised)
        o.insert(QStringLiteral("cleared"), iso(e.timeMs));
    return MqttMessage{alarmAttributesTopic(topics, e.slot, e.kind), QJsonDocument(o).toJson(QJsonDocument::Compact),
                       1, true};
}

MqttMessage healthMessage(const PlantTopics &topics, const LinkHealthSnapshot &h, qint64 nowMs)
{
    const auto orNull = [](const std::optional<qint64> &v) { return v ? QJsonValue(double(*v)) : QJsonValue(); };
    QJsonObject o{
            {QStringLiteral("time"), iso(nowMs)},
            {QStringLiteral("up"), h.up},
            {QStringLiteral("since"), iso(h.changedMs)},
            {QStringLiteral("last_answer"), h.lastAnswerMs >= 0 ? QJsonValue(iso(h.lastAnswerMs)) : QJsonValue()},
            {QStringLiteral("seconds_since_answer"),
             h.lastAnswerMs >= 0 ? QJsonValue(std::round(double(nowMs - h.lastAnswerMs) / 100.0) / 10.0) : QJsonValue()},
            {QStringLiteral("answers"), double(h.answers)},
            {QStringLiteral("answers_today"), double(h.answersToday)},
            {QStringLiteral("failures"), double(h.failures)},
            {QStringLiteral("failures_today"), double(h.failuresToday)},
            {QStringLiteral("answer_ms_median"), orNull(h.latencyMedianMs)},
            {QStringLiteral("answer_ms_p95"), orNull(h.latencyP95Ms)},
            {QStringLiteral("connected_today_percent"), std::round(h.connectedToday * 1000.0) / 10.0},
    };
    if (h.lastErrorCode != 0 || !h.lastErrorText.isEmpty())
        o.insert(QStringLiteral("last_error"),
                 QStringLiteral("%1 %2").arg(h.lastErrorCode).arg(h.lastErrorText.left(200)).trimmed());
    return MqttMessage{healthTopic(topics, h.link), QJsonDocument(o).toJson(QJsonDocument::Compact), 0, true};
}
