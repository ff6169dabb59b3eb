// The Plant window's views on history files written by the test: the chart
// series and the tables hold exactly the recorded values (a day with a known
// curve, a month of known yields, the days the clocks change, a day with an
// outage), live readings reach today's curve, a missing or damaged file
// shows its reason instead of a chart, and the exports write their files.
#include "style/fonts.h"
#include "plant/chartstyle.h"
#include "plant/dayview.h"
#include "plant/linksview.h"
#include "plant/linktimeline.h"
#include "plant/periodview.h"
#include "plant/plantloader.h"
#include "plant/storeview.h"
#include "plantfixture.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QDateTimeAxis>
#include <QFile>
#include <QLineSeries>
#include <QScatterSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedBarSeries>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <QTimeZone>
#include <QValueAxis>

using namespace history;
using namespace historytest;
using namespace planttest;
using namespace plant;

namespace {
const QDate kDay(2025, 6, 10);

QList<QPointF> modelPoints(const QAbstractItemModel *m, int xColumn, int yColumn)
{
    QList<QPointF> out;
    for (int row = 0; row < m->rowCount(); ++row) {
        const QVariant y = m->index(row, yColumn).data(ValueRole);
        if (y.isValid())
            out << QPointF(m->index(row, xColumn).data(ValueRole).toDouble(), y.toDouble());
    }
    return out;
}

QString cell(const QAbstractItemModel *m, int row, int column)
{
    return m->index(row, column).data().toString();
}

// The Day view of day, with the clock the next morning.
DayView *dayOf(PlantFixture &f, const QDate &day)
{
    DayView *view = f.open()->dayView();
    view->setDay(day);
    return view;
}
} // namespace

class TestPlantViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dayCurveHoldsTheRecordedValues();
    void daysWhenTheClocksChange_data();
    void daysWhenTheClocksChange();
    void monthAndYearHoldTheRecordedYields();
    void dayWithAnOutage();
    void liveReadingsReachToday();
    void unreadableHistoryShowsItsReason_data();
    void unreadableHistoryShowsItsReason();
    void storeTellsWhatWasDropped_data();
    void storeTellsWhatWasDropped();
    void exportsWriteTheirFiles();
    void altArrowsStepTheViewShown();
    void settingsAreAClickAway();

private:
    QTemporaryDir m_dir;
};

void TestPlantViews::initTestCase()
{
    QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Berlin"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installMonitorFonts();
}

