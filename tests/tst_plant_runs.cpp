// Time nobody watched: the recorder keeps each run of the monitor in the
// history (its start, its last batch, its clean stop), and every view and
// export of the links says "not watched" for time outside every run (before
// the first start of a day, after a kill -9, between two runs) instead of
// stretching the last state across it; the simulated plant's back-fill
// records the run of the days it fills.
#include "backfill.h"
#include "history/historyrecorder.h"
#include "history/historyschema.h"
#include "plant/dayview.h"
#include "plant/linksview.h"
#include "plant/linktimeline.h"
#include "plant/plantloader.h"
#include "plantfixture.h"

#include <QApplication>
#include <QAreaSeries>
#include <QFile>
#include <QLabel>
#include <QValueAxis>
#include <QLineSeries>
#include <QTabWidget>
#include <QTest>

using namespace history;
using namespace historytest;
using namespace planttest;
using namespace plant;

namespace history {
char *toString(const WatchedSpan &s)
{
    return QTest::toString(QStringLiteral("[%1, %2) from %3").arg(s.fromMs).arg(s.toMs).arg(s.carriesFromMs));
}
} // namespace history

namespace {
const QDate kDay(2025, 6, 10);
const QString refused = QStringLiteral("Connection refused");

// The rows of the Links CSV of one link.
QList<QByteArray> csvRowsOf(const QByteArray &csv, int slot)
{
    QList<QByteArray> out;
    for (const QByteArray &line : csv.split('\n'))
        if (line.startsWith(QByteArray::number(slot) + ','))
            out << line.trimmed();
    return out;
}

QString cell(const QAbstractItemModel *m, int row, int column)
{
    return m->index(row, column).data().toString();
}

// The file as a kill -9 would leave it: what was committed, no clean stop.
bool copyAsKilled(const QString &from, const QString &to)
{
    for (const char *suffix : {"", "-wal"}) {
        QFile::remove(to + QLatin1String(suffix));
        if (QFile::exists(from + QLatin1String(suffix)) && !QFile::copy(from + QLatin1String(suffix), to + QLatin1String(suffix)))
            return false;
    }
    return true;
}

LinksView *linksOf(PlantFixture &f, const QDate &day)
{
    LinksView *view = f.open()->linksView();
    view->setDay(day);
    return QTest::qWaitFor([&] { return !view->isLoading() && view->day() == day; }) ? view : nullptr;
}
} // namespace

class TestPlantRuns : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void watchedSpans_data();
    void watchedSpans();
    void runsBetweenStartAndStop();
    void theRunningMonitorWatchesUntilNow();
    void runMarkedWhileNothingIsWritten();
    void fileOfVersion3KeepsItsPast();
    void backfilledDaysReadAsWatched();

private:
    QTemporaryDir m_dir;
};

void TestPlantRuns::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qApp->setQuitOnLastWindowClosed(false);
}

void TestPlantRuns::watchedSpans_data()
{
    // Over [0, 1000).
    QTest::addColumn<QList<MonitorRun>>("runs");
    QTest::addColumn<qint64>("firstStart"); // -1: no run ever recorded
    QTest::addColumn<bool>("eventsBefore");  // the file has link events from before it
    QTest::addColumn<qint64>("liveRun");
    QTest::addColumn<QList<WatchedSpan>>("spans");
    const qint64 ever = rows::MinTimeMs;
    QTest::newRow("no run recorded: all watched, as before")
            << QList<MonitorRun>{} << qint64(-1) << false << qint64(0) << QList<WatchedSpan>{{0, 1000, ever}};
    QTest::newRow("runs recorded from the file's first day")
            << QList<MonitorRun>{{1, 400, 600, 600}} << qint64(400) << false << qint64(0)
            << QList<WatchedSpan>{{400, 600, 400}};
    QTest::newRow("runs recorded from later on") << QList<MonitorRun>{{1, 400, 600, 600}} << qint64(400) << true << qint64(0)
                                                 << QList<WatchedSpan>{{0, 400, ever}, {400, 600, 400}};
    QTest::newRow("a run since before the span carries from its start")
            << QList<MonitorRun>{{1, -100, 300, 300}} << qint64(-100) << false << qint64(0) << QList<WatchedSpan>{{0, 300, -100}};
    QTest::newRow("a killed run ends at its last batch")
            << QList<MonitorRun>{{1, 100, 250, std::nullopt}} << qint64(-500) << false << qint64(0)
            << QList<WatchedSpan>{{100, 250, 100}};
    QTest::newRow("the live run lasts to the end") << QList<MonitorRun>{{7, 100, 250, std::nullopt}} << qint64(-500) << false
                                                   << qint64(7) << QList<WatchedSpan>{{100, 1000, 100}};
    QTest::newRow("a restart: touching runs stay two")
            << QList<MonitorRun>{{1, 100, 300, 300}, {2, 300, 500, 500}} << qint64(-500) << false << qint64(0)
            << QList<WatchedSpan>{{100, 300, 100}, {300, 500, 300}};
    QTest::newRow("overlapping runs are one") << QList<MonitorRun>{{2, 200, 500, 500}, {1, 100, 300, std::nullopt}}
                                              << qint64(-500) << false << qint64(0) << QList<WatchedSpan>{{100, 500, 100}};
    QTest::newRow("a run of no length") << QList<MonitorRun>{{1, 100, 100, 100}} << qint64(-500) << false << qint64(0)
                                        << QList<WatchedSpan>{};
}

