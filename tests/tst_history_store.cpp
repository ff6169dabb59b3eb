// The history file: what goes in comes out, daily yields, retention, the
// schema's migration, names as of their time and the charts' queries (the
// links' story is in tst_history_links); real SQLite files in temporary
// folders, and real loopback inverters where the window takes part.
#include "history/historyqueries.h"
#include "history/historyrecorder.h"
#include "history/historyschema.h"
#include "history/historystore.h"
#include "history/csvexport.h"
#include "formfixture.h"
#include "historysupport.h"
#include "net/simpletcp.h"
#include "app/widgets.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace history;
using namespace historytest;

namespace {
// A summer day in the test's zone.
const QDate kDay(2025, 6, 10);

std::array<QString, 7> namesOf(const QString &prefix)
{
    std::array<QString, 7> names;
    for (int slot = 1; slot <= 6; ++slot)
        names[slot] = prefix + QString::number(slot);
    return names;
}

QList<StoredAnswer> allAnswers(HistoryQueries &q)
{
    QList<StoredAnswer> out;
    q.forEachAnswer(std::numeric_limits<qint64>::min() / 2, std::numeric_limits<qint64>::max() / 2,
                    [&](const StoredAnswer &a) { out << a; });
    return out;
}

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void valuesInValuesOut();
    void lastBatchWrittenAtStop();
    void dailyYields();
    void dailyYieldsOverBatchesOfOneRun();
    void retentionKeepsYieldsAndAggregates();
    void migrationFromVersion1();
    void renamedSlotKeepsItsPast();
    void dayCurveAndMonthlyYields();
    void windowUnchangedWithRecording();

private:
    QTemporaryDir m_dir;
};

