// Publishing against a real broker: Debian's mosquitto, started by each test
// on free loopback ports, a subscriber beside it, real loopback inverters.
#include "alarms/alarmmonitor.h"
#include "corefixture.h"
#include "logging.h"
#include "mosquittobroker.h"
#include "mqttsubscriber.h"
#include "net/simpletcp.h"
#include "publish/publisher.h"
#include "publishsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace publishtest;

class TestPublishBroker : public QObject {
    Q_OBJECT
private slots:
    void discoveryValuesAndLinks();
    void alarmsAndLinkHealth();
    void alarmTakenUpFromTheLastRun();
    void brokerDownAtStartThenGoneAndBack();
    void brokerStopsReading();
    void lastWillWhenTheMonitorIsKilled();
};

void TestPublishBroker::discoveryValuesAndLinks()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());

    std::array<QString, 7> hosts;
    hosts[6] = QStringLiteral("Null");
    CoreFixture f({}, fast(), hosts);
    auto publisher = std::make_unique<MqttPublisher>(configFor(broker), plantOf(f), f.core->readings(), fast());
    QVERIFY(f.startAndConnect());

    // The monitor and every link in use are online, retained; slot 6 is off.
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));
    for (int slot = 1; slot <= 5; ++slot)
        QTRY_COMPARE(payloadOf(sub, kPrefix + "/inverter/" + QByteArray::number(slot) + "/link"), QByteArray("online"));
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/panel/link"), QByteArray("online"));
    QVERIFY(filledBelow(sub, kPrefix + "/inverter/6/").isEmpty());

    // Discovery: five inverters of 22 sensors and a link each, the plant's
    // three sensors and the panel's link.
    QTRY_COMPARE(filledBelow(sub, "homeassistant/").size(), 5 * 23 + 3 + 1);
    QSet<QString> uniqueIds;
    for (const MqttSubscriber::Message &m : filledBelow(sub, "homeassistant/")) {
        QVERIFY2(m.topic.startsWith("homeassistant/sensor/brelvon-test/")
                         || m.topic.startsWith("homeassistant/binary_sensor/brelvon-test/"),
                 m.topic.constData());
        QVERIFY(m.topic.endsWith("/config"));
        QVERIFY(m.qos == 1);
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(m.payload, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, m.payload.constData());
        uniqueIds.insert(o.value(QStringLiteral("unique_id")).toString());
        QVERIFY(!m.topic.contains("inv6"));
    }
    QCOMPARE(uniqueIds.size(), 5 * 23 + 3 + 1);

    const QJsonObject voltage = sub.lastJson("homeassistant/sensor/brelvon-test/inv3_dc2_voltage/config");
    QCOMPARE(voltage.value(QStringLiteral("device_class")).toString(), QStringLiteral("voltage"));
    QCOMPARE(voltage.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("V"));
    QCOMPARE(voltage.value(QStringLiteral("state_class")).toString(), QStringLiteral("measurement"));
    QCOMPARE(voltage.value(QStringLiteral("state_topic")).toString(), QStringLiteral("test/plant/inverter/3/power"));
    QCOMPARE(voltage.value(QStringLiteral("value_template")).toString(), QStringLiteral("{{ value_json.dc2_voltage }}"));
    QCOMPARE(voltage.value(QStringLiteral("availability_mode")).toString(), QStringLiteral("all"));
    const QJsonArray available = voltage.value(QStringLiteral("availability")).toArray();
    QCOMPARE(available.size(), 2);
    QCOMPARE(available[0].toObject().value(QStringLiteral("topic")).toString(), QStringLiteral("test/plant/availability"));
    QCOMPARE(available[1].toObject().value(QStringLiteral("topic")).toString(), QStringLiteral("test/plant/inverter/3/link"));
    QCOMPARE(voltage.value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Inverter 3"));
    const QJsonObject total = sub.lastJson("homeassistant/sensor/brelvon-test/inv3_total_energy_wh/config");
    QCOMPARE(total.value(QStringLiteral("device_class")).toString(), QStringLiteral("energy"));
    QCOMPARE(total.value(QStringLiteral("state_class")).toString(), QStringLiteral("total_increasing"));

    // One request at a time: two answers arriving together would be dropped.
    const std::array<quint16, 18> values{2298, 1234, 1100, 2301, 1, 1000, 0, 0, 900,
                                         2305, 123, 1500, 2310, 0xFFFF, 1200, 0, 5, 0};
    QByteArray status(15, '\0');
    status[5] = char(5);
    f.peer[3]->setReplies({{frame(Command::Status), status},
                           {frame(Command::PowerParameters), powerReply(values)},
                           {frame(Command::DailyEnergy), energyReply(12'345)},
                           {frame(Command::TotalEnergy), energyReply(2'500'000)}});
    f.core->SBPClick(3);
    QTRY_VERIFY(sub.last(kPrefix + "/inverter/3/power"));
    f.core->SBDClick(3);
    QTRY_VERIFY(sub.last(kPrefix + "/inverter/3/daily_energy"));
    f.core->SBTClick(3);
    QTRY_VERIFY(sub.last(kPrefix + "/inverter/3/total_energy"));

    const QJsonObject power = sub.lastJson(kPrefix + "/inverter/3/power");
    const char *keys[18] = {"ac1_voltage", "ac1_current", "ac1_power", "ac2_voltage", "ac2_current", "ac2_power",
                            "ac3_voltage", "ac3_current", "ac3_power", "dc1_voltage", "dc1_current", "dc1_power",
                            "dc2_voltage", "dc2_current", "dc2_power", "dc3_voltage", "dc3_current", "dc3_power"};
    const double scale[3] = {10.0, 100.0, 1.0};
    for (int i = 0; i < 18; ++i) {
        QCOMPARE(power.value(QLatin1String(keys[i])).toDouble(), values[i] / scale[i % 3]);
        QCOMPARE(payloadOf(sub, kPrefix + "/inverter/3/value/" + keys[i]).toDouble(), values[i] / scale[i % 3]);
    }
    QCOMPARE(power.value(QStringLiteral("power_kw")).toDouble(), 2.7);
    QCOMPARE(f.text(QStringLiteral("TPower_3")), QStringLiteral("2.7 KW"));
    const QDateTime stamped = QDateTime::fromString(power.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    QVERIFY(qAbs(stamped.msecsTo(QDateTime::currentDateTimeUtc())) < 60'000);

    const QJsonObject state = sub.lastJson(kPrefix + "/inverter/3/status");
    QCOMPARE(state.value(QStringLiteral("status_code")).toInt(), 5);
    QCOMPARE(state.value(QStringLiteral("status")).toString(), QStringLiteral("Feed-In"));
    QCOMPARE(sub.lastJson(kPrefix + "/inverter/3/daily_energy").value(QStringLiteral("daily_energy_wh")).toInt(), 12'345);
    QCOMPARE(payloadOf(sub, kPrefix + "/inverter/3/value/total_energy_wh"), QByteArray("2500000"));

    // The window shows the plant of the one inverter that answered; the
    // broker gets no plant figures until all five asked have.
    QCOMPARE(f.text(QStringLiteral("ETotal_Total")), QStringLiteral("000003"));
    QVERIFY(sub.below(kPrefix + "/plant").isEmpty());

    // A link that drops goes offline (the connection timer soon brings it
    // back); the monitor stays online.
    const QByteArray link2 = kPrefix + "/inverter/2/link";
    const qsizetype before = sub.on(link2).size();
    f.peer[2]->reset();
    QTRY_VERIFY(sub.on(link2).size() > before);
    QCOMPARE(sub.on(link2).at(before).payload, QByteArray("offline"));
    QCOMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));

    // A monitor that ends says so before it goes.
    publisher.reset();
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("offline"));
}

// An inverter that stops answering while its link stays up: its silent alarm
// reaches a subscriber as ON with its text, and OFF once it answers again;
// both retained. Each link's health is published beside.
void TestPublishBroker::alarmsAndLinkHealth()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());

    Durations d = fast();
    d.pollTimerInterval = 250; // an Auto-Read period of 1.45 s
    d.totalPowerPause = 60;
    d.pressPause = 30;
    d.panelPause = 30;
    d.watchMaxSleep = 50;
    d.mqttHealthInterval = 200;
    CoreFixture f({}, d);
    QByteArray status(15, '\0');
    status[5] = char(5);
    const QHash<QByteArray, QByteArray> answers{
            {frame(Command::Status), status},
            {frame(Command::PowerParameters), powerReply({2300, 500, 1100, 0, 0, 0, 0, 0, 0, 3000, 400, 1200})},
            {frame(Command::DailyEnergy), energyReply(12'345)},
            {frame(Command::TotalEnergy), energyReply(2'500'000)}};
    for (int slot = 1; slot <= 5; ++slot)
        f.peer[size_t(slot)]->setReplies(answers);
    AlarmMonitor monitor(*f.core->readings(), WatchedPlant::fromConfig(plantOf(f)), AlarmSettings(), d);
    monitor.start();
    MqttPublisher publisher(configFor(broker), plantOf(f), f.core->readings(), d);
    publisher.watchAlarms(monitor);
    QVERIFY(f.startAndConnect());
    f.core->CB1Click(true);

    const QByteArray alarm = kPrefix + "/inverter/2/alarm/silent";
    const QByteArray attributes = alarm + "/attributes";
    QTRY_COMPARE(payloadOf(sub, alarm), QByteArray("OFF"));
    // The alarm's state may come before its discovery message: wait for both.
    const QByteArray config = "homeassistant/binary_sensor/brelvon-test/inv2_alarm_silent/config";
    QTRY_VERIFY(!sub.lastJson(config).isEmpty());
    const QJsonObject discovered = sub.lastJson(config);
    QCOMPARE(discovered.value(QStringLiteral("device_class")).toString(), QStringLiteral("problem"));
    QCOMPARE(discovered.value(QStringLiteral("state_topic")).toString(), QString::fromLatin1(alarm));
    QCOMPARE(discovered.value(QStringLiteral("unique_id")).toString(), QStringLiteral("brelvon-test_inv2_alarm_silent"));
    QTRY_VERIFY_WITH_TIMEOUT(sub.lastJson(kPrefix + "/inverter/1/health").value(QStringLiteral("answers")).toInt() > 4,
                             20000);
    const QJsonObject health = sub.lastJson(kPrefix + "/inverter/1/health");
    QVERIFY(health.value(QStringLiteral("up")).toBool());
    QVERIFY(health.value(QStringLiteral("answer_ms_median")).isDouble());
    QVERIFY(health.value(QStringLiteral("answer_ms_p95")).toDouble() >= health.value(QStringLiteral("answer_ms_median")).toDouble());
    QVERIFY(health.value(QStringLiteral("connected_today_percent")).toDouble() > 0);
    QTRY_VERIFY(sub.lastJson(kPrefix + "/panel/health").contains(QStringLiteral("answers_today")));

    f.peer[2]->setReplies({});
    QTRY_VERIFY_WITH_TIMEOUT(payloadOf(sub, alarm) == "ON", 30000);
    QTRY_VERIFY(sub.lastJson(attributes).value(QStringLiteral("active")).toBool());
    const QJsonObject raised = sub.lastJson(attributes);
    QVERIFY2(raised.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("Inverter 2: link up, asked since ")),
             qPrintable(raised.value(QStringLiteral("text")).toString()));
    QCOMPARE(raised.value(QStringLiteral("kind")).toString(), QStringLiteral("silent"));
    // A broker that lost its retained messages gets the state again.
    const qsizetype before = sub.on(alarm).size();
    broker.kill();
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(sub.on(alarm).size() > before, 20000);
    {
        MqttSubscriber later(broker.subscriberPort(), {}, {}, alarm);
        QVERIFY(later.waitSubscribed());
        QTRY_VERIFY(later.last(alarm));
        QVERIFY(later.last(alarm)->retained);
        QCOMPARE(later.last(alarm)->payload, QByteArray("ON"));
    }

    f.peer[2]->setReplies(answers);
    QTRY_VERIFY_WITH_TIMEOUT(payloadOf(sub, alarm) == "OFF", 20000);
    QTRY_VERIFY(!sub.lastJson(attributes).value(QStringLiteral("active")).toBool(true));
    const QJsonObject cleared = sub.lastJson(attributes);
    QCOMPARE(cleared.value(QStringLiteral("text")).toString(), QStringLiteral("Inverter 2: answering again"));
    QCOMPARE(cleared.value(QStringLiteral("raised")), raised.value(QStringLiteral("raised")));
    QVERIFY(cleared.contains(QStringLiteral("cleared")));
    QList<QByteArray> states; // repeats after the restart left out
    for (const MqttSubscriber::Message &m : sub.on(alarm))
        if (states.isEmpty() || states.last() != m.payload)
            states << m.payload;
    QCOMPARE(states, (QList<QByteArray>{"OFF", "ON", "OFF"})); // never flapping
}

// While the alarms of the last run are looked for, no alarm state is
// published: one still raised reads ON from the first message, never OFF
// between two runs; the others read OFF once it is known.
void TestPublishBroker::alarmTakenUpFromTheLastRun()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());
    const PlantConfig plant = PlantConfig::read(IniFile::fromString(QStringLiteral(
            "[Hosts]\nHost1IP=127.0.0.1\nHost1Name=Roof\nHost2IP=127.0.0.1\nHost2Name=Barn\n"
            "Host3IP=Null\nHost4IP=Null\nHost5IP=Null\nHost6IP=Null\n[Panel]\nPanelIP=Null\n")));
    ReadingsStream readings;
    AlarmMonitor monitor(readings, WatchedPlant::fromConfig(plant), AlarmSettings(), fast());
    monitor.expectResume();
    MqttPublisher publisher(configFor(broker), plant, &readings, fast());
    publisher.watchAlarms(monitor);
    QTRY_VERIFY(sub.last("homeassistant/binary_sensor/brelvon-test/inv2_alarm_silent/config"));

    const qint64 raisedMs = QDateTime::currentMSecsSinceEpoch() - 3'600'000;
    monitor.resumeAlarms({AlarmEvent{AlarmKind::Silent, 2, QStringLiteral("Barn"), true, raisedMs, raisedMs,
                                     QStringLiteral("Barn: link up, asked since 10:00:00, no answer")}});
    const QByteArray silent = kPrefix + "/inverter/2/alarm/silent";
    QTRY_VERIFY(sub.last(silent) && sub.last(kPrefix + "/inverter/1/alarm/silent"));
    QCOMPARE(sub.on(silent).first().payload, QByteArray("ON"));
    // The other messages of the same turn may still be on their way.
    QTRY_COMPARE(sub.lastJson(silent + "/attributes").value(QStringLiteral("text")).toString(),
                 QStringLiteral("Barn: link up, asked since 10:00:00, no answer"));
    QCOMPARE(payloadOf(sub, kPrefix + "/inverter/1/alarm/silent"), QByteArray("OFF"));
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/inverter/2/alarm/unreachable"), QByteArray("OFF"));
    QVERIFY(filledBelow(sub, kPrefix + "/inverter/3/").isEmpty());
    QVERIFY(filledBelow(sub, kPrefix + "/panel/alarm/").isEmpty());
}

