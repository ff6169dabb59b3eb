// The web view's JSON API, live stream and metrics against the monitor's
// core and real loopback inverters: what the pages get is what the
// inverters sent, a new answer reaches a stream client without a new
// request, and the history routes give the yields a history file holds.
#include "history/historylogic.h"
#include "history/historystore.h"
#include "history/pendingbatch.h"
#include "webclient.h"
#include "webfixture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace webtest;

namespace {

// Runs one whole Auto-Read cycle (slots 1..5 and the panel) and stops it.
bool runOneCycle(WebFixture &f)
{
    // A failed connect ends the cycle at once with false, before any timer or click is touched.
    if (!f.core.startAndConnect())
        return false;
    f.core.core->Timer2()->stop();
    f.core.core->CB1Click(true);
    // The cycle counts as done once peer 5's frames(8) holds four entries; after 10 s without that
    // the wait gives up and false is returned.
    const bool done = QTest::qWaitFor([&] { return f.core.peer[5]->frames(8).size() == 4; }, 10000);
    // Auto-Read is switched off whether or not the wait succeeded, so a timed-out cycle does not
    // keep polling into the checks that follow.
    f.core.core->CB1Click(false);
    return done;
}

QJsonObject inverter(const QJsonObject &now, int slot)
{
    // Slots are 1-based and the array 0-based; an index past the end gives an empty object, whose
    // values read as undefined.
    return now.value("inverters").toArray().at(slot - 1).toObject();
}

// Daily-energy answers of slots 1 and 2 at noon of a day, as the recorder keeps them.
QString writeYields(const QString &path, const QList<std::tuple<QDate, int, qint32>> &yields)
{
    HistoryStore store;
    HistoryStore::Result r = store.open(path, 36500, QDateTime::currentMSecsSinceEpoch());
    // A failed open hands back its reason, which the caller's QCOMPARE against an empty string
    // then prints.
    if (!r.ok)
        return r.reason;
    PendingBatch batch;
    batch.hasNames = true;
    // Names for every slot go into the batch so the stored rows carry "Inverter N" as the web view
    // shows it.
    for (int slot : InverterSlot::all())
        batch.names[slot] = QStringLiteral("Inverter %1").arg(slot);
    for (const auto &[day, slot, wh] : yields) {
        Reading reading = Reading::energy(slot, ReadingKind::DailyEnergy, wh, {});
        // Each reading is stamped 12 h after the local start of its day, so it falls well inside
        // that day.
        reading.timeMs = history::localDayStartMs(day) + 12 * 3'600'000;
        batch.add(reading, 1 << 30);
    }
    // The whole batch goes out in one write; success gives an empty string.
    r = store.write(batch);
    return r.ok ? QString() : r.reason;
}

} // namespace

class TestWebApi : public QObject {
    Q_OBJECT
private slots:
    void nowIsWhatTheInvertersSent();
    void streamBringsANewAnswerWithoutARequest();
    void metricsAreWhatTheInvertersSent();
    void historyRoutesGiveTheRecordedYields();
    void historyOffIsSaid();
};

void TestWebApi::nowIsWhatTheInvertersSent()
{
    WebFixture f;
    QVERIFY2(f.startServer(), qPrintable(f.problem));
    // Before any cycle the plant is null and no inverter has a total: nothing is made up.
    const QJsonObject before = get(f.port(), "/api/now").json();
    QVERIFY(before.value("plant").isNull());
    QVERIFY(inverter(before, 1).value("total_energy_wh").isNull());
    QVERIFY(runOneCycle(f));
    // Waits for slot 5's total, 1,000,000 × 5 Wh, since slot 5 is the last one the cycle asks.
    QTRY_COMPARE(inverter(get(f.port(), "/api/now").json(), 5).value("total_energy_wh").toInt(), 5'000'000);

    const HttpReply reply = get(f.port(), "/api/now");
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
    // The CSP must start with default-src 'none', and no CORS header may appear.
    QVERIFY(reply.headers.value("content-security-policy").startsWith("default-src 'none'"));
    QVERIFY(!reply.headers.contains("access-control-allow-origin"));
    const QJsonObject now = reply.json();
    for (int slot = 1; slot <= 5; ++slot) {
        const QJsonObject i = inverter(now, slot);
        QCOMPARE(i.value("name").toString(), QStringLiteral("Inverter %1").arg(slot));
        QCOMPARE(i.value("status_code").toInt(), 4);
        QCOMPARE(i.value("status_text").toString(), QStringLiteral("Regulated Feed-In"));
        // The peers' answers scale with the slot: slot 3 gives 3000 Wh today, 3,000,000 Wh in
        // total and 3 kW.
        QCOMPARE(i.value("daily_energy_wh").toInt(), 1000 * slot);
        QCOMPARE(i.value("total_energy_wh").toInt(), 1'000'000 * slot);
        QCOMPARE(i.value("power_kw").toDouble(), double(slot));
        const QJsonObject dc1 = i.value("dc").toArray().at(0).toObject();
        QCOMPARE(dc1.value("voltage_v").toDouble(), 300.0);
        QCOMPARE(dc1.value("current_a").toDouble(), double(slot));
        QCOMPARE(dc1.value("power_w").toInt(), 1000 * slot);
        const QJsonObject ac1 = i.value("ac").toArray().at(0).toObject();
        QCOMPARE(ac1.value("voltage_v").toDouble(), 230.0);
        QCOMPARE(ac1.value("current_a").toDouble(), 0.5);
        QCOMPARE(ac1.value("power_w").toInt(), 400);
        QVERIFY(i.value("link").toObject().value("up").toBool());
        // Local time with its offset, to the second.
        const QString time = i.value("total_energy_time").toString();
        // No fractional seconds and no "Z": an explicit ±hh:mm offset is required.
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$").match(time).hasMatch(),
                 qPrintable(time));
    }
    // isNull is false for a missing key, so slot 6's entry must exist with status_code set to JSON
    // null.
    QVERIFY(inverter(now, 6).value("status_code").isNull()); // asked by hand only
    const QJsonObject plant = now.value("plant").toObject();
    // Plant power 1+2+3+4+5 = 15 kW; energy (1+…+5) × 1,000,000 Wh = 15 MWh; CO2 15 MWh × 500 =
    // 7500 kg.
    QCOMPARE(plant.value("power_kw").toDouble(), 15.0);
    QCOMPARE(plant.value("energy_mwh").toDouble(), 15.0);
    QCOMPARE(plant.value("co2_kg").toDouble(), 7500.0);
    QVERIFY(now.value("panel").toObject().value("link").toObject().value("up").toBool());
}

