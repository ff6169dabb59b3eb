#pragma once

#include "backoff.h"
#include "durations.h"
#include "messages.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

struct mosquitto;
class QSocketNotifier;

// A connection to an MQTT broker (libmosquitto), run from the Qt event loop
// of the thread it lives on: a read notifier on the library's socket, a write
// notifier only while the library holds bytes it could not write yet, and a
// timer for keep-alive. Nothing here ever blocks that thread: the parts of a
// connection attempt that may (name lookup, reading the password and CA
// files, starting TLS) run on a short-lived thread of their own, and the
// socket is non-blocking from the start.
//
// Connecting starts at start() and goes on by itself: a lost connection, a
// refused one or one the broker does not answer within
// Durations::mqttConnectTimeout is tried again after a wait that doubles
// from mqttRetryFirst up to mqttRetryMax. Every change of state and every
// failure is one line on the brelvon.mqtt logging category; the same
// failure repeated is logged again only at debug level. The password is
// never logged.
//
// The library's own queue is kept small: send() only while canSend() (the
// library has written everything it was given), and messages of QoS 1 only
// while fewer than MaxInFlight wait for the broker's acknowledgement.
class MqttClient : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxInFlight = 16;

    struct Settings {
        QString host;
        quint16 port = 1883;
        QString clientId;
        QString username;
        QString passwordFile; // first line is the password; read at every attempt
        bool tls = false;
        QString caFile;
        MqttMessage will;     // published by the broker when the connection dies unannounced
    };

    struct Stats {
        quint64 attempts = 0;     // connection attempts started
        quint64 connections = 0;  // accepted by the broker
        quint64 messages = 0;     // handed to the library while connected
        quint64 bytes = 0;        // their topics and payloads
    };

    MqttClient(const Settings &settings, const Durations &durations, QObject *parent = nullptr);
    // Publishes nothing more; see stop().
    ~MqttClient() override;

    // Starts connecting (at once).
    void start();
    // Closes the connection for good: lastWords (if given) is handed to the
    // broker first, as far as the socket takes it without waiting, then a
    // clean disconnect. An attempt under way is abandoned.
    void stop(const MqttMessage *lastWords = nullptr);

    bool isConnected() const { return m_state == State::Connected; }
    // True while connected and the library has no unwritten bytes.
    bool canSend() const;
    // True when a message of this QoS may be sent now.
    bool canSend(quint8 qos) const { return canSend() && (qos == 0 || m_inFlight.size() < MaxInFlight); }
    // Hands one message to the library; false when not connected or it
    // refused the message (a topic the broker could not take, say).
    bool send(const MqttMessage &message);
    // Between these two, what send() hands over waits in the socket
    // (TCP_CORK), so that a burst of messages leaves in a few full segments
    // instead of one small write to the broker each; endBatch() lets it go.
    void beginBatch() { setCorked(true); }
    void endBatch() { setCorked(false); }

    const Stats &stats() const { return m_stats; }
    // Milliseconds until the next attempt as last scheduled (0 while connected).
    int lastRetryWait() const { return m_lastWait; }

signals:
    void connected();    // the broker accepted the connection (every time)
    void disconnected(); // a connection the broker had accepted ended
    void readyToSend();  // canSend() may have turned true

private:
    enum class State { Idle, Resolving, Connecting, Connected, Stopped };
    struct Attempt;
    struct Owner;

    void beginAttempt();
    void attemptReady(std::shared_ptr<Owner> owner, int rc, const QString &error);
    void onReadable();
    void onWritable();
    void onHousekeeping();
    void afterLoop(int rc);
    void updateWriteNotifier();
    void dropConnection(const QString &why);
    void failed(const QString &why);
    void retryLater();
    int keepAliveSeconds() const;

    static void onConnectCallback(mosquitto *, void *self, int rc);
    static void onDisconnectCallback(mosquitto *, void *self, int rc);
    static void onPublishCallback(mosquitto *, void *self, int mid);
    static void onLogCallback(mosquitto *, void *self, int level, const char *text);

    Settings m_settings;
    Durations m_durations;
    Backoff m_backoff;
    State m_state = State::Idle;
    void setCorked(bool on);

    mosquitto *m_mosq = nullptr;
    std::shared_ptr<Attempt> m_attempt;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer m_housekeeping;
    QTimer m_retry;
    QTimer m_connectTimeout;
    QSet<int> m_inFlight; // message ids of QoS 1 messages not yet acknowledged
    bool m_handshakePolling = false; // TLS: the library's handshake is driven by polling
    int m_connack = -1;              // set by the callback, handled after the library returns
    bool m_lost = false;             // likewise
    int m_lostCode = 0;              // and the library's reason
    QString m_libraryError; // the library's last error line on this connection
    QString m_lastFailure;
    int m_lastWait = 0;
    Stats m_stats;
};
