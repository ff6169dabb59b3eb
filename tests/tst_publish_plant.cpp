// What reaches the broker about the plant as a whole and about inverters
// nobody asks or that are switched off: Debian's mosquitto on free loopback
// ports, a subscriber beside it, real loopback inverters, and the monitor
// itself for a restart.
#include "corefixture.h"
#include "mosquittobroker.h"
#include "mqttsubscriber.h"
#include "net/simpletcp.h"
#include "publish/publisher.h"
#include "publishsupport.h"

#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace publishtest;

namespace {

const QByteArray kEnergy = kPrefix + "/plant/value/energy_mwh";
const QByteArray kPower = kPrefix + "/plant/value/power_kw";

// Inverter n's total energy (Wh) and the DC power of its first input (W).
constexpr std::array<qint32, 7> kTotalWh{0, 8'400'000, 7'900'000, 15'200'000, 7'900'000, 1'000'000, 2'000'000};
qint32 dcWatts(int slot)
{
    return 1000 * slot;
}

QHash<QByteArray, QByteArray> answersOf(int slot)
{
    QByteArray status(15, '\0');
    status[5] = char(5);
    std::array<quint16, 18> power{};
    power[9] = 3000;                     // DC input 1: 300.0 V
    power[11] = quint16(dcWatts(slot)); // its power
    return {{frame(Command::Status), status},
            {frame(Command::PowerParameters), powerReply(power)},
            {frame(Command::DailyEnergy), energyReply(1000 * slot)},
            {frame(Command::TotalEnergy), energyReply(kTotalWh[size_t(slot)])}};
}

// The values published on a plain topic, a repeat of the one before left
// out (each plant message carries every figure known).
QList<double> numbers(const QList<MqttSubscriber::Message> &messages)
{
    QList<double> out;
    for (const MqttSubscriber::Message &m : messages)
        if (!m.payload.isEmpty() && (out.isEmpty() || out.last() != m.payload.toDouble()))
            out << m.payload.toDouble();
    return out;
}

// Everything published before the daily energy of inverter 1 that this
// asks for has arrived: the live values leave in order.
bool drained(CoreFixture &f, MqttSubscriber &sub, qint32 marker)
{
    f.peer[1]->setReplies({{frame(Command::DailyEnergy), energyReply(marker)}});
    f.core->SBDClick(1);
    return QTest::qWaitFor(
            [&] { return payloadOf(sub, kPrefix + "/inverter/1/value/daily_energy_wh") == QByteArray::number(marker); },
            20000);
}

} // namespace

class TestPublishPlant : public QObject {
    Q_OBJECT
private slots:
    void plantTotalsNeverGoBackwards_data();
    void plantTotalsNeverGoBackwards();
    void valueSensorsOnlyForInvertersAsked_data();
    void valueSensorsOnlyForInvertersAsked();
    void switchedOffLinksLeaveNothingBehind();
    void restartGoesOnFromTheRecordedTotals();
};

void TestPublishPlant::plantTotalsNeverGoBackwards_data()
{
    QTest::addColumn<QString>("inverter3");   // "answers", "down" (refuses connections), "silent"
    QTest::addColumn<bool>("recorded");       // the history gave every inverter's total of the last run
    QTest::addColumn<double>("energy");       // the plant energy finally published, MWh; -1: none
    QTest::addColumn<double>("power");        // kW
    QTest::addColumn<int>("cycles");

    // Inverter 6 is in use but nobody asks it: it holds nothing back.
    QTest::newRow("every inverter answers") << "answers" << false << 40.4 << 15.0 << 1;
    QTest::newRow("every inverter answers, totals recorded") << "answers" << true << 40.4 << 15.0 << 1;
    QTest::newRow("inverter 3 down, its total recorded") << "down" << true << 40.4 - 0.001 << 12.0 << 1;
    QTest::newRow("inverter 3 down, nothing recorded") << "down" << false << -1.0 << 12.0 << 1;
    QTest::newRow("inverter 3 silent, nothing recorded") << "silent" << false << -1.0 << 12.0 << 2;
}

