#pragma once

// A subscriber for tests (libmosquitto, on a thread of its own): records
// every message of the topics it subscribed to, and connects again by itself
// when the broker comes back.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

struct mosquitto;

class MqttSubscriber {
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
        int qos = 0;
    };

    MqttSubscriber(quint16 port, const QString &user = {}, const QString &password = {},
                   const QByteArray &filter = "#");
    ~MqttSubscriber();

    // Waits (running the event loop) until the broker took the subscription.
    bool waitSubscribed(int ms = 10000);
    bool subscribed() const;

    QList<Message> messages() const;
    QList<Message> on(const QByteArray &topic) const; // in arrival order
    std::optional<Message> last(const QByteArray &topic) const;
    // The last payload on topic parsed as a JSON object (empty if none or invalid).
    QJsonObject lastJson(const QByteArray &topic) const;
    QList<Message> below(const QByteArray &prefix) const; // topics starting with prefix
    void clear();

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onSubscribe(mosquitto *, void *self, int, int, const int *);
    static void onDisconnect(mosquitto *, void *self, int);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *m);

    mosquitto *m_mosq = nullptr;
    QByteArray m_filter;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    bool m_subscribed = false;
};