void TestPlantRuns::watchedSpans()
{
    QFETCH(QList<MonitorRun>, runs);
    QFETCH(qint64, firstStart);
    QFETCH(bool, eventsBefore);
    QFETCH(qint64, liveRun);
    QFETCH(QList<WatchedSpan>, spans);
    RunsRecord record;
    if (firstStart != -1)
        record.firstStartMs = firstStart;
    record.eventsBeforeRuns = eventsBefore;
    record.runs = runs;
    QCOMPARE(history::watchedSpans(record, 0, 1000, liveRun), spans);
}

// Run A from 06:00 to a clean stop at 10:00; run B from 14:00, its link in
// error from 15:00, killed after its batch of 16:00.
void TestPlantRuns::runsBetweenStartAndStop()
{
    const QString path = m_dir.filePath(QStringLiteral("runs.sqlite"));
    const QString killed = m_dir.filePath(QStringLiteral("killed.sqlite"));
    ManualClock clock(at(kDay, 6, 0));
    ReadingsStream stream(clock);
    {
        HistoryRecorder a(stream, HistoryConfig{true, path, 35}, fastDurations());
        a.setInverterNames(names());
        a.start();
        clock.set(at(kDay, 6, 0, 1));
        stream.publish(Reading::linkEvent(1, ReadingKind::Connected));
        stream.flush();
        clock.set(at(kDay, 10, 0));
        a.stop();
    }
    QCOMPARE(scalar(path, "SELECT count(*) FROM monitor_run"), std::optional<qint64>(1));
    QCOMPARE(scalar(path, "SELECT start_ms FROM monitor_run"), std::optional<qint64>(at(kDay, 6, 0)));
    QCOMPARE(scalar(path, "SELECT stop_ms FROM monitor_run"), std::optional<qint64>(at(kDay, 10, 0)));
    {
        clock.set(at(kDay, 14, 0));
        HistoryRecorder b(stream, HistoryConfig{true, path, 35}, fastDurations());
        b.start();
        clock.set(at(kDay, 14, 0, 5));
        stream.publish(Reading::linkEvent(1, ReadingKind::Connected));
        clock.set(at(kDay, 15, 0));
        stream.publish(Reading::linkError(1, 10061, refused));
        stream.flush();
        clock.set(at(kDay, 16, 0));
        b.sync();
        QVERIFY(copyAsKilled(path, killed));
        clock.set(at(kDay, 16, 30));
        b.stop();
    }
    QCOMPARE(scalar(killed, "SELECT count(*) FROM monitor_run WHERE stop_ms IS NULL AND last_ms = "
                            + QByteArray::number(at(kDay, 16, 0))),
             std::optional<qint64>(1));
    QCOMPARE(scalar(path, "SELECT max(stop_ms) FROM monitor_run"), std::optional<qint64>(at(kDay, 16, 30)));

    // What a killed monitor left: every view says where it did not watch.
    PlantFixture f(killed, at(kDay.addDays(1), 8, 0));
    LinksView *view = linksOf(f, kDay);
    QVERIFY(view);
    const QByteArray csv = linksCsv(view->linksModel()->links());
    QCOMPARE(csvRowsOf(csv, 1),
             (QList<QByteArray>{"1,Roof 1,not watched,2025-06-10T00:00:00+02:00,2025-06-10T06:00:00+02:00,21600,,,",
                                "1,Roof 1,connected,2025-06-10T06:00:01+02:00,2025-06-10T10:00:00+02:00,14399,,,1",
                                "1,Roof 1,not watched,2025-06-10T10:00:00+02:00,2025-06-10T14:00:00+02:00,14400,,,",
                                "1,Roof 1,connected,2025-06-10T14:00:05+02:00,2025-06-10T15:00:00+02:00,3595,,,1",
                                "1,Roof 1,error,2025-06-10T15:00:00+02:00,2025-06-10T16:00:00+02:00,3600,10061,"
                                "Connection refused,1",
                                "1,Roof 1,not watched,2025-06-10T16:00:00+02:00,2025-06-11T00:00:00+02:00,28800,,,"}));
    const LinksModel *links = view->linksModel();
    QCOMPARE(links->headerData(LinksModel::NotWatched, Qt::Horizontal).toString(), QStringLiteral("Not watched"));
    QCOMPARE(cell(links, 0, LinksModel::Connected), QStringLiteral("4 h 59 min"));
    QCOMPARE(links->index(0, LinksModel::Connected).data(ValueRole).toDouble(), 14399.0 + 3595.0);
    QCOMPARE(cell(links, 0, LinksModel::NotWatched), QStringLiteral("18 h 00 min"));
    QCOMPARE(cell(links, 0, LinksModel::Outages), QStringLiteral("1"));
    QCOMPARE(cell(links, 6, LinksModel::Connected), QStringLiteral("no record")); // the panel: watched, never heard of
    QCOMPARE(cell(links, 6, LinksModel::NotWatched), QStringLiteral("18 h 00 min"));
    const OutagesModel *outages = view->outagesModel();
    QCOMPARE(outages->rowCount(), 1);
    QCOMPARE(cell(outages, 0, OutagesModel::From), QStringLiteral("15:00:00"));
    QCOMPARE(cell(outages, 0, OutagesModel::To), QStringLiteral("16:00:00, then not watched"));
    QCOMPARE(cell(outages, 0, OutagesModel::Duration), QStringLiteral("1 h 00 min or more"));
    QCOMPARE(view->findChild<QLabel *>(QStringLiteral("summary"))->text(),
             QStringLiteral("Tue 10 Jun 2025: 1 outage, the longest 1 h 00 min (Roof 1); not watched for 18 h 00 min "
                            "(no monitor ran)"));

    // The timeline draws the hours between the runs as not watched.
    f.window->show();
    f.window->tabs()->setCurrentWidget(view);
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    LinkTimeline *timeline = view->timeline();
    QTRY_VERIFY(timeline->width() > 100);
    QList<LinkState> seen;
    for (int x = 0; x < timeline->width(); ++x)
        if (const LinkInterval *iv = timeline->intervalAt(QPoint(x, 12)); iv && (seen.isEmpty() || seen.last() != iv->state))
            seen << iv->state;
    QCOMPARE(seen, (QList<LinkState>{LinkState::NotWatched, LinkState::Connected, LinkState::NotWatched,
                                     LinkState::Connected, LinkState::Error, LinkState::NotWatched}));

    // The day after: nobody watched at all.
    view->setDay(kDay.addDays(1));
    QTRY_VERIFY(!view->isLoading() && view->day() == kDay.addDays(1));
    QCOMPARE(cell(links, 0, LinksModel::Connected), QStringLiteral("not watched"));
    QCOMPARE(view->findChild<QLabel *>(QStringLiteral("summary"))->text(), QStringLiteral("Wed 11 Jun 2025: not watched, no monitor ran (so far)"));

    // Stopped cleanly at 16:30 instead: watched until then.
    PlantFixture g(path, at(kDay.addDays(1), 8, 0));
    LinksView *clean = linksOf(g, kDay);
    QVERIFY(clean);
    QVERIFY(csvRowsOf(linksCsv(clean->linksModel()->links()), 1)
                    .contains("1,Roof 1,error,2025-06-10T15:00:00+02:00,2025-06-10T16:30:00+02:00,5400,10061,Connection refused,1"));
}