// The plant energy on the broker starts from the full sum (or the recorded
// one) and never falls, never 0 and then the partial sums of the first
// cycle; the plant power appears once every inverter asked has answered or
// cannot. The window keeps its own figures.
void TestPublishPlant::plantTotalsNeverGoBackwards()
{
    QFETCH(QString, inverter3);
    QFETCH(bool, recorded);
    QFETCH(double, energy);
    QFETCH(double, power);
    QFETCH(int, cycles);

    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());
    CoreFixture f({}, fast());
    for (int slot = 1; slot <= 6; ++slot)
        f.peer[size_t(slot)]->setReplies(answersOf(slot));
    if (inverter3 == QLatin1String("down"))
        f.peer[3]->stopListening();
    else if (inverter3 == QLatin1String("silent"))
        f.peer[3]->setReplies({});
    MqttPublisher publisher(configFor(broker), plantOf(f), f.core->readings(), fast());
    if (recorded) {
        // A kWh less than now for each inverter asked, as the last run left them.
        PerSlot<std::optional<qint64>> last{};
        for (int slot = 1; slot <= 5; ++slot)
            last[size_t(slot)] = kTotalWh[size_t(slot)] - 1000;
        publisher.setRecordedTotals(last);
    }
    f.core->FormShow();
    const bool down = inverter3 == QLatin1String("down");
    const auto linksAsMeant = [&] {
        for (int slot = 1; slot <= 6; ++slot)
            if (f.core->TCP(slot)->Connected() == (down && slot == 3))
                return false;
        return true;
    };
    QTRY_VERIFY(linksAsMeant());
    if (down) // refused: its link is offline
        QTRY_COMPARE(payloadOf(sub, kPrefix + "/inverter/3/link"), QByteArray("offline"));

    for (int i = 0; i < cycles; ++i)
        f.core->Timer1Timer();
    QTRY_COMPARE(payloadOf(sub, kPower).toDouble(), power);
    QVERIFY(drained(f, sub, 4242));

    const QList<double> energies = numbers(sub.on(kEnergy));
    if (energy < 0) {
        QVERIFY2(energies.isEmpty(), qPrintable(QString::number(energies.value(0))));
        QVERIFY(!sub.lastJson(kPrefix + "/plant").contains(QStringLiteral("energy_mwh")));
        QVERIFY(sub.on(kPrefix + "/plant/value/co2_kg").isEmpty());
    } else {
        QVERIFY(!energies.isEmpty());
        for (int i = 1; i < energies.size(); ++i)
            QVERIFY2(energies[i] >= energies[i - 1], qPrintable(QStringLiteral("%1 after %2").arg(energies[i]).arg(energies[i - 1])));
        QCOMPARE(energies.last(), energy);
        // Only the recorded totals can stand for a part of it.
        QCOMPARE(energies.first(), recorded ? energy - (down ? 0.004 : 0.005) : energy);
        QCOMPARE(payloadOf(sub, kPrefix + "/plant/value/co2_kg").toDouble(), energy * 500);
        QCOMPARE(sub.lastJson(kPrefix + "/plant").value(QStringLiteral("energy_mwh")).toDouble(), energy);
    }
    // The power is the window's, published once it is whole.
    QCOMPARE(numbers(sub.on(kPower)), QList<double>{power});
    QCOMPARE(sub.lastJson(kPrefix + "/plant").value(QStringLiteral("power_kw")).toDouble(), power);
    QCOMPARE(f.text(QStringLiteral("Power_Total")), QStringLiteral("%1").arg(int(power), 6, 10, QLatin1Char('0')));
    // The window's energy is the sum of what answered in this run.
    const qint64 answeredWh = 8'400'000 + 7'900'000 + (inverter3 == QLatin1String("answers") ? 15'200'000 : 0)
            + 7'900'000 + 1'000'000;
    QCOMPARE(f.text(QStringLiteral("ETotal_Total")),
             QStringLiteral("%1").arg(qRound64(answeredWh / 1e6), 6, 10, QLatin1Char('0')));
}

void TestPublishPlant::valueSensorsOnlyForInvertersAsked_data()
{
    QTest::addColumn<bool>("askSlot6");
    QTest::newRow("Auto-Read asks 1 to 5") << false;
    QTest::newRow("AskSlot6=1") << true;
}

