// Local days in a zone with daylight saving (Europe/Berlin, set for this
// process): the days of the change last 23 and 25 hours, and every answer's
// yield lands on its own local date.
#include "history/csvexport.h"
#include "history/historyqueries.h"
#include "history/historystore.h"
#include "historysupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace history;
using namespace historytest;

namespace {
const QDate kSpring(2025, 3, 30); // 02:00 CET -> 03:00 CEST
const QDate kAutumn(2025, 10, 26); // 03:00 CEST -> 02:00 CET
constexpr qint64 H = 3'600'000;

qint64 utc(int y, int mo, int d, int h, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toMSecsSinceEpoch();
}
} // namespace

class TestHistoryDst : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dayLengths_data();
    void dayLengths();
    void yieldsLandOnTheirLocalDay();
    void curveOfTheLongDay();
    void csvTimesCarryTheirOffset();

private:
    QTemporaryDir m_dir;
};

void TestHistoryDst::initTestCase()
{
    QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
}

void TestHistoryDst::dayLengths_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<qint64>("startUtc");
    QTest::addColumn<qint64>("hours");
    QTest::newRow("winter") << QDate(2025, 1, 15) << utc(2025, 1, 14, 23) << qint64(24);
    QTest::newRow("spring forward") << kSpring << utc(2025, 3, 29, 23) << qint64(23);
    QTest::newRow("summer") << QDate(2025, 7, 1) << utc(2025, 6, 30, 22) << qint64(24);
    QTest::newRow("fall back") << kAutumn << utc(2025, 10, 25, 22) << qint64(25);
}

void TestHistoryDst::dayLengths()
{
    QFETCH(QDate, day);
    QFETCH(qint64, startUtc);
    QFETCH(qint64, hours);
    QCOMPARE(localDayStartMs(day), startUtc);
    QCOMPARE(localDayEndMs(day) - localDayStartMs(day), hours * H);
    QCOMPARE(localDay(startUtc), day);
    QCOMPARE(localDay(startUtc - 1), day.addDays(-1));
    QCOMPARE(localDay(localDayEndMs(day) - 1), day);
}

void TestHistoryDst::yieldsLandOnTheirLocalDay()
{
    const QString path = m_dir.filePath(QStringLiteral("yields.sqlite"));
    HistoryStore store;
    QVERIFY(store.open(path, 35, utc(2025, 10, 25, 12)).ok);
    PendingBatch batch;
    // 23:30 local on the 25th (21:30 UTC): still the 25th.
    batch.add(daily(utc(2025, 10, 25, 21, 30), 1, 5000));
    // 00:30 local on the 26th (22:30 UTC on the 25th): the 26th.
    batch.add(daily(utc(2025, 10, 25, 22, 30), 1, 100));
    // The 26th's repeated hour and its last minutes (22:59 UTC = 23:59 CET).
    batch.add(daily(utc(2025, 10, 26, 1, 30), 1, 200));
    batch.add(daily(utc(2025, 10, 26, 22, 59), 1, 7000));
    // 00:00 local on the 27th (23:00 UTC on the 26th): the 27th.
    batch.add(daily(utc(2025, 10, 26, 23, 0), 1, 50));
    // Spring: 01:59 CET and 03:00 CEST are one minute apart, one day.
    batch.add(total(utc(2025, 3, 30, 0, 59), 2, 10'000));
    batch.add(total(utc(2025, 3, 30, 21, 59), 2, 41'000)); // 23:59 CEST
    batch.add(total(utc(2025, 3, 30, 22, 0), 2, 99'000));  // 00:00 on the 31st
    QVERIFY(store.write(batch).ok);
    store.close();

    HistoryQueries q(path);
    const auto autumn = q.dailyYields(QDate(2025, 10, 25), QDate(2025, 10, 27));
    QVERIFY(autumn.has_value());
    QList<std::pair<QDate, qint64>> inverter1;
    for (const DailyYield &y : *autumn)
        if (y.slot == 1)
            inverter1.append({y.day, y.wh});
    QCOMPARE(inverter1, (QList<std::pair<QDate, qint64>>{
                                {QDate(2025, 10, 25), 5000}, {kAutumn, 7000}, {QDate(2025, 10, 27), 50}}));
    const auto spring = q.dailyYields(kSpring, kSpring);
    QVERIFY(spring.has_value());
    QCOMPARE(spring->size(), 2);
    QCOMPARE(spring->at(1).wh, qint64(31'000));
    QCOMPARE(spring->at(1).source, QStringLiteral("total"));
}

void TestHistoryDst::curveOfTheLongDay()
{
    const QString path = m_dir.filePath(QStringLiteral("curve.sqlite"));
    HistoryStore store;
    QVERIFY(store.open(path, 35, localDayStartMs(kAutumn)).ok);
    PendingBatch batch;
    // One sample every 5 minutes, all day long: 25 hours of buckets.
    for (qint64 t = localDayStartMs(kAutumn); t < localDayEndMs(kAutumn); t += BucketMs)
        batch.add(power(t + 1000, 3, 1000));
    QVERIFY(store.write(batch).ok);
    store.close();
    HistoryQueries q(path);
    const auto curve = q.dayCurve(kAutumn);
    QVERIFY(curve.has_value());
    QCOMPARE(curve->series.size(), 2);
    QCOMPARE(curve->series[1].points.size(), 25 * 12);
    QCOMPARE(curve->series[1].points.first().bucketMs, utc(2025, 10, 25, 22));
    QCOMPARE(curve->series[1].points.last().bucketMs, utc(2025, 10, 26, 22, 55));
}

void TestHistoryDst::csvTimesCarryTheirOffset()
{
    QCOMPARE(isoLocalTime(utc(2025, 10, 26, 0, 30)), QByteArray("2025-10-26T02:30:00+02:00"));
    QCOMPARE(isoLocalTime(utc(2025, 10, 26, 1, 30)), QByteArray("2025-10-26T02:30:00+01:00"));
    QCOMPARE(isoLocalTime(utc(2025, 1, 15, 11) + 999), QByteArray("2025-01-15T12:00:00+01:00"));

    // The export of the long day and an ordinary one.
    const QString path = m_dir.filePath(QStringLiteral("csv.sqlite"));
    HistoryStore store;
    QVERIFY(store.open(path, 36500, utc(2025, 10, 26, 0)).ok);
    PendingBatch batch;
    for (const qint64 t : {utc(2025, 10, 26, 0, 30), utc(2025, 10, 26, 1, 30), utc(2025, 10, 27, 12, 0)})
        batch.add(daily(t, 1, 10));
    QVERIFY(store.write(batch).ok);
    store.close();
    HistoryQueries q(path);
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY(writeCsv(q, CsvKind::Answers, kAutumn, kAutumn.addDays(1), csv, &error));
    QCOMPARE(csv.data(), QByteArray("time,slot,inverter,quantity,value,unit\r\n"
                                    "2025-10-26T02:30:00+02:00,1,,daily_energy,10,Wh\r\n"
                                    "2025-10-26T02:30:00+01:00,1,,daily_energy,10,Wh\r\n"
                                    "2025-10-27T13:00:00+01:00,1,,daily_energy,10,Wh\r\n"));
}

int main(int argc, char **argv)
{
    // The zone of this test, whatever the machine's (ctest sets it too).
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCoreApplication app(argc, argv);
    TestHistoryDst test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_dst.moc"
