// The parts under the alarm rules: [Alarms] settings, usual shares, link
// health and its tooltip, stale readouts and the texts of times and spans.
#include "alarms/alarmsettings.h"
#include "alarms/alarmtexts.h"
#include "alarms/linkhealth.h"
#include "alarms/plantfacts.h"
#include "alarms/usualshares.h"
#include "config/inifile.h"
#include "durations.h"

#include <QTest>

namespace {
qint64 at(const QDate &day, int h, int m, int s = 0, const QTimeZone &zone = QTimeZone::utc())
{
    return QDateTime(day, QTime(h, m, s), zone).toMSecsSinceEpoch();
}
const QDate June2(2025, 6, 2);

Reading stamped(Reading r, qint64 timeMs)
{
    r.timeMs = timeMs;
    return r;
}
} // namespace

Q_DECLARE_METATYPE(AlarmSettings)

class TestAlarmParts : public QObject {
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void shares_data();
    void shares();
    void linkHealth();
    void linkHealthAcrossMidnight();
    void staleness();
    void texts_data();
    void texts();
};

void TestAlarmParts::settings_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<AlarmSettings>("expected");
    const AlarmSettings d;
    QTest::newRow("no section") << "[Hosts]\nHost1Name=A\n" << d;
    AlarmSettings all;
    all.offlineMs = 5 * 60'000;
    all.underperformPercent = 60;
    all.underperformMs = 45 * 60'000;
    all.stateMs = 10 * 60'000;
    all.silentCycles = 5;
    all.shareDays = 7;
    all.feedInWatts = 0;
    QTest::newRow("every key, any case")
        << "[alarms]\nofflineminutes=5\nUnderperformPercent = 60\nUNDERPERFORMMINUTES=0x2D\nStateMinutes=10\n"
           "SilentCycles=5\nShareDays=7\nFeedInWatts=0\n"
        << all;
    QTest::newRow("bad values keep the defaults")
        << "[Alarms]\nOfflineMinutes=0\nUnderperformPercent=100\nUnderperformMinutes=-30\nStateMinutes=abc\n"
           "SilentCycles=\nShareDays=99999999999\nFeedInWatts=1.5\n"
        << d;
    AlarmSettings edges = d;
    edges.offlineMs = 1440 * 60'000;
    edges.underperformPercent = 1;
    QTest::newRow("range ends") << "[Alarms]\nOfflineMinutes=1440\nUnderperformPercent=1\nOfflineMinutes=3\n"
                                << edges;
}

void TestAlarmParts::settings()
{
    QFETCH(QString, ini);
    QFETCH(AlarmSettings, expected);
    const AlarmSettings got = AlarmSettings::read(IniFile::fromString(ini));
    QCOMPARE(got.offlineMs, expected.offlineMs);
    QCOMPARE(got.underperformPercent, expected.underperformPercent);
    QCOMPARE(got.underperformMs, expected.underperformMs);
    QCOMPARE(got.stateMs, expected.stateMs);
    QCOMPARE(got.silentCycles, expected.silentCycles);
    QCOMPARE(got.shareDays, expected.shareDays);
    QCOMPARE(got.feedInWatts, expected.feedInWatts);
}

