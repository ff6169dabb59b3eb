#pragma once
// Local peers for the benchmark's fault cases that the simulated plant has no
// mode for. Everything listens on 127.0.0.1 only.

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <netinet/in.h>

// A peer that misbehaves in one scripted way on every connection.
class ScriptedPeer : public QObject {
public:
    enum class Kind {
        MidAnswerClose, // sends the first half of each answer, then closes gracefully
        Drip,           // sends each answer one byte every DripMs
        Garbage1MiB,    // answers every request with 1 MiB of random bytes
        AcceptClose,    // closes every connection gracefully as soon as it is accepted
        AcceptReset,    // resets every connection as soon as it is accepted
    };
    static constexpr int DripMs = 5;
    static constexpr int GarbageSize = 1024 * 1024;

    explicit ScriptedPeer(Kind kind);

    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }

private:
    void onNewConnection();

    Kind m_kind;
    QTcpServer m_server;
    QByteArray m_garbage;
    int m_accepted = 0;
};

// A listener whose accept queue is full: every further connection attempt to
// its port stays unanswered (the kernel drops the SYN), so a client's
// non-blocking connect never completes.
class StalledListener {
public:
    StalledListener() = default;
    StalledListener(const StalledListener &) = delete;
    StalledListener &operator=(const StalledListener &) = delete;
    ~StalledListener();

    // Listens with a backlog of 0 and fills the queue with one connection
    // that is never accepted. Returns false when a test connection still
    // completes (the stall cannot be made on this kernel).
    bool start();
    quint16 port() const { return m_port; }

private:
    int m_listen = -1;
    int m_filler = -1;
    quint16 m_port = 0;
};

// A port on 127.0.0.1 where nothing listens: connections to it are refused.
quint16 closedPort();
