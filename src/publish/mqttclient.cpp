#include "mqttclient.h"

#include "brokerfiles.h"
#include "logging.h"

#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <utility>

namespace {

// While the TLS handshake runs, libmosquitto (2.0) can only finish it from
// its own select() step, and it asks for writability the whole time: polling
// that step is cheaper than a write notifier that would fire without pause.
constexpr int kHandshakePollMs = 20;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString describe(int rc, int savedErrno)
{
    if (rc == MOSQ_ERR_ERRNO && savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    if (rc == MOSQ_ERR_EAI)
        return QStringLiteral("the host name cannot be resolved");
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// The library's error lines while a connection attempt is set up on its
// thread (before the client takes the instance over), kept as the client
// keeps them once connecting: the last one, which is OpenSSL's reason.
struct AttemptLog {
    QString error;
    bool caUnloadable = false; // the library could not load the CA file
    static void callback(mosquitto *, void *self, int level, const char *text)
    {
        if (!(level & MOSQ_LOG_ERR) || !self)
            return;
        auto *log = static_cast<AttemptLog *>(self);
        log->error = QString::fromUtf8(text).left(300);
        log->caUnloadable = log->caUnloadable || log->error.contains(QLatin1String("Unable to load CA certificates"));
    }
};

} // namespace

// Shared with the thread of one connection attempt; receiver is cleared
// when the attempt is abandoned.
struct MqttClient::Attempt {
    std::mutex mutex;
    MqttClient *receiver = nullptr;
};

// Owns a library instance until the client takes it; whoever drops the last
// reference (the client, an abandoned attempt's thread, a discarded event)
// destroys it.
struct MqttClient::Owner {
    mosquitto *mosq = nullptr;
    ~Owner()
    {
        if (mosq)
            mosquitto_destroy(mosq);
    }
};

MqttClient::MqttClient(const Settings &settings, const Durations &durations, QObject *parent)
    : QObject(parent), m_settings(settings), m_durations(durations),
      m_backoff(durations.mqttRetryFirst, durations.mqttRetryMax)
{
    initLibrary();
    m_retry.setSingleShot(true);
    m_connectTimeout.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::beginAttempt);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttClient::onHousekeeping);
    connect(&m_connectTimeout, &QTimer::timeout, this, [this] {
        const QString why = QStringLiteral("no answer from the broker within %1 s")
                                    .arg(m_durations.mqttConnectTimeout / 1000.0);
        if (m_state == State::Resolving) {
            std::lock_guard<std::mutex> lock(m_attempt->mutex);
            m_attempt->receiver = nullptr;
        }
        m_attempt.reset();
        dropConnection(why);
    });
}

MqttClient::~MqttClient()
{
    if (m_state != State::Stopped)
        stop();
}

void MqttClient::start()
{
    if (m_state == State::Idle && !m_retry.isActive())
        beginAttempt();
}

