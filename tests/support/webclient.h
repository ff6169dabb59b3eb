#pragma once
// A plain HTTP/1.1 client for the web view's tests, on a real socket to
// 127.0.0.1: one request per connection, the answer read whole (by its
// Content-Length) while the test's event loop runs the server.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace webtest {

struct HttpReply {
    int status = 0; // 0: no answer (closed or timed out)
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    bool closed = false; // the server closed the connection

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Splits "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"; false until the head and
// the whole body (by Content-Length) are there.
inline bool parseReply(const QByteArray &data, HttpReply &reply)
{
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    reply.status = first.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = reply.headers.value("content-length", "-1").toLongLong();
    reply.body = data.mid(end + 4);
    return length < 0 || reply.body.size() >= length;
}

// Sends raw bytes and waits for one answer, or for the server to close.
inline HttpReply exchange(quint16 port, const QByteArray &request, int timeoutMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    HttpReply reply;
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return reply;
    socket.write(request);
    QByteArray data;
    (void)QTest::qWaitFor( // the reply says what came
            [&] {
                data += socket.readAll();
                if (socket.state() != QAbstractSocket::ConnectedState) {
                    reply.closed = true;
                    return true;
                }
                return parseReply(data, reply);
            },
            timeoutMs);
    data += socket.readAll();
    if (!parseReply(data, reply))
        reply.status = 0;
    return reply;
}

inline HttpReply get(quint16 port, const QByteArray &target, const QList<QByteArray> &headers = {})
{
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray &h : headers)
        request += h + "\r\n";
    return exchange(port, request + "\r\n");
}

// A client of /api/stream: the "now" documents as they come.
class StreamClient {
public:
    StreamClient(quint16 port, const QByteArray &target = "/api/stream", const QList<QByteArray> &headers = {})
    {
        m_clock.start();
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
        for (const QByteArray &h : headers)
            request += h + "\r\n";
        m_socket.write(request + "\r\n");
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { take(); });
    }
    // The documents so far, each with the time it came (ms of the client's clock).
    const QList<QJsonObject> &events() const { return m_events; }
    const QList<qint64> &times() const { return m_times; }
    QByteArray head() const { return m_head; }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    void take()
    {
        m_data += m_socket.readAll();
        if (m_head.isEmpty()) {
            const qsizetype end = m_data.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_head = m_data.left(end);
            m_data.remove(0, end + 4);
        }
        qsizetype end;
        while ((end = m_data.indexOf("\n\n")) >= 0) {
            const QByteArray block = m_data.left(end);
            m_data.remove(0, end + 2);
            if (block.startsWith("event: now\ndata: ")) {
                m_events << QJsonDocument::fromJson(block.mid(17)).object();
                m_times << m_clock.elapsed();
            }
        }
    }

    QTcpSocket m_socket;
    QByteArray m_data;
    QByteArray m_head;
    QList<QJsonObject> m_events;
    QList<qint64> m_times;
    QElapsedTimer m_clock;
};

} // namespace webtest
