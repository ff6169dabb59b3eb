/*
 * Serves the web view over HTTP. start() checks the listen address and token rules, builds the
 * server, then listens through a WebGuard and binds it. The constructor wires a LivePlant and,
 * when alarms are given, the alarm monitor into an EventStream that serves nowBody(), and opens a
 * HistoryReader when a history path is given. handleRequest checks the method, parses the target,
 * checks the token, then answers pages, now, alarms and metrics at once, and hands streams to the
 * EventStream. History routes are queued in m_pending under an id from m_nextId and answered in
 * answerRead when the reader emits answered.
 */
#include "web/webserver.h"

#include "alarms/alarmmonitor.h"
#include "buildinfo.h"
#include "config/secretfile.h"
#include "history/historyrecorder.h"
#include "logging.h"
#include "web/eventstream.h"
#include "web/liveplant.h"
#include "web/webjson.h"
#include "web/webmetrics.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QTcpSocket>

// The pages' resources live in this static library: nothing else refers to
// them, so they are registered by hand (outside any namespace, as the macro wants).
static void registerPages()
{
    Q_INIT_RESOURCE(pages);
}

namespace {

using Status = QHttpServerResponder::StatusCode;

// Scripts, styles and data from this server alone; no inline script, no
// frame, no form, no plugin.
constexpr const char *PageCsp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// For JSON and text bodies, which need to load nothing.
constexpr const char *DataCsp = "default-src 'none'; frame-ancestors 'none'";

// Every response carries the same security headers. The defaults, no-store and DataCsp, suit data.
// Pages pass no-cache and PageCsp instead.
void answer(QHttpServerResponder &responder, const QByteArray &body, const char *type, Status status,
            const char *cache = "no-store", const char *csp = DataCsp)
{
    responder.write(body,
                    {{"Content-Type", type},
                     {"Cache-Control", cache},
                     {"Content-Security-Policy", csp},
                     {"X-Content-Type-Options", "nosniff"},
                     {"X-Frame-Options", "DENY"},
                     {"Referrer-Policy", "no-referrer"}},
                    status);
}

// The status comes from the caller. The body is the JSON error document.
void answerError(QHttpServerResponder &responder, int status, const QString &text)
{
    answer(responder, web::errorBody(text), "application/json", Status(status));
}

// "abc" against "abd" differs in the XOR. "abc" against "abcd" differs by size alone, yet still
// runs the loop over the shorter length.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // Time independent of where they differ.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

// Uses the default Limits.
std::unique_ptr<WebServer> WebServer::start(const WebConfig &config, const Sources &sources, QString &problem)
{
    return start(config, sources, problem, Limits());
}

std::unique_ptr<WebServer> WebServer::start(const WebConfig &config, const Sources &sources, QString &problem,
                                            const Limits &limits)
{
    problem.clear();
    // A null address means the Listen text did not parse as an IP address, as the message says.
    if (config.address.isNull()) {
        problem = QStringLiteral("web view off: [Web] Listen \"%1\" is no IPv4 or IPv6 address").arg(config.listen);
        return nullptr;
    }
    QByteArray token;
    // Without a token file, only a loopback address is accepted.
    const bool loopback = isLoopbackAddress(config.address);
    if (!config.tokenFile.isEmpty()) {
        QString error;
        // Nobody but the monitor's own user may read the token, its group neither.
        if (!readSecretFile(QStringLiteral("token file"), config.tokenFile, token, error, false)) {
            problem = QStringLiteral("web view off: %1").arg(error);
            return nullptr;
        }
        // A file holding only whitespace counts as holding no token.
        if (token.trimmed().isEmpty()) {
            problem = QStringLiteral("web view off: the token file %1 holds no token").arg(config.tokenFile);
            return nullptr;
        }
    } else if (!loopback) {
        problem = QStringLiteral("web view off: Listen %1 is not a loopback address and [Web] TokenFile is empty")
                          .arg(config.listen);
        return nullptr;
    }
    // Built before listening, so a failed listen destroys the server, with its LivePlant and
    // stream, when the unique_ptr goes.
    std::unique_ptr<WebServer> server(new WebServer(sources, limits, token));
    if (!server->m_guard->listen(config.address, config.port)) {
        problem = QStringLiteral("web view off: cannot listen on %1: %2")
                          .arg(hostAndPort(config.address, config.port), server->m_guard->errorString());
        return nullptr;
    }
    server->m_address = config.address;
    // The guard is bound only once listen has succeeded.
    server->bind(server->m_guard);
    return server;
}

WebServer::WebServer(const Sources &sources, const Limits &limits, const QByteArray &token)
    : m_sources(sources), m_limits(limits), m_token(token)
{
    registerPages();
    // Parented to this server, so it is deleted with it.
    m_guard = new WebGuard(limits.connections, this);
    m_live = std::make_unique<LivePlant>(*sources.readings, sources.plant);
    m_live->start();
    EventStream::Limits streamLimits;
    streamLimits.maxClients = limits.maxStreamClients;
    streamLimits.minIntervalMs = limits.streamIntervalMs;
    streamLimits.quietIntervalMs = limits.streamQuietMs;
    // Stream events carry the same JSON body as /api/now.
    m_stream = std::make_unique<EventStream>([this] { return nowBody(); }, streamLimits);
    // Both live changes and alarm events prompt the stream, which paces its sends by its own
    // limits.
    connect(m_live.get(), &LivePlant::changed, m_stream.get(), &EventStream::changed);
    if (sources.alarms)
        connect(sources.alarms, &AlarmMonitor::alarmEvent, m_stream.get(), &EventStream::changed);
    // With no history path there is no reader, and history routes answer 503.
    if (!sources.historyPath.isEmpty()) {
        m_reader = std::make_unique<HistoryReader>(sources.historyPath);
        connect(m_reader.get(), &HistoryReader::answered, this, &WebServer::answerRead);
    }
}

WebServer::~WebServer()
{
    m_reader.reset(); // waits for a read under way; its answer is dropped
    // Cleared only once the reader is gone, so no answer can arrive for a dropped responder.
    m_pending.clear();
}

quint16 WebServer::port() const
{
    return m_guard->serverPort();
}

QString WebServer::address() const
{
    return QStringLiteral("http://%1/").arg(hostAndPort(m_address, port()));
}

int WebServer::streamClients() const
{
    return m_stream->clients();
}

// With no token configured, or on a page or script route, every request passes. A Bearer header
// needs something after "Bearer ", and its scheme is matched in any case. Only the stream also
// accepts ?token=.
bool WebServer::authorised(const QHttpServerRequest &request, const WebTarget &target) const
{
    if (m_token.isEmpty() || !target.needsToken())
        return true;
    const QByteArray header = request.value("Authorization").trimmed();
    if (header.size() > 7 && header.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0
        && sameBytes(header.mid(7).trimmed(), m_token))
        return true;
    if (target.route == WebRoute::Stream) {
        const QList<QPair<QString, QString>> items = request.query().queryItems(QUrl::FullyDecoded);
        for (const auto &item : items)
            if (item.first == QLatin1String("token") && sameBytes(item.second.toUtf8(), m_token))
                return true;
    }
    return false;
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    // Every method but GET, HEAD included, gets 405 before any routing.
    if (request.method() != QHttpServerRequest::Method::Get) {
        answerError(responder, 405, QStringLiteral("only GET is answered"));
        return true;
    }
    const QUrl url = request.url();
    // Both parts are passed percent-encoded, as parseTarget expects.
    const WebTarget target = parseTarget(url.path(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded));
    if (target.route == WebRoute::Refused) {
        answerError(responder, target.status, target.error);
        return true;
    }
    // Unknown paths and malformed queries are answered before the token check, so they need no
    // token.
    if (!authorised(request, target)) {
        responder.write(web::errorBody(QStringLiteral("a token is needed: Authorization: Bearer <token>")),
                        {{"Content-Type", "application/json"},
                         {"WWW-Authenticate", "Bearer realm=\"brelvon\""},
                         {"Cache-Control", "no-store"},
                         {"Content-Security-Policy", DataCsp},
                         {"X-Content-Type-Options", "nosniff"}},
                        Status::Unauthorized);
        return true;
    }
    switch (target.route) {
    case WebRoute::Page:
    case WebRoute::Static: {
        // The resource name comes only from kFixed, never from the request.
        QFile file(QString::fromLatin1(target.resource));
        if (!file.open(QIODevice::ReadOnly)) {
            answerError(responder, 404, QStringLiteral("no such page"));
            return true;
        }
        // no-cache lets the browser keep the page but revalidate it.
        answer(responder, file.readAll(), target.contentType, Status::Ok, "no-cache", PageCsp);
        return true;
    }
    case WebRoute::Now:
        answer(responder, nowBody(), "application/json", Status::Ok);
        return true;
    case WebRoute::Alarms: {
        // Without an alarm monitor, two empty lists give the document's empty shape.
        const qint64 now = nowMs();
        const QList<AlarmEvent> none;
        const QJsonObject doc = m_sources.alarms
                ? web::alarmsDocument(m_sources.alarms->activeAlarms(), m_sources.alarms->recentEvents(), now)
                : web::alarmsDocument(none, none, now);
        answer(responder, web::compact(doc), "application/json", Status::Ok);
        return true;
    }
    case WebRoute::Metrics:
        answer(responder, metricsBody(), "text/plain; version=0.0.4; charset=utf-8", Status::Ok);
        return true;
    case WebRoute::Stream:
        // The stream takes over the responder when it accepts. Otherwise it answers 503.
        if (!m_stream->add(responder))
            answerError(responder, 503, QStringLiteral("too many live streams; try again later"));
        return true;
    default:
        // Only Day, Month, Year and Links reach here.
        readHistory(std::move(responder), target);
        return true;
    }
}

// Any unmatched request gets the same JSON 404 as an unknown path.
void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    answerError(responder, 404, QStringLiteral("no such page"));
}