void MqttClient::beginAttempt()
{
    if (m_state != State::Idle)
        return;
    m_state = State::Resolving;
    ++m_stats.attempts;
    m_lastWait = 0;
    auto attempt = std::make_shared<Attempt>();
    attempt->receiver = this;
    m_attempt = attempt;
    m_connectTimeout.start(m_durations.mqttConnectTimeout);
    const int keepAlive = keepAliveSeconds();
    qCDebug(lcMqtt).noquote() << QStringLiteral("broker %1:%2: connecting").arg(m_settings.host).arg(m_settings.port);

    std::thread([attempt, s = m_settings, keepAlive] {
        auto owner = std::make_shared<Owner>();
        int rc = MOSQ_ERR_SUCCESS;
        QString error;
        const QByteArray id = s.clientId.toUtf8();
        AttemptLog log;
        owner->mosq = mosquitto_new(id.constData(), true, &log);
        mosquitto *m = owner->mosq;
        if (!m) {
            rc = MOSQ_ERR_ERRNO;
            error = describe(rc, errno);
        }
        if (m) {
            mosquitto_log_callback_set(m, &AttemptLog::callback);
            mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
            mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, MaxInFlight);
            if (!s.will.topic.isEmpty())
                rc = mosquitto_will_set(m, s.will.topic.constData(), int(s.will.payload.size()),
                                        s.will.payload.constData(), s.will.qos, s.will.retain);
            if (rc != MOSQ_ERR_SUCCESS)
                error = QStringLiteral("the last will cannot be set: ") + describe(rc, errno);
        }
        if (m && rc == MOSQ_ERR_SUCCESS && !s.username.isEmpty()) {
            QByteArray password;
            const bool withPassword = !s.passwordFile.isEmpty();
            if (withPassword && !readPasswordFile(s.passwordFile, password, error)) {
                rc = MOSQ_ERR_INVAL;
            } else {
                rc = mosquitto_username_pw_set(m, s.username.toUtf8().constData(),
                                               withPassword ? password.constData() : nullptr);
                if (rc != MOSQ_ERR_SUCCESS)
                    error = QStringLiteral("the user name or password cannot be used: ") + describe(rc, errno);
            }
            password.fill('\0');
        }
        if (m && rc == MOSQ_ERR_SUCCESS && s.tls) {
            // The library would only say "Invalid function arguments
            // provided." or, later, "A TLS error occurred.".
            error = caFileProblem(s.caFile);
            rc = error.isEmpty() ? MOSQ_ERR_SUCCESS : MOSQ_ERR_TLS;
        }
        if (m && rc == MOSQ_ERR_SUCCESS && s.tls) {
            rc = mosquitto_tls_set(m, QFile::encodeName(s.caFile).constData(), nullptr, nullptr, nullptr, nullptr);
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_opts_set(m, 1 /* verify the broker's certificate */, nullptr, nullptr);
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_insecure_set(m, false); // and its host name
            if (rc != MOSQ_ERR_SUCCESS)
                error = QStringLiteral("TLS cannot be set up with CAFile %1: %2").arg(s.caFile, describe(rc, errno));
        }
        if (m && rc == MOSQ_ERR_SUCCESS) {
            // Looks the host up (blocking, hence this thread), starts a
            // non-blocking connect and, with TLS, the handshake.
            errno = 0;
            rc = mosquitto_connect_async(m, s.host.toUtf8().constData(), s.port, keepAlive);
            if (rc == MOSQ_ERR_TLS && log.caUnloadable)
                error = QStringLiteral("CA file %1 holds no certificate OpenSSL can load (%2)").arg(s.caFile, log.error);
            else if (rc != MOSQ_ERR_SUCCESS)
                // As a failure later in the handshake reads (afterLoop).
                error = describe(rc, errno) + (log.error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(log.error));
        }
        if (m)
            mosquitto_user_data_set(m, nullptr); // log goes with this thread

        std::lock_guard<std::mutex> lock(attempt->mutex);
        if (!attempt->receiver)
            return; // abandoned: owner destroys the instance
        // Posted under the mutex, so the client cannot go in between; if it
        // goes before the event is handled, the event (and owner) is dropped.
        QMetaObject::invokeMethod(
                attempt->receiver,
                [attempt, owner, rc, error] {
                    MqttClient *self = nullptr;
                    {
                        std::lock_guard<std::mutex> lock(attempt->mutex);
                        self = std::exchange(attempt->receiver, nullptr);
                    }
                    if (self)
                        self->attemptReady(owner, rc, error);
                },
                Qt::QueuedConnection);
    }).detach();
}

void MqttClient::attemptReady(std::shared_ptr<Owner> owner, int rc, const QString &error)
{
    if (m_state != State::Resolving)
        return;
    m_attempt.reset();
    if (rc != MOSQ_ERR_SUCCESS) {
        dropConnection(error);
        return;
    }
    m_mosq = std::exchange(owner->mosq, nullptr);
    mosquitto_user_data_set(m_mosq, this);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnectCallback);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnectCallback);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublishCallback);
    mosquitto_log_callback_set(m_mosq, &MqttClient::onLogCallback);
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        dropConnection(QStringLiteral("the connection closed at once"));
        return;
    }
    m_state = State::Connecting;
    m_handshakePolling = m_settings.tls;
    m_read = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_read, &QSocketNotifier::activated, this, &MqttClient::onReadable);
    connect(m_write, &QSocketNotifier::activated, this, &MqttClient::onWritable);
    m_housekeeping.start(m_handshakePolling ? kHandshakePollMs : m_durations.mqttHousekeeping);
    updateWriteNotifier();
}

