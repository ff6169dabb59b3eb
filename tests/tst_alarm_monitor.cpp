// Link health, stale readouts and alarms fed by the window's readings stream,
// against real loopback inverters with shortened durations.
#include "alarms/alarmmonitor.h"
#include "answers.h"
#include "formfixture.h"
#include "plantmodel.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>

namespace {
QByteArray frame(Command command)
{
    const RequestFrameBytes f = requestFrame(command);
    return QByteArray(reinterpret_cast<const char *>(f.data()), int(f.size()));
}

// The four answers of an inverter of the simulated plant at noon.
QHash<QByteArray, QByteArray> noonAnswers(int slot)
{
    const PlantModel model({1, 0.0, 12 * 3600.0});
    const InverterReading r = model.reading(slot);
    QHash<QByteArray, QByteArray> replies;
    for (const Command c : {Command::Status, Command::PowerParameters, Command::DailyEnergy, Command::TotalEnergy})
        replies.insert(frame(c), encodeAnswer(c, r));
    return replies;
}

// An Auto-Read period of 1.45 s.
Durations quick()
{
    Durations d = FormFixture::fastDurations();
    d.pollTimerInterval = 250;
    d.totalPowerPause = 60;
    d.pressPause = 30;
    d.panelPause = 30;
    d.watchTick = 50;
    return d;
}

QList<AlarmEvent> eventsOf(const QSignalSpy &spy)
{
    QList<AlarmEvent> out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).value<AlarmEvent>();
    return out;
}
} // namespace

class TestAlarmMonitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void silentPeerAndStaleReadouts();
};

void TestAlarmMonitor::silentPeerAndStaleReadouts()
{
    const Durations d = quick();
    FormFixture f({}, d);
    for (const int slot : {1, 3, 4, 5})
        f.peer[size_t(slot)]->setReplies(noonAnswers(slot)); // inverter 2 never answers
    AlarmMonitor monitor(*f.form->readings(), WatchedPlant::numbered(), AlarmSettings(), d);
    monitor.start();
    QSignalSpy spy(&monitor, &AlarmMonitor::alarmEvent);
    QVERIFY(f.showAndConnect());
    f.form->widgets().CB1->setChecked(true);

    // Silent once three periods have passed since its first unanswered request.
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 30000);
    const AlarmEvent silent = eventsOf(spy).first();
    QCOMPARE(silent.kind, AlarmKind::Silent);
    QCOMPARE(silent.slot, 2);
    QVERIFY(silent.raised);
    QVERIFY(silent.text.startsWith(QStringLiteral("Inverter 2: link up, asked since ")));
    const qint64 firstAsked = f.peer[2]->frames(8).first().atMs;
    QVERIFY(f.peer[2]->elapsed() - firstAsked >= 3 * d.autoReadPeriod());
    QCOMPARE(monitor.activeAlarms(), QList<AlarmEvent>{silent});

    // Link health as the lamps' tooltips show it.
    QTRY_VERIFY(monitor.linkHealth(1).latencySamples > 4);
    QVERIFY(monitor.linkHealthText(1).contains(QStringLiteral("Answer time: median ")));
    QVERIFY(monitor.linkHealthText(2).contains(QStringLiteral("Answers: 0 since start, 0 today")));
    QVERIFY(monitor.linkHealthText(Reading::PanelSlot).startsWith(QStringLiteral("LED panel: connected since ")));

    // Inverter 3 stops answering: its readouts go stale after two periods.
    QTRY_VERIFY(monitor.captionMarkerText(3).isEmpty());
    f.peer[3]->setReplies({});
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.captionMarkerText(3).isEmpty(), 20000);
    QVERIFY(monitor.captionMarkerText(3).startsWith(QStringLiteral(" \u2014 no answer since ")));
    QVERIFY(monitor.staleTooltipText(3, ReadoutGroup::Power).startsWith(QStringLiteral("last answer ")));
    QVERIFY(monitor.captionMarkerText(2).isEmpty()); // never answered: nothing shown is old

    // Both answer again: the silent alarm is cleared once, the marker goes.
    // (On a slow machine inverter 3 may have fallen silent meanwhile too.)
    f.peer[2]->setReplies(noonAnswers(2));
    f.peer[3]->setReplies(noonAnswers(3));
    QTRY_VERIFY_WITH_TIMEOUT(monitor.activeAlarms().isEmpty() && monitor.captionMarkerText(3).isEmpty(), 20000);
    QList<AlarmEvent> second, third;
    for (const AlarmEvent &e : eventsOf(spy)) {
        QCOMPARE(e.kind, AlarmKind::Silent);
        (e.slot == 2 ? second : third) << e;
    }
    QCOMPARE(second.size(), 2);
    QVERIFY(!second[1].raised);
    QCOMPARE(second[1].raisedMs, silent.timeMs);
    QVERIFY(third.isEmpty() || (third.size() == 2 && third[0].raised && !third[1].raised));
    QCOMPARE(monitor.recentEvents(), eventsOf(spy));
}

QTEST_MAIN(TestAlarmMonitor)
#include "tst_alarm_monitor.moc"
