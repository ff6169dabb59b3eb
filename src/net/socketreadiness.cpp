#include "socketreadiness.h"

#include "socketerrors.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

SocketReadiness::SocketReadiness(int socket, Notify notify, QObject *parent)
    : QObject(parent), m_socket(socket), m_notify(std::move(notify))
{
}

SocketReadiness::~SocketReadiness() = default;

void SocketReadiness::watchConnect()
{
    watch(m_write, QSocketNotifier::Write, &SocketReadiness::onWritable);
}

// A notifier is made when it is first wanted, watching from the start:
// every registration and every change of one wakes the event loop's poll,
// and a link that is refused every ten seconds never reads at all.
void SocketReadiness::watch(QSocketNotifier *&notifier, QSocketNotifier::Type type, void (SocketReadiness::*onReady)())
{
    if (notifier) {
        notifier->setEnabled(true);
        return;
    }
    notifier = new QSocketNotifier(m_socket, type, this);
    connect(notifier, &QSocketNotifier::activated, this, onReady);
}

void SocketReadiness::stop()
{
    if (m_read)
        m_read->setEnabled(false);
    if (m_write)
        m_write->setEnabled(false);
}

void SocketReadiness::onWritable()
{
    m_write->setEnabled(false);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        err = errno;
    if (err != 0) {
        m_notify(m_socket, {SocketEvent::Connect, wsaErrorFromErrno(err)});
        return;
    }
    // Reading is watched before the link hears of the connection, so that
    // bytes sent at once by the peer are never missed.
    watch(m_read, QSocketNotifier::Read, &SocketReadiness::onReadable);
    m_notify(m_socket, {SocketEvent::Connect});
}

void SocketReadiness::onReadable()
{
    int waiting = 0;
    if (::ioctl(m_socket, FIONREAD, &waiting) == 0 && waiting > 0) {
        m_notify(m_socket, {SocketEvent::Read});
        return;
    }
    // Readable with nothing waiting: the peer closed, or the connection broke.
    char probe;
    const ssize_t r = ::recv(m_socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) {
        m_notify(m_socket, {SocketEvent::Read});
        return;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return; // spurious wake-up
    const int error = r == 0 ? 0 : wsaErrorFromErrno(errno);
    m_read->setEnabled(false); // a close is reported once
    m_notify(m_socket, {SocketEvent::Close, error});
}