void WebServer::readHistory(QHttpServerResponder &&responder, const WebTarget &target)
{
    if (!m_reader) {
        answerError(responder, 503, QStringLiteral("the history is off"));
        return;
    }
    // At the bound, the request is refused at once rather than queued.
    if (int(m_pending.size()) >= m_limits.maxPendingReads) {
        answerError(responder, 503, QStringLiteral("too many reads of the history under way; try again later"));
        return;
    }
    HistoryReader::Request r;
    // The id ties the reader's later answer back to this responder.
    r.id = m_nextId++;
    r.target = target;
    r.nowMs = nowMs();
    // today is taken from the same nowMs, in local time, so a default day matches the clock used
    // elsewhere.
    r.today = QDateTime::fromMSecsSinceEpoch(r.nowMs).date();
    if (m_sources.recorder)
        r.liveRunId = m_sources.recorder->status().runId;
    for (int slot : InverterSlot::all())
        r.names[size_t(slot)] = m_sources.plant.names[slot];
    // QPointer reads null in answerRead if the socket is deleted meanwhile.
    QPointer<QTcpSocket> socket = responder.socket();
    // The responder moves to the heap so it outlives this call until the answer comes.
    m_pending.emplace(r.id, Pending{std::make_unique<QHttpServerResponder>(std::move(responder)), socket});
    m_reader->read(r);
}