// Inverter 6, in use but not asked by Auto-Read, gets its link but no value
// sensors, and what an earlier run announced of them is removed; once asked
// by hand and answering, it gets them. With AskSlot6=1
// it is announced as the others are.
void TestPublishPlant::valueSensorsOnlyForInvertersAsked()
{
    QFETCH(bool, askSlot6);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());
    const QByteArray stale = "homeassistant/sensor/brelvon-test/inv6_status/config";
    QVERIFY(leaveRetained(broker, sub, {MqttMessage{stale, R"({"name":"Status","unique_id":"brelvon-test_inv6_status"})"}}));

    CoreFixture f(askSlot6 ? QStringLiteral("[Polling]\nAskSlot6=1\n") : QString(), fast());
    f.peer[6]->setReplies(answersOf(6));
    MqttPublisher publisher(configFor(broker), plantOf(f), f.core->readings(), fast());
    QVERIFY(f.startAndConnect());
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));
    QTRY_VERIFY(!sub.lastJson("homeassistant/binary_sensor/brelvon-test/inv6_link/config").isEmpty());
    QTRY_COMPARE(filledBelow(sub, "homeassistant/sensor/brelvon-test/inv5_").size(), 22);

    const QByteArray inv6 = "homeassistant/sensor/brelvon-test/inv6_";
    if (askSlot6) {
        QTRY_COMPARE(filledBelow(sub, inv6).size(), 1 + 22); // the stale one, then the announcement
        QCOMPARE(sub.lastJson(stale).value(QStringLiteral("state_topic")).toString(),
                 QStringLiteral("test/plant/inverter/6/status"));
        return;
    }
    // The stale config is emptied, and so is every value sensor's.
    QTRY_VERIFY(sub.last(stale) && sub.last(stale)->payload.isEmpty());
    QTRY_COMPARE(sub.below(inv6).size(), 1 + 22);
    QCOMPARE(filledBelow(sub, inv6).size(), 1);

    f.core->SBTClick(6);
    const QByteArray value = kPrefix + "/inverter/6/value/total_energy_wh";
    QTRY_COMPARE(payloadOf(sub, value), QByteArray("2000000"));
    QTRY_COMPARE(filledBelow(sub, inv6).size(), 1 + 22);
    QCOMPARE(sub.lastJson("homeassistant/sensor/brelvon-test/inv6_total_energy_wh/config")
                     .value(QStringLiteral("state_topic"))
                     .toString(),
             QStringLiteral("test/plant/inverter/6/total_energy"));

    // Known from now on: a broker that lost everything gets it again.
    broker.kill();
    sub.clear();
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(sub.subscribed(), 10000);
    QTRY_COMPARE(filledBelow(sub, inv6).size(), 22);
}

// A link switched off ("Null") after an earlier run published it: its
// retained link state, values, alarms, health and discovery are emptied
// when the broker accepts the connection; the links in use keep theirs.
void TestPublishPlant::switchedOffLinksLeaveNothingBehind()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());
    const QList<QByteArray> gone{
            kPrefix + "/inverter/4/link",
            kPrefix + "/inverter/4/power",
            kPrefix + "/inverter/4/value/ac1_voltage",
            kPrefix + "/inverter/4/value/status_code",
            kPrefix + "/inverter/4/alarm/unreachable",
            kPrefix + "/inverter/4/alarm/day_short/attributes",
            kPrefix + "/inverter/4/health",
            "homeassistant/sensor/brelvon-test/inv4_status/config",
            "homeassistant/binary_sensor/brelvon-test/inv4_link/config",
            "homeassistant/binary_sensor/brelvon-test/inv4_alarm_silent/config",
            "homeassistant/sensor/brelvon-test/inv4_health_answer_ms_p95/config",
            kPrefix + "/panel/link",
            kPrefix + "/panel/alarm/unreachable",
            kPrefix + "/panel/health",
            "homeassistant/binary_sensor/brelvon-test/panel_link/config",
            "homeassistant/binary_sensor/brelvon-test/panel_alarm_unreachable/config",
            "homeassistant/sensor/brelvon-test/panel_health_answers_today/config",
    };
    const QByteArray kept = kPrefix + "/inverter/1/value/total_energy_wh";
    QList<MqttMessage> earlier{{kept, "5000000"}};
    for (const QByteArray &topic : gone)
        earlier << MqttMessage{topic, topic.endsWith("/link") ? QByteArray("online") : QByteArray("{\"x\":1}")};
    QVERIFY(leaveRetained(broker, sub, earlier));

    const PlantConfig plant = PlantConfig::read(IniFile::fromString(QStringLiteral(
            "[Hosts]\nHost1IP=127.0.0.1\nHost2IP=127.0.0.1\nHost3IP=127.0.0.1\nHost4IP=Null\nHost5IP=127.0.0.1\n"
            "Host6IP=Null\n[Panel]\nPanelIP=Null\n")));
    ReadingsStream readings;
    MqttPublisher publisher(configFor(broker), plant, &readings, fast());
    for (const QByteArray &topic : gone)
        QTRY_VERIFY2(sub.last(topic) && sub.last(topic)->payload.isEmpty(), topic.constData());
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));
    QCOMPARE(payloadOf(sub, kept), QByteArray("5000000"));
    QVERIFY(filledBelow(sub, kPrefix + "/inverter/6/").isEmpty());

    // A newcomer finds nothing of them, and the rest as it was.
    MqttSubscriber later(broker.subscriberPort());
    QVERIFY(later.waitSubscribed());
    QTRY_VERIFY(later.last(kept) && later.last(kPrefix + "/availability"));
    QTRY_VERIFY(later.last("homeassistant/sensor/brelvon-test/inv5_status/config"));
    for (const QByteArray &topic : gone)
        QVERIFY2(!later.last(topic), topic.constData());
}

