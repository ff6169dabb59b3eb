#include "net/exceptionhook.h"
#include "net/simpletcp.h"
#include "faultpeers.h"
#include "testpeer.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Records every event of a link as one line, in order.
struct Recorder {
    QStringList events;
    QList<int> dataSizes;
    QByteArray readStream;
    std::function<void(TSimpleTCPClient *, int)> onData;

    void attach(TSimpleTCPClient &link, bool withData = true)
    {
        link.OnConnected = [this](TSimpleTCPClient *) { events << "connected"; };
        link.OnDisconnected = [this](TSimpleTCPClient *) { events << "disconnected"; };
        link.OnError = [this](TCustomSimpleSocket *, int socket, int code, const QString &text) {
            events << QStringLiteral("error:%1:%2%3").arg(code).arg(text, socket == -1 ? ":nosocket" : "");
        };
        if (withData) {
            link.OnDataAvailable = [this](TSimpleTCPClient *l, int size) {
                dataSizes << size;
                if (onData)
                    onData(l, size);
                else
                    l->DiscardBytes(size, true);
            };
        }
        link.OnRead = [this](TSimpleTCPClient *, QIODevice &stream) {
            events << "read";
            QCOMPARE(stream.pos(), 0);
            readStream += stream.readAll();
        };
    }
};