void TestPublishBroker::brokerDownAtStartThenGoneAndBack()
{
    MosquittoBroker broker; // not started: the broker is down when the monitor starts
    CoreFixture f({}, fast());
    MqttLog log;
    MqttPublisher publisher(configFor(broker), plantOf(f), f.core->readings(), fast());
    QVERIFY(f.startAndConnect());
    f.peer[1]->setReplies({{frame(Command::DailyEnergy), energyReply(111)},
                           {frame(Command::TotalEnergy), energyReply(5'000'000)}});

    // Attempts go on with a growing wait, one line in the log for them all,
    // and the window goes on answering.
    QTRY_COMPARE(publisher.client().lastRetryWait(), fast().mqttRetryMax);
    QVERIFY(publisher.client().stats().attempts >= 4);
    int refusedLines = 0;
    for (const QString &line : log.lines())
        refusedLines += line.contains(QStringLiteral("Connection refused")) ? 1 : 0;
    QCOMPARE(refusedLines, 1);
    f.core->SBTClick(1);
    QTRY_COMPARE(f.text(QStringLiteral("ETotal_1")), QStringLiteral("000005"));

    // The broker comes: what waited arrives.
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/inverter/1/value/total_energy_wh"), QByteArray("5000000"));

    // The broker dies mid-run and comes back without its retained
    // messages: the monitor connects again and sends discovery and the last
    // state once more, beside what came while the broker was away.
    broker.kill();
    QTRY_VERIFY(!publisher.client().isConnected());
    QTRY_VERIFY(log.contains(QStringLiteral("connection lost")));
    f.core->SBDClick(1);
    QTRY_COMPARE(f.text(QStringLiteral("DailyEnergy_1")), QStringLiteral("111 Wh"));
    sub.clear();
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(sub.subscribed(), 10000);
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));
    // Inverter 6, which Auto-Read does not ask and which has not answered,
    // has its link but no value sensors.
    QTRY_COMPARE(filledBelow(sub, "homeassistant/").size(), 5 * 23 + 1 + 3 + 1);
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/inverter/1/value/daily_energy_wh"), QByteArray("111"));
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/inverter/1/value/total_energy_wh"), QByteArray("5000000"));
    QCOMPARE(sub.lastJson(kPrefix + "/inverter/1/total_energy").value(QStringLiteral("total_energy_wh")).toInt(),
             5'000'000);
    QCOMPARE(payloadOf(sub, kPrefix + "/inverter/1/link"), QByteArray("online"));
    QVERIFY(publisher.client().stats().connections >= 2);
}

