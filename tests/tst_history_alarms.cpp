// Alarms in the history file: kept from raising to clearing, still open
// across a restart and closed when they clear in a later run, the list the
// Plant window asks for, the migration from the file version before them,
// and the yields of the last days handed to the alarm rules. Real SQLite
// files in temporary folders.
#include "alarms/alarmmonitor.h"
#include "service/alarmhistory.h"
#include "history/historyqueries.h"
#include "history/historyrecorder.h"
#include "history/historyschema.h"
#include "history/historystore.h"
#include "historysupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace history;
using namespace historytest;

namespace {
constexpr qint64 Minute = 60'000;
constexpr qint64 Hour = 60 * Minute;
const QDate kDay(2025, 6, 10);
const qint64 kNoon = localDayStartMs(kDay) + 12 * Hour;

AlarmEvent alarmAt(AlarmKind kind, int slot, bool raised, qint64 atMs, qint64 raisedMs, const QString &what)
{
    const QString name = slot == Reading::PanelSlot ? QStringLiteral("LED panel") : QStringLiteral("Inverter %1").arg(slot);
    return AlarmEvent{kind, slot, name, raised, atMs, raisedMs, name + QStringLiteral(": ") + what};
}

HistoryStore::Result writeAlarms(HistoryStore &store, const QList<AlarmEvent> &events)
{
    PendingBatch batch;
    for (const AlarmEvent &e : events)
        batch.addAlarm(e);
    return store.write(batch);
}

StoredAlarm stored(const AlarmEvent &raised, const std::optional<AlarmEvent> &cleared = {})
{
    StoredAlarm a;
    a.slot = raised.slot;
    a.kind = QString::fromLatin1(alarmKindName(raised.kind));
    a.name = raised.name;
    a.text = raised.text;
    a.raisedMs = raised.timeMs;
    if (cleared) {
        a.clearedMs = cleared->timeMs;
        a.clearText = cleared->text;
    }
    return a;
}

// A plant of inverters 1..3, the rest and the panel switched off.
WatchedPlant threeInverters()
{
    WatchedPlant plant = WatchedPlant::numbered();
    for (int link = 4; link <= WatchedPlant::LinkCount; ++link)
        plant.switchedOff[size_t(link)] = true;
    return plant;
}

Durations quickWatch()
{
    Durations d = fastDurations();
    d.watchMaxSleep = 20;
    return d;
}
} // namespace

namespace QTest {
template <> char *toString(const StoredAlarm &a)
{
    return qstrdup(QStringLiteral("StoredAlarm(slot %1 %2 raised %3 cleared %4 \"%5\" / \"%6\")")
                           .arg(a.slot)
                           .arg(a.kind)
                           .arg(a.raisedMs)
                           .arg(a.clearedMs ? QString::number(*a.clearedMs) : QStringLiteral("-"), a.text, a.clearText)
                           .toUtf8()
                           .constData());
}
} // namespace QTest

class TestHistoryAlarms : public QObject {
    Q_OBJECT
private slots:
    void keptFromRaisingToClearing();
    void migrationFromVersion2();
    void acrossRuns();
    void unusableFileDoesNotHoldUpTheAlarms();

private:
    QTemporaryDir m_dir;
};

