// Faults of the inverters and of the machine, end to end: the monitor's core
// without a window against real peers on 127.0.0.1 (test peers and the
// simulated plant's inverters). Each case checks what the operator is shown
// while the fault lasts (lamp, buttons, readouts, log) and that the monitor
// comes back to normal work once the peer behaves again.
#include "corefixture.h"
#include "faultpeers.h"
#include "logwatch.h"
#include "requestbytes.h"
#include "answers.h"
#include "inverterserver.h"
#include "simplant.h"
#include "net/simpletcp.h"
#include "protocol/panelmessage.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define BRELVON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRELVON_ASAN 1
#endif
#endif

namespace {
constexpr qint32 kGoodWh = 12345678;   // shown as "000012"
constexpr qint32 kFaultyWh = 99000000; // would show as "000099" if a broken answer were put together

// Connection timer, its attempt time-out and the reconnect guard in the
// proportions of the product (10 s, 9 s, 10 s), shortened; the other
// durations as the shared fixture has them.
Durations ticking(int interval, int connectTimeout)
{
    Durations d = CoreFixture::fastDurations();
    d.connectTimerInterval = interval;
    d.connectTimeout = connectTimeout;
    d.reconnectGuard = interval;
    return d;
}

QString label(const CoreFixture &f, int slot)
{
    return f.text(QStringLiteral("LabelHost%1").arg(slot));
}

// "{H}" in an expected line stands for the slot's host label.
QStringList withHost(const QStringList &lines, const QString &host)
{
    QStringList out;
    for (const QString &l : lines)
        out << QString(l).replace(QStringLiteral("{H}"), host);
    return out;
}

bool buttonsAre(const RecordingView &v, int slot, bool enabled)
{
    const QString state = enabled ? QStringLiteral("enabled") : QStringLiteral("disabled");
    for (const char *button : {"SBP%1", "SBD%1", "SBT%1"})
        if (v.text(QString::fromLatin1(button).arg(slot)) != state)
            return false;
    return true;
}

// Every text the operator reads in a slot: status, values, power, energies
// (empty: never told, the window's own text).
QStringList readouts(const RecordingView &v, int slot)
{
    QStringList out;
    for (const char *name : {"LblStatus%1", "TPower_%1", "DailyEnergy_%1", "ETotal_%1"})
        out << v.text(QString::fromLatin1(name).arg(slot));
    for (int block = 0; block < 6; ++block)
        for (int quantity = 0; quantity < 3; ++quantity)
            out << v.text(RecordingView::valueName(slot, block, quantity));
    return out;
}

// Makes slot's link go to another port: rewrites the fixture's param.ini,
// which the core reads when it starts.
bool pointSlotAt(CoreFixture &f, int slot, quint16 port)
{
    QFile file(f.dir.filePath(QStringLiteral("param.ini")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray ini = file.readAll();
    file.close();
    const QByteArray key = "Host" + QByteArray::number(slot) + "Port=";
    const QByteArray old = key + QByteArray::number(f.peer[slot]->port()) + '\n';
    if (!ini.contains(old) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    ini.replace(old, key + QByteArray::number(port) + '\n');
    return file.write(ini) == ini.size();
}

// Starts the core and waits until all seven links are up, wherever they go.
bool startAndConnectAll(CoreFixture &f)
{
    f.core->FormShow();
    return QTest::qWaitFor(
            [&] {
                for (int slot = 1; slot <= 6; ++slot)
                    if (!f.core->TCP(slot)->Connected())
                        return false;
                return f.core->TcpPanel()->Connected();
            },
            5000);
}

// A well-behaved simulated inverter on 127.0.0.1:port whose total energy is
// kGoodWh; nullptr when the port cannot be had.
std::unique_ptr<InverterServer> startInverter(int slot, quint16 port)
{
    auto answers = [](Command command) {
        InverterReading r;
        r.state = InverterState::FeedInMpp;
        r.totalWh = kGoodWh;
        r.dailyWh = 4321;
        return encodeAnswer(command, r);
    };
    auto server = std::make_unique<InverterServer>(slot, FaultMode{}, answers, 7);
    QString error;
    if (!server->bind(port, &error)) {
        qWarning() << error;
        return nullptr;
    }
    server->open();
    return server;
}

// Counts the bytes a link announced to the core, once the core's handler has
// taken them: a test sends the next piece only when the last one is in.
class HandledBytes {
public:
    explicit HandledBytes(TSimpleTCPClient *link) : m_link(link), m_handler(link->OnDataAvailable)
    {
        m_link->OnDataAvailable = [this](TSimpleTCPClient *sender, int size) {
            m_handler(sender, size);
            count += size;
        };
    }
    ~HandledBytes() { m_link->OnDataAvailable = m_handler; }
    HandledBytes(const HandledBytes &) = delete;
    HandledBytes &operator=(const HandledBytes &) = delete;

    qint64 count = 0;

private:
    TSimpleTCPClient *m_link;
    TSimpleTCPClient::DataAvailEvent m_handler;
};

// The operator asks slot for its total energy ("Total Energy", switched on)
// and sees kGoodWh arrive.
void totalEnergyShows(CoreFixture &f, int slot)
{
    const QString sizeLine = QStringLiteral("Total energy:DataSize: 11");
    const qsizetype lines = f.log().count(sizeLine);
    QVERIFY(f.view.buttonsEnabled(slot));
    f.core->SBTClick(slot);
    QTRY_COMPARE(f.text(QStringLiteral("ETotal_%1").arg(slot)), QStringLiteral("000012"));
    QCOMPARE(f.log().count(sizeLine), lines + 1);
}

enum class AnswerFault { Silent, Split, Dripped, ClosedMidAnswer, ResetMidAnswer };
enum class Unreachable { Refused, NeverCompletes };
} // namespace

Q_DECLARE_METATYPE(AnswerFault)
Q_DECLARE_METATYPE(Unreachable)

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void answerFaults_data();
    void answerFaults();
    void unreachableInverter_data();
    void unreachableInverter();
    void acceptAndCloseAgainAndAgain();
    void descriptorsExhaustedThenFreed();
    void floodCannotFreezeTheMonitor();
    void localhostIsLookedUpAndAbandoned();
    void lookupAbandonedWhenHostChanges();
    void lookupThreadCannotStart();
    void simulatedPlantWithEveryFaultMode();
};

void TestFaults::answerFaults_data()
{
    QTest::addColumn<AnswerFault>("fault");
    QTest::addColumn<QStringList>("lines"); // the log while the fault lasts
    QTest::addColumn<bool>("up");           // lamp green and buttons on afterwards
    const QString down = QStringLiteral("Disconnected from:{H}");
    QTest::newRow("accepted then silent") << AnswerFault::Silent << QStringList() << true;
    QTest::newRow("answer split in two") << AnswerFault::Split << QStringList() << true;
    QTest::newRow("answer dripped one byte at a time") << AnswerFault::Dripped << QStringList() << true;
    // The link reconnects by itself after a graceful close.
    QTest::newRow("graceful close in the middle of an answer")
            << AnswerFault::ClosedMidAnswer << QStringList{down, down, QStringLiteral("Connected to:{H}")} << true;
    QTest::newRow("reset in the middle of an answer")
            << AnswerFault::ResetMidAnswer << QStringList{down, QStringLiteral("Error:10054:Connection reset by peer")}
            << false;
}

// An answer that never comes, or comes in pieces, shows nothing and writes
// nothing (pieces are never put together); a connection lost in the middle
// of an answer shows only as the loss. Then the inverter behaves again and
// the next whole answer shows.
void TestFaults::answerFaults()
{
    QFETCH(AnswerFault, fault);
    QFETCH(QStringList, lines);
    QFETCH(bool, up);
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    const QStringList before = readouts(f.view, 3);
    f.core->Timer2()->stop(); // any reconnect here is the link's own
    f.view.clearLog();

    f.core->SBTClick(3);
    QTRY_COMPARE(f.peer[3]->received(), kTotal);
    const QByteArray answer = encodeEnergyAnswer(kFaultyWh);
    {
        // Each piece reaches the core on its own: the next goes out only
        // once the core has taken the last off the link.
        HandledBytes handled(f.core->TCP(3));
        switch (fault) {
        case AnswerFault::Silent:
            break;
        case AnswerFault::Split:
            f.peer[3]->send(answer.left(6));
            QTRY_COMPARE(handled.count, qint64(6));
            f.peer[3]->send(answer.mid(6));
            QTRY_COMPARE(handled.count, answer.size());
            break;
        case AnswerFault::Dripped:
            for (qsizetype i = 0; i < answer.size(); ++i) {
                f.peer[3]->send(answer.mid(i, 1));
                QTRY_COMPARE(handled.count, i + 1);
            }
            break;
        case AnswerFault::ClosedMidAnswer:
            f.peer[3]->send(answer.left(5));
            f.peer[3]->closeGracefully();
            break;
        case AnswerFault::ResetMidAnswer:
            f.peer[3]->send(answer.left(5));
            QTRY_COMPARE(handled.count, qint64(5));
            f.peer[3]->reset();
            break;
        }
    }
    const QStringList expected = withHost(lines, label(f, 3));
    QTRY_COMPARE(f.log(), expected);
    QTest::qWait(200); // and nothing more comes
    QCOMPARE(f.log(), expected);
    QCOMPARE(readouts(f.view, 3), before);
    QCOMPARE(f.text("ETotal_Total"), QString()); // never told: the window's "000000"
    QVERIFY(f.panel->received().isEmpty()); // no total energy, no panel update
    QCOMPARE(f.view.lampConnected(3), up);
    QVERIFY(buttonsAre(f.view, 3, up));
    for (int other : {1, 2, 4, 5, 6})
        QVERIFY(f.view.lampConnected(other));

    // The inverter behaves again; a lost link comes back with the next tick.
    f.peer[3]->setReplies({{kTotal, encodeEnergyAnswer(kGoodWh)}});
    f.core->Timer2()->start();
    QTRY_VERIFY(f.core->TCP(3)->Connected() && f.peer[3]->hasClient());
    QVERIFY(f.view.lampConnected(3));
    totalEnergyShows(f, 3);
    QTRY_COMPARE(f.panel->frames(PanelMessageSize).size(), 3);
}

void TestFaults::unreachableInverter_data()
{
    QTest::addColumn<Unreachable>("fault");
    QTest::addColumn<QStringList>("attempt"); // the lines of one failed attempt
    const QString down = QStringLiteral("Disconnected from:{H}");
    QTest::newRow("refused") << Unreachable::Refused
                             << QStringList{down, QStringLiteral("Error:10061:Connection refused")};
    QTest::newRow("connection attempt never completes")
            << Unreachable::NeverCompletes << QStringList{down, QStringLiteral("Error:10060:Connection timed out")};
}

// An inverter that cannot be reached is tried again at every tick of the
// connection timer, each attempt ending with its two lines before the next
// tick (a pending attempt times out first). Once the inverter is up on its
// port the link connects at a tick and answers show.
void TestFaults::unreachableInverter()
{
    QFETCH(Unreachable, fault);
    QFETCH(QStringList, attempt);
    // The time-out ends an attempt well before the next tick, as the
    // product's 9 s do before its 10 s, with room for a late tick.
    const Durations d = ticking(1000, 200);
    CoreFixture f({}, d);
    LogWatch watch(f);
    std::optional<ReservedPort> refused;
    std::optional<StuckListener> stuck;
    quint16 port = 0;
    if (fault == Unreachable::Refused) {
        refused.emplace();
        QVERIFY(refused->ok());
        port = refused->port();
    } else {
        stuck.emplace();
        QVERIFY(stuck->ok());
        port = stuck->port;
    }
    QVERIFY(pointSlotAt(f, 4, port));
    f.core->FormShow();
    const QString host = label(f, 4);
    QCOMPARE(host, QStringLiteral("127.0.0.1:") + QString::number(port));

    QTRY_VERIFY_WITH_TIMEOUT(watch.times(QStringLiteral("Error:")).size() >= 3, 15000);
    const QList<qint64> errors = watch.times(QStringLiteral("Error:"));
    QStringList slot4;
    for (const QString &line : watch.texts())
        if (!line.startsWith(QLatin1String("Connected")))
            slot4 << line;
    QCOMPARE(slot4.mid(0, 6), withHost(attempt + attempt + attempt, host));
    // Attempt i comes from tick i and ends before tick i + 1.
    const int minDelay = fault == Unreachable::NeverCompletes ? d.connectTimeout - 5 : 0;
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(i < watch.ticks.size() && errors[i] >= watch.ticks[i] + minDelay,
                 qPrintable(QStringLiteral("attempt %1 ended at %2 ms").arg(i).arg(errors[i])));
        if (i + 1 < watch.ticks.size())
            QVERIFY2(errors[i] < watch.ticks[i + 1],
                     qPrintable(QStringLiteral("attempt %1 still pending at the next tick").arg(i)));
    }
    QVERIFY(!f.view.lampConnected(4));
    QVERIFY(buttonsAre(f.view, 4, false));
    for (int other : {1, 2, 3, 5, 6})
        QVERIFY(f.view.lampConnected(other));

    // The inverter comes up on that port.
    refused.reset();
    stuck.reset();
    const auto inverter = startInverter(4, port);
    QVERIFY(inverter);
    const QString connected = QStringLiteral("Connected to:") + host;
    QTRY_COMPARE_WITH_TIMEOUT(watch.last(), connected, 5000);
    QCOMPARE(watch.texts().count(connected), 1);
    QVERIFY(f.view.lampConnected(4));
    QVERIFY(buttonsAre(f.view, 4, true));
    totalEnergyShows(f, 4);
}

// A peer that accepts and closes at once, again and again: every close
// shows as usual, but the link reconnects by itself at most once per timer
// period and otherwise waits for the tick, so the attempts stay few and the
// process idles. When the peer keeps the connection again, all is well.
void TestFaults::acceptAndCloseAgainAndAgain()
{
    const Durations d = ticking(300, 250);
    CoreFixture f({}, d);
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    LogWatch watch(f);
    TestPeer &peer = *f.peer[3];
    peer.setOnAccept(TestPeer::OnAccept::Close);
    const int acceptedBefore = peer.accepted();
    QElapsedTimer wall;
    wall.start();
    const qint64 cpuBefore = cpuMs();
    peer.closeGracefully();
    QTest::qWait(6 * d.connectTimerInterval);
    const qint64 cpu = cpuMs() - cpuBefore;
    const qint64 elapsed = wall.elapsed();
    // An attempt at the ticks and at most one immediate reconnect per period.
    // (A tick that comes while a reconnect is still under way, as on a busy
    // machine, starts none: hence not one attempt for every tick.)
    const int ticks = int(watch.ticks.size());
    const int attempts = peer.accepted() - acceptedBefore;
    QVERIFY2(attempts >= ticks / 2 && attempts <= 2 * ticks + 2,
             qPrintable(QStringLiteral("%1 attempts in %2 ticks").arg(attempts).arg(ticks)));
    QVERIFY2(cpu < elapsed / 2, qPrintable(QStringLiteral("%1 ms CPU in %2 ms").arg(cpu).arg(elapsed)));

    f.core->Timer2()->stop();
    // The last close leaves the next attempt to the (stopped) timer.
    QTRY_VERIFY(!f.core->TCP(3)->ConnectRequested());
    const int closes = peer.accepted() - acceptedBefore;
    const QString host = label(f, 3);
    const QString down = QStringLiteral("Disconnected from:") + host;
    QStringList expected{down, down}; // the close of the connection that was kept
    for (int i = 0; i < closes; ++i)
        expected << QStringLiteral("Connected to:") + host << down << down;
    QCOMPARE(f.log(), expected);
    QVERIFY(!f.view.lampConnected(3));
    QVERIFY(buttonsAre(f.view, 3, false));

    peer.setOnAccept(TestPeer::OnAccept::Keep);
    peer.setReplies({{kTotal, encodeEnergyAnswer(kGoodWh)}});
    f.core->Timer2()->start();
    QTRY_VERIFY(f.core->TCP(3)->Connected() && peer.hasClient());
    QCOMPARE(f.log().last(), QStringLiteral("Connected to:") + host);
    QVERIFY(f.view.lampConnected(3));
    totalEnergyShows(f, 3);
}

// With no descriptor to be had, each attempt fails at the socket: two error
// lines per tick, the monitor and the other links go on working. Once
// descriptors are free again the link connects at the next tick.
void TestFaults::descriptorsExhaustedThenFreed()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.core->Timer2()->stop();
    f.peer[6]->reset();
    QTRY_COMPARE(f.log().value(7), QStringLiteral("Error:10054:Connection reset by peer"));
    f.view.clearLog();
    f.peer[1]->setReplies({{kTotal, encodeEnergyAnswer(kGoodWh)}});
    f.peer[6]->setReplies({{kTotal, encodeEnergyAnswer(kGoodWh)}});
    const QStringList pair{QStringLiteral("Error:10038:Socket operation on non-socket"),
                           QStringLiteral("Error:10024:Too many open files")};
    {
        DescriptorsExhausted exhausted;
        QVERIFY(exhausted.active);
        f.core->Timer2()->start();
        QTRY_VERIFY(f.log().count(pair[1]) >= 2); // one pair per tick
        QCOMPARE(f.log().mid(0, 4), pair + pair);
        QVERIFY(!f.view.lampConnected(6));
        QVERIFY(buttonsAre(f.view, 6, false));
        QCOMPARE(f.peer[6]->accepted(), 1);
        // Established links need no new descriptor: an answer still shows
        // and the panel still gets its update.
        totalEnergyShows(f, 1);
        QTRY_COMPARE(f.panel->frames(PanelMessageSize).size(), 3);
        QVERIFY(f.core->TcpPanel()->Connected());
    }
    const QString connected = QStringLiteral("Connected to:") + label(f, 6);
    QTRY_COMPARE(f.log().last(), connected);
    QStringList log = f.log();
    log.removeAll(QStringLiteral("Total energy:DataSize: 11"));
    QVERIFY(log.size() % 2 == 1);
    for (int i = 0; i + 1 < log.size(); i += 2)
        QCOMPARE(log.mid(i, 2), pair);
    QVERIFY(f.view.lampConnected(6));
    QVERIFY(buttonsAre(f.view, 6, true));
    totalEnergyShows(f, 6);
}