// The monitor itself, run twice with a history: the second run, with
// inverter 3 down, publishes the plant energy the first one ended with,
// from the very first plant message.
void TestPublishPlant::restartGoesOnFromTheRecordedTotals()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());
    std::array<std::unique_ptr<TestPeer>, 6> peers;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString ini = QStringLiteral("[Hosts]\n");
    for (int slot = 1; slot <= 5; ++slot) {
        peers[size_t(slot)] = std::make_unique<TestPeer>();
        peers[size_t(slot)]->setReplies(answersOf(slot));
        ini += QStringLiteral("Host%1Name=Inverter %1\nHost%1IP=127.0.0.1\nHost%1Port=%2\n")
                       .arg(slot)
                       .arg(peers[size_t(slot)]->port());
    }
    ini += QStringLiteral("Host6Name=Spare\nHost6IP=Null\nHost6Port=0\n[Panel]\nPanelIP=Null\nPanelPort=0\n");
    ini += QStringLiteral("[MQTT]\nHost=127.0.0.1\nPort=%1\nClientId=brelvon-test\nTopicPrefix=%2\n")
                   .arg(broker.port())
                   .arg(QLatin1String(kPrefix));
    ini += QStringLiteral("[History]\nPath=%1\n").arg(dir.filePath(QStringLiteral("history.sqlite")));
    const QString iniPath = dir.filePath(QStringLiteral("param.ini"));
    {
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini.toUtf8());
    }
    const double sum = (8'400'000 + 7'900'000 + 15'200'000 + 7'900'000 + 1'000'000) / 1e6;
    const auto run = [&](const std::function<bool()> &until) {
        QProcess monitor;
        monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        monitor.start(QStringLiteral(BRELVON_BINARY), {QStringLiteral("--headless"), QStringLiteral("--config"), iniPath});
        if (!monitor.waitForStarted())
            return false;
        const bool done = QTest::qWaitFor([&] { return until() || monitor.state() != QProcess::Running; }, 120000);
        ::kill(pid_t(monitor.processId()), SIGTERM);
        return monitor.waitForFinished(60000) && done && monitor.exitCode() == 0;
    };

    QVERIFY(run([&] { return payloadOf(sub, kEnergy).toDouble() == sum; }));
    QCOMPARE(numbers(sub.on(kEnergy)), QList<double>{sum});

    sub.clear();
    peers[3]->stopListening();
    QVERIFY(run([&] { return payloadOf(sub, kPower).toDouble() == 1.0 + 2.0 + 4.0 + 5.0; }));
    QCOMPARE(numbers(sub.on(kEnergy)), QList<double>{sum});
}

QTEST_GUILESS_MAIN(TestPublishPlant)
#include "tst_publish_plant.moc"
