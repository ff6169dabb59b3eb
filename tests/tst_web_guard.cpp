// What the web view refuses, and that refusing never holds the monitor: a
// token when one is set, requests that are malformed, too large, too slow
// or too many, and clients that stop reading; meanwhile the inverters are
// polled as before.
#include "webclient.h"
#include "webfixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

using namespace webtest;

namespace {

// Writes the text to web.token in the temporary folder, replacing any earlier content, and returns
// its path. It returns an empty string when the file cannot be opened or fewer bytes are written
// than given, so the config then gets an empty TokenFile.
QString writeToken(const QTemporaryDir &dir, const QByteArray &text, mode_t mode)
{
    const QString path = dir.filePath(QStringLiteral("web.token"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return {};
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// A raw socket whose owner never reads: what the server sends piles up.
int connectRaw(quint16 port)
{
    // A plain blocking TCP socket, closed on exec, that bypasses the test client so the test
    // controls exactly what is sent and whether anything is read.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A 4096-byte receive buffer, set before connect so it shapes the window the connection starts
    // with, fills quickly when nothing is read, so the server's writes to a stream that is never
    // read back up soon.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed a raw socket (a read gives end of file or a reset).
bool closedByServer(int fd)
{
    // The loop drains whatever the server already sent (a reply, a 503, stream events) until it
    // reaches end of file or an empty queue.
    char buffer[65536];
    for (;;) {
        // MSG_DONTWAIT keeps the poll from blocking. 0 means end of file, EAGAIN or EWOULDBLOCK
        // means still open with nothing pending, and any other error, such as a reset, counts as
        // closed.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

} // namespace

// Checks what the web server refuses and that limits on connections, time and stream clients leave
// the inverter polling running.
class TestWebGuard : public QObject {
    Q_OBJECT
private slots:
    void refusedRequests_data();
    void refusedRequests();
    void token_data();
    void token();
    void noStartWithoutAUsableToken_data();
    void noStartWithoutAUsableToken();
    void boundsNeverStopPolling();
};

void TestWebGuard::refusedRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // Builds a minimal well-formed GET with a Host header, so only the target differs between
    // these rows.
    const auto get = [](const QByteArray &target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; };
    QTest::newRow("unknown path") << get("/api/nothing") << 404;
    // The dot-dot, its percent-encoded form and a path naming a Qt resource all get 404 like any
    // unknown path, so nothing outside the listed routes is served.
    QTest::newRow("dot-dot") << get("/static/../index.html") << 404;
    QTest::newRow("encoded dot-dot") << get("/static/%2e%2e/%2e%2e/etc/passwd") << 404;
    QTest::newRow("resource path") << get("/:/web/index.html") << 404;
    // February 30 is not a calendar date, so the request is well-formed but its value is refused
    // with 400.
    QTest::newRow("day not a day") << get("/api/day?date=2025-02-30") << 400;
    QTest::newRow("day as text") << get("/api/day?date=today") << 400;
    // A parameter given twice is refused even when both values would be valid alone.
    QTest::newRow("date twice") << get("/api/links?date=2025-06-10&date=2025-06-11") << 400;
    QTest::newRow("month 13") << get("/api/month?month=2025-13") << 400;
    QTest::newRow("year of five digits") << get("/api/year?year=20250") << 400;
    // The target is about 620 bytes, past the target limit, so the answer is 414 and not a route
    // decision.
    QTest::newRow("address too long") << get("/api/now?x=" + QByteArray(600, 'a')) << 414;
    QTest::newRow("POST") << QByteArray("POST /api/now HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}") << 405;
    // Bytes that form no request line at all get 400, not a dropped connection.
    QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) << 400;
    // Methods are matched case-sensitively: "get" is malformed (400), not an unsupported method
    // (405).
    QTest::newRow("lower-case method") << QByteArray("get / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("header too large") << "GET /api/now HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'a') + "\r\n\r\n" << 413;
    // The reply is expected although only 20000 of the declared 100,000,000 body bytes are ever
    // sent.
    QTest::newRow("body too large")
            << "GET /api/now HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n" + QByteArray(20000, 'x') << 413;
}

// Each row gets a fresh server, sends its bytes raw through exchange(), and then checks that a
// normal request on the same server still gets 200.
void TestWebGuard::refusedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    WebFixture f;
    QVERIFY2(f.startServer(), qPrintable(f.problem));
    const HttpReply reply = exchange(f.port(), request);
    QCOMPARE(reply.status, status);
    // Rows below 413 (400, 404, 405, 414) must carry a JSON body with a non-empty "error". The 413
    // rows are checked by status alone.
    if (status < 413)
        QVERIFY2(!reply.json().value("error").toString().isEmpty(), reply.body.constData());
    // The server answers the next one as ever.
    QCOMPARE(get(f.port(), "/api/now").status, 200);
}

void TestWebGuard::token_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("status");
    QTest::newRow("no token") << QByteArray("/api/now") << QByteArray() << 401;
    QTest::newRow("wrong token") << QByteArray("/api/now") << QByteArray("Authorization: Bearer s3cret-x") << 401;
    // A token that only starts with the right one must not match, so the comparison is over the
    // whole value.
    QTest::newRow("longer token") << QByteArray("/metrics") << QByteArray("Authorization: Bearer s3cret-tokenX") << 401;
    // The Basic scheme is refused whatever credentials it carries, because only Bearer is
    // accepted.
    QTest::newRow("basic") << QByteArray("/api/now") << QByteArray("Authorization: Basic czNjcmV0LXRva2Vu") << 401;
    QTest::newRow("right token") << QByteArray("/api/now") << QByteArray("Authorization: Bearer s3cret-token") << 200;
    // The scheme word is matched without regard to case: lower-case "bearer" passes.
    QTest::newRow("metrics") << QByteArray("/metrics") << QByteArray("Authorization: bearer s3cret-token") << 200;
    // A token in the query is refused here, though the stream route accepts one there.
    QTest::newRow("query token outside the stream") << QByteArray("/api/now?token=s3cret-token") << QByteArray() << 401;
    // The page and its static script need no token, so a browser can load them before the page
    // sends one.
    QTest::newRow("the page needs none") << QByteArray("/") << QByteArray() << 200;
    QTest::newRow("nor its script") << QByteArray("/static/chart.min.js") << QByteArray() << 200;
}

void TestWebGuard::token()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, header);
    QFETCH(int, status);
    QTemporaryDir dir;
    WebConfig config;
    // Only the first line of the file is the token: the 200 rows send that line alone, and the
    // second line is never accepted.
    config.tokenFile = writeToken(dir, "s3cret-token\nsecond line\n", 0600);
    WebFixture f;
    QVERIFY2(f.startServer(config), qPrintable(f.problem));
    const HttpReply reply = get(f.port(), target, header.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{header});
    QCOMPARE(reply.status, status);
    // Every 401 names the Bearer scheme in WWW-Authenticate. Header names are looked up in lower
    // case.
    if (status == 401)
        QVERIFY(reply.headers.value("www-authenticate").startsWith("Bearer"));
}

