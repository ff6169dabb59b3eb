#include "faultpeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {
// Fails the running test: a peer the test relies on could not be set up.
void setupFailed(const char *what, int error)
{
    const QByteArray message = QByteArray("test set-up: ") + what + ": " + std::strerror(error);
    QTest::qFail(message.constData(), __FILE__, __LINE__);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket bound to 127.0.0.1 at a free port; -1 (reported) on failure.
int boundSocket(bool reuseAddress, sockaddr_in &address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setupFailed("socket", errno);
        return -1;
    }
    const int on = 1;
    if (reuseAddress && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        setupFailed("SO_REUSEADDR", errno);
        ::close(fd);
        return -1;
    }
    address = loopback(0);
    socklen_t len = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &len) != 0) {
        setupFailed("bind to 127.0.0.1", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The accept queue's length and limit; a listener's TCP_INFO carries them
// in these two fields.
bool acceptQueueFull(int listener)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return false;
    return info.tcpi_unacked > info.tcpi_sacked;
}
} // namespace

ReservedPort::ReservedPort()
{
    // Bound without SO_REUSEADDR and never listening: a connection is
    // refused, and no other bind to the port succeeds.
    sockaddr_in a;
    m_fd = boundSocket(false, a);
    if (m_fd >= 0)
        m_port = ntohs(a.sin_port);
}

ReservedPort::~ReservedPort()
{
    release();
}

void ReservedPort::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

quint16 closedPort()
{
    static std::vector<std::unique_ptr<ReservedPort>> reserved; // until the process ends
    reserved.push_back(std::make_unique<ReservedPort>());
    return reserved.back()->port();
}

int listenOnLoopback(int backlog, sockaddr_in &address)
{
    const int fd = boundSocket(true, address);
    if (fd < 0)
        return -1;
    if (::listen(fd, backlog) != 0) {
        setupFailed("listen", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

StuckListener::StuckListener()
{
    sockaddr_in a;
    listener = listenOnLoopback(0, a);
    if (listener < 0)
        return;
    port = ntohs(a.sin_port);
    // With a backlog of 0 one completed connection fills the queue; from
    // then on the kernel drops every SYN, and an attempt stays pending.
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (f < 0) {
        setupFailed("socket", errno);
        return;
    }
    fillers.push_back(f);
    if (::connect(f, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        setupFailed("connect to fill the queue", errno);
        return;
    }
    const QDeadlineTimer deadline(5000);
    while (!(full = acceptQueueFull(listener)) && !deadline.hasExpired())
        ::usleep(1000);
    if (!full)
        setupFailed("the accept queue did not fill", ETIMEDOUT);
}

StuckListener::~StuckListener()
{
    for (int f : fillers)
        ::close(f);
    if (listener >= 0)
        ::close(listener);
}

FloodPeer::FloodPeer()
{
    sockaddr_in a;
    m_listener = listenOnLoopback(1, a);
    if (m_listener < 0)
        return;
    port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
        const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        m_connection = c;
        const QByteArray block(64 * 1024, '\x5a');
        while (c >= 0 && !m_stop) {
            const ssize_t n = ::send(c, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
    });
}

FloodPeer::~FloodPeer()
{
    if (m_listener < 0)
        return;
    m_stop = true;
    if (m_connection >= 0)
        ::shutdown(m_connection, SHUT_WR); // wakes a blocked send; the close follows the data
    ::shutdown(m_listener, SHUT_RDWR);     // wakes a blocked accept
    m_thread.join();
    if (m_connection >= 0)
        ::close(m_connection);
    ::close(m_listener);
}

DescriptorsExhausted::DescriptorsExhausted()
{
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) {
        setupFailed("getrlimit", errno);
        return;
    }
    // Every free number below the highest open descriptor is taken first:
    // poll() refuses more descriptors than the limit, so the limit may not
    // fall below the number of descriptors the event loop watches.
    int highest = -1;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        highest = std::max(highest, name.toInt());
    int lowestFree = -1;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            setupFailed("open /dev/null", errno);
            return;
        }
        if (fd > highest) {
            ::close(fd);
            lowestFree = fd;
            break;
        }
        holes.push_back(fd);
    }
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(lowestFree);
    active = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    if (!active)
        setupFailed("setrlimit", errno);
}

DescriptorsExhausted::~DescriptorsExhausted()
{
    if (active)
        ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : holes)
        ::close(fd);
}

ThreadsCannotStart::ThreadsCannotStart()
{
    if (::pthread_getattr_default_np(&saved) != 0)
        return;
    haveSaved = true;
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, size_t(1) << 50); // 1 PiB
    const bool set = ::pthread_setattr_default_np(&huge) == 0;
    ::pthread_attr_destroy(&huge);
    if (!set)
        return;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error &) {
        active = true;
    }
}

ThreadsCannotStart::~ThreadsCannotStart()
{
    if (!haveSaved)
        return;
    ::pthread_setattr_default_np(&saved);
    ::pthread_attr_destroy(&saved);
}

int unreadBytes(int fd)
{
    int waiting = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

int waitForUnreadBytes(int fd, int bytes, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int waiting = unreadBytes(fd);
        if (waiting < 0 || waiting >= bytes || deadline.hasExpired())
            return waiting;
        if (waiting == 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 5); // wakes at the first byte
        } else {
            ::usleep(1000); // some came; the rest is on its way
        }
    }
}

qint64 cpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (qint64(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}
