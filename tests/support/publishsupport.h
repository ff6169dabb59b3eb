#pragma once

// What the tests of publishing against a real broker share: short
// durations, the [MQTT] section for a test broker, inverter answers as
// bytes, and the lines logged on brelvon.mqtt.

#include "corefixture.h"
#include "mosquittobroker.h"
#include "mqttsubscriber.h"
#include "publish/mqttclient.h"
#include "publish/mqttconfig.h"
#include "protocol/requestframe.h"
#include "protocol/replies.h"

#include <QStringList>
#include <QTest>
#include <QtEndian>

#include <array>

namespace publishtest {

inline Durations fast()
{
    Durations d = CoreFixture::fastDurations();
    d.mqttRetryFirst = 100;
    d.mqttRetryMax = 800;
    d.mqttConnectTimeout = 5000;
    d.mqttKeepAlive = 5000;
    d.mqttHousekeeping = 100;
    return d;
}

inline const QByteArray kPrefix = "test/plant";

inline MqttConfig configFor(const MosquittoBroker &broker, const QString &extra = {})
{
    const QString ini = QStringLiteral("[MQTT]\nHost=127.0.0.1\nPort=%1\nClientId=brelvon-test\nTopicPrefix=%2\n")
                                .arg(broker.port())
                                .arg(QLatin1String(kPrefix))
            + extra;
    return MqttConfig::read(IniFile::fromString(ini), QStringLiteral("testhost"));
}

inline PlantConfig plantOf(const CoreFixture &f)
{
    return PlantConfig::read(IniFile::fromFile(f.dir.filePath(QStringLiteral("param.ini"))));
}

inline QByteArray frame(Command command)
{
    const RequestFrameBytes f = requestFrame(command);
    return QByteArray(reinterpret_cast<const char *>(f.data()), int(f.size()));
}

inline QByteArray energyReply(qint32 wh)
{
    QByteArray r(11, '\x11');
    qToLittleEndian<qint32>(wh, r.data() + 5);
    return r;
}

// A power-parameters answer carrying values[0..17] in block order
// (AC phase 1..3, DC input 1..3; voltage, current, power).
inline QByteArray powerReply(const std::array<quint16, 18> &values)
{
    QByteArray r(73, '\x33');
    for (int b = 0; b < PowerParameters::BlockCount; ++b)
        for (int q = 0; q < 3; ++q)
            qToLittleEndian<quint16>(values[3 * b + q],
                                     r.data() + PowerParameters::blockOffset(PowerParameters::Block(b)) + 2 * q);
    return r;
}

inline QByteArray payloadOf(const MqttSubscriber &s, const QByteArray &topic)
{
    const auto m = s.last(topic);
    return m ? m->payload : QByteArray();
}

// The messages below prefix that carry a payload: the empty retained ones
// that remove a topic left out.
inline QList<MqttSubscriber::Message> filledBelow(const MqttSubscriber &s, const QByteArray &prefix)
{
    QList<MqttSubscriber::Message> out;
    for (const MqttSubscriber::Message &m : s.below(prefix))
        if (!m.payload.isEmpty())
            out << m;
    return out;
}

// Leaves messages on the broker as an earlier run would have (retained,
// QoS 1), with a client of its own that then goes; true once sub (which
// subscribed to them before) has seen the last of them.
inline bool leaveRetained(const MosquittoBroker &broker, const MqttSubscriber &sub, const QList<MqttMessage> &messages)
{
    MqttClient::Settings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.clientId = QStringLiteral("brelvon-earlier-run");
    MqttClient client(settings, fast());
    client.start();
    if (!QTest::qWaitFor([&] { return client.isConnected(); }, 20000))
        return false;
    for (MqttMessage m : messages) {
        m.qos = 1;
        m.retain = true;
        if (!QTest::qWaitFor([&] { return client.canSend(1); }, 20000) || !client.send(m))
            return false;
    }
    const bool seen = messages.isEmpty()
            || QTest::qWaitFor([&] { return sub.last(messages.last().topic).has_value(); }, 20000);
    client.stop();
    return seen;
}

// Lines logged on brelvon.mqtt while it lives.
class MqttLog {
public:
    MqttLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&MqttLog::handler);
    }
    ~MqttLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }
    bool contains(const QString &text) const
    {
        for (const QString &l : s_lines)
            if (l.contains(text))
                return true;
        return false;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QByteArray(context.category) == "brelvon.mqtt")
            s_lines << message;
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
    QtMessageHandler m_previous;
};

} // namespace publishtest
