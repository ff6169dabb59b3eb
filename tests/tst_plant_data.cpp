// What the Plant window makes of the history's rows: a month's and a year's
// yields with their best and worst, a link's outages, the hours of light,
// durations in words. Pure functions over values.
#include "history/historylogic.h"
#include "plant/plantdata.h"

#include <QTest>

using namespace history;
using namespace plant;

namespace {
DailyYield yield(const QDate &day, int slot, qint64 wh)
{
    return DailyYield{day, slot, slot == 0 ? QStringLiteral("Plant") : QStringLiteral("Inv %1").arg(slot), wh,
                      slot == 0 ? QStringLiteral("plant") : QStringLiteral("daily")};
}

LinkInterval interval(int slot, LinkState state, qint64 from, qint64 to, int code = 0, const QString &text = {})
{
    LinkInterval iv;
    iv.slot = slot;
    iv.state = state;
    iv.startMs = from;
    iv.endMs = to;
    iv.errorCode = code;
    iv.errorText = text;
    return iv;
}

constexpr qint64 S = 1000;
} // namespace

class TestPlantData : public QObject {
    Q_OBJECT
private slots:
    void monthKeepsEveryDayAndMarksBestAndWorst();
    void monthLeavesTodayUnmarked();
    void yearComparesMonthsByTheirAverageDay();
    void outages_data();
    void outages();
    void lightRangeInWholeHours();
    void durationWords_data();
    void durationWords();
};

void TestPlantData::monthKeepsEveryDayAndMarksBestAndWorst()
{
    const QDate d3(2025, 2, 3), d4(2025, 2, 4), d5(2025, 2, 5);
    const QList<DailyYield> rows = {yield(d3, 0, 3000), yield(d3, 1, 1000), yield(d3, 2, 2000),
                                    yield(d4, 0, 9000), yield(d4, 2, 9000),
                                    yield(d5, 0, 500), yield(d5, 1, 500), yield(QDate(2025, 3, 1), 1, 77)};
    const PeriodData m = monthData(2025, 2, rows, QDate(2025, 6, 1));
    QCOMPARE(m.rows.size(), 28);
    QCOMPARE(m.rows[2].date, d3);
    QCOMPARE(m.rows[2].label, QStringLiteral("3"));
    QCOMPARE(m.rows[2].wh.value(1), 1000);
    QCOMPARE(m.rows[3].wh.contains(1), false); // no yield recorded is not a zero
    QCOMPARE(m.inverters, QList<int>({1, 2}));
    QCOMPARE(m.names.value(2), QStringLiteral("Inv 2"));
    QCOMPARE(m.plantWh, 12500);
    QCOMPARE(m.bestRow, 3);
    QCOMPARE(m.worstRow, 4);
    QVERIFY(m.rows[0].wh.isEmpty());
}

void TestPlantData::monthLeavesTodayUnmarked()
{
    const QDate today(2025, 2, 10);
    const PeriodData m = monthData(2025, 2, {yield(QDate(2025, 2, 9), 0, 5000), yield(today, 0, 100)}, today);
    QCOMPARE(m.bestRow, 8);
    QCOMPARE(m.worstRow, 8); // the unfinished day is not the worst
    QCOMPARE(m.plantWh, 5100);
    const PeriodData none = monthData(2025, 2, {yield(today, 0, 100)}, today);
    QCOMPARE(none.bestRow, -1);
    QCOMPARE(none.worstRow, -1);
}

void TestPlantData::yearComparesMonthsByTheirAverageDay()
{
    // March recorded on 2 days only, but better per day than April's 30.
    const QList<MonthlyYield> months = {
            MonthlyYield{3, 0, QStringLiteral("Plant"), 20000, 2}, MonthlyYield{3, 1, QStringLiteral("A"), 20000, 2},
            MonthlyYield{4, 0, QStringLiteral("Plant"), 240000, 30}, MonthlyYield{4, 1, QStringLiteral("B"), 240000, 30},
            MonthlyYield{5, 0, QStringLiteral("Plant"), 1000, 1}, // this month: unfinished
    };
    const QList<DailyYield> days = {yield(QDate(2025, 3, 1), 0, 12000), yield(QDate(2025, 3, 2), 0, 8000),
                                    yield(QDate(2025, 4, 7), 0, 4000), yield(QDate(2025, 5, 2), 0, 1000)};
    const PeriodData y = yearData(2025, months, days, QDate(2025, 5, 2));
    QCOMPARE(y.rows.size(), 12);
    QCOMPARE(y.rows[2].label, QStringLiteral("Mar"));
    QCOMPARE(y.rows[3].wh.value(1), 240000);
    QCOMPARE(y.rows[3].days, 30);
    QCOMPARE(y.names.value(1), QStringLiteral("B")); // the latest month's name
    QCOMPARE(y.plantWh, 261000);
    QCOMPARE(y.bestRow, 2);
    QCOMPARE(y.worstRow, 3);
    QVERIFY(y.bestDay && y.worstDay);
    QCOMPARE(y.bestDay->day, QDate(2025, 3, 1));
    QCOMPARE(y.worstDay->day, QDate(2025, 4, 7)); // not today's 1000 Wh so far
}