void TestPublishBroker::brokerStopsReading()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());
    ReadingsStream stream;
    QString hosts = QStringLiteral("[Hosts]\n");
    for (int slot = 1; slot <= 6; ++slot)
        hosts += QStringLiteral("Host%1Name=Inverter %1\nHost%1IP=127.0.0.1\n").arg(slot);
    const PlantConfig plant = PlantConfig::read(IniFile::fromString(hosts));
    constexpr qsizetype capacity = 500;
    MqttPublisher publisher(configFor(broker), plant, &stream, fast(), capacity);
    QTRY_COMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));

    // A probe on the same thread: how late its 10 ms ticks come while the
    // broker reads nothing (printed, not judged: a loaded machine is slow).
    QElapsedTimer clock;
    clock.start();
    qint64 armed = 0, worst = 0;
    int ticks = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setSingleShot(true);
    connect(&probe, &QTimer::timeout, [&] {
        worst = qMax(worst, clock.elapsed() - armed - 10);
        ++ticks;
        armed = clock.elapsed();
        probe.start(10);
    });
    armed = clock.elapsed();
    probe.start(10);

    broker.pause();
    PowerParameters power;
    for (PowerBlock &b : power.blocks)
        b = {2300, 500, 1150};
    // Readings in small bursts (fewer messages than the queue holds) until
    // the socket is full and the queue overflows and stays full.
    const auto stalled = [&] {
        return publisher.dropped() >= quint64(2 * capacity) && publisher.queue().liveSize() == capacity;
    };
    for (int round = 0; round < 20000 && !stalled(); ++round) {
        for (int i = 0; i < 10; ++i) {
            power.blocks[0].rawPower = quint16(round * 10 + i);
            stream.publish(Reading::powerParameters(1 + i % 6, power, 1.0 + i, {}));
        }
        QTest::qWait(1);
        QVERIFY(publisher.queue().liveSize() <= capacity);
    }
    QVERIFY(publisher.dropped() >= quint64(2 * capacity));
    QCOMPARE(publisher.queue().liveSize(), capacity);
    QVERIFY(publisher.queue().bytes() < capacity * 1024 + 64 * 1024);
    // Availability is never dropped, however full the queue.
    stream.publish(Reading::linkEvent(4, ReadingKind::Connected));
    stream.publish(Reading::linkError(4, 10054, QStringLiteral("Connection reset by peer")));
    stream.publish(Reading::energy(2, ReadingKind::DailyEnergy, 424242, {}));
    QTest::qWait(50);
    qInfo("broker stopped: %llu live values dropped, probe worst lateness %lld ms over %d ticks",
          publisher.dropped(), worst, ticks);

    broker.resume();
    QTRY_COMPARE_WITH_TIMEOUT(payloadOf(sub, kPrefix + "/inverter/2/value/daily_energy_wh"), QByteArray("424242"),
                              60000);
    QTRY_COMPARE_WITH_TIMEOUT(payloadOf(sub, kPrefix + "/inverter/4/link"), QByteArray("offline"), 60000);
    QTRY_COMPARE(publisher.queue().liveSize(), 0);
    QCOMPARE(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"));
}