Durations fast()
{
    Durations d;
    d.connectTimeout = 400;
    d.receiveStall = 30;
    d.reconnectGuard = 1500;
    return d;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

void setUp(TSimpleTCPClient &link, quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
{
    link.AssignHost(host);
    link.AssignPort(port);
}

// A link with every event recorded, connected to a live peer.
struct LiveLink {
    TestPeer peer;
    Recorder r; // outlives the link it records
    TSimpleTCPClient link{nullptr, fast()};

    bool open(bool withData = true)
    {
        r.attach(link, withData);
        setUp(link, peer.port());
        link.AssignConnected(true);
        return QTest::qWaitFor([this] { return link.Connected() && peer.hasClient(); }, 5000);
    }
};

// A link aimed at a listener that never completes an attempt.
struct PendingLink {
    StuckListener stuck;
    Recorder r; // outlives the link it records
    TSimpleTCPClient link{nullptr, fast()};
    PendingLink()
    {
        r.attach(link);
        setUp(link, stuck.port);
    }
};

} // namespace

class TestSimpleTcp : public QObject {
    Q_OBJECT
private slots:
    void connectsAndSends();
    void refused();
    void gracefulCloseReconnectsOnce();
    void resetByPeer();
    void closeResetsItsConnection();
    void unresolvableHost_data();
    void unresolvableHost();
    void hostNameLookedUpOffTheWindowThread();
    void disconnectWhileConnecting();
    void assignSameValueDoesNothing();
    void sendWhileConnecting();
    void connectTimesOut();
    void sendOnIdleLink();
    void partialReadCalledAgain();
    void onReadGetsEverything();
    void waitingReceiveEndsWhenPeerStops();
    void resetDuringWaitingReceive();
    void discardConsumesLargeCounts();
    void hostAndPortWhileConnected();
    void noHandlerRaisesException();
    void exceptionInNotificationGoesToHandler();
    void destroyConnectedLinkIsSilent();
    void descriptorReuseAfterNestedError();
    void readLoopAfterNestedClose_data();
    void readLoopAfterNestedClose();
    void noDescriptorLeak();
};

void TestSimpleTcp::connectsAndSends()
{
    TestPeer peer;
    Recorder r;
    TSimpleTCPClient link(nullptr, fast());
    r.attach(link);
    setUp(link, peer.port());
    link.AssignConnected(true);
    QVERIFY(link.ConnectRequested());
    QVERIFY(!link.Connected());
    QTRY_COMPARE(r.events, QStringList{"connected"});
    QVERIFY(link.Connected());
    const char frame[8] = {'\x62', '\xff', 3, '\xff', 0, '\x57', '\x46', 0};
    QCOMPARE(link.SendBytes(frame, 8), 8);
    QTRY_COMPARE(peer.received(), QByteArray(frame, 8));
    peer.send("hello");
    QTRY_COMPARE(r.dataSizes, QList<int>{5});
    link.AssignConnected(false);
    QCOMPARE(r.events, (QStringList{"connected", "disconnected"}));
    QCOMPARE(link.SocketHandle(), -1);
}

void TestSimpleTcp::refused()
{
    Recorder r;
    TSimpleTCPClient link(nullptr, fast());
    link.AutoTryReconnect = true;
    r.attach(link);
    setUp(link, closedPort());
    link.AssignConnected(true);
    QTRY_COMPARE(r.events, (QStringList{"disconnected", "error:10061:Connection refused"}));
    QTest::qWait(100);
    QCOMPARE(r.events.size(), 2); // no attempt of its own
    QVERIFY(!link.ConnectRequested());
    QCOMPARE(link.SocketHandle(), -1);
}

void TestSimpleTcp::gracefulCloseReconnectsOnce()
{
    LiveLink l;
    TestPeer &peer = l.peer;
    TSimpleTCPClient &link = l.link;
    Recorder &r = l.r;
    link.AutoTryReconnect = true;
    QVERIFY(l.open());

    peer.closeGracefully();
    QTRY_COMPARE(r.events, (QStringList{"connected", "disconnected", "disconnected", "connected"}));
    QCOMPARE(peer.accepted(), 2);

    // A second graceful close within the guard period leaves the next attempt
    // to the application: no reconnect storm.
    QTRY_VERIFY(peer.hasClient());
    peer.closeGracefully();
    QTRY_COMPARE(r.events.size(), 6);
    QTest::qWait(300);
    QCOMPARE(r.events.mid(4), (QStringList{"disconnected", "disconnected"}));
    QVERIFY(!link.ConnectRequested());
    QCOMPARE(peer.accepted(), 2);

    // After the guard period the immediate reconnect is allowed again.
    QTest::qWait(fast().reconnectGuard);
    link.AssignConnected(true);
    QTRY_VERIFY(peer.hasClient());
    QTRY_VERIFY(link.Connected());
    peer.closeGracefully();
    QTRY_COMPARE(peer.accepted(), 4);
}

void TestSimpleTcp::resetByPeer()
{
    LiveLink l;
    l.link.AutoTryReconnect = true;
    QVERIFY(l.open());
    l.peer.reset();
    QTRY_COMPARE(l.r.events, (QStringList{"connected", "disconnected", "error:10054:Connection reset by peer"}));
    QTest::qWait(100);
    QCOMPARE(l.r.events.size(), 3);
    QCOMPARE(l.peer.accepted(), 1);
}

// A connection the link made ends abortively, as it always has: the peer's
// socket is reset and closes, instead of waiting half-closed.
void TestSimpleTcp::closeResetsItsConnection()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 1) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    Recorder r;
    TSimpleTCPClient link(nullptr, fast());
    r.attach(link);
    setUp(link, ntohs(address.sin_port));
    link.AssignConnected(true);
    QTRY_VERIFY(link.Connected());
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); // the handshake is done
    QVERIFY(peer >= 0);
    const auto closePeer = qScopeGuard([peer] { ::close(peer); });
    link.AssignConnected(false);
    const auto peerState = [peer] {
        tcp_info info{};
        socklen_t size = sizeof info;
        return ::getsockopt(peer, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? int(info.tcpi_state) : -1;
    };
    QTRY_COMPARE(peerState(), int(TCP_CLOSE));
    QCOMPARE(r.events, (QStringList{"connected", "disconnected"}));
}

void TestSimpleTcp::unresolvableHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("default text") << "Error reading inifile";
    QTest::newRow("empty") << "";
    QTest::newRow("bad characters") << "inverter#1";
    QTest::newRow("empty label") << "a..b";
    QTest::newRow("too long") << QString(254, QChar('a'));
}

void TestSimpleTcp::unresolvableHost()
{
    QFETCH(QString, host);
    Recorder r;
    TSimpleTCPClient link(nullptr, fast());
    r.attach(link);
    link.AssignHost(host);
    link.AssignPort(80);
    link.AssignConnected(true);
    QCOMPARE(r.events, (QStringList{"error:10038:Socket operation on non-socket:nosocket",
                                    "error:10014:Bad address:nosocket"}));
    QVERIFY(!link.ConnectRequested());
    QVERIFY(!link.Connected());
    link.AssignConnected(true); // tried again, same outcome
    QCOMPARE(r.events.size(), 4);
}

