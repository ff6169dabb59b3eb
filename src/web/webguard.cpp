#include "web/webguard.h"

#include "logging.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

namespace {

// What the guard keeps per connection, as a child of its socket.
class Watch : public QObject {
public:
    Watch(QTcpSocket *socket, const WebGuard::Limits &limits) : QObject(socket), m_socket(socket), m_limits(limits)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            qCDebug(lcWeb).noquote() << QStringLiteral("closing %1: %2")
                                                .arg(m_socket->peerAddress().toString(),
                                                     m_inRequest ? QStringLiteral("request too slow")
                                                                 : QStringLiteral("idle"));
            m_socket->abort();
        });
        m_timer.start(m_limits.idleTimeout);
    }

    // Before the HTTP server reads: what came counts towards the request.
    void received()
    {
        if (m_closing) {
            m_socket->readAll(); // nothing more for the HTTP server to read
            return;
        }
        if (m_streaming)
            return;
        m_unanswered += m_socket->bytesAvailable() - m_seen;
        m_seen = m_socket->bytesAvailable();
        if (!m_inRequest) {
            if (!looksLikeRequest()) {
                refuse("400 Bad Request", "not an HTTP request");
                return;
            }
            m_inRequest = true;
            m_timer.start(m_limits.requestTimeout);
        }
        if (m_unanswered > m_limits.maxRequestBytes)
            refuse("413 Payload Too Large", "request too large");
    }
    // After the HTTP server read what it wanted.
    void readDone() { m_seen = m_socket->bytesAvailable(); }
    bool closing() const { return m_closing; }

    // An answer went out: the next request starts afresh.
    void answered()
    {
        if (m_streaming || m_closing)
            return;
        if (m_socket->bytesToWrite() > 0)
            return;
        m_inRequest = false;
        m_unanswered = m_socket->bytesAvailable();
        m_timer.start(m_limits.idleTimeout);
    }

    void stream()
    {
        m_streaming = true;
        m_timer.stop();
    }

private:
    // A request starts with a method: capital letters, then a space. Bytes
    // that cannot be one are answered here, as the HTTP server would only
    // drop the connection.
    bool looksLikeRequest() const
    {
        const QByteArray head = m_socket->peek(12);
        for (qsizetype i = 0; i < head.size(); ++i) {
            const char c = head[i];
            if (c == ' ')
                return i > 0;
            if (c < 'A' || c > 'Z')
                return false;
        }
        return true; // not enough yet to tell
    }

    void refuse(const char *status, const char *why)
    {
        qCDebug(lcWeb).noquote() << QStringLiteral("closing %1: %2")
                                            .arg(m_socket->peerAddress().toString(), QLatin1String(why));
        const QByteArray body = QByteArray(R"({"error":")") + why + "\"}";
        m_socket->write(QByteArray("HTTP/1.1 ") + status
                        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body);
        m_socket->readAll();
        m_socket->disconnectFromHost();
        m_closing = true;
        m_timer.start(m_limits.requestTimeout); // a peer that never reads is cut off
    }

    QTcpSocket *m_socket;
    WebGuard::Limits m_limits;
    QTimer m_timer;
    qint64 m_unanswered = 0;
    qint64 m_seen = 0;
    bool m_inRequest = false;
    bool m_streaming = false;
    bool m_closing = false;
};

} // namespace

WebGuard::WebGuard(const Limits &limits, QObject *parent) : QTcpServer(parent), m_limits(limits) {}

void WebGuard::incomingConnection(qintptr descriptor)
{
    if (m_open >= m_limits.maxConnections) {
        ++m_refused;
        ::close(int(descriptor));
        return;
    }
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        delete socket;
        return;
    }
    guard(socket);
    addPendingConnection(socket);
}

void WebGuard::guard(QTcpSocket *socket)
{
    ++m_open;
    auto *watch = new Watch(socket, m_limits);
    watch->setObjectName(QStringLiteral("webguard"));
    // Connected before the HTTP server connects its own: sees each chunk first.
    connect(socket, &QTcpSocket::readyRead, watch, &Watch::received);
    connect(socket, &QTcpSocket::bytesWritten, watch, &Watch::answered);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    // After the server's slot (queued): what it left unread is seen next time.
    connect(socket, &QTcpSocket::readyRead, watch, &Watch::readDone, Qt::QueuedConnection);
}

void WebGuard::markStreaming(QTcpSocket *socket)
{
    if (auto *watch = socket->findChild<QObject *>(QStringLiteral("webguard"), Qt::FindDirectChildrenOnly))
        static_cast<Watch *>(watch)->stream();
}