void WebServer::answerRead(quint64 id, int status, const QByteArray &body)
{
    // An id no longer pending is ignored.
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // Removed before writing, so each id is answered at most once.
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    // The client may have gone meanwhile: its socket is then deleted, or going.
    if (!pending.socket || pending.socket->state() != QAbstractSocket::ConnectedState)
        return;
    answer(*pending.responder, body, "application/json", Status(status));
}

qint64 WebServer::nowMs() const
{
    // The alarm monitor's clock is used when there is one, else the readings' clock.
    return m_sources.alarms ? m_sources.alarms->nowMs() : m_sources.readings->clock().nowMs();
}

// Without an alarm monitor, every link is empty and no alarm is active. history is set only with a
// recorder.
web::NowExtras WebServer::extras() const
{
    web::NowExtras extras;
    if (m_sources.alarms) {
        for (int link = 1; link <= Reading::PanelSlot; ++link)
            extras.links[size_t(link)] = m_sources.alarms->linkHealth(link);
        extras.activeAlarms = m_sources.alarms->activeAlarms();
    }
    if (m_sources.recorder)
        extras.history = m_sources.recorder->status();
    extras.panelHost = m_sources.plant.panelHost;
    return extras;
}

QByteArray WebServer::nowBody() const
{
    return web::compact(web::nowDocument(*m_live, extras(), nowMs()));
}

// metricsText keeps a pointer to now, which lives until it returns.
QByteArray WebServer::metricsBody() const
{
    const web::NowExtras now = extras();
    web::MetricsInput in;
    in.plant = m_live.get();
    in.extras = &now;
    in.streamClients = m_stream->clients();
    in.version = QStringLiteral(BRELVON_VERSION);
    in.commit = QStringLiteral(BRELVON_COMMIT);
    in.nowMs = nowMs();
    return web::metricsText(in);
}