void TestHistoryAlarms::keptFromRaisingToClearing()
{
    const QString path = m_dir.filePath(QStringLiteral("kept.sqlite"));
    const qint64 now = kNoon;
    const AlarmEvent oldRaised = alarmAt(AlarmKind::DayShort, 5, true, now - 40 * 24 * Hour, now - 40 * 24 * Hour, "short");
    const AlarmEvent oldCleared = alarmAt(AlarmKind::DayShort, 5, false, now - 39 * 24 * Hour, oldRaised.timeMs, "fine");
    const AlarmEvent underRaised = alarmAt(AlarmKind::Underperforming, 4, true, now - 10 * 24 * Hour, now - 10 * 24 * Hour, "50 %");
    const AlarmEvent underCleared = alarmAt(AlarmKind::Underperforming, 4, false, now - 9 * 24 * Hour, underRaised.timeMs, "back");
    const AlarmEvent silentRaised = alarmAt(AlarmKind::Silent, 2, true, now - 2 * Hour, now - 2 * Hour, "no answer");
    const AlarmEvent silentCleared = alarmAt(AlarmKind::Silent, 2, false, now - Hour, silentRaised.timeMs, "answering again");
    const AlarmEvent panelRaised = alarmAt(AlarmKind::Unreachable, 7, true, now - 3 * Hour, now - 3 * Hour, "link down");
    const AlarmEvent stateRaised = alarmAt(AlarmKind::UnexpectedState, 1, true, now - 30 * Minute, now - 30 * Minute, "state 9");
    {
        HistoryStore store;
        QVERIFY(store.open(path, 35, now).ok);
        const HistoryStore::Result r = writeAlarms(store, {oldRaised, oldCleared, underRaised, underCleared, panelRaised,
                                                           silentRaised, silentCleared, stateRaised});
        QVERIFY2(r.ok, qPrintable(r.reason));
    }

    // The next run finds the two still raised, oldest first.
    HistoryStore store;
    QVERIFY(store.open(path, 35, now + Hour).ok);
    QCOMPARE(store.openAlarms(), std::optional(QList<AlarmEvent>{panelRaised, stateRaised}));
    // It raises the panel's again (the same alarm goes on), then both clear;
    // a clearing whose raising was never recorded still leaves a row.
    const AlarmEvent panelAgain = alarmAt(AlarmKind::Unreachable, 7, true, now + Hour, now + Hour, "link down again");
    const AlarmEvent panelCleared = alarmAt(AlarmKind::Unreachable, 7, false, now + 2 * Hour, now + Hour, "link up");
    const AlarmEvent stateCleared = alarmAt(AlarmKind::UnexpectedState, 1, false, now + 2 * Hour, stateRaised.timeMs, "ok");
    const AlarmEvent lostRaising = alarmAt(AlarmKind::Silent, 3, false, now + 2 * Hour, now + 90 * Minute, "answering again");
    QVERIFY(writeAlarms(store, {panelAgain}).ok);
    QCOMPARE(scalar(path, "SELECT count(*) FROM alarm"), std::optional<qint64>(5));
    QVERIFY(writeAlarms(store, {stateCleared}).ok);

    // Active first (newest raised first), then the cleared ones raised in
    // the last 30 days, newest first; the day short of 40 days ago is left out.
    HistoryQueries q(path);
    QVERIFY(q.isOpen());
    const QList<StoredAlarm> expected{stored(panelRaised), stored(stateRaised, stateCleared),
                                      stored(silentRaised, silentCleared), stored(underRaised, underCleared)};
    QCOMPARE(q.alarms(now + 2 * Hour, 30), std::optional(expected));
    QCOMPARE(q.alarms(now + 2 * Hour, 30, 1), std::optional(expected.mid(0, 1)));
    QCOMPARE(q.alarms(now + 2 * Hour, 100)->size(), 5);

    QVERIFY(writeAlarms(store, {panelCleared, lostRaising}).ok);
    StoredAlarm lost;
    lost.slot = 3;
    lost.kind = QStringLiteral("silent");
    lost.name = QStringLiteral("Inverter 3");
    lost.text = lostRaising.text;
    lost.raisedMs = now + 90 * Minute;
    lost.clearedMs = now + 2 * Hour;
    lost.clearText = lostRaising.text;
    const auto later = q.alarms(now + 2 * Hour, 1);
    QVERIFY(later.has_value());
    QCOMPARE(*later, (QList<StoredAlarm>{lost, stored(stateRaised, stateCleared), stored(silentRaised, silentCleared),
                                         stored(panelRaised, panelCleared)}));
    QCOMPARE(store.openAlarms(), std::optional(QList<AlarmEvent>{}));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

void TestHistoryAlarms::migrationFromVersion2()
{
    const QString path = m_dir.filePath(QStringLiteral("v2.sqlite"));
    {
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(HistorySchema::createVersion(db, 2));
        QVERIFY(db.exec("INSERT INTO daily_yield VALUES ('2025-06-09', 4, 'Carport', 31000, 'daily', 31000, NULL, NULL);"
                        "INSERT INTO power_5min VALUES (0, 4, 2, 5.5, 2.5, 3.0);"));
        QCOMPARE(db.scalar("PRAGMA user_version"), std::optional<qint64>(2));
    }
    // Read before the monitor has brought it up to date: no alarms, no error.
    {
        HistoryQueries q(path);
        QVERIFY2(q.isOpen(), qPrintable(q.error()));
        QCOMPARE(q.alarms(kNoon, 30), std::optional(QList<StoredAlarm>{}));
    }
    HistoryStore store;
    const HistoryStore::Result r = store.open(path, 35, kNoon);
    QVERIFY2(r.ok, qPrintable(r.reason));
    QCOMPARE(scalar(path, "PRAGMA user_version"), std::optional<qint64>(HistorySchema::CurrentVersion));
    QCOMPARE(store.yields(QDate(2025, 6, 1), QDate(2025, 6, 9)),
             std::optional(QList<DayYield>{DayYield{QDate(2025, 6, 9), 4, 31000}}));
    QCOMPARE(scalar(path, "SELECT count(*) FROM power_5min"), std::optional<qint64>(1));
    const AlarmEvent raised = alarmAt(AlarmKind::Silent, 4, true, kNoon, kNoon, "no answer");
    QVERIFY(writeAlarms(store, {raised}).ok);
    QCOMPARE(store.openAlarms(), std::optional(QList<AlarmEvent>{raised}));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

// Two runs of the monitor on one file, on a clock the test moves: the
// yields of the days before reach the rules at the start and again after
// midnight; a silent inverter's alarm is recorded, still raised when the
// first run stops, taken up by the second and closed when it answers.
void TestHistoryAlarms::acrossRuns()
{
    const QString path = m_dir.filePath(QStringLiteral("runs.sqlite"));
    const Durations d = quickWatch();
    const qint64 period = d.autoReadPeriod();
    {
        HistoryStore store;
        QVERIFY(store.open(path, 35, kNoon).ok);
        PendingBatch batch;
        for (int day = 1; day <= 20; ++day)
            for (int slot = 1; slot <= 3; ++slot)
                batch.add(daily(localDayStartMs(kDay.addDays(-day)) + 12 * Hour, slot, 10000 * slot));
        QVERIFY(store.write(batch).ok);
    }
    HistoryConfig config;
    config.path = path;
    config.enabled = true;
    ManualClock clock(kNoon);
    AlarmEvent raised;
    {
        ReadingsStream stream(clock);
        HistoryRecorder recorder(stream, config, d);
        recorder.start();
        AlarmMonitor monitor(stream, threeInverters(), AlarmSettings(), d);
        monitor.start();
        QSignalSpy yields(&recorder, &HistoryRecorder::yieldHistory);
        AlarmHistory keeper(monitor, recorder);

        // The 14 days before today, inverters only: shares 1 : 2 : 3.
        QTRY_COMPARE(yields.size(), 1);
        const auto given = yields.at(0).at(0).value<QList<DayYield>>();
        QCOMPARE(given.size(), 14 * 3);
        QCOMPARE(given.first().day, kDay.addDays(-14));
        QCOMPARE(given.last().day, kDay.addDays(-1));
        QTRY_VERIFY(monitor.engine().shares().learned());
        QCOMPARE(monitor.engine().shares().share[3], std::optional(0.5));

        stream.publish(Reading::autoReadSwitched(true));
        stream.publish(Reading::linkEvent(2, ReadingKind::Connected));
        stream.publish(Reading::requestSent(2, Command::Status, true));
        QSignalSpy alarms(&monitor, &AlarmMonitor::alarmEvent);
        QTest::qWait(0);
        clock.advance(3 * period);
        QTRY_COMPARE(alarms.size(), 1);
        raised = alarms.at(0).at(0).value<AlarmEvent>();
        QCOMPARE(raised.kind, AlarmKind::Silent);
        QTRY_COMPARE(scalar(path, "SELECT count(*) FROM alarm WHERE cleared_ms IS NULL"), std::optional<qint64>(1));

        // Past midnight the yields are asked for again.
        clock.set(localDayStartMs(kDay.addDays(1)) + Minute);
        QTRY_COMPARE(yields.size(), 2);
        QCOMPARE(yields.at(1).at(0).value<QList<DayYield>>().last().day, kDay.addDays(-1)); // none recorded for kDay
        stream.flush();
        recorder.stop();
    }
    QCOMPARE(scalar(path, "SELECT count(*) FROM alarm WHERE cleared_ms IS NULL"), std::optional<qint64>(1));

    clock.advance(Hour);
    ReadingsStream stream(clock);
    HistoryRecorder recorder(stream, config, d);
    recorder.start();
    AlarmMonitor monitor(stream, threeInverters(), AlarmSettings(), d);
    monitor.start();
    QSignalSpy resumed(&monitor, &AlarmMonitor::alarmsResumed);
    QSignalSpy alarms(&monitor, &AlarmMonitor::alarmEvent);
    AlarmHistory keeper(monitor, recorder);
    QVERIFY(monitor.resumePending());
    QTRY_COMPARE(resumed.size(), 1);
    QVERIFY(!monitor.resumePending());
    QCOMPARE(monitor.activeAlarms(), QList<AlarmEvent>{raised});
    QVERIFY(alarms.isEmpty()); // raised once, in the first run

    stream.publish(Reading::linkEvent(2, ReadingKind::Connected));
    stream.publish(Reading::status(2, 3, {}));
    QTRY_COMPARE(alarms.size(), 1);
    const AlarmEvent cleared = alarms.at(0).at(0).value<AlarmEvent>();
    QVERIFY(!cleared.raised);
    QCOMPARE(cleared.raisedMs, raised.timeMs);
    QTRY_COMPARE(scalar(path, "SELECT count(*) FROM alarm WHERE cleared_ms IS NULL"), std::optional<qint64>(0));
    HistoryQueries q(path);
    QCOMPARE(q.alarms(clock.nowMs(), 30), std::optional(QList<StoredAlarm>{stored(raised, cleared)}));
    recorder.stop();
}

// A history that cannot be opened: those who wait for the last run's alarms
// go on at the first failed attempt.
void TestHistoryAlarms::unusableFileDoesNotHoldUpTheAlarms()
{
    QFile blocker(m_dir.filePath(QStringLiteral("a-file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    HistoryConfig config;
    config.path = blocker.fileName() + QStringLiteral("/history.sqlite"); // a folder that cannot be made
    ManualClock clock(kNoon);
    ReadingsStream stream(clock);
    HistoryRecorder recorder(stream, config, quickWatch());
    recorder.start();
    AlarmMonitor monitor(stream, threeInverters(), AlarmSettings(), quickWatch());
    QSignalSpy resumed(&monitor, &AlarmMonitor::alarmsResumed);
    AlarmHistory keeper(monitor, recorder);
    QVERIFY(monitor.resumePending());
    QTRY_VERIFY(!monitor.resumePending());
    QCOMPARE(resumed.size(), 1);
    QVERIFY(resumed.at(0).at(0).value<QList<AlarmEvent>>().isEmpty());
    QVERIFY(!recorder.status().recording);
    recorder.stop();
}

QTEST_GUILESS_MAIN(TestHistoryAlarms)
#include "tst_history_alarms.moc"