// "localhost" comes from /etc/hosts: no name server is asked.
void TestSimpleTcp::hostNameLookedUpOffTheWindowThread()
{
    TestPeer peer;
    Recorder r;
    TSimpleTCPClient link(nullptr, fast());
    r.attach(link);
    setUp(link, peer.port(), QStringLiteral("localhost"));
    link.AssignConnected(true);
    QVERIFY(r.events.isEmpty()); // the outcome comes later, as events
    QVERIFY(link.ConnectRequested());
    QTRY_COMPARE(r.events, QStringList{"connected"});

    // A lookup given up before its answer is dropped without a word.
    link.AssignConnected(false);
    r.events.clear();
    link.AssignConnected(true);
    link.AssignConnected(false);
    QTest::qWait(200);
    QVERIFY(r.events.isEmpty());
    QCOMPARE(peer.accepted(), 1);
    // So is one whose link was given another host meanwhile; the next
    // attempt goes to the new one.
    link.AssignConnected(true);
    link.AssignHost(QStringLiteral("127.0.0.1"));
    QVERIFY(!link.ConnectRequested());
    QTest::qWait(200);
    QVERIFY(r.events.isEmpty());
    link.AssignConnected(true);
    QTRY_COMPARE(r.events, QStringList{"connected"});
    QTRY_COMPARE(peer.accepted(), 2);
}

void TestSimpleTcp::disconnectWhileConnecting()
{
    PendingLink p;
    TSimpleTCPClient &link = p.link;
    Recorder &r = p.r;
    link.AssignConnected(true);
    QTest::qWait(50);
    QVERIFY(r.events.isEmpty());
    link.AssignConnected(false);
    QCOMPARE(r.events, QStringList{"disconnected"});
    QTest::qWait(fast().connectTimeout + 100); // the time-out was cancelled with the attempt
    QCOMPARE(r.events, QStringList{"disconnected"});
}

void TestSimpleTcp::assignSameValueDoesNothing()
{
    TestPeer peer;
    Recorder r;
    TSimpleTCPClient link(nullptr, fast());
    r.attach(link);
    link.AssignConnected(false); // idle: nothing
    QVERIFY(r.events.isEmpty());
    setUp(link, peer.port());
    link.AssignConnected(true);
    link.AssignConnected(true); // under way: nothing
    QTRY_VERIFY(link.Connected());
    link.AssignConnected(true); // connected: nothing
    QTest::qWait(50);
    QCOMPARE(peer.accepted(), 1);
    QCOMPARE(r.events, QStringList{"connected"});
}

void TestSimpleTcp::sendWhileConnecting()
{
    PendingLink p;
    TSimpleTCPClient &link = p.link;
    Recorder &r = p.r;
    link.AssignConnected(true);
    QTest::qWait(30);
    QCOMPARE(link.SendBytes("12345678", 8), -1);
    QCOMPARE(r.events, (QStringList{"disconnected", "error:10057:Socket is not connected"}));
}

void TestSimpleTcp::connectTimesOut()
{
    PendingLink p;
    TSimpleTCPClient &link = p.link;
    Recorder &r = p.r;
    QElapsedTimer t;
    t.start();
    link.AssignConnected(true);
    QTRY_COMPARE_WITH_TIMEOUT(r.events, (QStringList{"disconnected", "error:10060:Connection timed out"}), 3000);
    QVERIFY(t.elapsed() >= fast().connectTimeout - 5);
    QVERIFY(!link.ConnectRequested());
}

void TestSimpleTcp::sendOnIdleLink()
{
    Recorder r;
    TSimpleTCPClient link(nullptr, fast());
    r.attach(link);
    QCOMPARE(link.SendBytes("x", 1), 0);
    QCOMPARE(link.SendBytes("x", 0), 0);
    QVERIFY(r.events.isEmpty());
}