void TestWebApi::streamBringsANewAnswerWithoutARequest()
{
    WebFixture f;
    QVERIFY2(f.startServer(), qPrintable(f.problem));
    QVERIFY(f.core.startAndConnect());
    StreamClient client(f.port());
    // The first event arrives on connect, before any answer changes.
    QTRY_COMPARE(client.events().size(), 1); // at once
    QVERIFY(client.head().contains("text/event-stream"));
    // A burst of answers: the client is told of the last, at most once a second.
    for (qint32 wh : {111, 222, 333}) {
        // Each round sets slot 3's total answer to the next value and asks slot 3 by hand.
        f.core.peer[3]->setReplies({{kTotal, energyReply(wh)}});
        f.core.core->SBTClick(3);
        // One frame per ask: 111 gives 1, 222 gives 2 and 333 gives 3, so wh / 111 is the round
        // number.
        QTRY_COMPARE(f.core.peer[3]->frames(8).size(), int(wh / 111));
        QTRY_VERIFY(f.core.text("ETotal_3") != QString());
    }
    QTRY_VERIFY_WITH_TIMEOUT(inverter(client.events().last(), 3).value("total_energy_wh").toInt() == 333, 10000);
    // 990 ms leaves 10 ms of timer slack under the once-a-second limit on events.
    for (qsizetype i = 1; i < client.times().size(); ++i)
        QVERIFY2(client.times()[i] - client.times()[i - 1] >= 990,
                 qPrintable(QStringLiteral("events %1 ms apart").arg(client.times()[i] - client.times()[i - 1])));
    // The client is still counted after the burst, so throttling did not drop it.
    QCOMPARE(f.server->streamClients(), 1);
}

void TestWebApi::metricsAreWhatTheInvertersSent()
{
    WebFixture f;
    QVERIFY2(f.startServer(), qPrintable(f.problem));
    QVERIFY(runOneCycle(f));
    QTRY_COMPARE(inverter(get(f.port(), "/api/now").json(), 5).value("total_energy_wh").toInt(), 5'000'000);
    const HttpReply reply = get(f.port(), "/metrics");
    QCOMPARE(reply.status, 200);
    // The Prometheus text exposition format, version 0.0.4.
    QVERIFY(reply.headers.value("content-type").startsWith("text/plain; version=0.0.4"));
    const QList<QByteArray> lines = reply.body.split('\n');
    for (const QByteArray &expected : {
                 // Energy is Wh × 3600: slot 4's 4,000,000 Wh gives 14,400,000,000 J, slot 1's
                 // daily 1000 Wh gives 3,600,000 J, the plant's 15,000,000 Wh gives 54,000,000,000
                 // J; 7500 kg of CO2 gives 7,500,000 g.
                 QByteArray(R"(brelvon_inverter_dc_power_watts{inverter="Inverter 3",slot="3",input="1"} 3000)"),
                 QByteArray(R"(brelvon_inverter_dc_voltage_volts{inverter="Inverter 3",slot="3",input="1"} 300)"),
                 QByteArray(R"(brelvon_inverter_ac_current_amperes{inverter="Inverter 2",slot="2",phase="1"} 0.5)"),
                 QByteArray(R"(brelvon_inverter_energy_joules_total{inverter="Inverter 4",slot="4"} 14400000000)"),
                 QByteArray(R"(brelvon_inverter_daily_energy_joules{inverter="Inverter 1",slot="1"} 3600000)"),
                 QByteArray(R"(brelvon_inverter_status_code{inverter="Inverter 5",slot="5"} 4)"),
                 QByteArray(R"(brelvon_link_up{link="LED panel",slot="7"} 1)"),
                 QByteArray(R"(brelvon_plant_power_watts 15000)"),
                 QByteArray(R"(brelvon_plant_energy_joules_total 54000000000)"),
                 QByteArray(R"(brelvon_plant_co2_saved_grams 7500000)"),
                 QByteArray(R"(brelvon_alarms_active{kind="silent"} 0)"),
         })
        QVERIFY2(lines.contains(expected), expected.constData());
    // Slot 6 never answered: no sample of it at all.
    QVERIFY(!reply.body.contains(R"(inverter="Inverter 6",slot="6",input)"));

    // promtool is optional; without it the test is skipped only after the checks of its own have
    // passed.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian's prometheus package)");
    QProcess check;
    // "check metrics" reads the exposition from stdin, hence the write followed by closing the
    // channel.
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(check.waitForStarted());
    check.write(reply.body);
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(30000));
    // Both output streams form the failure message.
    QVERIFY2(check.exitCode() == 0, (check.readAllStandardOutput() + check.readAllStandardError()).constData());
}