// The Plant window of the monitor that records: its own run watches up to
// the time read, whenever its last batch was; a link event published a
// moment ago is shown. An earlier run ended at 07:00.
void TestPlantRuns::theRunningMonitorWatchesUntilNow()
{
    const QString path = m_dir.filePath(QStringLiteral("live.sqlite"));
    PlantFixture f(path, at(kDay, 6, 0));
    {
        HistoryRecorder earlier(f.stream, HistoryConfig{true, path, 35}, fastDurations());
        earlier.setInverterNames(names());
        earlier.start();
        f.clock.set(at(kDay, 6, 0, 1));
        f.stream.publish(Reading::linkEvent(1, ReadingKind::Connected));
        f.clock.set(at(kDay, 6, 30));
        f.stream.publish(power(0, 1, 2000));
        f.stream.flush();
        f.clock.set(at(kDay, 7, 0));
        earlier.stop();
    }
    f.clock.set(at(kDay, 9, 0));
    HistoryRecorder recorder(f.stream, HistoryConfig{true, path, 35}, fastDurations());
    recorder.start();
    f.clock.set(at(kDay, 9, 0, 1));
    f.stream.publish(Reading::linkEvent(1, ReadingKind::Connected));
    f.clock.set(at(kDay, 11, 0));
    f.stream.publish(power(0, 1, 1000));
    f.stream.flush();
    recorder.sync();
    f.clock.set(at(kDay, 11, 59));
    f.stream.publish(Reading::linkError(1, 10061, refused));
    f.stream.flush();
    f.clock.set(at(kDay, 12, 0));
    f.context.recorder = &recorder;
    LinksView *view = linksOf(f, kDay);
    QVERIFY(view);
    QCOMPARE(csvRowsOf(linksCsv(view->linksModel()->links()), 1),
             (QList<QByteArray>{"1,Roof 1,not watched,2025-06-10T00:00:00+02:00,2025-06-10T06:00:00+02:00,21600,,,",
                                "1,Roof 1,connected,2025-06-10T06:00:01+02:00,2025-06-10T07:00:00+02:00,3599,,,1",
                                "1,Roof 1,not watched,2025-06-10T07:00:00+02:00,2025-06-10T09:00:00+02:00,7200,,,",
                                "1,Roof 1,connected,2025-06-10T09:00:01+02:00,2025-06-10T11:59:00+02:00,10739,,,1",
                                "1,Roof 1,error,2025-06-10T11:59:00+02:00,2025-06-10T12:00:00+02:00,60,10061,"
                                "Connection refused,1"}));

    // The Day view: grey bands where nobody watched, named in the summary.
    DayView *day = f.window->dayView();
    QTRY_VERIFY(!day->isLoading());
    QVERIFY2(day->summary().contains(QStringLiteral("; not watched for 8 h 00 min (no monitor ran)")), qPrintable(day->summary()));
    QAreaSeries *bands = day->notWatchedBands();
    QVERIFY(bands);
    QCOMPARE(bands->name(), QStringLiteral("not watched"));
    // Within the axis, which begins with the light at 06:00: the band before
    // it has no width, the one between the runs is 07:00 to 09:00.
    const double top = day->powerAxis()->max();
    const double six = double(at(kDay, 6, 0)), seven = double(at(kDay, 7, 0)), nine = double(at(kDay, 9, 0));
    QCOMPARE(bands->upperSeries()->points(), (QList<QPointF>{{six, 0}, {six, top}, {six, top}, {six, 0},
                                                            {seven, 0}, {seven, top}, {nine, top}, {nine, 0}}));
    recorder.stop();
}