// A handler that reads part of the bytes is called again with the rest.
void TestSimpleTcp::partialReadCalledAgain()
{
    LiveLink l;
    QByteArray got;
    l.r.onData = [&](TSimpleTCPClient *link, int size) {
        char buf[4];
        const int n = link->ReceiveBytes(buf, std::min(size, 4), true);
        got += QByteArray(buf, n);
    };
    QVERIFY(l.open());
    l.peer.send("abcdefghij");
    QTRY_COMPARE(got, QByteArray("abcdefghij"));
    QCOMPARE(l.r.dataSizes, (QList<int>{10, 6, 2}));
}

void TestSimpleTcp::onReadGetsEverything()
{
    LiveLink l;
    TestPeer &peer = l.peer;
    Recorder &r = l.r;
    QVERIFY(l.open(false));
    peer.send(QByteArray(3000, 'x'));
    QTRY_COMPARE(r.readStream.size(), 3000);
    QVERIFY(r.events.count("read") >= 1);

    // A flood is drained in bounded pieces; nothing is lost, the loop returns.
    r.readStream.clear();
    peer.send(QByteArray(1 << 20, 'y'));
    QTRY_COMPARE(r.readStream.size(), 1 << 20);
    QVERIFY(r.events.count("read") > 1);
}

void TestSimpleTcp::waitingReceiveEndsWhenPeerStops()
{
    LiveLink l;
    int result = 0;
    qint64 took = 0;
    l.r.onData = [&](TSimpleTCPClient *link, int) {
        char buf[100];
        QElapsedTimer t;
        t.start();
        result = link->ReceiveBytes(buf, 73, true); // more than will ever come
        took = t.elapsed();
    };
    QVERIFY(l.open());
    l.peer.send(QByteArray(15, 'z'));
    QTRY_COMPARE(result, 15);
    QVERIFY(took >= fast().receiveStall - 5);
    QVERIFY(took < 1000);
}

// The peer resets while a waiting receive holds part of its count: the
// receive returns the bytes it placed, the link closes and reports the reset
// at once; it is not taken for a graceful close later.
void TestSimpleTcp::resetDuringWaitingReceive()
{
    LiveLink l;
    int result = 0;
    bool resetArrived = false;
    l.r.onData = [&](TSimpleTCPClient *link, int) {
        l.peer.reset();
        pollfd p{link->SocketHandle(), 0, 0}; // hang-up is always reported
        resetArrived = ::poll(&p, 1, 10000) == 1 && (p.revents & POLLHUP);
        char buf[100];
        result = link->ReceiveBytes(buf, 73, true); // 15 are there, then the reset
    };
    QVERIFY(l.open());
    l.peer.send(QByteArray(15, 'z'));
    // The read loop then finds its socket closed: the further 10038.
    QTRY_COMPARE(l.r.events, (QStringList{"connected", "disconnected", "error:10054:Connection reset by peer",
                                          "error:10038:Socket operation on non-socket"}));
    QVERIFY(resetArrived);
    QCOMPARE(result, 15);
    QCOMPARE(l.r.dataSizes, QList<int>{15});
    QVERIFY(!l.link.ConnectRequested());
}

void TestSimpleTcp::discardConsumesLargeCounts()
{
    LiveLink l;
    int total = 0;
    l.r.onData = [&](TSimpleTCPClient *link, int size) { total += link->DiscardBytes(size, true); };
    QVERIFY(l.open());
    l.peer.send(QByteArray(200000, 'g'));
    QTRY_COMPARE(total, 200000);
    QVERIFY(l.link.Connected());
}