void TestAlarmParts::shares_data()
{
    QTest::addColumn<QList<DayYield>>("yields");
    QTest::addColumn<QList<double>>("expected"); // slots 1..3; -1: no share
    QTest::addColumn<int>("daysUsed");
    const auto day = [](int back) { return June2.addDays(-back); };
    QTest::newRow("no history: equal") << QList<DayYield>{} << QList<double>{1 / 3.0, 1 / 3.0, 1 / 3.0} << 0;
    QTest::newRow("two to one to one, sunny and dull alike")
        << QList<DayYield>{{day(1), 1, 40000}, {day(1), 2, 20000}, {day(1), 3, 20000},
                           {day(2), 1, 4000},  {day(2), 2, 2000},  {day(2), 3, 2000}}
        << QList<double>{0.5, 0.25, 0.25} << 2;
    QTest::newRow("one day of an outage does not move it")
        << QList<DayYield>{{day(1), 1, 20000}, {day(1), 2, 20000}, {day(1), 3, 0},
                           {day(2), 1, 20000}, {day(2), 2, 20000}, {day(2), 3, 20000},
                           {day(3), 1, 20000}, {day(3), 2, 20000}, {day(3), 3, 20000}}
        << QList<double>{1 / 3.0, 1 / 3.0, 1 / 3.0} << 3;
    QTest::newRow("only the window counts; a new inverter has none")
        << QList<DayYield>{{day(0), 1, 99999}, {day(15), 2, 99999}, {day(14), 1, 30000}, {day(14), 2, 10000},
                           {day(1), 1, 30000}, {day(1), 2, 10000}, {day(1), 9, 10000}}
        << QList<double>{0.75, 0.25, -1} << 2;
    QTest::newRow("a dark day tells nothing")
        << QList<DayYield>{{day(1), 1, 0}, {day(1), 2, 0}, {day(1), 3, 10}}
        << QList<double>{1 / 3.0, 1 / 3.0, 1 / 3.0} << 0;
}

void TestAlarmParts::shares()
{
    QFETCH(QList<DayYield>, yields);
    QFETCH(QList<double>, expected);
    QFETCH(int, daysUsed);
    WatchedPlant plant = WatchedPlant::numbered();
    for (int s = 4; s <= 6; ++s)
        plant.switchedOff[size_t(s)] = true;
    const UsualShares got = usualShares(yields, June2, 14, plant);
    QCOMPARE(got.daysUsed, daysUsed);
    QCOMPARE(got.learned(), daysUsed > 0);
    for (int s = 1; s <= 3; ++s) {
        if (expected[s - 1] < 0)
            QVERIFY(!got.share[size_t(s)]);
        else
            QVERIFY2(got.share[size_t(s)] && qAbs(*got.share[size_t(s)] - expected[s - 1]) < 1e-9,
                     qPrintable(QStringLiteral("slot %1: %2").arg(s).arg(got.share[size_t(s)].value_or(-1))));
    }
    for (int s = 4; s <= 6; ++s)
        QVERIFY(!got.share[size_t(s)]); // switched off
}