void TestHistoryStore::valuesInValuesOut()
{
    FormFixture f(QString(), fastDurations());
    const std::array<std::array<quint16, 3>, 6> raw{{{3124, 812, 2537},
                                                     {3050, 790, 2410},
                                                     {0, 0, 0},
                                                     {2301, 1205, 2772},
                                                     {2298, 1199, 2755},
                                                     {65535, 65535, 65535}}};
    f.peer[3]->setReplies({{kStatusRequest, statusReply(4)},
                           {kPowerRequest, powerReply(raw)},
                           {kDailyRequest, energyReply(23456)},
                           {kTotalRequest, energyReply(5'500'000)}});
    const QString path = m_dir.filePath(QStringLiteral("values.sqlite"));
    HistoryRecorder recorder(*f.core->readings(), HistoryConfig{true, path, 35}, f.durations);
    recorder.setInverterNames(namesOf(QStringLiteral("Inverter ")));
    QSignalSpy status(&recorder, &HistoryRecorder::statusChanged);
    recorder.start();
    QTRY_VERIFY(recorder.status().recording);
    QVERIFY(f.showAndConnect());

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // One request at a time: an energy answer is read by the last request made.
    QTest::mouseClick(f.form->widgets().slot[3].SBP, Qt::LeftButton);
    QTRY_COMPARE(f.text(QStringLiteral("TPower_3")), QStringLiteral("4.947 KW"));
    QTest::mouseClick(f.form->widgets().slot[3].SBD, Qt::LeftButton);
    QTRY_COMPARE(f.text(QStringLiteral("DailyEnergy_3")), QStringLiteral("23456 Wh"));
    QTest::mouseClick(f.form->widgets().slot[3].SBT, Qt::LeftButton);
    QTRY_COMPARE(f.text(QStringLiteral("ETotal_3")), QStringLiteral("000006"));
    f.core->readings()->flush();
    recorder.sync();

    HistoryQueries q(path);
    QVERIFY2(q.isOpen(), qPrintable(q.error()));
    const QList<StoredAnswer> answers = allAnswers(q);
    QCOMPARE(answers.size(), 4);
    QList<ReadingKind> kinds;
    for (const StoredAnswer &a : answers) {
        QCOMPARE(a.slot, 3);
        QVERIFY(a.timeMs >= before);
        kinds << a.kind;
        if (a.kind == ReadingKind::Status)
            QCOMPARE(a.value, qint64(4));
        if (a.kind == ReadingKind::DailyEnergy)
            QCOMPARE(a.value, qint64(23456));
        if (a.kind == ReadingKind::TotalEnergy)
            QCOMPARE(a.value, qint64(5'500'000));
        if (a.kind == ReadingKind::PowerParameters) {
            const PowerParameters &p = a.power;
            QCOMPARE(p[PowerParameters::DcInput1], (PowerBlock{3124, 812, 2537}));
            QCOMPARE(p[PowerParameters::DcInput2], (PowerBlock{3050, 790, 2410}));
            QCOMPARE(p[PowerParameters::AcPhase1], (PowerBlock{2301, 1205, 2772}));
            QCOMPARE(p[PowerParameters::AcPhase3], (PowerBlock{65535, 65535, 65535}));
        }
    }
    QCOMPARE(kinds, (QList<ReadingKind>{ReadingKind::Status, ReadingKind::PowerParameters, ReadingKind::DailyEnergy,
                                        ReadingKind::TotalEnergy}));
    QCOMPARE(q.nameAt(3, answers.first().timeMs), QStringLiteral("Inverter 3"));

    // Links: all six inverters and the panel came up.
    QCOMPARE(scalar(path, "SELECT count(DISTINCT slot) FROM link_event WHERE event = 'connected'"),
             std::optional<qint64>(7));
    const auto today = q.dailyYields(localDay(before), localDay(before));
    QVERIFY(today.has_value());
    QCOMPARE(today->size(), 2);
    QCOMPARE(today->at(0), (DailyYield{localDay(before), 0, QStringLiteral("Plant"), 23456, QStringLiteral("plant")}));
    QCOMPARE(today->at(1),
             (DailyYield{localDay(before), 3, QStringLiteral("Inverter 3"), 23456, QStringLiteral("daily")}));

    // The same values as CSV rows.
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY2(writeCsv(q, CsvKind::Answers, localDay(before), localDay(before), csv, &error), qPrintable(error));
    const QList<QByteArray> lines = csv.data().split('\n');
    QCOMPARE(lines.first(), QByteArray("time,slot,inverter,quantity,value,unit\r"));
    QCOMPARE(lines.size(), 1 + 1 + 19 + 2 + 1); // header, status, power (18 + inverter), energies, empty end
    const auto rowEnd = [&](int i) { return lines[i].mid(lines[i].indexOf(",3,Inverter 3,")); };
    QCOMPARE(rowEnd(1), QByteArray(",3,Inverter 3,status,4,\r"));
    QCOMPARE(rowEnd(2), QByteArray(",3,Inverter 3,dc1_voltage,312.4,V\r"));
    QCOMPARE(rowEnd(3), QByteArray(",3,Inverter 3,dc1_current,8.12,A\r"));
    QCOMPARE(rowEnd(4), QByteArray(",3,Inverter 3,dc1_power,2537,W\r"));
    QCOMPARE(rowEnd(11), QByteArray(",3,Inverter 3,ac1_voltage,230.1,V\r"));
    QCOMPARE(rowEnd(19), QByteArray(",3,Inverter 3,ac3_power,65535,W\r"));
    QCOMPARE(rowEnd(20), QByteArray(",3,Inverter 3,inverter_power,4.947,kW\r"));
    QCOMPARE(rowEnd(21), QByteArray(",3,Inverter 3,daily_energy,23456,Wh\r"));
    QCOMPARE(rowEnd(22), QByteArray(",3,Inverter 3,total_energy,5500000,Wh\r"));
    QVERIFY(!status.isEmpty());

    // A link event while recording lands in the file.
    f.peer[5]->reset();
    QTRY_VERIFY(scalar(path, "SELECT count(*) FROM link_event WHERE slot = 5 AND event != 'connected'").value_or(0)
                >= 1);
}