void TestWebGuard::noStartWithoutAUsableToken_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("problem");
    // Listening on an address that is not loopback without a token file stops the web view from
    // starting.
    QTest::newRow("not loopback, no file") << "192.0.2.1" << QByteArray() << 0
                                           << "web view off: Listen 192.0.2.1 is not a loopback address and [Web] "
                                              "TokenFile is empty";
    // Token files must not be open to others or the group: readable by others (0644), readable by
    // the group (0640), or writable by the group (0620) each stop the start.
    QTest::newRow("readable by others") << "127.0.0.1" << QByteArray("t0ken") << 0644 << "is readable by others";
    QTest::newRow("readable by the group") << "127.0.0.1" << QByteArray("t0ken") << 0640
                                           << "is readable by its group (mode 0640); it must not be (chmod 600)";
    QTest::newRow("writable by the group") << "127.0.0.1" << QByteArray("t0ken") << 0620 << "is writable by its group";
    QTest::newRow("empty") << "127.0.0.1" << QByteArray("\n") << 0600 << "holds no token";
    // "-" marks a row whose path names a file that is never created.
    QTest::newRow("missing") << "127.0.0.1" << QByteArray("-") << 0 << "is missing or not a regular file";
}

void TestWebGuard::noStartWithoutAUsableToken()
{
    QFETCH(QString, listen);
    QFETCH(QByteArray, token);
    QFETCH(int, mode);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    WebConfig config;
    config.listen = listen;
    // Both the listen text and the parsed address are set, because the config is built directly
    // here instead of being read from the ini.
    config.address = QHostAddress(listen);
    if (token == "-")
        config.tokenFile = dir.filePath(QStringLiteral("none"));
    else if (!token.isEmpty())
        config.tokenFile = writeToken(dir, token, mode_t(mode));
    WebFixture f;
    QVERIFY(!f.startServer(config));
    QVERIFY2(f.problem.startsWith(QLatin1String("web view off: ")) && f.problem.contains(problem),
             qPrintable(f.problem));
    // The problem must be a single log line, with no newline inside.
    QVERIFY(!f.problem.contains(u'\n'));
}