void TestSimpleTcp::hostAndPortWhileConnected()
{
    LiveLink l;
    TestPeer &peer = l.peer, other;
    TSimpleTCPClient &link = l.link;
    Recorder &r = l.r;
    QVERIFY(l.open());

    link.AssignPort(peer.port()); // same value: nothing
    link.AssignHost(QStringLiteral("127.0.0.1"));
    try {
        link.AssignPort(other.port());
        QFAIL("no exception");
    } catch (const ESocketError &e) {
        QCOMPARE(e.message(), QStringLiteral("Can not change Port while connected"));
    }
    try {
        link.AssignHost(QStringLiteral("127.0.0.2"));
        QFAIL("no exception");
    } catch (const ESocketError &e) {
        QCOMPARE(e.message(), QStringLiteral("Can not change Host while connected"));
    }
    QCOMPARE(link.Port(), peer.port());
    QVERIFY(link.Connected());

    link.AllowChangeHostAndPortOnConnection = true;
    link.AssignPort(other.port());
    QCOMPARE(r.events, (QStringList{"connected", "disconnected"}));
    QTRY_COMPARE(other.accepted(), 1);
    QTRY_VERIFY(link.Connected());
}

void TestSimpleTcp::noHandlerRaisesException()
{
    TSimpleTCPClient link(nullptr, fast());
    link.AssignHost(QStringLiteral("not a host"));
    try {
        link.AssignConnected(true);
        QFAIL("no exception");
    } catch (const ESocketError &e) {
        // The missing socket's close fails first and ends the path.
        QCOMPARE(e.message(), QStringLiteral("Socket operation on non-socket"));
    }
    QVERIFY(!link.ConnectRequested());
}

void TestSimpleTcp::exceptionInNotificationGoesToHandler()
{
    QStringList shown;
    setExceptionHook([&](const std::exception &e) { shown << QString::fromLocal8Bit(e.what()); });
    const auto unhook = qScopeGuard([] { setExceptionHook({}); });
    bool disconnected = false;
    TSimpleTCPClient link(nullptr, fast());
    link.OnDisconnected = [&](TSimpleTCPClient *) { disconnected = true; };
    setUp(link, closedPort());
    link.AssignConnected(true);
    QTRY_COMPARE(shown, QStringList{"Connection refused"});
    QVERIFY(disconnected); // the link was already closed when the message came
    QVERIFY(!link.ConnectRequested());
}

void TestSimpleTcp::destroyConnectedLinkIsSilent()
{
    TestPeer peer; // outlives the link
    Recorder r;
    {
        TSimpleTCPClient link(nullptr, fast());
        r.attach(link);
        setUp(link, peer.port());
        link.AssignConnected(true);
        QTRY_VERIFY(link.Connected() && peer.hasClient());
    }
    QCOMPARE(r.events, QStringList{"connected"});
    QTRY_VERIFY(!peer.hasClient());
}

// Link A's data handler lets events run; meanwhile A's connection is reset
// (its socket closed by the error path) and link B opens a socket, which the
// kernel may give A's old number. A's read loop must not read B's bytes.
void TestSimpleTcp::descriptorReuseAfterNestedError()
{
    TestPeer peerA, peerB;
    Recorder ra, rb;
    int oldSocket = -1;
    bool reused = false;
    TSimpleTCPClient a(nullptr, fast()), b(nullptr, fast());
    ra.onData = [&](TSimpleTCPClient *l, int size) {
        char buf[16];
        l->ReceiveBytes(buf, std::min(size, 16), true);
        if (oldSocket != -1)
            return;
        oldSocket = l->SocketHandle();
        peerA.reset();
        QTRY_VERIFY(!l->ConnectRequested()); // nested: A's reset was handled
        b.AssignConnected(true);             // B likely gets A's old number
        QTRY_VERIFY(b.Connected());
        reused = b.SocketHandle() == oldSocket;
        QTRY_VERIFY(peerB.hasClient());
        peerB.send("BBBB");
        // B's bytes wait on the reused number, unannounced: no event runs
        // until A's handler returns to its stale read loop.
        QCOMPARE(waitForUnreadBytes(b.SocketHandle(), 4), 4);
    };
    ra.attach(a);
    rb.onData = [&](TSimpleTCPClient *l, int size) {
        char buf[16];
        l->ReceiveBytes(buf, std::min(size, 16), true);
    };
    rb.attach(b);
    setUp(a, peerA.port());
    setUp(b, peerB.port());
    a.AssignConnected(true);
    QTRY_VERIFY(a.Connected());
    QTRY_VERIFY(peerA.hasClient());
    peerA.send("AAAA");  // 4 bytes; A's handler reads them and then nests
    peerA.send("aaaa");
    QTRY_VERIFY(oldSocket != -1);
    QTRY_COMPARE(rb.dataSizes, QList<int>{4});
    QCOMPARE(ra.dataSizes.size(), 1); // A never saw B's bytes
    // A's stale loop ends without a word: the reset was A's one error.
    QCOMPARE(ra.events.last(), QStringLiteral("error:10054:Connection reset by peer"));
    QCOMPARE(ra.events.filter(QStringLiteral("error:")).size(), 1);
    QVERIFY(b.Connected()); // A's stale loop did not disturb B
    QVERIFY2(reused, "the kernel did not hand A's number to B: the case was not exercised");
}