void MqttClient::onReadable()
{
    if (!m_mosq)
        return;
    if (m_state == State::Connecting) {
        // A refused or failed connect shows as readable; the library would
        // not look at it before the connection is up.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(mosquitto_socket(m_mosq), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
            dropConnection(QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
    }
    errno = 0;
    afterLoop(m_handshakePolling ? mosquitto_loop(m_mosq, 0, 1) : mosquitto_loop_read(m_mosq, 1));
}

void MqttClient::onWritable()
{
    if (!m_mosq)
        return;
    errno = 0;
    afterLoop(mosquitto_loop_write(m_mosq, 1));
}

void MqttClient::onHousekeeping()
{
    if (!m_mosq)
        return;
    errno = 0;
    afterLoop(m_handshakePolling ? mosquitto_loop(m_mosq, 0, 1) : mosquitto_loop_misc(m_mosq));
}

void MqttClient::afterLoop(int rc)
{
    const int savedErrno = errno;
    if (!m_mosq)
        return;
    if (m_connack >= 0) {
        const int code = std::exchange(m_connack, -1);
        if (code != 0) {
            dropConnection(QStringLiteral("the broker refused the connection: %1")
                                   .arg(QString::fromUtf8(mosquitto_connack_string(code))));
            return;
        }
        if (!m_lost && rc == MOSQ_ERR_SUCCESS) {
            m_state = State::Connected;
            m_handshakePolling = false;
            m_connectTimeout.stop();
            // The library sends its ping only from this tick: a quarter of
            // the keep-alive at most keeps the broker (which waits 1.5 times
            // the keep-alive) from ever taking an idle monitor for dead.
            m_housekeeping.start(qBound(1, m_durations.mqttHousekeeping, m_durations.mqttKeepAlive / 4));
            m_backoff.reset();
            m_lastFailure.clear();
            // The library formats a line for every packet it sends while a
            // log callback is set; once connected that is only worth it when
            // someone reads the debug lines.
            if (!lcMqtt().isDebugEnabled())
                mosquitto_log_callback_set(m_mosq, nullptr);
            ++m_stats.connections;
            qCInfo(lcMqtt).noquote() << QStringLiteral("broker %1:%2: connected as %3")
                                                .arg(m_settings.host)
                                                .arg(m_settings.port)
                                                .arg(m_settings.clientId);
            emit connected();
            if (!m_mosq)
                return; // dropped by what the connection's first messages met
        }
    }
    if (m_lost || rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
        QString why = rc == MOSQ_ERR_KEEPALIVE || m_lostCode == MOSQ_ERR_KEEPALIVE
                ? QStringLiteral("the broker stopped answering (no reply within the keep-alive of %1 s)")
                          .arg(keepAliveSeconds())
                : rc != MOSQ_ERR_SUCCESS ? describe(rc, savedErrno)
                                         : QStringLiteral("closed by the broker");
        if (!m_libraryError.isEmpty())
            why += QStringLiteral(" (") + m_libraryError + u')';
        dropConnection(why);
        return;
    }
    updateWriteNotifier();
    if (m_state == State::Connected && !mosquitto_want_write(m_mosq))
        emit readyToSend();
}

void MqttClient::updateWriteNotifier()
{
    if (m_write)
        m_write->setEnabled(m_mosq && !m_handshakePolling && mosquitto_want_write(m_mosq));
}

bool MqttClient::canSend() const
{
    return m_state == State::Connected && m_mosq && !mosquitto_want_write(m_mosq);
}

void MqttClient::setCorked(bool on)
{
    const int fd = m_mosq ? mosquitto_socket(m_mosq) : -1;
    if (fd < 0)
        return;
    const int value = on ? 1 : 0;
    // A socket that refuses it only sends as before.
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool MqttClient::send(const MqttMessage &message)
{
    if (m_state != State::Connected || !m_mosq)
        return false;
    int mid = 0;
    errno = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, message.topic.constData(), int(message.payload.size()),
                                     message.payload.constData(), message.qos, message.retain);
    const int savedErrno = errno;
    if (rc == MOSQ_ERR_SUCCESS) {
        if (message.qos > 0)
            m_inFlight.insert(mid);
        ++m_stats.messages;
        m_stats.bytes += quint64(message.bytes());
        updateWriteNotifier();
        return true;
    }
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO) {
        dropConnection(describe(rc, savedErrno));
        return false;
    }
    qCDebug(lcMqtt).noquote() << QStringLiteral("message for %1 not taken: %2")
                                         .arg(QString::fromUtf8(message.topic.left(200)), describe(rc, savedErrno));
    return false;
}

