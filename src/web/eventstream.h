#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QHttpServerResponder;
class QTcpSocket;

// The live stream of /api/stream (Server-Sent Events): each client gets an
// event at once, then at most one a second, and only when something
// changed (changed()), or after quietInterval without one. The document is
// made once per event for all clients. A client that leaves more than
// maxUnsent bytes unread is dropped: a stuck reader costs nothing but its
// socket buffer.
class EventStream : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxClients = 64;
        qint64 maxUnsent = 256 * 1024;
        int minIntervalMs = 1000;
        int quietIntervalMs = 10'000;
    };

    // document: the "now" document, one line of JSON.
    EventStream(std::function<QByteArray()> document, const Limits &limits, QObject *parent = nullptr);
    ~EventStream() override;

    // Takes the request's socket over as a stream; false (nothing written)
    // when there are maxClients already.
    bool add(QHttpServerResponder &responder);
    int clients() const { return int(m_clients.size()); }

    // Something the document shows changed.
    void changed();

private:
    struct Client {
        QPointer<QTcpSocket> socket;
        QElapsedTimer sinceSent; // its last event
        quint64 revision = 0;    // of the document it was last sent
    };

    void send();
    void arm(qint64 ms);
    bool write(Client &client, const QByteArray &event);
    void dropGone();
    // The document, made again only when something changed or it is older
    // than a second: clients due at about the same time share it.
    QByteArray document();

    std::function<QByteArray()> m_make;
    Limits m_limits;
    QList<Client> m_clients;
    QTimer m_timer;
    quint64 m_revision = 0; // counts changed()
    QByteArray m_document;
    quint64 m_documentRevision = 0;
    QElapsedTimer m_documentAge;
};
