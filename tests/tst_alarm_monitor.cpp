// Link health, stale readouts and alarms fed by the window's readings stream,
// against real loopback inverters with shortened durations.
#include "alarms/alarmmonitor.h"
#include "app/alarmnotifier.h"
#include "app/alarmwatch.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "answers.h"
#include "formfixture.h"
#include "plantmodel.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMutex>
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
    d.watchMaxSleep = 50;
    d.linkTipRefresh = 0;
    return d;
}

// The lines of one logging category, while an instance lives.
class CategoryLog {
public:
    explicit CategoryLog(const char *category) : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&CategoryLog::handle);
    }
    ~CategoryLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        CategoryLog *self = s_current;
        if (self && context.category && qstrcmp(context.category, self->m_category) == 0) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines << message;
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    static inline CategoryLog *s_current = nullptr;
    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// The alarm monitor of a fixture's param.ini, with its marks on the window,
// watching from the start, as the program runs them.
struct WindowAlarms {
    WindowAlarms(FormFixture &f, const Durations &d)
        : ini(IniFile::fromFile(f.dir.filePath(QStringLiteral("param.ini")))),
          monitor(*f.core->readings(), WatchedPlant::fromConfig(PlantConfig::read(ini)), AlarmSettings::read(ini), d),
          watch(monitor, *f.form, d)
    {
        monitor.start();
    }
    IniFile ini;
    AlarmMonitor monitor;
    AlarmWatch watch;
};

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
    void marksOnTheWindow();
    void lampTipFreshWhenShown();
    void sleepsUntilSomethingIsDue();
    void wallClockStepsLeaveDurations_data();
    void wallClockStepsLeaveDurations();
};

void TestAlarmMonitor::silentPeerAndStaleReadouts()
{
    const Durations d = quick();
    FormFixture f({}, d);
    for (const int slot : {1, 3, 4, 5})
        f.peer[size_t(slot)]->setReplies(noonAnswers(slot)); // inverter 2 never answers
    AlarmMonitor monitor(*f.core->readings(), WatchedPlant::numbered(), AlarmSettings(), d);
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
    QCOMPARE(AlarmNotifier::title(silent), QStringLiteral("Brelvon: Inverter 2 silent")); // where there is a tray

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

// What the operator sees: lamp tooltips, stale tooltips and the caption
// marker come and go; texts and colours the window shows stay as they are;
// stderr gets one line at raising and one at clearing.
void TestAlarmMonitor::marksOnTheWindow()
{
    const Durations d = quick();
    FormFixture f({}, d);
    for (int slot = 1; slot <= 5; ++slot)
        f.peer[size_t(slot)]->setReplies(noonAnswers(slot));
    const CategoryLog log("brelvon.alarms");
    WindowAlarms alarms(f, d);
    QVERIFY(f.showAndConnect());
    f.form->widgets().CB1->setChecked(true);
    const SlotWidgets &w3 = f.form->widgets().slot[3];
    QTRY_VERIFY_WITH_TIMEOUT(w3.Shape->toolTip().contains(QStringLiteral("Answer time: median")), 20000);
    QVERIFY(w3.Shape->toolTip().startsWith(QStringLiteral("Inverter 3: connected since ")));
    QTRY_VERIFY(f.widget(QStringLiteral("Shape7"))->toolTip().startsWith(QStringLiteral("LED panel: connected since ")));
    const auto linesOf3 = [&] {
        QStringList lines = log.lines();
        lines.removeIf([](const QString &l) { return !l.contains(QLatin1String(": Inverter 3: ")); });
        return lines;
    };

    // Inverter 3 answers, then stops: two periods later its readouts are stale.
    const QString caption = w3.GB->title();
    QCOMPARE(caption, QStringLiteral("Inverter 3"));
    const QString state = *statusText(quint8(PlantModel({1, 0.0, 12 * 3600.0}).reading(3).state));
    QTRY_VERIFY(w3.LblStatus->text() == state && w3.LblStatus->toolTip().isEmpty());
    f.peer[3]->setReplies({});
    QTRY_VERIFY_WITH_TIMEOUT(w3.GB->title() != caption, 20000);
    QVERIFY2(w3.GB->title().startsWith(caption + QStringLiteral(" \u2014 no answer since ")), qPrintable(w3.GB->title()));
    QVERIFY(w3.LblStatus->toolTip().startsWith(QStringLiteral("last answer ")));
    QVERIFY(w3.values[PowerParameters::DcInput2][2]->toolTip().startsWith(QStringLiteral("last answer ")));
    QVERIFY(w3.TPower->toolTip().startsWith(QStringLiteral("last answer ")));
    QVERIFY(w3.ETotal->toolTip().startsWith(QStringLiteral("last answer ")));
    QCOMPARE(w3.LblStatus->text(), state); // what the window shows stays
    QCOMPARE(w3.Shape->color(), Lamp::connectedColor());

    // Silent a period later: one line on stderr.
    QTRY_VERIFY_WITH_TIMEOUT(!linesOf3().isEmpty(), 20000);
    QVERIFY2(linesOf3()[0].contains(QLatin1String(" alarm raised: Inverter 3: silent: link up, asked since ")),
             qPrintable(linesOf3()[0]));

    // Answers again: the marker and the tooltips go, one line at clearing.
    f.peer[3]->setReplies(noonAnswers(3));
    QTRY_VERIFY_WITH_TIMEOUT(w3.GB->title() == caption && linesOf3().size() == 2, 20000);
    QVERIFY(linesOf3()[1].contains(QLatin1String(" alarm cleared: Inverter 3: silent: answering again")));
    QVERIFY(w3.LblStatus->toolTip().isEmpty());
    QVERIFY(w3.TPower->toolTip().isEmpty());
    QCOMPARE(f.form->widgets().slot[6].GB->title(), QStringLiteral("Inverter 6")); // never answered, never stale
}

// The lamps' link-health texts are costly and kept only roughly up to date;
// one about to be shown is made fresh first.
void TestAlarmMonitor::lampTipFreshWhenShown()
{
    Durations d = quick();
    d.linkTipRefresh = 3600000;
    FormFixture f({}, d);
    WindowAlarms alarms(f, d);
    AlarmWatch &watch = alarms.watch;
    QWidget *lamp = f.form->widgets().slot[2].Shape;
    QTRY_VERIFY(lamp->toolTip().startsWith(QStringLiteral("Inverter 2: not connected since ")));
    QVERIFY(f.showAndConnect());
    QSignalSpy updates(&watch.monitor(), &AlarmMonitor::updated);
    QTRY_VERIFY(updates.count() >= 3); // updates that leave the lamp's text as it was
    QVERIFY(lamp->toolTip().startsWith(QStringLiteral("Inverter 2: not connected since ")));
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), lamp->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(lamp, &help);
    QVERIFY2(lamp->toolTip().startsWith(QStringLiteral("Inverter 2: connected since ")), qPrintable(lamp->toolTip()));
}