// A peer that sends without end: the monitor keeps handling its events (a
// 10 ms timer keeps firing between the reads of the flood, another
// inverter's answer shows), the link stays up, nothing is logged and memory
// does not grow with what was read. When the inverter restarts well-behaved
// the link follows the close and answers show.
void TestFaults::floodCannotFreezeTheMonitor()
{
    CoreFixture f;
    auto flood = std::make_unique<FloodPeer>();
    QVERIFY(flood->ok());
    const quint16 port = flood->port;
    QVERIFY(pointSlotAt(f, 5, port));
    QVERIFY(startAndConnectAll(f));
    f.view.clearLog();
    f.peer[1]->setReplies({{kTotal, encodeEnergyAnswer(kGoodWh)}});

    TSimpleTCPClient *link = f.core->TCP(5);
    std::optional<HandledBytes> read(std::in_place, link);
    // The probe counts its ticks that came between two reads of the flood: a
    // monitor that read the flood without giving its loop a turn would count
    // none. Its lateness is printed, not judged: a busy machine makes it.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0, readAtLastTick = 0;
    int between = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 10);
        last = now;
        if (read->count != readAtLastTick)
            ++between;
        readAtLastTick = read->count;
    });
    // Far more than the 64 MiB of growth allowed below, had it been kept.
    constexpr qint64 phase = 256 << 20;
    const qint64 rssBefore = residentKiB();
    last = clock.elapsed();
    probe.start();
    QTRY_VERIFY_WITH_TIMEOUT(between >= 20 && read->count >= phase, 60000);
    totalEnergyShows(f, 1);
    const int betweenBefore = between;
    const qint64 readBefore = read->count;
    QTRY_VERIFY_WITH_TIMEOUT(between >= betweenBefore + 20 && read->count >= readBefore + phase, 60000);
    probe.stop();
    const qint64 rssGrowth = residentKiB() - rssBefore;
    qInfo("flood: %lld KiB sent, %lld KiB read in %lld ms, %d probe ticks between reads, worst lateness %lld ms, "
          "RSS %+lld KiB",
          qint64(flood->sent) / 1024, read->count / 1024, clock.elapsed(), between, worst, rssGrowth);
