#include "testpeer.h"

#include <QTest>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

void resetSocket(QTcpSocket *socket)
{
    if (!socket)
        return;
    const linger l{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    socket->abort();
}

TestPeer::TestPeer(QObject *parent) : QObject(parent)
{
    m_clock.start();
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        QTest::qFail(qPrintable(QStringLiteral("test peer cannot listen: ") + m_server.errorString()),
                     __FILE__, __LINE__);
    connect(&m_server, &QTcpServer::newConnection, this, [this] { onNewConnection(); });
}

TestPeer::~TestPeer()
{
    if (m_client)
        m_client->abort();
}

void TestPeer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_accepted;
        m_acceptedAt.append(m_clock.elapsed());
        switch (m_onAccept) {
        case OnAccept::Close:
            socket->disconnectFromHost();
            socket->deleteLater();
            continue;
        case OnAccept::Reset:
            resetSocket(socket);
            socket->deleteLater();
            continue;
        case OnAccept::Keep:
            break;
        }
        if (m_client)
            m_client->deleteLater();
        m_client = socket;
        m_pending.clear();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (m_client == socket)
                m_client = nullptr;
            socket->deleteLater();
        });
    }
}

void TestPeer::onReadyRead(QTcpSocket *socket)
{
    const QByteArray bytes = socket->readAll();
    if (bytes.isEmpty())
        return;
    m_chunks.append({m_clock.elapsed(), bytes});
    if (m_replies.isEmpty() && !m_onFrame)
        return;
    m_pending += bytes;
    const int size = m_onFrame ? m_frameSize : 8;
    while (m_pending.size() >= size) {
        const QByteArray frame = m_pending.left(size);
        m_pending.remove(0, size);
        const auto it = m_replies.constFind(frame);
        if (it != m_replies.constEnd()) {
            socket->write(*it);
            if (m_onFrame)
                socket->flush(); // out before the hook may reset the connection
        }
        if (m_onFrame) {
            m_onFrame(frame);
            if (m_client != socket)
                return; // the hook closed or reset this connection
        }
    }
}

QByteArray TestPeer::received() const
{
    QByteArray all;
    for (const Chunk &c : m_chunks)
        all += c.bytes;
    return all;
}

QList<TestPeer::Chunk> TestPeer::frames(int size) const
{
    QList<Chunk> out;
    QByteArray current;
    for (const Chunk &c : m_chunks) {
        for (char b : c.bytes) {
            current += b;
            if (current.size() == size) {
                out.append({c.atMs, current});
                current.clear();
            }
        }
    }
    return out;
}

void TestPeer::send(const QByteArray &bytes)
{
    if (m_client) {
        m_client->write(bytes);
        m_client->flush();
    }
}

qint64 TestPeer::unsent() const
{
    if (!m_client)
        return 0;
    int queued = 0;
    if (::ioctl(int(m_client->socketDescriptor()), SIOCOUTQ, &queued) != 0)
        return -1;
    return m_client->bytesToWrite() + queued;
}

void TestPeer::closeGracefully()
{
    if (QTcpSocket *client = m_client) {
        m_client = nullptr;
        client->disconnectFromHost();
    }
}

void TestPeer::reset()
{
    if (QTcpSocket *client = m_client) {
        m_client = nullptr;
        resetSocket(client);
        client->deleteLater();
    }
}