void TestAlarmParts::linkHealth()
{
    const LocalDays days(QTimeZone::utc());
    const qint64 t0 = at(June2, 6, 0);
    LinkHealth h(3, QStringLiteral("Roof South"), t0, days);
    h.feed(stamped(Reading::linkError(3, 10061, QStringLiteral("Connection refused")), t0 + 10'000));
    h.feed(stamped(Reading::linkEvent(3, ReadingKind::Connected), t0 + 20'000));
    h.feed(stamped(Reading::linkEvent(4, ReadingKind::Disconnected), t0 + 20'000)); // another link
    // 120 requests answered after 1..120 ms; the first 20 fall out of the last 100.
    qint64 t = t0 + 30'000;
    for (int i = 1; i <= 120; ++i) {
        h.feed(stamped(Reading::requestSent(3, Command::DailyEnergy, true), t));
        h.feed(stamped(Reading::energy(3, ReadingKind::DailyEnergy, i, {}), t + i));
        t += 1000;
    }
    // An answer of another kind is not paired; a new request replaces an unanswered one.
    h.feed(stamped(Reading::requestSent(3, Command::Status, true), t));
    h.feed(stamped(Reading::energy(3, ReadingKind::TotalEnergy, 1, {}), t + 5000));
    h.feed(stamped(Reading::requestSent(3, Command::Status, true), t + 6000));
    h.feed(stamped(Reading::status(3, 3, {}), t + 6010));

    LinkHealthSnapshot s = h.snapshot(t0 + Durations().staleAfter);
    QVERIFY(s.up);
    QCOMPARE(s.answers, 122);
    QCOMPARE(s.answersToday, 122);
    QCOMPARE(s.failures, 1);
    QCOMPARE(s.lastErrorCode, 10061);
    QCOMPARE(s.latencySamples, 100);
    QCOMPARE(s.latencyMedianMs, std::optional<qint64>(70)); // of 10, 22..120 (nearest rank)
    QCOMPARE(s.latencyP95Ms, std::optional<qint64>(115));
    QCOMPARE(s.lastAnswerMs, t + 6010);
    QCOMPARE(s.connectedToday, 580 / 600.0); // the monitor started at 06:00, the link came up at 06:00:20
    // Up from 06:00:20 to 06:05, then down for five minutes.
    h.feed(stamped(Reading::linkEvent(3, ReadingKind::Disconnected), t0 + 5 * 60'000));
    s = h.snapshot(t0 + 10 * 60'000);
    QVERIFY(!s.up);
    QCOMPARE(qRound(s.connectedToday * 1000), qRound((5 * 60 - 20) * 1000.0 / 600));
    QCOMPARE(linkHealthText(s, t0 + 10 * 60'000, days),
             QStringLiteral("Roof South: not connected since 06:05:00\n"
                            "Last answer 06:02:36 (7 min ago)\n"
                            "Answers: 122 since start, 122 today\n"
                            "Failed attempts: 1 since start, 1 today (last: 10061 Connection refused)\n"
                            "Answer time: median 70 ms, 95 % 115 ms (last 100)\n"
                            "Connected today: 47 %"));

    LinkHealth panel(Reading::PanelSlot, QStringLiteral("LED panel"), t0, days);
    panel.feed(stamped(Reading::linkEvent(Reading::PanelSlot, ReadingKind::Connected), t0));
    panel.feed(stamped(Reading::panelSent("!A000001%", true, {}), t0 + 1000));
    panel.feed(stamped(Reading::panelSent("!B000001%", false, {}), t0 + 1500));
    QCOMPARE(linkHealthText(panel.snapshot(t0 + 2000), t0 + 2000, days),
             QStringLiteral("LED panel: connected since 06:00:00\n"
                            "Last message 06:00:01 (1 s ago)\n"
                            "Messages: 1 since start, 1 today\n"
                            "Failed attempts: 0 since start, 0 today\n"
                            "Connected today: 100 %"));
}

void TestAlarmParts::linkHealthAcrossMidnight()
{
    // A day of 23 hours: the counters of today start again at local midnight.
    const QTimeZone berlin("Europe/Berlin");
    const LocalDays days(berlin);
    const QDate change(2025, 3, 30);
    const qint64 start = at(change.addDays(-1), 22, 0, 0, berlin);
    LinkHealth h(1, QStringLiteral("A"), start, days);
    h.feed(stamped(Reading::linkEvent(1, ReadingKind::Connected), start));
    h.feed(stamped(Reading::linkError(1, 10054, QStringLiteral("Connection reset by peer")), start + 3'600'000));
    h.feed(stamped(Reading::linkEvent(1, ReadingKind::Connected), at(change, 12, 0, 0, berlin)));
    const LinkHealthSnapshot s = h.snapshot(at(change, 18, 0, 0, berlin));
    QCOMPARE(s.failures, 1);
    QCOMPARE(s.failuresToday, 0);
    // Up from 12:00 to 18:00 of a day that had 17 hours until then.
    QCOMPARE(qRound(s.connectedToday * 1000), qRound(6 * 1000.0 / 17));
}

void TestAlarmParts::staleness()
{
    const Durations d;
    const qint64 t0 = at(June2, 13, 0);
    PlantFacts facts(WatchedPlant::numbered(), t0, d.autoReadPeriod(), d.staleAfter);
    facts.feed(stamped(Reading::status(2, 3, {}), t0));
    facts.feed(stamped(Reading::status(6, 3, {}), t0));
    const auto stale = [&](int slot, qint64 after) { return facts.isStale(slot, ReadoutGroup::Status, t0 + after); };
    // Auto-Read off: ten minutes.
    QVERIFY(!stale(2, d.staleAfter));
    QVERIFY(stale(2, d.staleAfter + 1));
    // Auto-Read on: two periods for the inverters it asks, ten minutes for inverter 6.
    facts.feed(stamped(Reading::autoReadSwitched(true), t0));
    QVERIFY(!stale(2, 2 * d.autoReadPeriod()));
    QVERIFY(stale(2, 2 * d.autoReadPeriod() + 1));
    QVERIFY(!stale(6, 2 * d.autoReadPeriod() + 1));
    // Never answered: nothing shown, nothing stale. A fresh answer ends it.
    QVERIFY(!facts.isStale(2, ReadoutGroup::Power, t0 + 24 * 3'600'000));
    facts.feed(stamped(Reading::status(2, 3, {}), t0 + 3'600'000));
    QVERIFY(!stale(2, 3'600'000));

    // With [Polling] AskSlot6=1 Auto-Read asks inverter 6 too, and its
    // period is a slot longer.
    WatchedPlant six = WatchedPlant::numbered();
    six.polled = 6;
    const qint64 period6 = d.autoReadPeriod(6);
    QCOMPARE(period6, d.autoReadPeriod() + d.totalPowerPause + 3 * d.pressPause + 3 * d.panelPause);
    PlantFacts facts6(six, t0, period6, d.staleAfter);
    facts6.feed(stamped(Reading::autoReadSwitched(true), t0));
    facts6.feed(stamped(Reading::status(6, 3, {}), t0));
    QVERIFY(!facts6.isStale(6, ReadoutGroup::Status, t0 + 2 * period6));
    QVERIFY(facts6.isStale(6, ReadoutGroup::Status, t0 + 2 * period6 + 1));
}

void TestAlarmParts::texts_data()
{
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("marker");
    const qint64 last = at(June2, 13, 42, 5);
    QTest::newRow("seconds") << last << last + 42'000 << "last answer 13:42:05, 42 s ago" << " \u2014 no answer since 13:42";
    QTest::newRow("minutes") << last << last + 12 * 60'000 + 59'000 << "last answer 13:42:05, 12 min ago"
                             << " \u2014 no answer since 13:42";
    QTest::newRow("hours") << last << last + (2 * 60 + 11) * 60'000 << "last answer 13:42:05, 2 h 11 min ago"
                           << " \u2014 no answer since 13:42";
    QTest::newRow("whole hours") << last << last + 3 * 3'600'000 << "last answer 13:42:05, 3 h ago"
                                 << " \u2014 no answer since 13:42";
    QTest::newRow("another day") << last << last + 27 * 3'600'000
                                 << "last answer 2025-06-02 13:42:05, 1 d 3 h ago"
                                 << " \u2014 no answer since 2025-06-02 13:42";
    QTest::newRow("clock set back") << last << last - 5000 << "last answer 13:42:05, 0 s ago"
                                    << " \u2014 no answer since 13:42";
}

void TestAlarmParts::texts()
{
    QFETCH(qint64, last);
    QFETCH(qint64, now);
    QFETCH(QString, tooltip);
    QFETCH(QString, marker);
    const LocalDays days(QTimeZone::utc());
    QCOMPARE(staleTooltip(last, now, days), tooltip);
    QCOMPARE(staleCaptionMarker(last, now, days), marker);
    // The age reads the same until the moment named for its next change.
    const qint64 next = last + spanTextChangesAfter(now - last);
    QVERIFY(next > now);
    QCOMPARE(staleTooltip(last, next - 1, days), tooltip);
    QVERIFY(staleTooltip(last, next, days) != tooltip);
}

QTEST_GUILESS_MAIN(TestAlarmParts)
#include "tst_alarm_parts.moc"
