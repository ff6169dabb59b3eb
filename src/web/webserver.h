#pragma once

#include "config/plantconfig.h"
#include "web/historyreader.h"
#include "web/webconfig.h"
#include "web/webguard.h"
#include "web/webjson.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QPointer>

#include <map>
#include <memory>

class AlarmMonitor;
class EventStream;
class HistoryRecorder;
class LivePlant;
class ReadingsStream;

// The web view: a read-only HTTP server in the event loop it is made on
// (Qt HttpServer), answering the routes of webroutes.h: the page and its
// files from the resources, the JSON API, the live stream and /metrics.
// Reads of the history go to a thread of their own; nothing served sends
// anything to an inverter or writes a setting.
//
// Every answer carries a restrictive Content-Security-Policy and no CORS
// header. With a token, every route but the page and its files needs
// "Authorization: Bearer <token>" (the live stream also takes ?token=, as
// a browser's EventSource sends no header).
class WebServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    struct Sources {
        ReadingsStream *readings = nullptr;
        PlantConfig plant;
        AlarmMonitor *alarms = nullptr;     // none: no links, no alarms
        HistoryRecorder *recorder = nullptr; // none: the history routes answer 503
        QString historyPath;                // empty: the history is off
    };
    struct Limits {
        WebGuard::Limits connections;
        int maxStreamClients = 64;
        int maxPendingReads = 16;
        int streamIntervalMs = 1000;
        int streamQuietMs = 10'000;
    };

    // Reads the token when the config asks for one (or needs one: Listen
    // not loopback) and listens. nullptr with problem set to one line when
    // it cannot start, e.g. "web view off: Listen 192.168.1.20 is not a
    // loopback address and [Web] TokenFile is empty".
    static std::unique_ptr<WebServer> start(const WebConfig &config, const Sources &sources, QString &problem);
    static std::unique_ptr<WebServer> start(const WebConfig &config, const Sources &sources, QString &problem,
                                            const Limits &limits);
    ~WebServer() override;

    quint16 port() const;
    // "http://127.0.0.1:8480/"
    QString address() const;
    const WebGuard &guard() const { return *m_guard; }
    int streamClients() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    WebServer(const Sources &sources, const Limits &limits, const QByteArray &token);
    bool authorised(const QHttpServerRequest &request, const WebTarget &target) const;
    qint64 nowMs() const;
    web::NowExtras extras() const;
    QByteArray nowBody() const;
    QByteArray metricsBody() const;
    void readHistory(QHttpServerResponder &&responder, const WebTarget &target);
    void answerRead(quint64 id, int status, const QByteArray &body);

    Sources m_sources;
    Limits m_limits;
    QByteArray m_token; // empty: none asked
    WebGuard *m_guard = nullptr;
    std::unique_ptr<LivePlant> m_live;
    std::unique_ptr<EventStream> m_stream;
    std::unique_ptr<HistoryReader> m_reader;
    struct Pending {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;
    };
    std::map<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
    QHostAddress m_address;
};