void TestPlantData::outages_data()
{
    QTest::addColumn<QList<LinkInterval>>("intervals");
    QTest::addColumn<QList<qint64>>("expected"); // per outage: slot, start, end, ongoing, error code
    QTest::addColumn<qint64>("downMs");          // slot 1
    QTest::addColumn<qint64>("errorMs");         // slot 1
    QTest::addColumn<qint64>("unknownMs");       // slot 1, of a day of 1000 s

    QTest::newRow("connected all day") << QList<LinkInterval>{interval(1, LinkState::Connected, 0, 1000 * S)}
                                       << QList<qint64>{} << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("error then down is one outage")
            << QList<LinkInterval>{interval(1, LinkState::Connected, 0, 100 * S),
                                   interval(1, LinkState::Error, 100 * S, 130 * S, 10061, QStringLiteral("Connection refused")),
                                   interval(1, LinkState::Down, 130 * S, 160 * S),
                                   interval(1, LinkState::Connected, 160 * S, 1000 * S)}
            << QList<qint64>{1, 100 * S, 160 * S, 0, 10061} << 30 * S << 30 * S << qint64(0);
    QTest::newRow("still down at the end")
            << QList<LinkInterval>{interval(1, LinkState::Connected, 200 * S, 900 * S),
                                   interval(1, LinkState::Down, 900 * S, 1000 * S)}
            << QList<qint64>{1, 900 * S, 1000 * S, 1, 0} << 100 * S << qint64(0) << 200 * S;
    QTest::newRow("two links, two outages")
            << QList<LinkInterval>{interval(7, LinkState::Error, 0, 50 * S, 10060, QStringLiteral("Connection timed out")),
                                   interval(7, LinkState::Connected, 50 * S, 1000 * S),
                                   interval(1, LinkState::Connected, 0, 500 * S),
                                   interval(1, LinkState::Down, 500 * S, 510 * S),
                                   interval(1, LinkState::Connected, 510 * S, 1000 * S)}
            << QList<qint64>{7, 0, 50 * S, 0, 10060, 1, 500 * S, 510 * S, 0, 0} << 10 * S << qint64(0) << qint64(0);
}

void TestPlantData::outages()
{
    QFETCH(QList<LinkInterval>, intervals);
    QFETCH(QList<qint64>, expected);
    QFETCH(qint64, downMs);
    QFETCH(qint64, errorMs);
    QFETCH(qint64, unknownMs);
    LinkNames names;
    names[1] = QStringLiteral("Roof");
    const LinksData d = linksData(QDate(2025, 6, 1), 0, 1000 * S, intervals, names);
    QCOMPARE(d.outages.size() * 5, expected.size());
    for (qsizetype i = 0; i < d.outages.size(); ++i) {
        const Outage &o = d.outages[i];
        const QList<qint64> got{o.slot, o.startMs, o.endMs, o.ongoing ? 1 : 0, o.errorCode};
        QCOMPARE(got, expected.mid(i * 5, 5));
    }
    QCOMPARE(d.links[1].downMs, downMs);
    QCOMPARE(d.links[1].errorMs, errorMs);
    QCOMPARE(d.links[1].unknownMs, unknownMs);
    QCOMPARE(d.links[1].name, QStringLiteral("Roof"));
    QCOMPARE(d.links[7].name, QStringLiteral("LED panel"));
    QCOMPARE(d.links[3].unknownMs, 1000 * S);
    qint64 longest = 0;
    for (const Outage &o : d.outages)
        if (o.slot == 1)
            longest = std::max(longest, o.endMs - o.startMs);
    QCOMPARE(d.links[1].longestOutageMs, longest);
}

void TestPlantData::lightRangeInWholeHours()
{
    const QDate day(2025, 6, 10);
    const qint64 start = localDayStartMs(day);
    DayCurve curve;
    CurveSeries plant{0, QStringLiteral("Plant"), {}};
    // Dark at 04:00, light from 05:35 to 21:10 (bucket start), dark at 22:00.
    for (const auto &[minutes, kw] : QList<std::pair<int, double>>{{240, 0}, {335, 0.2}, {720, 9}, {1270, 0.1}, {1320, 0}})
        plant.points.append(CurvePoint{start + minutes * 60'000, kw, kw, kw, 1});
    curve.series = {plant};
    const auto range = lightRange(curve);
    QVERIFY(range);
    QCOMPARE(range->fromMs, start + 5 * 3'600'000);
    QCOMPARE(range->toMs, start + 22 * 3'600'000); // the bucket 21:10..21:15, to the hour after
    curve.series[0].points = {CurvePoint{start, 0, 0, 0, 1}};
    QVERIFY(!lightRange(curve));
    QCOMPARE(wholeHours(start + 3'600'000, start + 3'600'000).toMs, start + 2 * 3'600'000);
}

void TestPlantData::durationWords_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0 s");
    QTest::newRow("seconds") << qint64(45'900) << QStringLiteral("45 s");
    QTest::newRow("minutes") << qint64(750'000) << QStringLiteral("12 min 30 s");
    QTest::newRow("hours") << qint64(7'500'000) << QStringLiteral("2 h 05 min");
    QTest::newRow("negative") << qint64(-5) << QStringLiteral("0 s");
}

void TestPlantData::durationWords()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(durationText(ms), text);
}

QTEST_GUILESS_MAIN(TestPlantData)
#include "tst_plant_data.moc"