#ifndef BRELVON_ASAN // the sanitizer's quarantine keeps freed memory resident
    QVERIFY2(rssGrowth < 64 * 1024, qPrintable(QString::number(rssGrowth)));
#endif
    QVERIFY(link->Connected());
    QVERIFY(f.view.lampConnected(5));
    QVERIFY(buttonsAre(f.view, 5, true));
    QCOMPARE(f.log(), QStringList{QStringLiteral("Total energy:DataSize: 11")});
    read.reset();

    // The inverter restarts, well-behaved, on the same port: the flood's end
    // is read, the close shows, the link reconnects by itself.
    flood.reset();
    const auto inverter = startInverter(5, port);
    QVERIFY(inverter);
    const QString host = label(f, 5);
    const QString down = QStringLiteral("Disconnected from:") + host;
    QTRY_COMPARE(f.log().mid(1), (QStringList{down, down, QStringLiteral("Connected to:") + host}));
    QTRY_VERIFY(inverter->hasClient());
    totalEnergyShows(f, 5);
}

// "localhost" is looked up off the monitor's thread and the link connects.
// A lookup still under way when the monitor closes is dropped: no line, no
// connection afterwards.
void TestFaults::localhostIsLookedUpAndAbandoned()
{
    std::array<QString, 7> hosts;
    hosts[1] = QStringLiteral("localhost");
    CoreFixture f({}, CoreFixture::fastDurations(), hosts);
    QVERIFY(startAndConnectAll(f));
    const QString host = label(f, 1);
    QCOMPARE(host, QStringLiteral("localhost:") + QString::number(f.peer[1]->port()));
    QVERIFY(f.log().contains(QStringLiteral("Connected to:") + host));
    f.peer[1]->setReplies({{kTotal, encodeEnergyAnswer(kGoodWh)}});
    totalEnergyShows(f, 1);

    f.core->Timer2()->stop();
    f.peer[1]->reset();
    QTRY_COMPARE(f.log().last(), QStringLiteral("Error:10054:Connection reset by peer"));
    f.view.clearLog();
    // The operator closes the window just after the tick that starts the lookup.
    bool closed = false;
    QMetaObject::Connection closer;
    closer = QObject::connect(f.core->Timer2(), &QTimer::timeout, f.core.get(), [&] {
        QVERIFY(f.core->TCP(1)->ConnectRequested()); // the lookup is under way
        f.core->FormClose();
        f.core->Timer2()->stop(); // the program would end here: no more ticks
        QObject::disconnect(closer);
        closed = true;
    });
    f.core->Timer2()->start();
    QTRY_VERIFY(closed);
    QStringList expected;
    for (int slot = 2; slot <= 6; ++slot)
        expected << QStringLiteral("Disconnected from:") + label(f, slot);
    QCOMPARE(f.log(), expected);
    QTest::qWait(300);
    QCOMPARE(f.log(), expected);
    QCOMPARE(f.peer[1]->accepted(), 1);
    QVERIFY(!f.core->TCP(1)->ConnectRequested());
    QCOMPARE(f.core->TCP(1)->SocketHandle(), -1);
}

