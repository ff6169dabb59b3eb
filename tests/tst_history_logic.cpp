// The pure rules of the history: buckets, yields from counters, the bounded
// queue and the pieces of the CSV.
#include "history/csvexport.h"
#include "history/historylogic.h"
#include "history/pendingbatch.h"
#include "historysupport.h"

#include <QTest>

using namespace history;
using namespace historytest;

class TestHistoryLogic : public QObject {
    Q_OBJECT
private slots:
    void buckets_data();
    void buckets();
    void yields_data();
    void yields();
    void overflowDropsOldestRawAnswersButNoYieldOrLink();
    void foldedAveragesKeepAMonth();
    void onlyAnswersAndLinkEventsAreKept();
    void decimals_data();
    void decimals();
    void csvFieldQuoting_data();
    void csvFieldQuoting();
};

void TestHistoryLogic::buckets_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("bucket");
    QTest::newRow("epoch") << qint64(0) << qint64(0);
    QTest::newRow("last ms of the first bucket") << qint64(299'999) << qint64(0);
    QTest::newRow("second bucket") << qint64(300'000) << qint64(300'000);
    QTest::newRow("before 1970 rounds down") << qint64(-1) << qint64(-300'000);
    QTest::newRow("a real time") << qint64(1'748'772'123'456) << qint64(1'748'772'000'000);
}

void TestHistoryLogic::buckets()
{
    QFETCH(qint64, ms);
    QFETCH(qint64, bucket);
    QCOMPARE(bucketStartMs(ms), bucket);
}

void TestHistoryLogic::yields_data()
{
    QTest::addColumn<QList<qint64>>("dailies");
    QTest::addColumn<QList<qint64>>("totals");
    QTest::addColumn<qint64>("yield");
    QTest::addColumn<QString>("source");
    QTest::newRow("daily answers: the largest") << QList<qint64>{100, 7000, 5000} << QList<qint64>{1000, 9000}
                                                << qint64(7000) << "daily";
    QTest::newRow("totals only: their rise") << QList<qint64>{} << QList<qint64>{1'000'500, 1'000'000, 1'004'500}
                                             << qint64(4500) << "total";
    QTest::newRow("one total: no rise") << QList<qint64>{} << QList<qint64>{1'000'000} << qint64(0) << "total";
    QTest::newRow("negative counters are no energy") << QList<qint64>{-5} << QList<qint64>{-1, 2000, 2500}
                                                     << qint64(500) << "total";
    QTest::newRow("nothing") << QList<qint64>{} << QList<qint64>{} << qint64(0) << "none";
}

void TestHistoryLogic::yields()
{
    QFETCH(QList<qint64>, dailies);
    QFETCH(QList<qint64>, totals);
    QFETCH(qint64, yield);
    QFETCH(QString, source);
    YieldInputs in;
    for (qint64 d : dailies)
        in.addDaily(d);
    for (qint64 t : totals)
        in.addTotal(t);
    QCOMPARE(in.yieldWh(), yield);
    QCOMPARE(QString::fromLatin1(yieldSourceName(in.source())), source);

    // Split in two halves and merged (a batch, then the row stored before): the same.
    YieldInputs a, b;
    for (qsizetype i = 0; i < dailies.size(); ++i)
        (i % 2 ? a : b).addDaily(dailies[i]);
    for (qsizetype i = 0; i < totals.size(); ++i)
        (i % 2 ? a : b).addTotal(totals[i]);
    a.merge(b);
    QCOMPARE(a.yieldWh(), yield);
}

void TestHistoryLogic::overflowDropsOldestRawAnswersButNoYieldOrLink()
{
    PendingBatch batch;
    const qint64 t0 = 1'748'772'000'000;
    batch.add(at(t0, Reading::linkEvent(1, ReadingKind::Connected)), 3);
    batch.add(daily(t0 + 1, 1, 5000), 3);
    batch.add(power(t0 + 2, 1, 2500), 3);
    batch.add(total(t0 + 3, 1, 100'000), 3);
    batch.add(total(t0 + 4, 1, 100'300), 3);
    batch.add(at(t0 + 5, Reading::linkError(1, 10054, QStringLiteral("Connection reset by peer"))), 3);
    batch.add(at(t0 + 6, Reading::status(1, 3, {})), 3);

    QCOMPARE(batch.answers.size(), 3);
    QCOMPARE(batch.droppedAnswers, quint64(2));
    QCOMPARE(batch.answers.first().timeMs, t0 + 3); // the oldest went
    QCOMPARE(batch.links.size(), 2);
    const PendingBatch::DaySlot key{localDay(t0), 1};
    QVERIFY(batch.foldedYields.contains(key));
    QCOMPARE(batch.foldedYields[key].dailyMaxWh, std::optional<qint64>(5000));
    const PendingBatch::BucketSlot bucket{bucketStartMs(t0 + 2), 1};
    QCOMPARE(batch.foldedBuckets[bucket].samples, qint64(1));
    QCOMPARE(batch.foldedBuckets[bucket].sumKw, 2.5);

    // A newer batch appended keeps the same bound and the folded values.
    PendingBatch newer;
    newer.add(daily(t0 + 7, 1, 6000), 3);
    batch.absorb(std::move(newer), 3);
    QCOMPARE(batch.answers.size(), 3);
    QCOMPARE(batch.droppedAnswers, quint64(3));
    QVERIFY(batch.foldedYields[key].totalMinWh.has_value());
}

// A store unusable for more than a month: the oldest 5-minute aggregates
// go, counted, and memory stays bounded.
void TestHistoryLogic::foldedAveragesKeepAMonth()
{
    PendingBatch batch;
    const qint64 t0 = 1'748'772'000'000;
    const qint64 buckets = PendingBatch::MaxFoldedBuckets / InverterSlot::Count + 2; // of one inverter
    constexpr qint64 FiveMinutes = 300'000;
    for (int i = 0; i < 6; ++i) {
        PendingBatch part;
        for (qint64 b = i * buckets / 6; b < (i + 1) * buckets / 6; ++b)
            for (int slot = 1; slot <= 6; ++slot)
                part.add(power(t0 + b * FiveMinutes, slot, 1000), 0);
        batch.absorb(std::move(part), 0);
    }
    QCOMPARE(batch.foldedBuckets.size(), PendingBatch::MaxFoldedBuckets);
    QCOMPARE(batch.droppedBuckets, quint64(2 * InverterSlot::Count));
    QCOMPARE(batch.foldedBuckets.firstKey(), PendingBatch::BucketSlot(bucketStartMs(t0 + 2 * FiveMinutes), 1));
    QCOMPARE(batch.foldedBuckets.lastKey(), PendingBatch::BucketSlot(bucketStartMs(t0 + (buckets - 1) * FiveMinutes), 6));
}

void TestHistoryLogic::onlyAnswersAndLinkEventsAreKept()
{
    PendingBatch batch;
    batch.add(Reading::requestSent(1, Command::Status, true));
    batch.add(Reading::panelSent("!A000001%", true, {}));
    batch.add(Reading::autoReadSwitched(true));
    batch.add(Reading::status(9, 3, {})); // no such inverter
    QVERIFY(batch.isEmpty());
    batch.add(Reading::linkEvent(Reading::PanelSlot, ReadingKind::Disconnected));
    QCOMPARE(batch.links.size(), 1);
}

void TestHistoryLogic::decimals_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("volts") << qint64(2301) << 1 << QByteArray("230.1");
    QTest::newRow("whole volts") << qint64(2300) << 1 << QByteArray("230");
    QTest::newRow("amperes") << qint64(1205) << 2 << QByteArray("12.05");
    QTest::newRow("below one") << qint64(7) << 2 << QByteArray("0.07");
    QTest::newRow("kilowatts") << qint64(65535 * 3) << 3 << QByteArray("196.605");
    QTest::newRow("zero") << qint64(0) << 3 << QByteArray("0");
    QTest::newRow("negative") << qint64(-1500) << 3 << QByteArray("-1.5");
}

void TestHistoryLogic::decimals()
{
    QFETCH(qint64, value);
    QFETCH(int, decimals);
    QFETCH(QByteArray, text);
    QCOMPARE(decimalText(value, decimals), text);
}

void TestHistoryLogic::csvFieldQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "Roof East 1" << QByteArray("Roof East 1");
    QTest::newRow("comma") << "Roof, east" << QByteArray("\"Roof, east\"");
    QTest::newRow("quote") << "the \"big\" one" << QByteArray("\"the \"\"big\"\" one\"");
    QTest::newRow("line break") << "a\nb" << QByteArray("\"a\nb\"");
    QTest::newRow("utf-8") << QString::fromUtf8("Scheune Süd") << QByteArray("Scheune S\xc3\xbc" "d");
    // A text cell that a spreadsheet would run is made text; one that only
    // looks like a negative number is a text all the same.
    QTest::newRow("formula") << "=1+2" << QByteArray("'=1+2");
    QTest::newRow("text like a negative number") << "-5" << QByteArray("'-5");
    QTest::newRow("NUL first") << QString(QChar(0)) + "x" << QByteArray("'\0x", 3);
    QTest::newRow("minus inside") << "Roof-East" << QByteArray("Roof-East");
}

void TestHistoryLogic::csvFieldQuoting()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, field);
    QCOMPARE(csvField(text), field);
}

QTEST_GUILESS_MAIN(TestHistoryLogic)
#include "tst_history_logic.moc"