void TestWebApi::historyRoutesGiveTheRecordedYields()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QDate d1(2025, 6, 10), d2(2025, 6, 11), d3(2025, 3, 2);
    // Slot 0 in the answers is the plant, the sum of the slots on that day.
    QCOMPARE(writeYields(path, {{d1, 1, 5000}, {d1, 2, 7000}, {d2, 1, 4000}, {d3, 2, 1500}}), QString());
    WebFixture f;
    QVERIFY2(f.startServer({}, path), qPrintable(f.problem));

    const QJsonObject day = get(f.port(), "/api/day?date=2025-06-10").json();
    QCOMPARE(day.value("date").toString(), QStringLiteral("2025-06-10"));
    QMap<int, int> wh;
    for (const QJsonValue &y : day.value("yields").toArray())
        wh.insert(y.toObject().value("slot").toInt(), y.toObject().value("wh").toInt());
    // June 10: 5000 + 7000 = 12000 Wh for the plant.
    QCOMPARE(wh, (QMap<int, int>{{0, 12000}, {1, 5000}, {2, 7000}}));

    const QJsonObject month = get(f.port(), "/api/month?month=2025-06").json();
    // June: 5000 + 7000 + 4000 = 16000 Wh.
    QCOMPARE(month.value("plant_wh").toInt(), 16000);
    const QJsonArray rows = month.value("rows").toArray();
    // One row per day of June, index 9 being the 10th and index 10 the 11th; per-inverter figures
    // are keyed by the slot as a string.
    QCOMPARE(rows.size(), 30);
    QCOMPARE(rows.at(9).toObject().value("date").toString(), QStringLiteral("2025-06-10"));
    QCOMPARE(rows.at(9).toObject().value("plant_wh").toInt(), 12000);
    QCOMPARE(rows.at(10).toObject().value("inverter_wh").toObject().value("1").toInt(), 4000);
    // A day with no record reads null, not 0.
    QVERIFY(rows.at(0).toObject().value("plant_wh").isNull());
    QCOMPARE(month.value("best").toString(), QStringLiteral("2025-06-10"));

    const QJsonObject year = get(f.port(), "/api/year?year=2025").json();
    // The year adds March's 1500 Wh: 16000 + 1500 = 17500.
    QCOMPARE(year.value("plant_wh").toInt(), 17500);
    QCOMPARE(year.value("rows").toArray().size(), 12);
    // Index 2 is March.
    QCOMPARE(year.value("rows").toArray().at(2).toObject().value("plant_wh").toInt(), 1500);
    QCOMPARE(year.value("best_day").toObject().value("date").toString(), QStringLiteral("2025-06-10"));

    const HttpReply links = get(f.port(), "/api/links?date=2025-06-10");
    QCOMPARE(links.status, 200);
    // A day with no link records still answers 200 with seven entries.
    QCOMPARE(links.json().value("links").toArray().size(), 7);
}

void TestWebApi::historyOffIsSaid()
{
    WebFixture f;
    // With no history path given, the history routes answer 503 with a JSON error.
    QVERIFY2(f.startServer(), qPrintable(f.problem));
    const HttpReply reply = get(f.port(), "/api/year?year=2025");
    QCOMPARE(reply.status, 503);
    QCOMPARE(reply.json().value("error").toString(), QStringLiteral("the history is off"));
}

// A QCoreApplication without widgets is enough for the sockets and the QTRY waits.
QTEST_GUILESS_MAIN(TestWebApi)
#include "tst_web_api.moc"