void MqttClient::stop(const MqttMessage *lastWords)
{
    if (m_attempt) {
        std::lock_guard<std::mutex> lock(m_attempt->mutex);
        m_attempt->receiver = nullptr;
    }
    m_attempt.reset();
    if (m_state == State::Connected && m_mosq) {
        // Written now if the socket takes it; if not, the broker sees the
        // connection end unannounced and publishes the last will instead.
        if (lastWords)
            mosquitto_publish(m_mosq, nullptr, lastWords->topic.constData(), int(lastWords->payload.size()),
                              lastWords->payload.constData(), lastWords->qos, lastWords->retain);
        mosquitto_disconnect(m_mosq);
        qCInfo(lcMqtt).noquote() << QStringLiteral("broker %1:%2: disconnected").arg(m_settings.host).arg(m_settings.port);
    }
    m_state = State::Stopped; // a deliberate end: no retry, no signal
    dropConnection({});
    m_retry.stop();
}

void MqttClient::dropConnection(const QString &why)
{
    const bool wasConnected = m_state == State::Connected;
    m_connectTimeout.stop();
    m_housekeeping.stop();
    for (QSocketNotifier *n : {m_read, m_write}) {
        if (n) {
            n->setEnabled(false); // before the library closes the descriptor
            n->deleteLater();     // we may be inside its own signal
        }
    }
    m_read = m_write = nullptr;
    if (m_mosq)
        mosquitto_destroy(std::exchange(m_mosq, nullptr));
    m_inFlight.clear();
    m_libraryError.clear();
    m_lost = false;
    m_lostCode = 0;
    m_connack = -1;
    m_handshakePolling = false;
    if (m_state == State::Stopped)
        return;

    const QString line = QStringLiteral("broker %1:%2: %3").arg(m_settings.host).arg(m_settings.port);
    if (wasConnected) {
        qCWarning(lcMqtt).noquote() << line.arg(QStringLiteral("connection lost: ") + why);
        m_lastFailure = why;
        m_state = State::Idle;
        emit disconnected();
    } else {
        if (why != m_lastFailure)
            qCWarning(lcMqtt).noquote() << line.arg(why);
        else
            qCDebug(lcMqtt).noquote() << line.arg(why);
        m_lastFailure = why;
    }
    retryLater();
}

int MqttClient::keepAliveSeconds() const
{
    return qBound(5, m_durations.mqttKeepAlive / 1000, 65535);
}

void MqttClient::retryLater()
{
    m_state = State::Idle;
    m_lastWait = m_backoff.next();
    qCDebug(lcMqtt).noquote() << QStringLiteral("broker %1:%2: next attempt in %3 s")
                                         .arg(m_settings.host)
                                         .arg(m_settings.port)
                                         .arg(m_lastWait / 1000.0);
    m_retry.start(m_lastWait);
}

void MqttClient::onConnectCallback(mosquitto *, void *self, int rc)
{
    static_cast<MqttClient *>(self)->m_connack = rc;
}

void MqttClient::onDisconnectCallback(mosquitto *, void *self, int rc)
{
    auto *client = static_cast<MqttClient *>(self);
    client->m_lost = true;
    client->m_lostCode = rc;
}

void MqttClient::onLogCallback(mosquitto *, void *self, int level, const char *text)
{
    // The library's own account of a failure (such as OpenSSL's reason for
    // refusing a certificate) makes the one line we log worth reading.
    if (level & MOSQ_LOG_ERR)
        static_cast<MqttClient *>(self)->m_libraryError = QString::fromUtf8(text).left(300);
    qCDebug(lcMqtt).noquote() << "libmosquitto:" << QString::fromUtf8(text).left(300);
}

void MqttClient::onPublishCallback(mosquitto *, void *self, int mid)
{
    static_cast<MqttClient *>(self)->m_inFlight.remove(mid);
}
