// The alarm rules over weeks of the simulated plant, fast-forwarded: the
// plant's physics answer Auto-Read cycles at the product's pace, with no
// sockets and no real time, and the rules see the readings the window would
// publish. A healthy month raises nothing; each way the simulator can make an
// inverter misbehave raises its alarm in time and clears it once.
#include "alarms/alarmengine.h"
#include "answers.h"
#include "faultmode.h"
#include "plantmodel.h"

#include <QTest>

namespace {
// Midnight of the first simulated day, in a zone without summer time.
const qint64 Epoch = QDateTime(QDate(2025, 6, 2), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
constexpr qint64 Minute = 60'000;
constexpr qint64 Hour = 60 * Minute;
constexpr qint64 Day = 24 * Hour;
constexpr qint64 AnswerDelay = 5; // ms from a request to its answer

// Auto-Read against the simulated plant, as the window runs it with the
// product's durations: every 10 s interval is followed by a cycle of slots
// 1..5, each asked for status, then power (after the 1 s pause), daily
// energy and total energy (press pauses of 0.5 s); a total-energy answer
// sends three panel messages 0.5 s apart, which the last press pause waits
// out. Inverter 6 is connected but asked by nobody, as in the product.
class PlantRun {
public:
    explicit PlantRun(quint32 seed, const AlarmSettings &settings = {})
        : m_model({seed, 1.0, 0.0}),
          m_engine(WatchedPlant::numbered(), settings, Durations::product(), Epoch, QTimeZone::utc())
    {
        for (int link = 1; link <= WatchedPlant::LinkCount; ++link)
            feed(Reading::linkEvent(link, ReadingKind::Connected), 0);
        feed(Reading::autoReadSwitched(true), 0);
        m_next = Durations::product().pollTimerInterval;
    }

    const AlarmEngine &engine() const { return m_engine; }
    const QList<AlarmEvent> &events() const { return m_events; }
    qint64 readings() const { return m_readings; }

    // From now on the inverter misbehaves as the simulator's fault mode says.
    void setFault(int slot, const FaultMode &fault)
    {
        m_fault[size_t(slot)] = fault;
        m_frozen[size_t(slot)].reset();
        applyOutputFault(m_model, slot, fault);
    }

    // Runs Auto-Read cycles until `until` ms after the first midnight.
    void runUntil(qint64 until)
    {
        const Durations &d = Durations::product();
        const qint64 slotSpan = d.totalPowerPause + 2 * d.pressPause + std::max(d.pressPause, 3 * d.panelPause);
        while (m_next < until) {
            for (int slot = 1; slot <= WatchedPlant::PolledInverters; ++slot) {
                const qint64 t = m_next + (slot - 1) * slotSpan;
                ask(slot, Command::Status, t);
                ask(slot, Command::PowerParameters, t + d.totalPowerPause);
                ask(slot, Command::DailyEnergy, t + d.totalPowerPause + d.pressPause);
                ask(slot, Command::TotalEnergy, t + d.totalPowerPause + 2 * d.pressPause);
            }
            m_next += WatchedPlant::PolledInverters * slotSpan + d.pollTimerInterval;
        }
    }

private:
    void feed(Reading r, qint64 at)
    {
        r.timeMs = Epoch + at;
        ++m_readings;
        m_events += m_engine.feed(r);
    }

    void ask(int slot, Command command, qint64 at)
    {
        feed(Reading::requestSent(slot, command, true), at);
        at += AnswerDelay;
        m_model.advanceTo(double(at) / 1000.0);
        const InverterReading r = faultyReading(m_fault[size_t(slot)], m_model.reading(slot), &m_frozen[size_t(slot)]);
        switch (command) {
        case Command::Status:
            feed(Reading::status(slot, quint8(r.state), {}), at);
            break;
        case Command::PowerParameters:
            feed(Reading::powerParameters(slot, r.power, double(r.power.inverterPowerKw()), {}), at);
            break;
        case Command::DailyEnergy:
            feed(Reading::energy(slot, ReadingKind::DailyEnergy, r.dailyWh, {}), at);
            break;
        case Command::TotalEnergy:
            feed(Reading::energy(slot, ReadingKind::TotalEnergy, r.totalWh, {}), at);
            for (int m = 0; m < 3; ++m)
                feed(Reading::panelSent(QByteArray(9, '!'), true, {}), at + m * Durations::product().panelPause);
            break;
        }
    }

    PlantModel m_model;
    AlarmEngine m_engine;
    QList<AlarmEvent> m_events;
    qint64 m_next = 0;
    qint64 m_readings = 0;
    std::array<FaultMode, 7> m_fault{};
    std::array<std::optional<InverterReading>, 7> m_frozen;
};

QString when(qint64 ms)
{
    const qint64 t = ms - Epoch;
    return QStringLiteral("day %1 %2").arg(t / Day + 1).arg(QTime::fromMSecsSinceStartOfDay(int(t % Day)).toString());
}

QString describe(const QList<AlarmEvent> &events)
{
    QStringList lines;
    for (const AlarmEvent &e : events)
        lines << QStringLiteral("%1 %2 %3").arg(when(e.timeMs), e.raised ? "raised" : "cleared", e.text);
    return lines.join(u'\n');
}

// An event expected at a moment in [earliest, latest] after the first midnight.
struct Expected {
    AlarmKind kind;
    int slot;
    bool raised;
    qint64 earliest;
    qint64 latest;
};
} // namespace

Q_DECLARE_METATYPE(Expected)

class TestAlarmPlant : public QObject {
    Q_OBJECT
private slots:
    void healthyMonth();
    void faults_data();
    void faults();
};

void TestAlarmPlant::healthyMonth()
{
    PlantRun run(1);
    run.runUntil(30 * Day);
    const QList<AlarmEvent> events = run.events();
    qInfo("30 simulated days of the healthy plant: %lld readings, %lld alarms raised, %lld cleared",
          run.readings(), qint64(std::count_if(events.begin(), events.end(), [](auto &e) { return e.raised; })),
          qint64(std::count_if(events.begin(), events.end(), [](auto &e) { return !e.raised; })));
    QVERIFY2(events.isEmpty(), qPrintable(describe(events)));
    QCOMPARE(run.engine().endedDays().size(), 14 * WatchedPlant::PolledInverters); // the shares were learned
    QVERIFY(run.engine().shares().learned());
}

void TestAlarmPlant::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("slot");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("until");
    QTest::addColumn<QList<Expected>>("expected");
    // Events of these kinds on the faulty inverter may come besides.
    QTest::addColumn<QList<AlarmKind>>("alsoAllowed");
    // Three healthy days teach the usual shares; the fault comes on the fourth.
    const qint64 d4 = 3 * Day, d5 = 4 * Day, d6 = 5 * Day;
    const qint64 cycle = Durations::product().autoReadPeriod();
    using K = AlarmKind;
    // The last 30 minutes' power drops below 70 % of the expected about 20
    // minutes into the fault (22.5 at an even sun); the 1-hour window that
    // clears it reaches 80 % half an hour after the end.
    QTest::newRow("derate:60 10:00-14:00")
        << "derate:60" << 3 << d4 + 10 * Hour << d4 + 14 * Hour
        << QList<Expected>{{K::Underperforming, 3, true, d4 + 10 * Hour + 10 * Minute, d4 + 10 * Hour + 30 * Minute},
                           {K::Underperforming, 3, false, d4 + 14 * Hour + 20 * Minute, d4 + 14 * Hour + 40 * Minute}}
        << QList<AlarmKind>{};
    // From midnight: compared from when the morning is bright enough (about
    // 07:45 for this inverter), raised 30 minutes later.
    QTest::newRow("derate:60 all day")
        << "derate:60" << 2 << d4 << d5
        << QList<Expected>{{K::Underperforming, 2, true, d4 + 7 * Hour, d4 + 9 * Hour},
                           {K::DayShort, 2, true, d5, d5 + cycle},
                           {K::Underperforming, 2, false, d5 + 7 * Hour, d5 + 10 * Hour},
                           {K::DayShort, 2, false, d6, d6 + cycle}}
        << QList<AlarmKind>{};
    // Frozen at 10:00: its daily energy stops there. Its power, frozen too,
    // is above or below its neighbours' as the sun and the clouds move.
    QTest::newRow("stuck from 10:00")
        << "stuck" << 4 << d4 + 10 * Hour << d5
        << QList<Expected>{{K::DayShort, 4, true, d5, d5 + cycle}, {K::DayShort, 4, false, d6, d6 + cycle}}
        << QList<AlarmKind>{K::Underperforming};
    // Settled by two periods of known codes: three status answers.
    QTest::newRow("state:9 12:00-13:00")
        << "state:9" << 5 << d4 + 12 * Hour << d4 + 13 * Hour
        << QList<Expected>{{K::UnexpectedState, 5, true, d4 + 12 * Hour, d4 + 12 * Hour + cycle},
                           {K::UnexpectedState, 5, false, d4 + 13 * Hour + 2 * cycle, d4 + 13 * Hour + 4 * cycle}}
        << QList<AlarmKind>{};
    QTest::newRow("state:0 09:00-11:00")
        << "state:0" << 1 << d4 + 9 * Hour << d4 + 11 * Hour
        << QList<Expected>{{K::UnexpectedState, 1, true, d4 + 9 * Hour + 30 * Minute,
                            d4 + 9 * Hour + 30 * Minute + cycle},
                           {K::UnexpectedState, 1, false, d4 + 11 * Hour, d4 + 11 * Hour + cycle}}
        << QList<AlarmKind>{};
    // Off at night is what every inverter reports then.
    QTest::newRow("state:0 at night")
        << "state:0" << 1 << d4 + 21 * Hour << d5 + 5 * Hour << QList<Expected>{} << QList<AlarmKind>{};
}

