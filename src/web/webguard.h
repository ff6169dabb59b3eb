#pragma once

#include <QTcpServer>

#include <chrono>

class QTcpSocket;

// The web view's listening socket with the bounds that keep a slow or
// hostile client from holding anything: at most maxConnections at a time
// (more are closed at once, unanswered), a request must come whole within
// requestTimeout of its first byte and within maxRequestBytes, and a
// connection with nothing to do is closed after idleTimeout. A live stream
// is exempt from both times once markStreaming() says so; it is bounded by
// what it leaves unsent instead (see EventStream).
class WebGuard : public QTcpServer {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 128;
        qint64 maxRequestBytes = 16 * 1024;
        std::chrono::milliseconds requestTimeout{10'000};
        std::chrono::milliseconds idleTimeout{30'000};
    };

    explicit WebGuard(const Limits &limits, QObject *parent = nullptr);

    const Limits &limits() const { return m_limits; }
    int openConnections() const { return m_open; }
    // Connections closed for a bound since the start (for the tests).
    quint64 refused() const { return m_refused; }

    // The socket carries a live stream from now on: no more timeouts.
    static void markStreaming(QTcpSocket *socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void guard(QTcpSocket *socket);

    Limits m_limits;
    int m_open = 0;
    quint64 m_refused = 0;
};