void TestHistoryStore::lastBatchWrittenAtStop()
{
    ManualClock clock(noonOf(kDay));
    ReadingsStream stream(clock);
    Durations slow = fastDurations();
    slow.historyBatchInterval = 3'600'000; // no tick will come
    const QString path = m_dir.filePath(QStringLiteral("stop.sqlite"));
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, slow);
    recorder.start();
    recorder.sync();
    stream.publish(Reading::energy(2, ReadingKind::DailyEnergy, 4321, {}));
    stream.flush();
    recorder.stop();
    QCOMPARE(scalar(path, "SELECT value FROM answer WHERE slot = 2 AND kind = 2"), std::optional<qint64>(4321));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

void TestHistoryStore::dailyYields()
{
    const QString path = m_dir.filePath(QStringLiteral("yields.sqlite"));
    const qint64 noon = noonOf(kDay);
    {
        HistoryStore store;
        QVERIFY(store.open(path, 35, noon).ok);
        // Inverter 1 answers daily energy (and totals, which do not count);
        // inverter 2 only total energy; inverter 3 both, on the next day.
        QVERIFY(writeBatch(store, {daily(noon - 4 * 3'600'000, 1, 800), total(noon - 4 * 3'600'000, 1, 50'000),
                                   total(noon - 3'600'000, 2, 1'000'000), daily(noon, 1, 9100),
                                   total(noon + 3'600'000, 1, 59'000)},
                           namesOf(QStringLiteral("Inv ")), noon - 5 * 3'600'000)
                        .ok);
    }
    // The monitor restarts; the same day's later answers add to what is stored.
    HistoryStore store;
    QVERIFY(store.open(path, 35, noon + 5 * 3'600'000).ok);
    QVERIFY(writeBatch(store, {total(noon + 5 * 3'600'000, 2, 1'004'500), daily(noon + 6 * 3'600'000, 1, 9050),
                               daily(noonOf(kDay.addDays(1)), 3, 700), total(noonOf(kDay.addDays(1)), 3, 88)})
                    .ok);
    store.close();

    HistoryQueries q(path);
    const auto yields = q.dailyYields(kDay, kDay.addDays(1));
    QVERIFY(yields.has_value());
    const QList<DailyYield> expected{
            {kDay, 0, QStringLiteral("Plant"), 9100 + 4500, QStringLiteral("plant")},
            {kDay, 1, QStringLiteral("Inv 1"), 9100, QStringLiteral("daily")},
            {kDay, 2, QStringLiteral("Inv 2"), 4500, QStringLiteral("total")},
            {kDay.addDays(1), 0, QStringLiteral("Plant"), 700, QStringLiteral("plant")},
            {kDay.addDays(1), 3, QStringLiteral("Inv 3"), 700, QStringLiteral("daily")},
    };
    QCOMPARE(*yields, expected);

    // Where the plant energy on the broker goes on from after a restart:
    // each inverter's highest total of the last day it gave one (inverter
    // 1's day is older than inverter 3's; 4 to 6 never gave one).
    const auto totals = q.lastTotalEnergies();
    QVERIFY(totals.has_value());
    QCOMPARE(*totals, (QMap<int, qint64>{{1, 59'000}, {2, 1'004'500}, {3, 88}}));
}

void TestHistoryStore::dailyYieldsOverBatchesOfOneRun()
{
    // One run writes a day's rows batch after batch: each batch adds to
    // what the earlier ones stored, whether the counters moved or not, and
    // a rename reaches the day's row with the next energy answer.
    const QString path = m_dir.filePath(QStringLiteral("batches.sqlite"));
    const qint64 noon = noonOf(kDay);
    HistoryStore store;
    QVERIFY(store.open(path, 35, noon).ok);
    struct Step {
        QList<Reading> answers;
        QString prefix; // names written with the batch, empty = none
        qint64 slot1Wh, slot2Wh;
        const char *slot1Name;
    };
    const Step steps[] = {
            {{daily(noon, 1, 800), total(noon, 2, 50'000)}, QStringLiteral("Inv "), 800, 0, "Inv 1"},
            {{daily(noon + 60'000, 1, 700), total(noon + 60'000, 2, 50'300)}, {}, 800, 300, "Inv 1"},
            {{daily(noon + 120'000, 1, 800), total(noon + 120'000, 2, 50'300)}, {}, 800, 300, "Inv 1"},
            {{daily(noon + 180'000, 1, 800)}, QStringLiteral("Roof "), 800, 300, "Roof 1"},
            {{total(noon + 240'000, 2, 49'900), daily(noon + 240'000, 1, 1200)}, {}, 1200, 400, "Roof 1"},
    };
    for (const Step &step : steps) {
        const qint64 at = step.answers.first().timeMs;
        if (step.prefix.isEmpty())
            QVERIFY(writeBatch(store, step.answers).ok);
        else
            QVERIFY(writeBatch(store, step.answers, namesOf(step.prefix), at).ok);
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadOnly));
        const auto yieldOf = [&](int slot) {
            const QByteArray sql = "SELECT yield_wh FROM daily_yield WHERE day = '"
                                   + kDay.toString(Qt::ISODate).toLatin1() + "' AND slot = " + QByteArray::number(slot);
            return db.scalar(sql.constData()).value_or(-1);
        };
        QCOMPARE(yieldOf(1), step.slot1Wh);
        QCOMPARE(yieldOf(2), step.slot2Wh);
        QCOMPARE(yieldOf(0), step.slot1Wh + step.slot2Wh);
        const QByteArray nameSql = "SELECT name FROM daily_yield WHERE slot = 1 AND day = '"
                                   + kDay.toString(Qt::ISODate).toLatin1() + "'";
        QCOMPARE(db.scalarText(nameSql.constData()).value_or(QString()), QString::fromLatin1(step.slot1Name));
    }
}

void TestHistoryStore::retentionKeepsYieldsAndAggregates()
{
    const QString path = m_dir.filePath(QStringLiteral("retention.sqlite"));
    const qint64 now = noonOf(kDay);
    const qint64 old = now - 40 * MsPerDay;
    const qint64 recent = now - 34 * MsPerDay;
    {
        HistoryStore store;
        QVERIFY(store.open(path, 35, old).ok);
        QVERIFY(writeBatch(store, {daily(old, 1, 5000), power(old, 1, 1500), at(old, Reading::status(1, 3, {})),
                                   daily(recent, 1, 6000), power(recent, 1, 1600)})
                        .ok);
        QCOMPARE(scalar(path, "SELECT count(*) FROM answer"), std::optional<qint64>(3));
    }
    HistoryStore store;
    QVERIFY(store.open(path, 35, now).ok); // the retention runs at opening, then hourly
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer"), std::optional<qint64>(1));
    QCOMPARE(scalar(path, "SELECT min(t_ms) FROM power_answer"), std::optional<qint64>(recent));
    QCOMPARE(scalar(path, "SELECT count(*) FROM daily_yield WHERE slot = 1"), std::optional<qint64>(2));
    QCOMPARE(scalar(path, "SELECT count(*) FROM power_5min"), std::optional<qint64>(2));

    // Once an hour of reading time later, the hourly pass drops the next day.
    QVERIFY(store.pruneIfDue(now + 30 * 60'000, 3'600'000));
    QCOMPARE(scalar(path, "SELECT count(*) FROM power_answer"), std::optional<qint64>(1));
    QVERIFY(store.pruneIfDue(now + MsPerDay + 1, 3'600'000));
    QCOMPARE(scalar(path, "SELECT count(*) FROM power_answer"), std::optional<qint64>(0));
    QCOMPARE(scalar(path, "SELECT count(*) FROM daily_yield WHERE slot = 1"), std::optional<qint64>(2));
}

void TestHistoryStore::migrationFromVersion1()
{
    const QString path = m_dir.filePath(QStringLiteral("v1.sqlite"));
    const qint64 t = noonOf(kDay);
    {
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(HistorySchema::createVersion(db, 1));
        const QByteArray insert =
                "INSERT INTO power_answer VALUES (" + QByteArray::number(t)
                + ", 4, 3000, 500, 1500, 3000, 500, 1500, 0, 0, 0, 2300, 600, 1400, 2300, 600, 1400, 2300, 100, 200);"
                  "INSERT INTO power_answer VALUES ("
                + QByteArray::number(t + 60'000)
                + ", 4, 3000, 500, 2500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);"
                  "INSERT INTO daily_yield VALUES ('2025-06-09', 4, 'Carport', 31000, 'daily', 31000, NULL, NULL);";
        QVERIFY2(db.exec(insert.constData()), qPrintable(db.lastError()));
        QCOMPARE(db.scalar("PRAGMA user_version"), std::optional<qint64>(1));
        QVERIFY(!db.scalar("SELECT count(*) FROM power_5min").has_value());
    }
    HistoryStore store;
    const HistoryStore::Result r = store.open(path, 35, t + 120'000);
    QVERIFY2(r.ok, qPrintable(r.reason));
    store.close();
    QCOMPARE(scalar(path, "PRAGMA user_version"), std::optional<qint64>(HistorySchema::CurrentVersion));

    HistoryQueries q(path);
    const auto curve = q.dayCurve(kDay);
    QVERIFY(curve.has_value());
    QCOMPARE(curve->series.size(), 2); // the plant and inverter 4
    const CurvePoint p = curve->series.at(1).points.value(0);
    QCOMPARE(curve->series.at(1).slot, 4);
    QCOMPARE(p.samples, qint64(2));
    QCOMPARE(p.minKw, 2.5);
    QCOMPARE(p.maxKw, 3.0);
    QCOMPARE(p.averageKw, 2.75);
    const auto old = q.dailyYields(QDate(2025, 6, 9), QDate(2025, 6, 9));
    QVERIFY(old.has_value());
    QCOMPARE(old->size(), 1);
    QCOMPARE(old->at(0).wh, qint64(31000));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

void TestHistoryStore::renamedSlotKeepsItsPast()
{
    const QString path = m_dir.filePath(QStringLiteral("names.sqlite"));
    const qint64 day1 = noonOf(kDay), day2 = noonOf(kDay.addDays(1));
    HistoryStore store;
    QVERIFY(store.open(path, 35, day1).ok);
    QVERIFY(writeBatch(store, {daily(day1, 2, 1000)}, namesOf(QStringLiteral("Roof ")), day1 - 1000).ok);
    auto renamed = namesOf(QStringLiteral("Roof "));
    renamed[2] = QStringLiteral("Barn, west");
    QVERIFY(writeBatch(store, {daily(day2, 2, 2000)}, renamed, day2 - 1000).ok);
    store.close();
    QCOMPARE(scalar(path, "SELECT count(*) FROM inverter_name"), std::optional<qint64>(7)); // six, then one rename

    HistoryQueries q(path);
    QCOMPARE(q.nameAt(2, day1), QStringLiteral("Roof 2"));
    QCOMPARE(q.nameAt(2, day2), QStringLiteral("Barn, west"));
    const auto yields = q.dailyYields(kDay, kDay.addDays(1));
    QVERIFY(yields.has_value());
    QCOMPARE(yields->at(1).name, QStringLiteral("Roof 2"));
    QCOMPARE(yields->at(3).name, QStringLiteral("Barn, west"));

    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY(writeCsv(q, CsvKind::DailyYields, kDay, kDay.addDays(1), csv, &error));
    QCOMPARE(csv.data(), QByteArray("date,slot,inverter,yield_Wh\r\n"
                                    "2025-06-10,0,Plant,1000\r\n"
                                    "2025-06-10,2,Roof 2,1000\r\n"
                                    "2025-06-11,0,Plant,2000\r\n"
                                    "2025-06-11,2,\"Barn, west\",2000\r\n"));
}

void TestHistoryStore::dayCurveAndMonthlyYields()
{
    const QString path = m_dir.filePath(QStringLiteral("curve.sqlite"));
    const qint64 noon = noonOf(kDay);
    HistoryStore store;
    QVERIFY(store.open(path, 35, noon).ok);
    QVERIFY(writeBatch(store, {power(noon, 1, 2000), power(noon + 60'000, 1, 4000), power(noon + 120'000, 2, 1000),
                               power(noon + 300'000, 1, 500), daily(noon, 1, 10'000),
                               daily(noonOf(QDate(2025, 6, 30)), 1, 20'000), daily(noonOf(QDate(2025, 7, 1)), 1, 5'000),
                               daily(noonOf(QDate(2024, 7, 1)), 1, 99)})
                    .ok);
    store.close();

    HistoryQueries q(path);
    const auto curve = q.dayCurve(kDay);
    QVERIFY(curve.has_value());
    QCOMPARE(curve->endMs - curve->startMs, MsPerDay);
    QCOMPARE(curve->series.size(), 3);
    const CurveSeries &plant = curve->series[0];
    QCOMPARE(plant.slot, 0);
    QCOMPARE(plant.points.size(), 2);
    QCOMPARE(plant.points[0].bucketMs, noon);
    QCOMPARE(plant.points[0].averageKw, 3.0 + 1.0); // inverter 1 averages 3 kW, inverter 2 1 kW
    QCOMPARE(plant.points[1].averageKw, 0.5);
    QCOMPARE(curve->series[1].points[0].minKw, 2.0);
    QCOMPARE(curve->series[1].points[0].maxKw, 4.0);
    QVERIFY(q.dayCurve(kDay.addDays(1))->series.isEmpty());

    const auto months = q.monthlyYields(2025);
    QVERIFY(months.has_value());
    QCOMPARE(months->size(), 4); // June and July, plant and inverter 1
    QCOMPARE(months->at(0).month, 6);
    QCOMPARE(months->at(0).slot, 0);
    QCOMPARE(months->at(0).wh, qint64(30'000));
    QCOMPARE(months->at(1).days, 2);
    QCOMPARE(months->at(3).wh, qint64(5'000));
}

// The window shows, logs and sends the same whether or not a recorder listens.
void TestHistoryStore::windowUnchangedWithRecording()
{
    QStringList seen[2];
    for (int recording = 0; recording < 2; ++recording) {
        FormFixture f(QString(), fastDurations());
        for (int slot = 1; slot <= 5; ++slot)
            f.peer[slot]->setReplies({{kStatusRequest, statusReply(quint8(slot))},
                                      {kPowerRequest, powerReply({{{quint16(3000 + slot), 500, 1500}}})},
                                      {kDailyRequest, energyReply(1000 * slot)},
                                      {kTotalRequest, energyReply(1'000'000 * slot)}});
        QVERIFY(f.showAndConnect());
        const QString path = m_dir.filePath(QStringLiteral("window-%1.sqlite").arg(recording));
        HistoryRecorder recorder(*f.core->readings(), HistoryConfig{recording == 1, path, 35}, f.durations);
        recorder.start();
        f.form->widgets().CB1->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.peer[5]->frames(8).size(), 4, 20000);
        QTRY_COMPARE(f.text(QStringLiteral("ETotal_5")), QStringLiteral("000005"));
        QTRY_COMPARE(f.panel->frames(9).size(), 15);
        f.form->widgets().CB1->setChecked(false);
        f.core->readings()->flush();
        recorder.stop();
        QStringList &out = seen[recording];
        static const QRegularExpression port(QStringLiteral(":[0-9]+$"));
        for (QString line : f.log())
            out << line.replace(port, QStringLiteral(":port"));
        for (const char *name : {"LblStatus1", "F1volt_1", "TPower_2", "DailyEnergy_3", "ETotal_4", "Power_Total",
                                 "ETotal_Total", "CO2_Total"})
            out << f.text(QLatin1String(name));
        for (const auto &frame : f.panel->frames(9))
            out << QString::fromLatin1(frame.bytes);
        QCOMPARE(QFileInfo::exists(path), recording == 1);
        if (recording == 1)
            QCOMPARE(scalar(path, "SELECT count(*) FROM answer WHERE kind = 3"), std::optional<qint64>(5));
    }
    QCOMPARE(seen[1], seen[0]);
}

QTEST_MAIN(TestHistoryStore)
#include "tst_history_store.moc"
