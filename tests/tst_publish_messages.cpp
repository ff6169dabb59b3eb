// What is published, without a broker: the [MQTT] section, topics and
// payloads of each answer, Home Assistant discovery, the outgoing queue and
// the wait between connection attempts.
#include "publish/alarmmessages.h"
#include "publish/backoff.h"
#include "publish/discovery.h"
#include "publish/messages.h"
#include "publish/mqttconfig.h"
#include "publish/outqueue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QDateTime>
#include <QTest>

namespace {
const PlantTopics kTopics(QStringLiteral("brelvon/roof"));

QJsonObject json(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(payload, &error).object();
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", payload.constData());
    return o;
}

Reading stamped(Reading r)
{
    r.timeMs = 1'750'503'723'125; // 2025-06-21T11:02:03.125Z
    return r;
}
} // namespace

class TestPublishMessages : public QObject {
    Q_OBJECT
private slots:
    void config_data();
    void config();
    void answers_data();
    void answers();
    void plantFigures();
    void timeStamps_data();
    void timeStamps();
    void discovery();
    void discoveryWithHostileNames();
    void alarmDiscovery();
    void alarmAndHealthMessages();
    void queue();
    void backoff();
};

// The time stamp every message carries is written as QDateTime writes it.
void TestPublishMessages::timeStamps_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::newRow("epoch") << qint64(0);
    QTest::newRow("leap day 2024") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("1 March 2100, not a leap year")
            << QDateTime(QDate(2100, 3, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("2000-12-31 noon") << QDateTime(QDate(2000, 12, 31), QTime(12, 0, 0, 7), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("last millisecond of 9999")
            << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("year 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("before 1970") << qint64(-1);
    QTest::newRow("now") << QDateTime::currentMSecsSinceEpoch();
}

void TestPublishMessages::timeStamps()
{
    QFETCH(qint64, ms);
    QCOMPARE(isoTime(ms), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1());
    // Every day of four years, at a time with every field set.
    if (QTest::currentDataTag() == QByteArrayLiteral("epoch")) {
        for (qint64 day = 0; day < 4 * 366; ++day) {
            const qint64 t = (day + 20000) * 86400000 + 45296789; // 12:34:56.789
            QCOMPARE(isoTime(t), QDateTime::fromMSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1());
        }
    }
}

void TestPublishMessages::config_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("discoveryPrefix");
    QTest::addColumn<int>("problems");

    const QString defId = QStringLiteral("brelvon-roof-pc");
    const QString defPrefix = QStringLiteral("brelvon/brelvon-roof-pc");
    const QString ha = QStringLiteral("homeassistant");
    QTest::newRow("no section") << QString() << QString() << 1883 << QString() << QString() << QString() << 0;
    QTest::newRow("no host") << QStringLiteral("Port=1884") << QString() << 1883 << QString() << QString() << QString() << 0;
    QTest::newRow("host only") << QStringLiteral("Host=192.168.1.50") << QStringLiteral("192.168.1.50") << 1883 << defId
                               << defPrefix << ha << 0;
    QTest::newRow("TLS port") << QStringLiteral("Host=mqtt.lan\nTLS=1") << QStringLiteral("mqtt.lan") << 8883 << defId
                              << defPrefix << ha << 0;
    QTest::newRow("IPv6 host") << QStringLiteral("Host=fd00::50\nPort=1885") << QStringLiteral("fd00::50") << 1885
                               << defId << defPrefix << ha << 0;
    QTest::newRow("every key") << QStringLiteral("Host=h\nPort=0x75B\nClientId=brelvon-roof\nTopicPrefix=solar/roof\n"
                                                 "DiscoveryPrefix=ha")
                               << QStringLiteral("h") << 1883 << QStringLiteral("brelvon-roof")
                               << QStringLiteral("solar/roof") << QStringLiteral("ha") << 0;
    QTest::newRow("host Null") << QStringLiteral("Host=Null") << QString() << 1883 << QString() << QString()
                               << QString() << 0;
    QTest::newRow("no host name") << QStringLiteral("Host=Error reading inifile") << QString() << 1883 << QString()
                                  << QString() << QString() << 1;
    QTest::newRow("port out of range") << QStringLiteral("Host=h\nPort=70000") << QStringLiteral("h") << 1883 << defId
                                       << defPrefix << ha << 1;
    QTest::newRow("client id with spaces and slashes")
            << QStringLiteral("Host=h\nClientId=roof top/1") << QStringLiteral("h") << 1883
            << QStringLiteral("roof_top_1") << QStringLiteral("brelvon/roof_top_1") << ha << 1;
    QTest::newRow("wildcards, $ and empty levels")
            << QStringLiteral("Host=h\nTopicPrefix=$SYS//plant/+/#/\nDiscoveryPrefix=/ha/") << QStringLiteral("h") << 1883
            << defId << QStringLiteral("SYS/plant/_/_") << QStringLiteral("ha") << 2;
    QTest::newRow("nothing left of the prefix") << QStringLiteral("Host=h\nTopicPrefix=///") << QStringLiteral("h")
                                                << 1883 << defId << defPrefix << ha << 1;
    QTest::newRow("password without a user") << QStringLiteral("Host=h\nPasswordFile=/etc/brelvon/mqtt.pass")
                                             << QStringLiteral("h") << 1883 << defId << defPrefix << ha << 1;
    QTest::newRow("machine without a name") << QStringLiteral("Host=h\nMachine=") << QStringLiteral("h") << 1883
                                            << QStringLiteral("brelvon") << QStringLiteral("brelvon/brelvon") << ha << 0;
    QTest::newRow("over-long values") << QStringLiteral("Host=h\nClientId=%1\nTopicPrefix=%2")
                                                 .arg(QString(100, u'c'), QString(300, u'p'))
                                      << QStringLiteral("h") << 1883 << QString(64, u'c') << QString(128, u'p') << ha << 2;
}

void TestPublishMessages::config()
{
    QFETCH(QString, section);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, clientId);
    QFETCH(QString, prefix);
    QFETCH(QString, discoveryPrefix);
    QFETCH(int, problems);

    const QString ini = section.isNull() ? QStringLiteral("[Hosts]\nHost1IP=Null\n") : QStringLiteral("[mqtt]\n") + section;
    const QString machine = section.contains(QStringLiteral("Machine=")) ? QString() : QStringLiteral("roof-pc.example.lan");
    const MqttConfig c = MqttConfig::read(IniFile::fromString(ini), machine);
    QCOMPARE(c.host, host);
    QCOMPARE(c.enabled(), !host.isEmpty());
    QCOMPARE(c.problems.size(), problems);
    if (!c.enabled())
        return;
    QCOMPARE(int(c.port), port);
    QCOMPARE(c.clientId, clientId);
    QCOMPARE(c.topicPrefix, prefix);
    QCOMPARE(c.discoveryPrefix, discoveryPrefix);
    QCOMPARE(c.discovery, true);
    QCOMPARE(c.caFile, QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
}

void TestPublishMessages::answers_data()
{
    QTest::addColumn<Reading>("reading");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QList<QByteArray>>("values"); // "key=plain payload", in order

    const QByteArray time = "\"time\":\"2025-06-21T11:02:03.125Z\"";
    QTest::newRow("status") << stamped(Reading::status(3, 5, {}))
                            << QByteArray("{" + time + ",\"status_code\":5,\"status\":\"Feed-In\"}")
                            << QList<QByteArray>{"status_code=5", "status=Feed-In"};
    QTest::newRow("status without a text") << stamped(Reading::status(3, 200, {}))
                                           << QByteArray("{" + time + ",\"status_code\":200,\"status\":\"code 200\"}")
                                           << QList<QByteArray>{"status_code=200", "status=code 200"};
    QTest::newRow("daily energy") << stamped(Reading::energy(1, ReadingKind::DailyEnergy, 12345, {}))
                                  << QByteArray("{" + time + ",\"daily_energy_wh\":12345}")
                                  << QList<QByteArray>{"daily_energy_wh=12345"};
    QTest::newRow("negative total energy") << stamped(Reading::energy(6, ReadingKind::TotalEnergy, -2147483647 - 1, {}))
                                           << QByteArray("{" + time + ",\"total_energy_wh\":-2147483648}")
                                           << QList<QByteArray>{"total_energy_wh=-2147483648"};

    PowerParameters p;
    p.blocks[PowerParameters::AcPhase1] = {2298, 1234, 1100};
    p.blocks[PowerParameters::AcPhase2] = {0, 0, 0};
    p.blocks[PowerParameters::AcPhase3] = {1, 1, 1};
    p.blocks[PowerParameters::DcInput1] = {2305, 123, 1500};
    p.blocks[PowerParameters::DcInput2] = {65535, 65535, 65535};
    p.blocks[PowerParameters::DcInput3] = {10, 100, 0};
    QTest::newRow("power parameters")
            << stamped(Reading::powerParameters(2, p, 67.035, {}))
            << QByteArray("{" + time + ",\"power_kw\":67.035,\"ac1_voltage\":229.8,\"ac1_current\":12.34,\"ac1_power\":1100,"
                          "\"ac2_voltage\":0,\"ac2_current\":0,\"ac2_power\":0,\"ac3_voltage\":0.1,\"ac3_current\":0.01,"
                          "\"ac3_power\":1,\"dc1_voltage\":230.5,\"dc1_current\":1.23,\"dc1_power\":1500,"
                          "\"dc2_voltage\":6553.5,\"dc2_current\":655.35,\"dc2_power\":65535,\"dc3_voltage\":1,"
                          "\"dc3_current\":1,\"dc3_power\":0}")
            << QList<QByteArray>{"power_kw=67.035", "ac1_voltage=229.8", "ac1_current=12.34", "ac1_power=1100",
                                 "ac2_voltage=0", "ac2_current=0", "ac2_power=0", "ac3_voltage=0.1", "ac3_current=0.01",
                                 "ac3_power=1", "dc1_voltage=230.5", "dc1_current=1.23", "dc1_power=1500",
                                 "dc2_voltage=6553.5", "dc2_current=655.35", "dc2_power=65535", "dc3_voltage=1",
                                 "dc3_current=1", "dc3_power=0"};
}

void TestPublishMessages::answers()
{
    QFETCH(Reading, reading);
    QFETCH(QByteArray, json);
    QFETCH(QList<QByteArray>, values);

    QList<MqttMessage> out;
    appendAnswerMessages(reading, kTopics, out);
    QCOMPARE(out.size(), values.size() + 1);
    const QByteArray inverter = "brelvon/roof/inverter/" + QByteArray::number(reading.slot);
    QCOMPARE(out[0].topic, inverter + '/' + answerTopicName(reading.kind));
    QCOMPARE(out[0].payload, json);
    QVERIFY(!::json(out[0].payload).isEmpty());
    for (int i = 0; i < values.size(); ++i) {
        const QList<QByteArray> kv = values[i].split('=');
        QCOMPARE(out[i + 1].topic, inverter + "/value/" + kv[0]);
        QCOMPARE(out[i + 1].payload, kv[1]);
    }
    for (const MqttMessage &m : out) {
        QCOMPARE(m.qos, quint8(0));
        QVERIFY(m.retain);
    }

    // Readings that are no answers publish nothing here.
    out.clear();
    appendAnswerMessages(Reading::linkEvent(2, ReadingKind::Connected), kTopics, out);
    appendAnswerMessages(Reading::requestSent(2, Command::Status, true), kTopics, out);
    QVERIFY(out.isEmpty());
}

void TestPublishMessages::plantFigures()
{
    QList<MqttMessage> out;
    appendPlantMessages(PlantFigures{12.3456789, 2.5000004, 1250.0002}, 0, kTopics, out);
    QCOMPARE(out.size(), 4);
    QCOMPARE(out[0].topic, QByteArray("brelvon/roof/plant"));
    QCOMPARE(out[0].payload,
             QByteArray("{\"time\":\"1970-01-01T00:00:00.000Z\",\"power_kw\":12.346,\"energy_mwh\":2.5,\"co2_kg\":1250}"));
    QCOMPARE(out[1].topic, QByteArray("brelvon/roof/plant/value/power_kw"));
    QCOMPARE(out[2].payload, QByteArray("2.5"));
    QCOMPARE(out[3].topic, QByteArray("brelvon/roof/plant/value/co2_kg"));

    // Only what is known: no power yet.
    out.clear();
    appendPlantMessages(PublishedPlant{std::nullopt, 2.5, 1250.0}, 0, kTopics, out);
    QCOMPARE(out.size(), 3);
    QCOMPARE(out[0].payload, QByteArray("{\"time\":\"1970-01-01T00:00:00.000Z\",\"energy_mwh\":2.5,\"co2_kg\":1250}"));
    QCOMPARE(out[1].topic, QByteArray("brelvon/roof/plant/value/energy_mwh"));
    out.clear();
    appendPlantMessages(PublishedPlant{}, 0, kTopics, out);
    QVERIFY(out.isEmpty());
}

void TestPublishMessages::discovery()
{
    const MqttConfig config = MqttConfig::read(
            IniFile::fromString(QStringLiteral("[MQTT]\nHost=h\nClientId=brelvon.roof\nTopicPrefix=brelvon/roof\n")),
            QStringLiteral("pc"));
    DiscoveryPlant plant;
    plant.inUse = {false, true, false, true, false, false, false};
    plant.names[1] = QStringLiteral("Roof East");
    plant.names[3] = QStringLiteral("Roof West");
    plant.panelInUse = true;
    const QList<MqttMessage> out = discoveryMessages(config, kTopics, plant);
    QCOMPARE(out.size(), 2 * 23 + 3 + 1);

    const QRegularExpression topicForm(QStringLiteral("^homeassistant/(sensor|binary_sensor)/brelvon_roof/[a-z0-9_]+/config$"));
    const QRegularExpression templateForm(QStringLiteral("^\\{\\{ value_json\\.[a-z0-9_]+ \\}\\}$"));
    QSet<QString> ids;
    for (const MqttMessage &m : out) {
        QVERIFY2(topicForm.match(QString::fromUtf8(m.topic)).hasMatch(), m.topic.constData());
        QCOMPARE(m.qos, quint8(1));
        QVERIFY(m.retain);
        const QJsonObject o = json(m.payload);
        const QString id = o.value(QStringLiteral("unique_id")).toString();
        QVERIFY(id.startsWith(QStringLiteral("brelvon_roof_")));
        ids.insert(id);
        QVERIFY(!o.value(QStringLiteral("device")).toObject().value(QStringLiteral("identifiers")).toArray().isEmpty());
        if (o.contains(QStringLiteral("value_template")))
            QVERIFY(templateForm.match(o.value(QStringLiteral("value_template")).toString()).hasMatch());
    }
    QCOMPARE(ids.size(), out.size());

    const auto entity = [&](const QByteArray &objectId) {
        for (const MqttMessage &m : out)
            if (m.topic.contains('/' + objectId + "/config"))
                return json(m.payload);
        return QJsonObject();
    };
    struct Expect {
        const char *objectId, *deviceClass, *unit, *stateClass, *stateTopic;
    };
    const Expect expected[] = {
            {"inv1_power_kw", "power", "kW", "measurement", "brelvon/roof/inverter/1/power"},
            {"inv1_ac2_current", "current", "A", "measurement", "brelvon/roof/inverter/1/power"},
            {"inv3_dc1_voltage", "voltage", "V", "measurement", "brelvon/roof/inverter/3/power"},
            {"inv3_dc3_power", "power", "W", "measurement", "brelvon/roof/inverter/3/power"},
            {"inv3_daily_energy_wh", "energy", "Wh", "total_increasing", "brelvon/roof/inverter/3/daily_energy"},
            {"inv1_total_energy_wh", "energy", "Wh", "total_increasing", "brelvon/roof/inverter/1/total_energy"},
            // Each plant figure on its own topic: one not known yet is none.
            {"plant_power_kw", "power", "kW", "measurement", "brelvon/roof/plant/value/power_kw"},
            {"plant_energy_mwh", "energy", "MWh", "total", "brelvon/roof/plant/value/energy_mwh"},
            {"plant_co2_kg", "weight", "kg", "total", "brelvon/roof/plant/value/co2_kg"},
    };
    for (const Expect &e : expected) {
        const QJsonObject o = entity(e.objectId);
        QVERIFY2(!o.isEmpty(), e.objectId);
        QCOMPARE(o.value(QStringLiteral("device_class")).toString(), QLatin1String(e.deviceClass));
        QCOMPARE(o.value(QStringLiteral("unit_of_measurement")).toString(), QLatin1String(e.unit));
        QCOMPARE(o.value(QStringLiteral("state_class")).toString(), QLatin1String(e.stateClass));
        QCOMPARE(o.value(QStringLiteral("state_topic")).toString(), QLatin1String(e.stateTopic));
    }
    const QJsonObject status = entity("inv3_status");
    QVERIFY(!status.contains(QStringLiteral("device_class")));
    QCOMPARE(status.value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Roof West"));
    QCOMPARE(status.value(QStringLiteral("device")).toObject().value(QStringLiteral("via_device")).toString(),
             QStringLiteral("brelvon_roof_plant"));
    const QJsonArray available = status.value(QStringLiteral("availability")).toArray();
    QCOMPARE(available.size(), 2);
    QCOMPARE(available[1].toObject().value(QStringLiteral("topic")).toString(), QStringLiteral("brelvon/roof/inverter/3/link"));
    QCOMPARE(status.value(QStringLiteral("availability_mode")).toString(), QStringLiteral("all"));

    const QJsonObject link = entity("panel_link");
    QCOMPARE(link.value(QStringLiteral("device_class")).toString(), QStringLiteral("connectivity"));
    QCOMPARE(link.value(QStringLiteral("state_topic")).toString(), QStringLiteral("brelvon/roof/panel/link"));
    QCOMPARE(link.value(QStringLiteral("availability")).toArray().size(), 1);
    QVERIFY(entity("inv2_power_kw").isEmpty()); // a slot switched off has no entities

    MqttConfig off = config;
    off.discoveryPrefix = QStringLiteral("ha/discovery");
    QVERIFY(discoveryMessages(off, kTopics, plant).first().topic.startsWith("ha/discovery/sensor/"));
}

void TestPublishMessages::discoveryWithHostileNames()
{
    const MqttConfig config = MqttConfig::read(IniFile::fromString(QStringLiteral("[MQTT]\nHost=h\n")), QStringLiteral("pc"));
    DiscoveryPlant plant;
    plant.inUse = {false, true, true, true, false, false, false};
    plant.names[1] = QStringLiteral("Roof \"East\" \\ {{ 7*7 }}\n\t<b>");
    plant.names[2] = QString(5000, u'x');
    plant.names[3] = QStringLiteral("   ");
    const QList<MqttMessage> out = discoveryMessages(config, PlantTopics(config.topicPrefix), plant);
    const auto deviceName = [&](int slot) {
        for (const MqttMessage &m : out)
            if (m.topic.contains("/inv" + QByteArray::number(slot) + "_status/"))
                return json(m.payload).value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString();
        return QString();
    };
    QCOMPARE(deviceName(1), QStringLiteral("Roof \"East\" \\ {{ 7*7 }}  <b>"));
    QCOMPARE(deviceName(2), QString(64, u'x'));
    QCOMPARE(deviceName(3), QStringLiteral("Inverter 3"));
    for (const MqttMessage &m : out)
        QVERIFY(m.payload.size() < 2048);
}

void TestPublishMessages::alarmDiscovery()
{
    const MqttConfig config = MqttConfig::read(
            IniFile::fromString(QStringLiteral("[MQTT]\nHost=h\nClientId=brelvon.roof\nTopicPrefix=brelvon/roof\n")),
            QStringLiteral("pc"));
    DiscoveryPlant plant;
    plant.inUse = {false, true, false, true, false, false, false};
    plant.names[3] = QStringLiteral("Roof West");
    plant.panelInUse = true;
    const QList<MqttMessage> out = alarmDiscoveryMessages(config, kTopics, plant);
    // Per inverter five alarms and five health sensors; the panel one alarm
    // (unreachable) and the three health sensors without answer times.
    QCOMPARE(out.size(), 2 * (5 + 5) + 1 + 3);

    QSet<QString> ids;
    for (const MqttMessage &m : discoveryMessages(config, kTopics, plant))
        ids.insert(json(m.payload).value(QStringLiteral("unique_id")).toString());
    const qsizetype valueIds = ids.size();
    for (const MqttMessage &m : out) {
        QCOMPARE(m.qos, quint8(1));
        QVERIFY(m.retain);
        const QJsonObject o = json(m.payload);
        ids.insert(o.value(QStringLiteral("unique_id")).toString());
        // Available with the monitor alone: a link down must not hide its alarm.
        const QJsonArray available = o.value(QStringLiteral("availability")).toArray();
        QCOMPARE(available.size(), 1);
        QCOMPARE(available[0].toObject().value(QStringLiteral("topic")).toString(), QStringLiteral("brelvon/roof/availability"));
    }
    QCOMPARE(ids.size(), valueIds + out.size()); // unique, and none taken from the values

    const auto entity = [&](const QByteArray &topic) {
        for (const MqttMessage &m : out)
            if (m.topic == topic)
                return json(m.payload);
        return QJsonObject();
    };
    const QJsonObject silent = entity("homeassistant/binary_sensor/brelvon_roof/inv3_alarm_silent/config");
    QCOMPARE(silent.value(QStringLiteral("unique_id")).toString(), QStringLiteral("brelvon_roof_inv3_alarm_silent"));
    QCOMPARE(silent.value(QStringLiteral("device_class")).toString(), QStringLiteral("problem"));
    QCOMPARE(silent.value(QStringLiteral("name")).toString(), QStringLiteral("Alarm: Silent"));
    QCOMPARE(silent.value(QStringLiteral("state_topic")).toString(), QStringLiteral("brelvon/roof/inverter/3/alarm/silent"));
    QCOMPARE(silent.value(QStringLiteral("payload_on")).toString(), QStringLiteral("ON"));
    QCOMPARE(silent.value(QStringLiteral("payload_off")).toString(), QStringLiteral("OFF"));
    QCOMPARE(silent.value(QStringLiteral("json_attributes_topic")).toString(),
             QStringLiteral("brelvon/roof/inverter/3/alarm/silent/attributes"));
    QCOMPARE(silent.value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("Roof West"));
    const QJsonObject panel = entity("homeassistant/binary_sensor/brelvon_roof/panel_alarm_unreachable/config");
    QCOMPARE(panel.value(QStringLiteral("state_topic")).toString(), QStringLiteral("brelvon/roof/panel/alarm/unreachable"));
    QCOMPARE(panel.value(QStringLiteral("device")).toObject().value(QStringLiteral("identifiers")).toArray().at(0),
             QStringLiteral("brelvon_roof_plant"));
    QVERIFY(entity("homeassistant/binary_sensor/brelvon_roof/panel_alarm_silent/config").isEmpty());
    QVERIFY(entity("homeassistant/binary_sensor/brelvon_roof/inv2_alarm_silent/config").isEmpty());
    const QJsonObject p95 = entity("homeassistant/sensor/brelvon_roof/inv1_health_answer_ms_p95/config");
    QCOMPARE(p95.value(QStringLiteral("state_topic")).toString(), QStringLiteral("brelvon/roof/inverter/1/health"));
    QCOMPARE(p95.value(QStringLiteral("value_template")).toString(), QStringLiteral("{{ value_json.answer_ms_p95 }}"));
    QCOMPARE(p95.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("ms"));
    QCOMPARE(p95.value(QStringLiteral("entity_category")).toString(), QStringLiteral("diagnostic"));
}

void TestPublishMessages::alarmAndHealthMessages()
{
    const qint64 t = 1'750'503'723'125; // 2025-06-21T11:02:03.125Z
    const AlarmEvent raised{AlarmKind::Underperforming, 4, QStringLiteral("Carport"), true, t, t,
                            QStringLiteral("Carport: 52 % of \"the\" power")};
    QCOMPARE(alarmStateMessage(kTopics, 4, AlarmKind::Underperforming, true),
             (MqttMessage{"brelvon/roof/inverter/4/alarm/underperforming", "ON", 1, true}));
    QCOMPARE(alarmStateMessage(kTopics, 7, AlarmKind::Unreachable, false),
             (MqttMessage{"brelvon/roof/panel/alarm/unreachable", "OFF", 1, true}));
    const MqttMessage attributes = alarmAttributesMessage(kTopics, raised);
    QCOMPARE(attributes.topic, QByteArray("brelvon/roof/inverter/4/alarm/underperforming/attributes"));
    QCOMPARE(attributes.qos, quint8(1));
    QCOMPARE(json(attributes.payload),
             (QJsonObject{{"active", true}, {"kind", "underperforming"}, {"text", raised.text},
                          {"raised", "2025-06-21T11:02:03.125Z"}}));
    AlarmEvent cleared = raised;
    cleared.raised = false;
    cleared.timeMs = t + 60'000;
    cleared.text = QStringLiteral("Carport: back");
    QCOMPARE(json(alarmAttributesMessage(kTopics, cleared).payload),
             (QJsonObject{{"active", false}, {"kind", "underperforming"}, {"text", "Carport: back"},
                          {"raised", "2025-06-21T11:02:03.125Z"}, {"cleared", "2025-06-21T11:03:03.125Z"}}));

    LinkHealthSnapshot h;
    h.link = 2;
    h.up = true;
    h.changedMs = t - 3'600'000;
    h.lastAnswerMs = t - 4'240;
    h.answers = 1234;
    h.answersToday = 456;
    h.failures = 3;
    h.failuresToday = 1;
    h.lastErrorCode = 10061;
    h.lastErrorText = QStringLiteral("Connection refused");
    h.latencySamples = 100;
    h.latencyMedianMs = 12;
    h.latencyP95Ms = 48;
    h.connectedToday = 0.98123;
    const MqttMessage health = healthMessage(kTopics, h, t);
    QCOMPARE(health.topic, QByteArray("brelvon/roof/inverter/2/health"));
    QCOMPARE(health.qos, quint8(0));
    QVERIFY(health.retain);
    QCOMPARE(json(health.payload),
             (QJsonObject{{"time", "2025-06-21T11:02:03.125Z"}, {"up", true}, {"since", "2025-06-21T10:02:03.125Z"},
                          {"last_answer", "2025-06-21T11:01:58.885Z"}, {"seconds_since_answer", 4.2},
                          {"answers", 1234}, {"answers_today", 456}, {"failures", 3}, {"failures_today", 1},
                          {"last_error", "10061 Connection refused"}, {"answer_ms_median", 12}, {"answer_ms_p95", 48},
                          {"connected_today_percent", 98.1}}));
    LinkHealthSnapshot never;
    never.link = Reading::PanelSlot;
    const QJsonObject n = json(healthMessage(kTopics, never, t).payload);
    QCOMPARE(healthTopic(kTopics, Reading::PanelSlot), QByteArray("brelvon/roof/panel/health"));
    QVERIFY(n.value(QStringLiteral("last_answer")).isNull());
    QVERIFY(n.value(QStringLiteral("seconds_since_answer")).isNull());
    QVERIFY(n.value(QStringLiteral("answer_ms_median")).isNull());
    QVERIFY(!n.contains(QStringLiteral("last_error")));
    QCOMPARE(n.value(QStringLiteral("connected_today_percent")).toDouble(), 0.0);
}

void TestPublishMessages::queue()
{
    OutQueue q(3);
    for (int i = 1; i <= 5; ++i)
        q.pushLive(MqttMessage{"v/" + QByteArray::number(i % 2), QByteArray::number(i), 0, true});
    QCOMPARE(q.liveSize(), 3);
    QCOMPARE(q.dropped(), 2u); // the oldest two
    QVERIFY(q.liveWaiting("v/0") && q.liveWaiting("v/1"));
    for (int i = 0; i < 50; ++i) {
        q.pushControl(availabilityMessage("a/link", i % 2 == 0));
        q.pushControl(MqttMessage{"d/" + QByteArray::number(i % 4), "config", 1, true});
    }
    QCOMPARE(q.controlSize(), 5); // one per topic, never dropped
    QCOMPARE(q.bytes(), qsizetype(3 * 4 + (6 + 7) + 4 * (3 + 6)));

    QCOMPARE(q.peekControl().topic, QByteArray("a/link"));
    QCOMPARE(q.takeControl().payload, QByteArray("offline")); // the newest in the oldest's place
    QCOMPARE(q.takeLive().payload, QByteArray("3"));
    QCOMPARE(q.takeLive().payload, QByteArray("4"));
    QVERIFY(q.liveWaiting("v/1"));
    QVERIFY(!q.liveWaiting("v/0"));
    QCOMPARE(q.takeLive().payload, QByteArray("5"));
    QVERIFY(!q.hasLive());
    QVERIFY(!q.liveWaiting("v/1"));
    while (q.hasControl())
        q.takeControl();
    QCOMPARE(q.bytes(), 0);
}

void TestPublishMessages::backoff()
{
    Backoff b(1000, 60000);
    QList<int> waits;
    for (int i = 0; i < 9; ++i)
        waits << b.next();
    QCOMPARE(waits, (QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    b.reset();
    QCOMPARE(b.next(), 1000);
    Backoff odd(0, -5); // nonsense durations still give a positive wait
    QVERIFY(odd.next() > 0);
}

QTEST_MAIN(TestPublishMessages)
#include "tst_publish_messages.moc"
