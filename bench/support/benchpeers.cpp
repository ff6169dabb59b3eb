/*
 * Provides the local peers for the benchmark's fault cases. ScriptedPeer accepts connections on a
 * Qt server and, depending on its Kind, closes or resets each connection, or answers each decoded
 * request badly with bytes built by answerTo. StalledListener fills the queue of a raw listening
 * socket with a backlog of 0 so that later connects hang. closedPort returns a port that a Qt
 * server has just released. Per-connection state (request scanner, drip queue and timer) is held
 * in shared pointers captured by that socket's lambdas, so it lives as long as those handlers.
 * connectWithin is the bounded raw connect that both steps of StalledListener::start use.
 */
#include "benchpeers.h"

#include "answers.h" // brelvon_simcore: RequestScanner, encode*Answer

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// Every answer carries the same fixed reading, so the content never changes and only the way the
// bytes are delivered differs between kinds.
QByteArray answerTo(Command command)
{
    InverterReading r;
    r.state = InverterState::FeedInMpp;
    r.dailyWh = 12345;
    r.totalWh = 23456789;
    return encodeAnswer(command, r);
}

// A connection to a, or -1 when it is not complete after ms.
int connectWithin(const sockaddr_in &a, int ms)
{
    // Non-blocking, so connect returns at once and the wait is bounded by poll with ms rather than
    // by the kernel's own connect timeout.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // On loopback the connect can finish immediately and return 0, with no waiting needed.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0)
        return fd;
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // A pending connect counts only when poll reports the socket writable within ms and SO_ERROR
    // is 0. A refusal shows up as a nonzero err, and a stall shows up as poll returning 0.
    if (errno == EINPROGRESS && ::poll(&p, 1, ms) == 1
        && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

ScriptedPeer::ScriptedPeer(Kind kind) : m_kind(kind)
{
    if (kind == Kind::Garbage1MiB) {
        // The fixed seed makes the 1 MiB of bytes identical on every run, so runs can be compared.
        QRandomGenerator random(4711);
        m_garbage.resize(GarbageSize);
        for (char &c : m_garbage)
            c = char(random.bounded(256));
    }
    // Port 0 lets the system pick a free port, which port() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] { onNewConnection(); });
}

void ScriptedPeer::onNewConnection()
{
    // The loop drains every pending connection, because one newConnection signal can stand for
    // several of them.
    while (QTcpSocket *s = m_server.nextPendingConnection()) {
        ++m_accepted;
        // Each socket deletes itself once it is disconnected, taking its child timer and the
        // captures of its lambdas with it.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        if (m_kind == Kind::AcceptClose) {
            s->disconnectFromHost();
            continue;
        }
        if (m_kind == Kind::AcceptReset) {
            // SO_LINGER on with a timeout of 0 makes the close send RST instead of FIN, so the
            // client sees a reset rather than an orderly close.
            const linger noLinger{1, 0};
            ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
            s->abort();
            s->deleteLater();
            continue;
        }
        // These are shared so that the readyRead and timer lambdas of this socket use the same
        // scanner and queue. The scanner keeps partial requests between reads.
        auto scanner = std::make_shared<RequestScanner>();
        auto dripQueue = std::make_shared<QByteArray>();
        QTimer *dripTimer = nullptr;
        if (m_kind == Kind::Drip) {
            // Parented to the socket, so the timer is deleted along with it.
            dripTimer = new QTimer(s);
            dripTimer->setInterval(DripMs);
            connect(dripTimer, &QTimer::timeout, s, [s, dripQueue, dripTimer] {
                // Stops once the queue is drained or the client has gone; the next answer appended
                // restarts it.
                if (dripQueue->isEmpty() || s->state() != QAbstractSocket::ConnectedState) {
                    dripTimer->stop();
                    return;
                }
                // Sends one byte per DripMs tick, so a 100-byte answer takes about 500 ms to
                // arrive in full.
                s->write(dripQueue->left(1));
                dripQueue->remove(0, 1);
            });
        }
        connect(s, &QTcpSocket::readyRead, s, [this, s, scanner, dripQueue, dripTimer] {
            const QByteArray bytes = s->readAll();
            // feed can yield several commands from one read, or none while a request is still
            // partial.
            for (const Command command : scanner->feed(bytes)) {
                // Answering stops once the socket is no longer connected, for example after
                // MidAnswerClose below.
                if (s->state() != QAbstractSocket::ConnectedState)
                    return;
                const QByteArray answer = answerTo(command);
                switch (m_kind) {
                case Kind::MidAnswerClose:
                    // A 20-byte answer goes out as its first 10 bytes before the close. The return
                    // drops any further commands from the same read.
                    s->write(answer.left(answer.size() / 2));
                    s->disconnectFromHost(); // what was written still goes out first
                    return;
                case Kind::Drip:
                    dripQueue->append(answer);
                    if (!dripTimer->isActive())
                        dripTimer->start();
                    break;
                case Kind::Garbage1MiB:
                    // A whole 1 MiB block is sent per request in place of the answer.
                    s->write(m_garbage);
                    break;
                default:
                    break;
                }
            }
        });
    }
}

StalledListener::~StalledListener()
{
    // A value of -1 marks a socket that start never opened, so only opened sockets are closed.
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listen >= 0)
        ::close(m_listen);
}

bool StalledListener::start()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // With a backlog of 0 and nothing ever accepted, the queue holds the filler connection made
    // below. getsockname reads back the port the system chose for port 0.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::listen(m_listen, 0) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    m_port = ntohs(a.sin_port);
    // The filler must complete in order to occupy the queue.
    m_filler = connectWithin(a, 1000);
    if (m_filler < 0)
        return false;
    // If a second connect completes within 300 ms, the queue is not full, so the stall cannot be
    // relied on and start returns false.
    const int probe = connectWithin(a, 300);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return true;
}

quint16 closedPort()
{
    // Listening on port 0 picks a free port, and closing the server releases it. Connects to that
    // port are then refused as long as nothing else binds it in the meantime.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
