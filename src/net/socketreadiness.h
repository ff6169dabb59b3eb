#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>

// What a socket notification reports: the event, and the Windows Sockets
// error number that came with it (0: none). A number above 10000 makes the
// notification a failure, whatever the event.
enum class SocketEvent : quint16 { Read = 1, Accept = 8, Connect = 16, Close = 32 };

struct SocketNotification {
    SocketEvent event;
    int error = 0;
};

// Watches one non-blocking socket from the event loop and turns what the
// kernel reports into the link's notifications:
//  - while connecting: Connect, with the connect error (SO_ERROR) if any;
//  - once connected: Read while bytes are waiting, Close once the peer has
//    closed (with 10054 and the like for an abortive close).
// Notifications are delivered on the thread that owns this object, one per
// readiness report. A Close is reported once: reading stops with it.
class SocketReadiness : public QObject {
public:
    using Notify = std::function<void(int socket, SocketNotification notification)>;

    SocketReadiness(int socket, Notify notify, QObject *parent);
    ~SocketReadiness() override;

    // Starts watching for the end of a connection attempt.
    void watchConnect();
    // Stops every notification. Safe inside a notification; call it before
    // the descriptor is closed.
    void stop();
    // Whether the attempt made a connection (it may have ended since).
    bool connected() const { return m_read != nullptr; }

private:
    void watch(QSocketNotifier *&notifier, QSocketNotifier::Type type, void (SocketReadiness::*onReady)());
    void onWritable();
    void onReadable();

    int m_socket;
    Notify m_notify;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
};