// A data handler that lets events run (the monitor's panel update pauses
// inside it) may come back to a read loop whose socket was closed meanwhile,
// and maybe replaced by a new connection of the same link. Whatever closed
// it has told of it already: the loop ends without an error of its own, and
// the new connection is left alone.
void TestSimpleTcp::readLoopAfterNestedClose_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("events"); // after "connected"
    QTest::addColumn<bool>("connectedAfter");
    const QString reset = QStringLiteral("error:10054:Connection reset by peer");
    QTest::newRow("peer resets") << "reset" << QStringList{"disconnected", reset} << false;
    QTest::newRow("peer resets, link reconnects")
            << "reset+reconnect" << QStringList{"disconnected", reset, "connected"} << true;
    QTest::newRow("peer closes, link reconnects by itself")
            << "close" << QStringList{"disconnected", "disconnected", "connected"} << true;
    QTest::newRow("closed on purpose") << "disconnect" << QStringList{"disconnected"} << false;
    QTest::newRow("closed and opened again on purpose")
            << "disconnect+reconnect" << QStringList{"disconnected", "connected"} << true;
}

void TestSimpleTcp::readLoopAfterNestedClose()
{
    QFETCH(QString, what);
    QFETCH(QStringList, events);
    QFETCH(bool, connectedAfter);
    LiveLink l;
    l.link.AutoTryReconnect = true;
    bool nested = false;
    l.r.onData = [&](TSimpleTCPClient *link, int size) {
        char buf[16];
        link->ReceiveBytes(buf, std::min(size, 16), true);
        if (nested)
            return;
        nested = true;
        if (what.startsWith(QLatin1String("reset"))) {
            l.peer.reset();
            QTRY_VERIFY(!link->ConnectRequested());
        } else if (what == QLatin1String("close")) {
            l.peer.closeGracefully();
            QTRY_COMPARE(l.peer.accepted(), 2);
        } else {
            link->AssignConnected(false);
        }
        if (what.endsWith(QLatin1String("+reconnect")))
            link->AssignConnected(true);
        if (connectedAfter)
            QTRY_VERIFY(link->Connected() && l.peer.hasClient());
    };
    QVERIFY(l.open());
    l.peer.send("abcd");
    QTRY_VERIFY(nested);
    // Whatever the stale loop would say, it says before the handler's loop
    // returns here.
    QTRY_COMPARE(l.r.events.mid(1), events);
    QCOMPARE(l.link.Connected(), connectedAfter);
    if (connectedAfter) { // the new connection works
        l.peer.send("efgh");
        QTRY_COMPARE(l.r.dataSizes.size(), 2);
    }
    QCOMPARE(l.r.events.mid(1), events);
}

void TestSimpleTcp::noDescriptorLeak()
{
    TestPeer peer;
    const quint16 refused = closedPort();
    const int before = openDescriptors();
    Recorder r;
    TSimpleTCPClient link(nullptr, fast());
    r.attach(link);
    for (int i = 0; i < 50; ++i) {
        setUp(link, peer.port());
        link.AssignConnected(true);
        QTRY_VERIFY(link.Connected());
        link.AssignConnected(false);
        setUp(link, refused);
        link.AssignConnected(true);
        QTRY_VERIFY(!link.ConnectRequested());
    }
    QTRY_COMPARE(openDescriptors(), before);
}

QTEST_GUILESS_MAIN(TestSimpleTcp)
#include "tst_simpletcp.moc"
