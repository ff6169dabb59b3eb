#include "mqttsubscriber.h"

#include <QJsonDocument>
#include <QTest>

#include <mosquitto.h>

MqttSubscriber::MqttSubscriber(quint16 port, const QString &user, const QString &password, const QByteArray &filter)
    : m_filter(filter)
{
    mosquitto_lib_init();
    m_mosq = mosquitto_new(nullptr, true, this);
    if (!user.isEmpty())
        mosquitto_username_pw_set(m_mosq, user.toUtf8().constData(), password.toUtf8().constData());
    mosquitto_connect_callback_set(m_mosq, &MqttSubscriber::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &MqttSubscriber::onSubscribe);
    mosquitto_disconnect_callback_set(m_mosq, &MqttSubscriber::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttSubscriber::onMessage);
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 60);
    mosquitto_loop_start(m_mosq);
}

MqttSubscriber::~MqttSubscriber()
{
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, true);
    mosquitto_destroy(m_mosq);
}

bool MqttSubscriber::waitSubscribed(int ms)
{
    return QTest::qWaitFor([this] { return subscribed(); }, ms);
}

bool MqttSubscriber::subscribed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subscribed;
}

QList<MqttSubscriber::Message> MqttSubscriber::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

QList<MqttSubscriber::Message> MqttSubscriber::on(const QByteArray &topic) const
{
    QList<Message> out;
    for (const Message &m : messages())
        if (m.topic == topic)
            out << m;
    return out;
}

std::optional<MqttSubscriber::Message> MqttSubscriber::last(const QByteArray &topic) const
{
    const QList<Message> all = on(topic);
    if (all.isEmpty())
        return std::nullopt;
    return all.last();
}

QJsonObject MqttSubscriber::lastJson(const QByteArray &topic) const
{
    const auto m = last(topic);
    return m ? QJsonDocument::fromJson(m->payload).object() : QJsonObject();
}

QList<MqttSubscriber::Message> MqttSubscriber::below(const QByteArray &prefix) const
{
    QList<Message> out;
    for (const Message &m : messages())
        if (m.topic.startsWith(prefix))
            out << m;
    return out;
}

void MqttSubscriber::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

void MqttSubscriber::onConnect(mosquitto *m, void *self, int rc)
{
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, static_cast<MqttSubscriber *>(self)->m_filter.constData(), 1);
}

void MqttSubscriber::onSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *s = static_cast<MqttSubscriber *>(self);
    std::lock_guard<std::mutex> lock(s->m_mutex);
    s->m_subscribed = true;
}

void MqttSubscriber::onDisconnect(mosquitto *, void *self, int)
{
    auto *s = static_cast<MqttSubscriber *>(self);
    std::lock_guard<std::mutex> lock(s->m_mutex);
    s->m_subscribed = false;
}

void MqttSubscriber::onMessage(mosquitto *, void *self, const mosquitto_message *m)
{
    auto *s = static_cast<MqttSubscriber *>(self);
    Message msg{QByteArray(m->topic), QByteArray(static_cast<const char *>(m->payload), m->payloadlen), m->retain,
                m->qos};
    std::lock_guard<std::mutex> lock(s->m_mutex);
    s->m_messages.append(std::move(msg));
}