// Links up, Auto-Read off: nothing to write, and still the run's last
// batch moves on, so that a kill then is known to within that interval.
void TestPlantRuns::runMarkedWhileNothingIsWritten()
{
    const QString path = m_dir.filePath(QStringLiteral("mark.sqlite"));
    ManualClock clock(at(kDay, 8, 0));
    ReadingsStream stream(clock);
    Durations d = fastDurations();
    d.historyRunMarkInterval = 50;
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, d);
    recorder.start();
    recorder.sync();
    clock.set(at(kDay, 9, 0));
    QTRY_COMPARE(scalar(path, "SELECT last_ms FROM monitor_run"), std::optional<qint64>(at(kDay, 9, 0)));
    QCOMPARE(scalar(path, "SELECT count(*) FROM link_event"), std::optional<qint64>(0));
    recorder.stop();
    QCOMPARE(scalar(path, "SELECT stop_ms FROM monitor_run"), std::optional<qint64>(at(kDay, 9, 0)));
}

// A file written before runs were recorded is brought to version 4 in one
// step; its time before the first run reads as it always did.
void TestPlantRuns::fileOfVersion3KeepsItsPast()
{
    const QString path = m_dir.filePath(QStringLiteral("v3.sqlite"));
    {
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(HistorySchema::createVersion(db, 3));
        const QByteArray insert = "INSERT INTO link_event(t_ms, slot, event, last_ms) VALUES ("
                                  + QByteArray::number(at(kDay.addDays(-1), 8, 0)) + ", 1, 'connected', 0)";
        QVERIFY(db.exec(insert.constData()));
    }
    ManualClock clock(at(kDay, 10, 0));
    ReadingsStream stream(clock);
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, fastDurations());
    recorder.start();
    clock.set(at(kDay, 12, 0));
    recorder.stop();
    QCOMPARE(scalar(path, "PRAGMA user_version"), std::optional<qint64>(4));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));

    HistoryQueries q(path);
    const auto before = q.linkTimeline(kDay.addDays(-1), at(kDay, 18, 0));
    QVERIFY(before.has_value());
    QCOMPARE(before->size(), 1);
    QCOMPARE(before->first().state, LinkState::Connected);
    QCOMPARE(before->first().endMs, localDayStartMs(kDay));
    // Connected as last seen up to the first run, which never heard of the
    // link; not watched after it.
    const auto all = q.linkTimeline(kDay, at(kDay, 18, 0));
    QVERIFY(all.has_value());
    QList<LinkInterval> day;
    for (const LinkInterval &iv : *all)
        if (iv.slot == 1)
            day << iv;
    QCOMPARE(day.size(), 2);
    QCOMPARE(day[0].state, LinkState::Connected);
    QCOMPARE(day[0].startMs, localDayStartMs(kDay));
    QCOMPARE(day[0].endMs, at(kDay, 10, 0));
    QCOMPARE(day[1].state, LinkState::NotWatched);
    QCOMPARE(day[1].startMs, at(kDay, 12, 0));
    QCOMPARE(day[1].endMs, at(kDay, 18, 0));
    QCOMPARE(all->size(), 2 + 6); // every other link: not watched after the run
}

void TestPlantRuns::backfilledDaysReadAsWatched()
{
    const QString path = m_dir.filePath(QStringLiteral("backfill.sqlite"));
    BackfillOptions options;
    options.path = path;
    options.days = 1;
    const BackfillResult r = backfillHistory(options, at(kDay, 12, 0));
    QVERIFY2(r.ok, qPrintable(r.error));
    HistoryQueries q(path);
    const auto filled = q.linkTimeline(kDay.addDays(-1), at(kDay, 12, 0));
    QVERIFY(filled.has_value());
    QCOMPARE(filled->size(), 7); // each link connected all day
    for (const LinkInterval &iv : *filled) {
        QCOMPARE(iv.state, LinkState::Connected);
        QCOMPARE(iv.startMs, localDayStartMs(kDay.addDays(-1)));
        QCOMPARE(iv.endMs, localDayStartMs(kDay));
    }
    // Today, before any monitor ran: not watched.
    const auto today = q.linkTimeline(kDay, at(kDay, 12, 0));
    QVERIFY(today.has_value());
    QCOMPARE(today->size(), 7);
    QCOMPARE(today->first().state, LinkState::NotWatched);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestPlantRuns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_plant_runs.moc"
