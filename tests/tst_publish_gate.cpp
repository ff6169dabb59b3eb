// What may be published and what is removed, without a broker: the plant
// figures as they stand for every inverter asked, the value sensors of an
// inverter nobody asks, and the empty retained messages that remove a
// link's topics.
#include "publish/discovery.h"
#include "publish/plantgate.h"
#include "publish/retractions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

namespace {
const PlantTopics kTopics(QStringLiteral("brelvon/roof"));

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}
} // namespace

class TestPublishGate : public QObject {
    Q_OBJECT
private slots:
    void plantGate_data();
    void plantGate();
    void withheldAndRetracted();
};

void TestPublishGate::plantGate_data()
{
    QTest::addColumn<QString>("hosts");       // per slot 1..6: '1' in use, '0' switched off
    QTest::addColumn<bool>("askSlot6");
    QTest::addColumn<QList<qint64>>("recorded"); // slots 1..6, -1 for none
    // Readings as the window makes them: T total energy (Wh), P power
    // answer (the window's plant power after it, kW), R a status and a
    // power request sent, E a link error, S a status answer; e.g.
    // "T1=8400000 P2=3 R3 E4 S5".
    QTest::addColumn<QString>("steps");
    QTest::addColumn<double>("energy");       // -1: not known
    QTest::addColumn<double>("power");        // -1: not known

    const QList<qint64> none{-1, -1, -1, -1, -1, -1};
    const QString totals = QStringLiteral("T1=1000000 T2=2000000 T3=3000000 T4=4000000 T5=5000000");
    const QString fourTotals = QStringLiteral("T1=1000000 T2=2000000 T4=4000000 T5=5000000");
    const QString fourPowers = QStringLiteral("P1=1 P2=3 P4=7 P5=12");
    QTest::newRow("nothing yet") << "111111" << false << none << QString() << -1.0 << -1.0;
    QTest::newRow("every total asked for") << "111111" << false << none << totals << 15.0 << -1.0;
    QTest::newRow("one total missing") << "111111" << false << none << fourTotals << -1.0 << -1.0;
    QTest::newRow("the missing one recorded") << "111111" << false << QList<qint64>{-1, -1, 2'999'000, -1, -1, -1}
                                              << fourTotals << 14.999 << -1.0;
    QTest::newRow("recorded, none answered yet") << "111111" << false
                                                 << QList<qint64>{1'000'000, 2'000'000, 3'000'000, 4'000'000, 5'000'000, -1}
                                                 << QString() << 15.0 << -1.0;
    QTest::newRow("an answer replaces its recorded total")
            << "111111" << false << QList<qint64>{900'000, 2'000'000, 3'000'000, 4'000'000, 5'000'000, -1}
            << QStringLiteral("T1=1000000") << 15.0 << -1.0;
    QTest::newRow("a recorded total no counter holds") << "111111" << false
                                                       << QList<qint64>{-1, -1, qint64(1) << 31, -1, -1, -1}
                                                       << fourTotals << -1.0 << -1.0;
    QTest::newRow("inverter 6, not asked, adds its answer") << "111111" << false << none
                                                           << totals + QStringLiteral(" T6=6000000") << 21.0 << -1.0;
    QTest::newRow("inverter 6, not asked, adds its recorded total")
            << "111111" << false << QList<qint64>{-1, -1, -1, -1, -1, 6'000'000} << totals << 21.0 << -1.0;
    QTest::newRow("inverter 6 asked holds it back") << "111111" << true << none << totals << -1.0 << -1.0;
    QTest::newRow("a slot switched off is not waited for") << "110111" << false << none << fourTotals << 12.0 << -1.0;
    QTest::newRow("a recorded total of a slot switched off is ignored")
            << "110111" << false << QList<qint64>{-1, -1, 3'000'000, -1, -1, -1} << fourTotals << 12.0 << -1.0;
    QTest::newRow("every power asked for") << "111111" << false << none << fourPowers + QStringLiteral(" P3=20") << -1.0
                                           << 20.0;
    QTest::newRow("one power missing") << "111111" << false << none << fourPowers << -1.0 << -1.0;
    QTest::newRow("its link failed") << "111111" << false << none << fourPowers + QStringLiteral(" E3") << -1.0 << 12.0;
    QTest::newRow("its link failed first") << "111111" << false << none << QStringLiteral("E3 ") + fourPowers << -1.0
                                           << 12.0;
    QTest::newRow("asked once, not answered yet") << "111111" << false << none << QStringLiteral("R3 ") + fourPowers
                                                  << -1.0 << -1.0;
    QTest::newRow("asked again without an answer") << "111111" << false << none
                                                   << QStringLiteral("R3 ") + fourPowers + QStringLiteral(" R3") << -1.0
                                                   << 12.0;
    QTest::newRow("answered between two requests") << "111111" << false << none
                                                   << QStringLiteral("R3 P3=2 R3 ") + fourPowers << -1.0 << 12.0;
    QTest::newRow("a status answer settles nothing") << "111111" << false << none
                                                     << fourPowers + QStringLiteral(" S3") << -1.0 << -1.0;
}

void TestPublishGate::plantGate()
{
    QFETCH(QString, hosts);
    QFETCH(bool, askSlot6);
    QFETCH(QList<qint64>, recorded);
    QFETCH(QString, steps);
    QFETCH(double, energy);
    QFETCH(double, power);

    PerSlot<bool> inUse{}, polled{};
    for (int slot = 1; slot <= 6; ++slot) {
        inUse[size_t(slot)] = hosts[slot - 1] == u'1';
        polled[size_t(slot)] = slot <= 5 || askSlot6;
    }
    PlantGate gate(inUse, polled);
    for (int slot = 1; slot <= 6; ++slot)
        if (recorded[slot - 1] >= 0)
            gate.setRecordedTotal(slot, recorded[slot - 1]);
    double windowKw = 0;
    for (const QString &step : steps.split(u' ', Qt::SkipEmptyParts)) {
        const int slot = step.mid(1, 1).toInt();
        const double value = step.section(u'=', 1).toDouble();
        switch (step[0].toLatin1()) {
        case 'T':
            gate.feed(Reading::energy(slot, ReadingKind::TotalEnergy, qint32(value), {windowKw, 0, 0}));
            break;
        case 'P':
            windowKw = value;
            gate.feed(Reading::powerParameters(slot, {}, 0, {windowKw, 0, 0}));
            break;
        case 'R':
            gate.feed(Reading::requestSent(slot, Command::Status, true));
            gate.feed(Reading::requestSent(slot, Command::PowerParameters, true));
            break;
        case 'E':
            gate.feed(Reading::linkError(slot, 10061, QStringLiteral("Connection refused")));
            break;
        case 'S':
            gate.feed(Reading::status(slot, 5, {windowKw, 0, 0}));
            break;
        }
    }
    const PublishedPlant got = gate.figures();
    QCOMPARE(got.energyMWh.has_value(), energy >= 0);
    QCOMPARE(got.co2Kg.has_value(), energy >= 0);
    if (energy >= 0) {
        QCOMPARE(*got.energyMWh, energy);
        QCOMPARE(*got.co2Kg, energy * 500);
    }
    QCOMPARE(got.powerKw.has_value(), power >= 0);
    if (power >= 0)
        QCOMPARE(*got.powerKw, power);
}

// An inverter nobody asks: its link, but no value sensors until it
// answers; and what removes the entities and topics of a link.
void TestPublishGate::withheldAndRetracted()
{
    const MqttConfig config = MqttConfig::read(
            IniFile::fromString(QStringLiteral("[MQTT]\nHost=h\nClientId=brelvon.roof\nTopicPrefix=brelvon/roof\n")),
            QStringLiteral("pc"));
    DiscoveryPlant plant;
    plant.inUse = {false, true, false, false, false, false, true};
    plant.withheld[6] = true;
    QList<QByteArray> topics;
    for (const MqttMessage &m : discoveryMessages(config, kTopics, plant))
        topics << m.topic;
    QCOMPARE(topics.size(), 23 + 1 + 3);
    QVERIFY(topics.contains("homeassistant/binary_sensor/brelvon_roof/inv6_link/config"));
    QVERIFY(!topics.contains("homeassistant/sensor/brelvon_roof/inv6_status/config"));

    const QList<MqttMessage> values = inverterValueDiscovery(config, kTopics, plant, 6);
    QCOMPARE(values.size(), 22);
    QCOMPARE(values.first().topic, QByteArray("homeassistant/sensor/brelvon_roof/inv6_status/config"));
    QVERIFY(json(values.first().payload).contains(QStringLiteral("unique_id")));

    const auto checkEmpty = [](const QList<MqttMessage> &list) {
        for (const MqttMessage &m : list) {
            QVERIFY(m.payload.isEmpty());
            QVERIFY(m.retain);
            QCOMPARE(m.qos, quint8(1));
        }
    };
    const QList<MqttMessage> valuesGone = discoveryRetractions(config, kTopics, 6, DiscoveryPart::ValueSensors);
    checkEmpty(valuesGone);
    QCOMPARE(valuesGone.size(), 22);
    QCOMPARE(valuesGone.first().topic, values.first().topic);
    const QList<MqttMessage> allGone = discoveryRetractions(config, kTopics, 4, DiscoveryPart::Everything);
    checkEmpty(allGone);
    DiscoveryPlant only4;
    only4.inUse[4] = true;
    QList<QByteArray> announced;
    for (const MqttMessage &m : discoveryMessages(config, kTopics, only4) + alarmDiscoveryMessages(config, kTopics, only4))
        if (!m.topic.contains("/plant_"))
            announced << m.topic;
    QList<QByteArray> retracted;
    for (const MqttMessage &m : allGone)
        retracted << m.topic;
    std::sort(announced.begin(), announced.end());
    std::sort(retracted.begin(), retracted.end());
    QCOMPARE(retracted, announced); // 22 values, the link, five alarms, five health sensors
    QCOMPARE(retracted.size(), 33);
    const QList<MqttMessage> panelGone = discoveryRetractions(config, kTopics, 7, DiscoveryPart::Everything);
    checkEmpty(panelGone);
    QCOMPARE(panelGone.size(), 1 + 1 + 3);
    QVERIFY(discoveryRetractions(config, kTopics, 0, DiscoveryPart::Everything).isEmpty());

    const QList<MqttMessage> state = stateRetractions(kTopics, 4);
    checkEmpty(state);
    QList<QByteArray> stateTopics;
    for (const MqttMessage &m : state)
        stateTopics << m.topic;
    QCOMPARE(stateTopics.size(), 1 + 4 + 23 + 2 * 5 + 1);
    for (const char *topic : {"brelvon/roof/inverter/4/link", "brelvon/roof/inverter/4/power",
                              "brelvon/roof/inverter/4/value/status_code", "brelvon/roof/inverter/4/alarm/silent",
                              "brelvon/roof/inverter/4/alarm/silent/attributes", "brelvon/roof/inverter/4/health"})
        QVERIFY2(stateTopics.contains(topic), topic);
    QCOMPARE(stateRetractions(kTopics, 7).size(), 1 + 2 + 1);
    QVERIFY(stateRetractions(kTopics, 8).isEmpty());
}

QTEST_APPLESS_MAIN(TestPublishGate)
#include "tst_publish_gate.moc"
