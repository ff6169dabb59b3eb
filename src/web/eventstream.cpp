#include "web/eventstream.h"

#include "web/webguard.h"

#include <QHttpServerResponder>
#include <QTcpSocket>

EventStream::EventStream(std::function<QByteArray()> document, const Limits &limits, QObject *parent)
    : QObject(parent), m_document(std::move(document)), m_limits(limits)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &EventStream::send);
}

EventStream::~EventStream() = default;

bool EventStream::add(QHttpServerResponder &responder)
{
    m_clients.removeAll(nullptr);
    QTcpSocket *socket = responder.socket();
    if (!socket || m_clients.size() >= m_limits.maxClients)
        return false;
    WebGuard::markStreaming(socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    responder.writeHeaders({{"Content-Type", "text/event-stream; charset=utf-8"},
                            {"Cache-Control", "no-store"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'"},
                            {"Connection", "keep-alive"}});
    m_clients.append(socket);
    // The document of now for the newcomer alone; the others keep their pace.
    write(socket, "retry: 5000\n\nevent: now\ndata: " + m_document() + "\n\n");
    if (!m_timer.isActive())
        arm();
    return true;
}

void EventStream::changed()
{
    m_dirty = true;
    if (!m_clients.isEmpty())
        arm();
}

void EventStream::arm()
{
    if (!m_sinceSent.isValid()) {
        m_sinceSent.start();
        m_timer.start(m_dirty ? 0 : m_limits.quietIntervalMs);
        return;
    }
    const qint64 since = m_sinceSent.elapsed();
    const qint64 wait = m_dirty ? m_limits.minIntervalMs - since : m_limits.quietIntervalMs - since;
    const int ms = int(std::max<qint64>(0, wait));
    if (!m_timer.isActive() || m_timer.remainingTime() > ms)
        m_timer.start(ms);
}

void EventStream::send()
{
    m_clients.removeAll(nullptr);
    if (m_clients.isEmpty()) {
        m_dirty = false;
        return;
    }
    const QByteArray event = "event: now\ndata: " + m_document() + "\n\n";
    m_dirty = false;
    m_sinceSent.start();
    const auto clients = m_clients;
    for (const QPointer<QTcpSocket> &socket : clients)
        if (socket)
            write(socket, event);
    m_clients.removeAll(nullptr);
    if (!m_clients.isEmpty())
        m_timer.start(m_limits.quietIntervalMs);
}

void EventStream::write(QTcpSocket *socket, const QByteArray &event)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > m_limits.maxUnsent) {
        m_clients.removeAll(socket);
        socket->abort();
        return;
    }
    socket->write(event);
}
