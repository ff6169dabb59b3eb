#include "web/eventstream.h"

#include "web/webguard.h"

#include <QHttpServerResponder>
#include <QTcpSocket>

#include <algorithm>

EventStream::EventStream(std::function<QByteArray()> document, const Limits &limits, QObject *parent)
    : QObject(parent), m_make(std::move(document)), m_limits(limits)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &EventStream::send);
}

EventStream::~EventStream() = default;

bool EventStream::add(QHttpServerResponder &responder)
{
    dropGone();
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
    Client client;
    client.socket = socket;
    client.revision = m_revision;
    // The document of now for the newcomer alone; the others keep their pace.
    // The headers end with an empty line, which writeHeaders() leaves to us.
    if (!write(client, "\r\nretry: 5000\n\nevent: now\ndata: " + document() + "\n\n"))
        return true;
    m_clients.append(client);
    arm(m_limits.quietIntervalMs);
    return true;
}

void EventStream::changed()
{
    ++m_revision;
    if (m_clients.isEmpty())
        return;
    // The soonest a client may have its next event.
    qint64 wait = m_limits.quietIntervalMs;
    for (const Client &c : std::as_const(m_clients))
        wait = std::min(wait, std::max<qint64>(0, m_limits.minIntervalMs - c.sinceSent.elapsed()));
    arm(wait);
}

void EventStream::arm(qint64 ms)
{
    if (!m_timer.isActive() || m_timer.remainingTime() > ms)
        m_timer.start(int(ms));
}

void EventStream::send()
{
    dropGone();
    QByteArray event; // made at most once, for all who are due
    qint64 next = m_limits.quietIntervalMs;
    for (Client &c : m_clients) {
        const qint64 since = c.sinceSent.elapsed();
        const bool changed = c.revision != m_revision;
        const bool due = since >= (changed ? m_limits.minIntervalMs : m_limits.quietIntervalMs);
        if (!due) {
            next = std::min(next, (changed ? m_limits.minIntervalMs : m_limits.quietIntervalMs) - since);
            continue;
        }
        if (event.isEmpty())
            event = "event: now\ndata: " + document() + "\n\n";
        c.revision = m_revision;
        if (write(c, event))
            next = std::min<qint64>(next, m_limits.quietIntervalMs);
    }
    dropGone();
    if (!m_clients.isEmpty())
        arm(std::max<qint64>(0, next));
}

bool EventStream::write(Client &client, const QByteArray &event)
{
    QTcpSocket *socket = client.socket;
    if (!socket)
        return false;
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > m_limits.maxUnsent) {
        socket->abort();
        client.socket = nullptr;
        return false;
    }
    socket->write(event);
    socket->flush(); // now, not after another turn of the event loop for each client
    client.sinceSent.start();
    return true;
}

void EventStream::dropGone()
{
    m_clients.removeIf([](const Client &c) {
        return !c.socket || c.socket->state() != QAbstractSocket::ConnectedState;
    });
}

QByteArray EventStream::document()
{
    if (m_document.isEmpty() || m_documentRevision != m_revision || !m_documentAge.isValid()
        || m_documentAge.elapsed() >= m_limits.minIntervalMs) {
        m_document = m_make();
        m_documentRevision = m_revision;
        m_documentAge.start();
    }
    return m_document;
}