void TestPlantViews::dayCurveHoldsTheRecordedValues()
{
    const QString path = m_dir.filePath(QStringLiteral("day.sqlite"));
    QCOMPARE(writeHistory(path, {power(at(kDay, 4, 0), 1, 0), // night: no light yet
                                 power(at(kDay, 12, 0, 10), 1, 3000), power(at(kDay, 12, 2), 1, 2000),
                                 power(at(kDay, 12, 6), 1, 1000), power(at(kDay, 12, 1), 2, 500),
                                 power(at(kDay, 12, 7), 2, 700), daily(at(kDay, 12, 3), 1, 5000),
                                 daily(at(kDay, 12, 8), 1, 7000), daily(at(kDay, 12, 8), 2, 3000)}),
             QString());
    PlantFixture f(path, at(kDay.addDays(1), 8, 0));
    DayView *view = dayOf(f, kDay);
    QTRY_VERIFY(!view->isLoading());
    QCOMPARE(view->reason(), QString());

    const DayCurveModel *m = view->curveModel();
    QCOMPARE(m->columnCount(), 4);
    const QStringList headers{QStringLiteral("Time"), QStringLiteral("Plant (kW)"), QStringLiteral("Roof 1 (kW)"),
                              QStringLiteral("Roof 2 (kW)")};
    for (int c = 0; c < 4; ++c)
        QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), headers[c]);
    const double b0 = double(at(kDay, 4, 0)), b1 = double(at(kDay, 12, 0)), b2 = double(at(kDay, 12, 5));
    const QList<QPointF> plant{{b0, 0.0}, {b1, 3.0}, {b2, 1.7}};
    const QList<QPointF> roof1{{b0, 0.0}, {b1, 2.5}, {b2, 1.0}};
    const QList<QPointF> roof2{{b1, 0.5}, {b2, 0.7}};
    QCOMPARE(modelPoints(m, 0, 1), plant);
    QCOMPARE(modelPoints(m, 0, 2), roof1);
    QCOMPARE(modelPoints(m, 0, 3), roof2);
    QCOMPARE(view->seriesOf(0)->points(), plant);
    QCOMPARE(view->seriesOf(1)->points(), roof1);
    QCOMPARE(view->seriesOf(2)->points(), roof2);
    QCOMPARE(view->seriesOf(1)->name(), QStringLiteral("Roof 1"));
    QCOMPARE(cell(m, 1, 0), QStringLiteral("12:00"));
    QCOMPARE(cell(m, 1, 2), QStringLiteral("2.500"));
    QCOMPARE(cell(m, 0, 3), QString()); // no sample of Roof 2 at night

    const YieldsModel *y = view->yieldsModel();
    QCOMPARE(y->rowCount(), 3);
    QCOMPARE(cell(y, 0, 0), QStringLiteral("Plant"));
    QCOMPARE(cell(y, 0, 1), QStringLiteral("10.000"));
    QCOMPARE(cell(y, 1, 1), QStringLiteral("7.000"));
    QCOMPARE(y->index(2, 1).data(ValueRole).toDouble(), 3.0);

    // From the first to the last light in whole hours, units on both axes.
    QCOMPARE(view->timeAxis()->min().toMSecsSinceEpoch(), at(kDay, 12, 0));
    QCOMPARE(view->timeAxis()->max().toMSecsSinceEpoch(), at(kDay, 13, 0));
    QCOMPARE(view->timeAxis()->titleText(), QStringLiteral("Local time"));
    QCOMPARE(view->powerAxis()->titleText(), QStringLiteral("Power (kW)"));
    QVERIFY(view->powerAxis()->max() >= 3.0);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QVERIFY(!view->timeAxis()->labelsTruncated());
    QVERIFY(!view->powerAxis()->labelsTruncated());
}