void TestPublishBroker::lastWillWhenTheMonitorIsKilled()
{
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber sub(broker.subscriberPort());
    QVERIFY(sub.waitSubscribed());

    // The monitor itself, with param.ini beside its executable as always.
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("brelvon"));
    QVERIFY(QFile::copy(QStringLiteral(BRELVON_BINARY), binary));
    TestPeer inverter, panel;
    QString ini = QStringLiteral("[Hosts]\nHost1Name=Roof\nHost1IP=127.0.0.1\nHost1Port=%1\n").arg(inverter.port());
    for (int slot = 2; slot <= 6; ++slot)
        ini += QStringLiteral("Host%1Name=Spare\nHost%1IP=Null\nHost%1Port=0\n").arg(slot);
    ini += QStringLiteral("[Panel]\nPanelIP=127.0.0.1\nPanelPort=%1\n").arg(panel.port());
    ini += QStringLiteral("[MQTT]\nHost=127.0.0.1\nPort=%1\nClientId=brelvon-child\nTopicPrefix=%2\n")
                   .arg(broker.port())
                   .arg(QLatin1String(kPrefix));
    QFile file(dir.filePath(QStringLiteral("param.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini.toUtf8());
    file.close();

    QProcess monitor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    monitor.setProcessEnvironment(env);
    monitor.start(binary, {});
    QVERIFY(monitor.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(payloadOf(sub, kPrefix + "/availability"), QByteArray("online"), 20000);
    QTRY_VERIFY(!sub.below("homeassistant/sensor/brelvon-child/inv1_").isEmpty());
    QVERIFY(filledBelow(sub, "homeassistant/sensor/brelvon-child/inv2_").isEmpty());

    monitor.kill(); // SIGKILL to its pid: nothing of it runs any more
    QVERIFY(monitor.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(payloadOf(sub, kPrefix + "/availability"), QByteArray("offline"), 20000);
    const QByteArray log = monitor.readAllStandardError();
    QVERIFY2(log.contains("brelvon.mqtt: broker 127.0.0.1:"), log.constData());

    // A newcomer still learns that the monitor is gone: the will is retained.
    MqttSubscriber late(broker.subscriberPort(), {}, {}, kPrefix + "/availability");
    QVERIFY(late.waitSubscribed());
    QTRY_VERIFY(late.last(kPrefix + "/availability"));
    QCOMPARE(late.last(kPrefix + "/availability")->payload, QByteArray("offline"));
    QVERIFY(late.last(kPrefix + "/availability")->retained);
}

QTEST_GUILESS_MAIN(TestPublishBroker)
#include "tst_publish_broker.moc"
