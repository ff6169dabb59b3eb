/*
 * Runs FrameClock's listening socket and its accept thread. listen binds a loopback port and
 * starts run, which reads each client's bytes and records, under m_mutex, one CLOCK_MONOTONIC time
 * per whole 8-byte frame. arrivals hands the benchmark thread a copy of the list. The destructor
 * sets m_stop and shuts down both the listening and the client socket, so a blocked accept or recv
 * returns and the thread can be joined.
 */
#include "frameclock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

qint64 FrameClock::monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool FrameClock::listen()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(m_fd, 4) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    m_port = ntohs(a.sin_port);
    // The thread starts only after m_port is set, so port() is valid once listen returns true.
    m_thread = std::thread([this] { run(); });
    return true;
}

FrameClock::~FrameClock()
{
    m_stop = true;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    if (m_client >= 0)
        ::shutdown(m_client, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
}

QList<qint64> FrameClock::arrivals()
{
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

void FrameClock::run()
{
    while (!m_stop) {
        const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        m_client = c;
        char buf[64];
        int pending = 0;
        for (;;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            const qint64 now = monotonicNs();
            // Bytes split across reads are carried over in pending: reads of 5 and then 11 bytes
            // give two frames, both stamped with the time of the second read.
            pending += int(n);
            // No answer: the probes add no readings to what is recorded.
            while (pending >= 8) {
                pending -= 8;
                std::lock_guard lock(m_mutex);
                m_arrivals << now;
            }
        }
        ::close(c);
        m_client = -1;
    }
}