void TestPlantViews::daysWhenTheClocksChange_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<qint64>("firstMs"); // two answers of inverter 1, an hour apart by the clock on the wall
    QTest::addColumn<qint64>("secondMs");
    QTest::addColumn<QStringList>("times");
    const qint64 h = 3'600'000;
    // 02:30 CEST, then 02:30 CET an hour later: the same wall time twice.
    const qint64 autumn = QDateTime(QDate(2025, 10, 26), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("25-hour day") << QDate(2025, 10, 26) << autumn << autumn + h
                                 << QStringList{QStringLiteral("02:30 CEST"), QStringLiteral("02:30 CET")};
    // 01:30 CET, then 03:30 CEST an hour later: 02:30 never happens.
    const qint64 spring = QDateTime(QDate(2025, 3, 30), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("23-hour day") << QDate(2025, 3, 30) << spring << spring + h
                                 << QStringList{QStringLiteral("01:30 CET"), QStringLiteral("03:30 CEST")};
}

void TestPlantViews::daysWhenTheClocksChange()
{
    QFETCH(QDate, day);
    QFETCH(qint64, firstMs);
    QFETCH(qint64, secondMs);
    QFETCH(QStringList, times);
    const QString path = m_dir.filePath(QStringLiteral("dst-%1.sqlite").arg(day.toString(Qt::ISODate)));
    QCOMPARE(writeHistory(path, {power(firstMs, 1, 1000), power(secondMs, 1, 2000), power(at(day, 12, 0), 1, 4000),
                                 daily(at(day, 12, 0), 1, 9000)}),
             QString());
    PlantFixture f(path, at(day.addDays(1), 8, 0));
    DayView *view = dayOf(f, day);
    QTRY_VERIFY(!view->isLoading());
    const DayCurveModel *m = view->curveModel();
    QCOMPARE(m->dayEndMs() - m->dayStartMs(), localDayEndMs(day) - localDayStartMs(day));
    const QList<QPointF> expected{{double(firstMs), 1.0}, {double(secondMs), 2.0}, {double(at(day, 12, 0)), 4.0}};
    QCOMPARE(modelPoints(m, 0, 2), expected);
    QCOMPARE(view->seriesOf(1)->points(), expected);
    QCOMPARE(view->seriesOf(0)->points(), expected);
    QCOMPARE(cell(m, 0, 0), times[0]);
    QCOMPARE(cell(m, 1, 0), times[1]);
    QCOMPARE(cell(view->yieldsModel(), 1, 1), QStringLiteral("9.000"));
}

void TestPlantViews::monthAndYearHoldTheRecordedYields()
{
    // June 2025: inverter 1 makes 1000 Wh more each day, inverter 2 100 Wh
    // less; the 30th is the best day, the 1st the worst. May: one day.
    const QString path = m_dir.filePath(QStringLiteral("month.sqlite"));
    QList<Reading> readings{daily(at(QDate(2025, 5, 20), 13, 0), 1, 4000)};
    for (int d = 1; d <= 30; ++d) {
        readings << daily(at(QDate(2025, 6, d), 13, 0), 1, 1000 * d + 1);
        readings << daily(at(QDate(2025, 6, d), 13, 0), 2, 20000 - 100 * d);
    }
    QCOMPARE(writeHistory(path, readings), QString());
    PlantFixture f(path, at(QDate(2025, 7, 15), 8, 0));
    PlantWindow *w = f.open();
    PeriodView *month = w->monthView();
    month->setPeriod(2025, 6);
    QTRY_VERIFY(month->hasLoaded());
    QCOMPARE(month->reason(), QString());

    const PeriodModel *m = month->model();
    QCOMPARE(m->rowCount(), 30);
    QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Roof 1 (kWh)"));
    const QList<QBarSet *> sets = month->bars()->barSets();
    QCOMPARE(sets.size(), 2);
    QCOMPARE(sets[0]->label(), QStringLiteral("Roof 1"));
    QCOMPARE(sets[0]->color(), slotColor(1));
    QList<QPointF> plant;
    for (int d = 1; d <= 30; ++d) {
        const qint64 one = 1000 * d + 1, two = 20000 - 100 * d;
        QCOMPARE(sets[0]->at(d - 1), double(one) / 1000.0);
        QCOMPARE(sets[1]->at(d - 1), double(two) / 1000.0);
        QCOMPARE(m->index(d - 1, 2).data(ValueRole).toDouble(), double(one) / 1000.0);
        plant << QPointF(d - 1, double(one + two) / 1000.0);
    }
    QCOMPARE(cell(m, 0, 0), QStringLiteral("2025-06-01"));
    QCOMPARE(cell(m, 0, 2), QStringLiteral("1.001"));
    QCOMPARE(cell(m, 0, 1), QStringLiteral("20.901"));
    QCOMPARE(month->plantDots()->points(), plant);
    QCOMPARE(month->bestMark()->points(), QList<QPointF>{plant.last()});
    QCOMPARE(month->worstMark()->points(), QList<QPointF>{plant.first()});
    QCOMPARE(cell(m, 29, m->markColumn()), QStringLiteral("best"));
    QCOMPARE(cell(m, 0, m->markColumn()), QStringLiteral("worst"));
    QVERIFY(month->summary().contains(QStringLiteral("best day 30 Jun, 47.001 kWh")));
    QCOMPARE(month->energyAxis()->titleText(), QStringLiteral("Energy (kWh)"));

    // The year, by switching to its tab.
    w->tabs()->setCurrentWidget(w->yearView());
    PeriodView *year = w->yearView();
    QTRY_VERIFY(year->hasLoaded());
    QCOMPARE(year->year(), 2025);
    const PeriodModel *y = year->model();
    QCOMPARE(y->rowCount(), 12);
    qint64 june1 = 0, june2 = 0;
    for (int d = 1; d <= 30; ++d) {
        june1 += 1000 * d + 1;
        june2 += 20000 - 100 * d;
    }
    QCOMPARE(year->bars()->barSets()[0]->at(5), double(june1) / 1000.0);
    QCOMPARE(year->bars()->barSets()[1]->at(5), double(june2) / 1000.0);
    QCOMPARE(year->bars()->barSets()[0]->at(4), 4.0);
    QCOMPARE(year->bars()->barSets()[1]->at(4), 0.0); // no yield: no bar
    QCOMPARE(cell(y, 4, 3), QString());
    QCOMPARE(cell(y, 5, 1), QString::number(double(june1 + june2) / 1000.0, 'f', 3));
    QCOMPARE(year->plantDots()->points(), (QList<QPointF>{{4, 4.0}, {5, double(june1 + june2) / 1000.0}}));
    QCOMPARE(year->bestMark()->points(), QList<QPointF>{QPointF(5, double(june1 + june2) / 1000.0)});
    QVERIFY(year->summary().contains(QStringLiteral("best day 30 Jun, 47.001 kWh")));
    QVERIFY(year->summary().contains(QStringLiteral("worst day 20 May, 4.000 kWh")));

    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    for (PeriodView *v : {month, year}) {
        w->tabs()->setCurrentWidget(v);
        QVERIFY(!v->categoryAxis()->labelsTruncated());
        QVERIFY(!v->energyAxis()->labelsTruncated());
    }
}

void TestPlantViews::dayWithAnOutage()
{
    const QString path = m_dir.filePath(QStringLiteral("links.sqlite"));
    const QString refused = QStringLiteral("Connection refused");
    QCOMPARE(writeHistory(path, {linkAt(at(kDay, 6, 0), 1, ReadingKind::Connected),
                                 linkAt(at(kDay, 6, 0), 7, ReadingKind::Connected),
                                 errorAt(at(kDay, 9, 12), 1, 10061, refused),
                                 errorAt(at(kDay, 9, 12, 10), 1, 10061, refused), // a retry: the same error
                                 linkAt(at(kDay, 9, 14, 30), 1, ReadingKind::Connected)}),
             QString());
    PlantFixture f(path, at(kDay.addDays(1), 8, 0));
    PlantWindow *w = f.open();
    LinksView *view = w->linksView();
    view->setDay(kDay);
    QTRY_VERIFY(!view->isLoading() && view->day() == kDay);
    QCOMPARE(view->reason(), QString());

    const LinksModel *links = view->linksModel();
    QCOMPARE(links->rowCount(), 7);
    QCOMPARE(cell(links, 0, LinksModel::Link), QStringLiteral("Roof 1"));
    QCOMPARE(cell(links, 0, LinksModel::Outages), QStringLiteral("1"));
    QCOMPARE(cell(links, 0, LinksModel::Longest), QStringLiteral("2 min 30 s"));
    QCOMPARE(links->index(0, LinksModel::Error).data(ValueRole).toDouble(), 150.0);
    QCOMPARE(links->index(0, LinksModel::Connected).data(ValueRole).toDouble(), double(18 * 3600 - 150));
    QCOMPARE(cell(links, 0, LinksModel::LastError), QStringLiteral("10061: Connection refused (from 09:12:00)"));
    QCOMPARE(cell(links, 6, LinksModel::Link), QStringLiteral("LED panel"));
    QCOMPARE(cell(links, 6, LinksModel::Outages), QStringLiteral("0"));
    QCOMPARE(cell(links, 2, LinksModel::Connected), QStringLiteral("no record"));

    const OutagesModel *outages = view->outagesModel();
    QCOMPARE(outages->rowCount(), 1);
    const QStringList row{QStringLiteral("Roof 1"), QStringLiteral("09:12:00"), QStringLiteral("09:14:30"),
                          QStringLiteral("2 min 30 s"), QStringLiteral("10061: Connection refused")};
    for (int c = 0; c < OutagesModel::Columns; ++c)
        QCOMPARE(cell(outages, 0, c), row[c]);
    // The export keeps the retry: one error interval, recorded twice.
    QVERIFY(plant::linksCsv(links->links())
                    .contains("1,Roof 1,error,2025-06-10T09:12:00+02:00,2025-06-10T09:14:30+02:00,150,10061,"
                              "Connection refused,2\r\n"));

    // The timeline draws the error interval where it was.
    w->show();
    w->tabs()->setCurrentWidget(view);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    LinkTimeline *timeline = view->timeline();
    QTRY_VERIFY(timeline->width() > 100);
    const LinkInterval *iv = nullptr;
    for (int x = 0; x < timeline->width() && !iv; ++x) {
        const LinkInterval *candidate = timeline->intervalAt(QPoint(x, 12));
        if (candidate && candidate->state == LinkState::Error)
            iv = candidate;
    }
    QVERIFY(iv);
    QCOMPARE(iv->startMs, at(kDay, 9, 12));
    QCOMPARE(iv->errorText, refused);
    QCOMPARE(iv->repeats, 2);
}

void TestPlantViews::liveReadingsReachToday()
{
    // Recorded until 11:58; the window opens at 12:00.
    const QString path = m_dir.filePath(QStringLiteral("live.sqlite"));
    const Reading recorded = power(at(kDay, 11, 58), 1, 4000);
    QCOMPARE(writeHistory(path, {power(at(kDay, 11, 56), 1, 2000), recorded, daily(at(kDay, 11, 58), 1, 3000)}),
             QString());
    PlantFixture f(path, at(kDay, 12, 0));
    DayView *view = f.open()->dayView();
    QVERIFY(view->isToday());
    QVERIFY(view->isLoading());
    // While today is read: the recorded answer again (already in the file,
    // counted once whenever it arrives), and a new one.
    f.clock.set(recorded.timeMs);
    f.stream.publish(recorded);
    f.clock.set(at(kDay, 12, 1));
    f.stream.publish(Reading::powerParameters(1, recorded.power, 2.0, {}));
    f.stream.flush();
    QTRY_VERIFY(!view->isLoading());
    const DayCurveModel *m = view->curveModel();
    const double b1155 = double(at(kDay, 11, 55)), b1200 = double(at(kDay, 12, 0)), b1205 = double(at(kDay, 12, 5));
    QTRY_COMPARE(modelPoints(m, 0, 2), (QList<QPointF>{{b1155, 3.0}, {b1200, 2.0}}));
    QCOMPARE(m->columnOfSlot(2), 3); // an inverter expected live has its column before its first answer
    QLineSeries *roof1 = view->seriesOf(1);
    QCOMPARE(roof1->points(), (QList<QPointF>{{b1155, 3.0}, {b1200, 2.0}}));

    // Live: the bucket of 12:00 takes a second answer, 12:05 begins.
    QSignalSpy replaced(roof1, qOverload<int>(&QXYSeries::pointReplaced));
    f.clock.set(at(kDay, 12, 3));
    f.stream.publish(Reading::powerParameters(1, recorded.power, 1.0, {}));
    f.stream.publish(Reading::energy(1, ReadingKind::DailyEnergy, 3500, {}));
    f.clock.set(at(kDay, 12, 6));
    f.stream.publish(Reading::powerParameters(2, recorded.power, 0.5, {}));
    f.stream.flush();
    QTRY_COMPARE(view->seriesOf(0)->points().size(), 3);
    QCOMPARE(roof1->points(), (QList<QPointF>{{b1155, 3.0}, {b1200, 1.5}}));
    QCOMPARE(replaced.count(), 1); // the last point moved; nothing was read again
    QCOMPARE(view->seriesOf(2)->points(), QList<QPointF>{QPointF(b1205, 0.5)});
    QCOMPARE(view->seriesOf(0)->points(), (QList<QPointF>{{b1155, 3.0}, {b1200, 1.5}, {b1205, 0.5}}));
    QCOMPARE(cell(view->yieldsModel(), 1, 1), QStringLiteral("3.500"));
    QCOMPARE(cell(view->yieldsModel(), 0, 1), QStringLiteral("3.500"));
    QVERIFY(view->timeAxis()->max().toMSecsSinceEpoch() >= at(kDay, 12, 10));
}

void TestPlantViews::unreadableHistoryShowsItsReason_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("does not exist");
    QTest::newRow("not a database") << QByteArray(8192, 'x') << QStringLiteral("not a database");
    QByteArray otherDb;
    {
        const QString other = m_dir.filePath(QStringLiteral("other.sqlite"));
        SqliteDb db;
        QVERIFY(db.open(other, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(db.exec("CREATE TABLE t(x)"));
        db.close();
        QFile file(other);
        QVERIFY(file.open(QIODevice::ReadOnly));
        otherDb = file.readAll();
    }
    QTest::newRow("another program's database") << otherDb << QStringLiteral("is not a Brelvon history file");
}

void TestPlantViews::unreadableHistoryShowsItsReason()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(QStringLiteral("bad-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '-'));
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    PlantFixture f(path, at(kDay, 12, 0));
    PlantWindow *w = f.open();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(!w->dayView()->isLoading());
    QVERIFY2(w->dayView()->reason().contains(reason), qPrintable(w->dayView()->reason()));
    QVERIFY(w->dayView()->reason().contains(path));
    QVERIFY(!w->dayView()->chartView()->isVisible());
    w->tabs()->setCurrentWidget(w->monthView());
    QTRY_VERIFY(w->monthView()->hasLoaded());
    QVERIFY(w->monthView()->reason().contains(reason));
    QVERIFY(!w->monthView()->chartView()->isVisible());
    w->tabs()->setCurrentWidget(w->linksView());
    QTRY_VERIFY(!w->linksView()->isLoading() && w->linksView()->day().isValid());
    QVERIFY(w->linksView()->reason().contains(reason));
    QVERIFY(!w->linksView()->timeline()->isVisible());
    QCOMPARE(QFile(path).size(), qint64(content.size())); // read, never changed
    QCOMPARE(PlantLoader::openConnections(), 0);
}

void TestPlantViews::storeTellsWhatWasDropped_data()
{
    QTest::addColumn<quint64>("answers");
    QTest::addColumn<quint64>("averages");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing") << quint64(0) << quint64(0) << QStringLiteral("none");
    QTest::newRow("answers") << quint64(120) << quint64(0)
                             << QStringLiteral("120 (kept waiting too long; their yields and averages were kept)");
    QTest::newRow("answers and averages of a month ago")
            << quint64(90000) << quint64(12)
            << QStringLiteral("90000 (kept waiting too long; their yields and averages were kept, "
                              "but for 12 averages of 5 minutes older than a month)");
}

void TestPlantViews::storeTellsWhatWasDropped()
{
    QFETCH(quint64, answers);
    QFETCH(quint64, averages);
    QFETCH(QString, shown);
    PlantFixture f(m_dir.filePath(QStringLiteral("dropped.sqlite")), at(kDay, 12, 0));
    HistoryStatus status;
    status.droppedAnswers = answers;
    status.droppedAverages = averages;
    plant::StoreView *view = f.open()->storeView();
    view->setStatus(status);
    QCOMPARE(view->valueOf(QStringLiteral("Answers dropped")), shown);
}

void TestPlantViews::exportsWriteTheirFiles()
{
    const QString path = m_dir.filePath(QStringLiteral("export.sqlite"));
    QCOMPARE(writeHistory(path, {power(at(kDay, 12, 0), 1, 3000), daily(at(kDay, 12, 0), 1, 5000),
                                 linkAt(at(kDay, 6, 0), 1, ReadingKind::Connected)}),
             QString());
    PlantFixture f(path, at(kDay, 18, 0));
    PlantWindow *w = f.open();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(!w->dayView()->isLoading());
    w->tabs()->setCurrentWidget(w->monthView());
    QTRY_VERIFY(w->monthView()->hasLoaded());
    w->tabs()->setCurrentWidget(w->linksView());
    QTRY_VERIFY(!w->linksView()->isLoading() && w->linksView()->day().isValid());

    const auto written = [&](auto *view, auto write, const QString &name) -> QByteArray {
        const QString file = m_dir.filePath(name);
        QSignalSpy status(view, &std::remove_pointer_t<decltype(view)>::status);
        (view->*write)(file);
        const auto last = [&] { return status.isEmpty() ? QString() : status.last().at(0).toString(); };
        if (!QTest::qWaitFor([&] { return !last().isEmpty() && !last().startsWith(QStringLiteral("Writing")); }))
            return QByteArray("no outcome");
        if (!last().startsWith(QStringLiteral("Saved")))
            return QByteArray("not saved: ") + last().toUtf8();
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("unreadable");
    };
    const QByteArray answers = written(w->dayView(), &DayView::exportAnswersCsv, QStringLiteral("answers.csv"));
    QVERIFY2(answers.startsWith("time,slot,inverter,quantity,value,unit\r\n2025-06-10T12:00:00+02:00,1,Roof 1,dc1_voltage,300,V\r\n"),
             answers.left(200).constData());
    QCOMPARE(written(w->dayView(), &DayView::exportYieldsCsv, QStringLiteral("yields.csv")),
             QByteArray("date,slot,inverter,yield_Wh\r\n2025-06-10,0,Plant,5000\r\n2025-06-10,1,Roof 1,5000\r\n"));
    const QByteArray month = written(w->monthView(), &PeriodView::exportCsv, QStringLiteral("month.csv"));
    QCOMPARE(month, QByteArray("date,slot,inverter,yield_Wh\r\n2025-06-10,0,Plant,5000\r\n2025-06-10,1,Roof 1,5000\r\n"));
    const QByteArray links = written(w->linksView(), &LinksView::exportCsv, QStringLiteral("links.csv"));
    QCOMPARE(links, QByteArray("slot,link,state,from,to,duration_s,error_code,error_text,repeats\r\n"
                               "1,Roof 1,connected,2025-06-10T06:00:00+02:00,2025-06-10T18:00:00+02:00,43200,,,1\r\n"));
    const QByteArray png = written(w->dayView(), &DayView::savePng, QStringLiteral("day.png"));
    const QImage image = QImage::fromData(png, "PNG");
    QCOMPARE(image.size(), w->dayView()->chartView()->size() * w->devicePixelRatio());
    QVERIFY(written(w->linksView(), &LinksView::exportCsv, QStringLiteral("no-such-folder/links.csv")).startsWith("not saved: cannot write"));

    // Named by mistake in the file dialog, the history itself or one of its
    // own files is refused and left as it was; every view's export alike.
    const auto bytesOf = [](const QString &file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    const QByteArray history = bytesOf(path);
    QVERIFY(written(w->linksView(), &LinksView::exportCsv, QStringLiteral("export.sqlite")).startsWith("not saved: "));
    QVERIFY(written(w->dayView(), &DayView::savePng, QStringLiteral("export.sqlite")).startsWith("not saved: "));
    QVERIFY(written(w->monthView(), &PeriodView::exportCsv, QStringLiteral("export.sqlite.lock")).startsWith("not saved: "));
    QCOMPARE(bytesOf(path), history);
}

void TestPlantViews::altArrowsStepTheViewShown()
{
    const QString path = m_dir.filePath(QStringLiteral("keys.sqlite"));
    QCOMPARE(writeHistory(path, {power(at(kDay, 12, 0), 1, 3000)}), QString());
    PlantFixture f(path, at(kDay, 18, 0));
    PlantWindow *window = f.open();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTRY_VERIFY(!window->dayView()->isLoading());
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    QTRY_COMPARE(window->dayView()->day(), kDay.addDays(-1)); // a shortcut's click is animated
    window->tabs()->setCurrentWidget(window->monthView());
    QTRY_VERIFY(window->monthView()->hasLoaded());
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    QTRY_COMPARE(window->monthView()->month(), kDay.month() - 1);
    QCOMPARE(window->dayView()->day(), kDay.addDays(-1)); // not shown: not stepped
    QTest::keyClick(window, Qt::Key_Right, Qt::AltModifier);
    QTRY_COMPARE(window->monthView()->month(), kDay.month());
}

// The monitor's Settings window from the Plant window: its "Settings…"
// button and Ctrl+, ask for it; without a way to open it there is no button.
void TestPlantViews::settingsAreAClickAway()
{
    const QString path = m_dir.filePath(QStringLiteral("settings.sqlite"));
    QCOMPARE(writeHistory(path, {power(at(kDay, 12, 0), 1, 3000)}), QString());
    PlantFixture f(path, at(kDay, 18, 0));
    QVERIFY(!f.open()->findChild<QPushButton *>(QStringLiteral("settings")));
    int asked = 0;
    f.context.openSettings = [&asked] { ++asked; };
    PlantWindow *window = f.open();
    auto *button = window->findChild<QPushButton *>(QStringLiteral("settings"));
    QVERIFY(button);
    button->click();
    QCOMPARE(asked, 1);
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    QTRY_COMPARE(asked, 2);
}

QTEST_MAIN(TestPlantViews)
#include "tst_plant_views.moc"