void TestWebGuard::boundsNeverStopPolling()
{
    WebFixture f;
    // Small limits keep the test short: 8 connections, 400 ms to finish a request, 600 ms idle
    // after a reply, and 2 stream clients.
    WebServer::Limits limits;
    limits.connections.maxConnections = 8;
    limits.connections.requestTimeout = std::chrono::milliseconds(400);
    limits.connections.idleTimeout = std::chrono::milliseconds(600);
    limits.maxStreamClients = 2;
    QVERIFY2(f.startServer({}, {}, limits), qPrintable(f.problem));
    QVERIFY(f.core.startAndConnect());
    // This turns Auto-Read on, so the core polls the inverters by timer throughout the test.
    f.core.core->CB1Click(true);

    // A request that never ends, one that ends and then idles, two streams
    // that never read, and more connections than allowed.
    const int stalled = connectRaw(f.port());
    QVERIFY(stalled >= 0);
    // All 25 bytes stop in the middle of a header name, so the request never completes and only
    // the request timeout can end it.
    QCOMPARE(::send(stalled, "GET /api/now HTTP/1.1\r\nHo", 25, MSG_NOSIGNAL), 25);
    const int idle = connectRaw(f.port());
    // A complete 37-byte request. After its reply the connection stays open with nothing more
    // sent, so only the idle timeout closes it.
    QCOMPARE(::send(idle, "GET /api/alarms HTTP/1.1\r\nHost: x\r\n\r\n", 37, MSG_NOSIGNAL), 37);
    QList<int> streams;
    // Three streams against a limit of two, none of them ever read, so their small buffers fill.
    for (int i = 0; i < 3; ++i) {
        streams << connectRaw(f.port());
        ::send(streams.last(), "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n", 37, MSG_NOSIGNAL);
    }
    QList<int> crowd;
    // Six more connections make eleven in all against a limit of eight, so at least one is
    // refused.
    for (int i = 0; i < 6; ++i)
        crowd << connectRaw(f.port());

    // The count of 8-byte frames inverter 1 has received so far, the baseline for the polling
    // check below.
    const int before = f.core.peer[1]->frames(8).size();
    QTRY_VERIFY_WITH_TIMEOUT(closedByServer(stalled), 10000); // cut off after 400 ms
    QTRY_VERIFY_WITH_TIMEOUT(closedByServer(idle), 10000);    // after 600 ms with nothing to do
    QTRY_VERIFY(f.server->guard().refused() >= 1);           // beyond 8 at once
    QTRY_COMPARE(f.server->streamClients(), 2);               // the third got 503
    // Polling went on meanwhile: inverter 1 was asked again and again.
    QTRY_VERIFY_WITH_TIMEOUT(f.core.peer[1]->frames(8).size() >= before + 8, 20000);
    // Crowd gone, the server answers again.
    for (int fd : crowd)
        ::close(fd);
    // Once the crowd is closed, the slots free up and a normal request gets 200 again.
    QTRY_COMPARE(get(f.port(), "/api/now").status, 200);
    // Auto-Read is switched off before the sockets close, so no polling runs past the end of the
    // checks.
    f.core.core->CB1Click(false);
    for (int fd : streams + QList<int>{stalled, idle})
        ::close(fd);
}

QTEST_GUILESS_MAIN(TestWebGuard)
#include "tst_web_guard.moc"