// A lookup whose link is given another address meanwhile is dropped without
// an event; the next attempt goes to the new address.
void TestFaults::lookupAbandonedWhenHostChanges()
{
    TestPeer byName, byAddress;
    QStringList events; // outlives the link it records
    TSimpleTCPClient link(nullptr, CoreFixture::fastDurations());
    link.OnConnected = [&](TSimpleTCPClient *) { events << "connected"; };
    link.OnDisconnected = [&](TSimpleTCPClient *) { events << "disconnected"; };
    link.OnError = [&](TCustomSimpleSocket *, int, int code, const QString &) { events << QString::number(code); };
    link.AssignHost(QStringLiteral("localhost"));
    link.AssignPort(byName.port());
    link.AssignConnected(true);
    QVERIFY(link.ConnectRequested());
    link.AssignHost(QStringLiteral("127.0.0.1"));
    QVERIFY(!link.ConnectRequested());
    link.AssignPort(byAddress.port());
    QTest::qWait(300);
    QVERIFY(events.isEmpty());
    QCOMPARE(byName.accepted(), 0);
    QCOMPARE(link.SocketHandle(), -1);

    link.AssignConnected(true);
    QTRY_COMPARE(events, QStringList{"connected"});
    QTRY_COMPARE(byAddress.accepted(), 1);
    QCOMPARE(byName.accepted(), 0);

    // The same with the port: a lookup under way is dropped, then disconnecting
    // an idle link does nothing.
    link.AssignConnected(false);
    link.AssignHost(QStringLiteral("localhost"));
    link.AssignConnected(true);
    link.AssignPort(byName.port());
    link.AssignConnected(false);
    QTest::qWait(300);
    QCOMPARE(events, (QStringList{"connected", "disconnected"}));
    QCOMPARE(byName.accepted(), 0);
}