void TestAlarmPlant::faults()
{
    QFETCH(QString, fault);
    QFETCH(int, slot);
    QFETCH(qint64, from);
    QFETCH(qint64, until);
    QFETCH(QList<Expected>, expected);
    QFETCH(QList<AlarmKind>, alsoAllowed);
    QString error;
    const std::optional<FaultMode> mode = FaultMode::parse(fault, &error);
    QVERIFY2(mode, qPrintable(error));

    PlantRun run(7);
    run.runUntil(from);
    run.setFault(slot, *mode);
    run.runUntil(until);
    run.setFault(slot, {});
    run.runUntil(5 * Day + Hour);

    QList<AlarmEvent> events = run.events();
    const QString all = describe(events);
    events.removeIf([&](const AlarmEvent &e) { return e.slot == slot && alsoAllowed.contains(e.kind); });
    QVERIFY2(events.size() == expected.size(), qPrintable(all));
    for (int i = 0; i < events.size(); ++i) {
        const AlarmEvent &e = events[i];
        const Expected &x = expected[i];
        const qint64 at = e.timeMs - Epoch;
        QVERIFY2(e.kind == x.kind && e.slot == x.slot && e.raised == x.raised && at >= x.earliest
                     && at <= x.latest,
                 qPrintable(QStringLiteral("event %1 of\n%2").arg(i).arg(all)));
    }
}

QTEST_GUILESS_MAIN(TestAlarmPlant)
#include "tst_alarm_plant.moc"