// Every link down and nothing ever answered: the monitor looks at the clock
// when the panel's unreachable alarm falls due, never before, and then not
// again until the day ends.
void TestAlarmMonitor::sleepsUntilSomethingIsDue()
{
    Durations d = quick();
    d.watchMaxSleep = 3600000;
    AlarmSettings settings;
    settings.offlineMs = 400;
    ReadingsStream stream;
    AlarmMonitor monitor(stream, WatchedPlant::numbered(), settings, d);
    QSignalSpy events(&monitor, &AlarmMonitor::alarmEvent);
    QSignalSpy updates(&monitor, &AlarmMonitor::updated);
    const qint64 started = stream.clock().nowMs();
    monitor.start();
    QTRY_COMPARE(events.size(), 1);
    const AlarmEvent panel = events.at(0).at(0).value<AlarmEvent>();
    QCOMPARE(panel.kind, AlarmKind::Unreachable);
    QCOMPARE(panel.slot, int(Reading::PanelSlot));
    QVERIFY(panel.timeMs >= started + settings.offlineMs);
    QVERIFY(monitor.nextLookMs()
            >= std::min(*monitor.days().nextDayStartOf(panel.timeMs), panel.timeMs + d.watchMaxSleep));

    // Twenty looks of a monitor that ticked every 50 ms: not one here.
    const qsizetype looked = updates.size(); // the first look, the alarm's (told at once)
    QVERIFY(looked >= 2);
    QTest::qWait(20 * 50);
    if (stream.clock().nowMs() < monitor.nextLookMs()) // not past midnight meanwhile
        QCOMPARE(updates.size(), looked);
    QCOMPARE(events.size(), 1);
}

// The wall clock set forward or back while the LED panel is down from the
// start (NTP at boot, an operator): the panel's unreachable alarm still comes
// after OfflineMinutes of time that really passed, not 3 s after the start
// nor an hour late; its times read as the wall clock does after the step.
void TestAlarmMonitor::wallClockStepsLeaveDurations_data()
{
    QTest::addColumn<qint64>("stepMs");
    QTest::newRow("an hour forward") << qint64(3'600'000);
    QTest::newRow("an hour back") << qint64(-3'600'000);
    QTest::newRow("a day forward") << qint64(86'400'000);
}

void TestAlarmMonitor::wallClockStepsLeaveDurations()
{
    QFETCH(qint64, stepMs);
    const qint64 start = QDateTime(QDate(2025, 6, 2), QTime(9, 0)).toMSecsSinceEpoch();
    ManualClock clock(start);
    ReadingsStream stream(clock);
    Durations d = quick();
    d.watchMaxSleep = 20;
    AlarmSettings settings;
    settings.offlineMs = 600'000;
    AlarmMonitor monitor(stream, WatchedPlant::numbered(), settings, d);
    QSignalSpy events(&monitor, &AlarmMonitor::alarmEvent);
    QSignalSpy updates(&monitor, &AlarmMonitor::updated);
    monitor.start();
    const auto lookAgain = [&] {
        const qsizetype seen = updates.size();
        QTRY_VERIFY(updates.size() > seen + 1); // a whole look after the clock moved
    };
    lookAgain();

    clock.stepWall(stepMs);
    clock.advance(3'000);
    stream.publish(Reading::linkEvent(1, ReadingKind::Connected)); // a reading after the step, too
    lookAgain();
    clock.advance(settings.offlineMs - 3'000 - 1'000);
    lookAgain();
    QCOMPARE(events.size(), 0);

    clock.advance(2'000);
    QTRY_COMPARE(events.size(), 1);
    const AlarmEvent panel = events.at(0).at(0).value<AlarmEvent>();
    QCOMPARE(panel.kind, AlarmKind::Unreachable);
    QCOMPARE(panel.slot, int(Reading::PanelSlot));
    QVERIFY(panel.timeMs > clock.nowMs() - 2'000 && panel.timeMs <= clock.nowMs());
    // Down since the start, as the wall clock reads it now.
    const QString since = QDateTime::fromMSecsSinceEpoch(start + stepMs).toString(QStringLiteral("HH:mm"));
    QVERIFY2(panel.text.contains(QStringLiteral("since ") + since), qPrintable(panel.text));
    // The inverter that came up did so after the step: up for the time that passed.
    QCOMPARE(monitor.linkHealth(1).changedMs, start + stepMs + 3'000);
}

QTEST_MAIN(TestAlarmMonitor)
#include "tst_alarm_monitor.moc"