// No thread to be had for a host-name lookup (thread limit, memory): the
// attempt fails as a lookup that found nothing does. Its two error lines are
// written at once, the links after it in the same tick are still asked, and
// the next tick tries again.
void TestFaults::lookupThreadCannotStart()
{
    std::array<QString, 7> hosts;
    hosts[1] = QStringLiteral("localhost");
    CoreFixture f({}, CoreFixture::fastDurations(), hosts);
    f.core->Timer2()->stop(); // the ticks come from the test
    f.core->FormShow();
    const auto tick = [&] { QVERIFY(QMetaObject::invokeMethod(f.core->Timer2(), "timeout")); };
    {
        ThreadsCannotStart noThreads;
        QVERIFY(noThreads.active);
        tick();
    }
    QCOMPARE(f.log(), (QStringList{QStringLiteral("Error:10038:Socket operation on non-socket"),
                                   QStringLiteral("Error:10014:Bad address")}));
    QVERIFY(!f.core->TCP(1)->ConnectRequested());
    for (int slot = 2; slot <= 6; ++slot)
        QVERIFY2(f.core->TCP(slot)->ConnectRequested(), qPrintable(QString::number(slot)));
    QVERIFY(f.core->TcpPanel()->ConnectRequested());
    QVERIFY(!f.view.lampConnected(1));

    tick();
    QTRY_VERIFY(f.core->TCP(1)->Connected());
    QVERIFY(f.log().contains(QStringLiteral("Connected to:") + label(f, 1)));
    QCOMPARE(f.peer[1]->accepted(), 1);
}

// The whole simulated plant misbehaving at once while Auto-Read runs:
// inverter 1 splits its answers, 2 coalesces them, 3 answers garbage, 4 sends
// unasked blobs between good answers, 5 floods, 6 is silent. The links stay
// up, the log holds only the connect lines, broken answers show nothing and
// inverter 4's good answers show.
void TestFaults::simulatedPlantWithEveryFaultMode()
{
    SimOptions options;
    options.basePort = 0;
    options.quiet = true;
    const char *faults[7] = {nullptr, "split", "coalesce", "garbage", "blob:0.25", "flood", "silent"};
    for (int slot = 1; slot <= 6; ++slot) {
        QString error;
        const auto mode = FaultMode::parse(QString::fromLatin1(faults[slot]), &error);
        QVERIFY2(mode, qPrintable(error));
        options.faults[slot] = *mode;
    }
    int requests1 = 0; // outlives the plant it counts
    SimPlant plant(options);
    QString error;
    QVERIFY2(plant.start(&error), qPrintable(error));
    QObject::connect(&plant, &SimPlant::request, [&](const QString &line) {
        if (line.startsWith(QLatin1String("INV1")))
            ++requests1;
    });
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("param.ini"));
    QVERIFY2(plant.writeIni(ini, &error), qPrintable(error));

    // The pauses of a cycle outlast the split's delay, so that the second
    // half of one answer does not go out with the first half of the next.
    Durations d = CoreFixture::fastDurations();
    d.totalPowerPause = 250;
    d.pressPause = 200;
    RecordingView view; // outlives the core that tells it
    MonitorCore core(ini, d);
    core.setView(&view);
    core.setNumberLocale(QLocale::c());
    core.setAutoReadAtStart(true);
    std::array<QStringList, 7> before;
    for (int slot = 1; slot <= 6; ++slot)
        before[slot] = readouts(view, slot);
    core.FormShow();
    QCOMPARE(view.text("CB1"), QStringLiteral("ticked"));
    QVERIFY(core.autoRead());
    // A whole Auto-Read cycle (four requests to inverter 1), and inverter 4's
    // answers shown (one that came together with a blob is dropped: then the
    // next cycle's shows).
    QTRY_VERIFY_WITH_TIMEOUT(requests1 >= 4 && view.text("ETotal_4") != before[4][3]
                                     && view.text("DailyEnergy_4").endsWith(QLatin1String(" Wh"))
                                     && view.text("TPower_4").endsWith(QLatin1String(" KW")),
                             30000);
    core.CB1Click(false);
    core.SBTClick(6); // silent: asked by hand
    QTest::qWait(300);

    QStringList connects;
    for (int slot = 1; slot <= 6; ++slot)
        connects << (slot == 2 ? QStringLiteral("Connectedto:") : QStringLiteral("Connected to:"))
                            + view.text(QStringLiteral("LabelHost%1").arg(slot));
    QStringList log = view.log();
    log.sort();
    connects.sort();
    QCOMPARE(log, connects);
    for (int slot = 1; slot <= 6; ++slot) {
        QVERIFY(view.lampConnected(slot));
        QCOMPARE(plant.inverter(slot)->acceptedCount(), 1);
    }
    QVERIFY(view.lampConnected(7));
    for (int slot : {1, 2, 6})
        QCOMPARE(readouts(view, slot), before[slot]);
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}$")).match(view.text("ETotal_4")).hasMatch());
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
