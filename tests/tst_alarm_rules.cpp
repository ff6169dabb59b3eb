// The alarm rules, driven by synthetic readings and times: each alarm raised
// at the right moment and cleared once, no flapping near a threshold,
// switched-off links, the night, the LED panel at any hour.
#include "alarms/alarmengine.h"
#include "alarms/alarmtexts.h"

#include <QTest>

#include <functional>

namespace {
const qint64 Start = QDateTime(QDate(2025, 6, 2), QTime(8, 0), QTimeZone::utc()).toMSecsSinceEpoch();
constexpr qint64 Second = 1000;
constexpr qint64 Minute = 60 * Second;
constexpr qint64 Hour = 60 * Minute;
const qint64 P = Durations::product().autoReadPeriod(); // 30 s

// Five inverters polled by Auto-Read, one Auto-Read cycle every P; by
// default each answers status 3 and 4000 W, and the day's energy that power
// makes. Inverter 6 is connected but not asked; the panel is connected.
struct Driver {
    explicit Driver(const WatchedPlant &plant = WatchedPlant::numbered(), bool history = true,
                    const std::array<qint64, 7> &usualWh = {0, 40000, 40000, 40000, 40000, 40000, 40000})
        : engine(plant, AlarmSettings(), Durations::product(), Start, QTimeZone::utc())
    {
        if (history) {
            QList<DayYield> days;
            for (int d = 1; d <= 3; ++d)
                for (int s = 1; s <= 5; ++s)
                    days << DayYield{QDate(2025, 6, 2).addDays(-d), s, usualWh[size_t(s)]};
            engine.setYieldHistory(days);
        }
        for (int link = 1; link <= WatchedPlant::LinkCount; ++link)
            if (plant.watched(link))
                setLink(link, true);
        feed(Reading::autoReadSwitched(true));
        for (int s = 1; s <= 6; ++s) {
            status[size_t(s)] = {3};
            watts[size_t(s)] = {4000};
        }
    }

    void feed(Reading r, qint64 offset = 0)
    {
        r.timeMs = Start + now + offset;
        events += engine.feed(r);
        evaluatedMs = r.timeMs;
    }
    void setLink(int link, bool on)
    {
        up[size_t(link)] = on;
        feed(Reading::linkEvent(link, on ? ReadingKind::Connected : ReadingKind::Disconnected));
    }
    void setAll(int code, double w)
    {
        for (int s = 1; s <= 5; ++s) {
            status[size_t(s)] = {code};
            watts[size_t(s)] = {w};
        }
    }

    // Auto-Read cycles until `until` (ms after the start), the clock looked
    // at every second in between, or only when the engine says something is
    // due (sleeping).
    void run(qint64 until)
    {
        while (now + P <= until) {
            cycle();
            if (sleeping) {
                const qint64 next = Start + now + P;
                std::optional<qint64> due;
                while ((due = engine.nextDeadlineMs(evaluatedMs)) && *due <= next) {
                    stuck = stuck || *due <= evaluatedMs;
                    if (stuck)
                        return;
                    events += engine.tick(*due);
                    evaluatedMs = *due;
                    ++looks;
                }
                now += P;
                continue;
            }
            for (int i = 0; i < P / Second; ++i) {
                now += Second;
                events += engine.tick(Start + now);
            }
        }
    }

    void cycle()
    {
        const QDate today = QDateTime::fromMSecsSinceEpoch(Start + now, QTimeZone::utc()).date();
        if (today != day) {
            day = today;
            dailyWh.fill(0);
        }
        for (int s = 1; s <= 5; ++s) {
            const qint64 t = s * 100;
            if (flapping[size_t(s)]) { // accepts and closes at once
                feed(Reading::linkEvent(s, ReadingKind::Connected), t);
                feed(Reading::linkEvent(s, ReadingKind::Disconnected), t + 1);
            }
            if (refused[size_t(s)])
                feed(Reading::linkError(s, 10061, QStringLiteral("Connection refused")), t);
            feed(Reading::requestSent(s, Command::Status, up[size_t(s)]), t);
            if (!up[size_t(s)] || !answering[size_t(s)])
                continue;
            const QList<int> &codes = status[size_t(s)];
            feed(Reading::status(s, quint8(codes[int(cycles % codes.size())]), {}), t + 5);
            const QList<double> &w = watts[size_t(s)];
            const double now = w[int(cycles % w.size())];
            PowerParameters p;
            p.blocks[PowerParameters::AcPhase1].rawPower = quint16(now);
            feed(Reading::powerParameters(s, p, now / 1000, {}), t + 10);
            dailyWh[size_t(s)] += now * double(P) / Hour * dailyScale[size_t(s)];
            feed(Reading::energy(s, ReadingKind::DailyEnergy, qint32(dailyWh[size_t(s)]), {}), t + 15);
        }
        ++cycles;
    }

    AlarmEngine engine;
    QList<AlarmEvent> events;
    bool sleeping = false;
    qint64 evaluatedMs = Start;
    bool stuck = false; // a deadline that was not after the last look
    qint64 looks = 0;   // ticks while sleeping
    qint64 now = 0;
    qint64 cycles = 0;
    QDate day;
    std::array<QList<int>, 8> status;    // codes answered in turn, one per cycle
    std::array<QList<double>, 8> watts;  // AC watts answered in turn
    std::array<double, 8> dailyWh{};
    std::array<double, 8> dailyScale{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<bool, 8> up{};
    std::array<bool, 8> answering{true, true, true, true, true, true, true, true};
    std::array<bool, 8> flapping{};
    std::array<bool, 8> refused{};
};

using Script = std::function<void(Driver &)>;

// How the plant is set up before the script runs.
struct Setup {
    QList<int> switchedOff;      // links switched off with "Null"
    bool history = true;         // three days of yields to learn the shares from
    int halfYieldSlot = 0;       // an inverter that usually makes half of what the others make
};

struct Expected {
    AlarmKind kind;
    int slot;
    bool raised;
    qint64 earliest; // ms after the start
    qint64 latest;
};

QString describe(const QList<AlarmEvent> &events)
{
    QStringList lines;
    for (const AlarmEvent &e : events)
        lines << QStringLiteral("%1 s %2 %3 %4")
                     .arg((e.timeMs - Start) / 1000)
                     .arg(e.raised ? "raised" : "cleared", alarmKindName(e.kind), e.text);
    return lines.join(u'\n');
}
// Empty when `slept` has the alarms of `ticked`, texts and all, each at
// most a second sooner and never later; else both lists.
QString sameAlarmsButSooner(const QList<AlarmEvent> &slept, const QList<AlarmEvent> &ticked)
{
    bool same = slept.size() == ticked.size();
    for (int i = 0; same && i < slept.size(); ++i) {
        const AlarmEvent &e = slept[i];
        const AlarmEvent &x = ticked[i];
        same = e.kind == x.kind && e.slot == x.slot && e.raised == x.raised && e.text == x.text
               && e.timeMs <= x.timeMs && x.timeMs - e.timeMs < Second;
    }
    return same ? QString() : describe(slept) + QStringLiteral("\nvs. ticking every second\n") + describe(ticked);
}

// Readings fed to a bare engine; returns the moment of the last one.
using DeadlineScript = std::function<qint64(AlarmEngine &)>;

void feedAt(AlarmEngine &engine, Reading r, qint64 atMs)
{
    r.timeMs = atMs;
    engine.feed(r);
}
} // namespace

Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(DeadlineScript)
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Expected)

class TestAlarmRules : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void activeAlarmsAndTexts();
    void resumedFromTheLastRun_data();
    void resumedFromTheLastRun();
    void resumeTakesOnlyWhatApplies();
    void nextDeadline_data();
    void nextDeadline();
};

void TestAlarmRules::rules_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<Expected>>("expected");
    QTest::addColumn<Setup>("setup");
    using K = AlarmKind;
    const auto row = [](const char *name, const Script &script, const QList<Expected> &expected,
                        const Setup &setup = {}) { QTest::newRow(name) << script << expected << setup; };

    // Unreachable
    row("inverter down while the others feed in", [](Driver &d) {
        d.run(10 * Minute);
        d.setLink(3, false);
        d.run(40 * Minute);
        d.setLink(3, true);
        d.run(45 * Minute);
    }, QList<Expected>{{K::Unreachable, 3, true, 25 * Minute, 25 * Minute + Second},
                       {K::Unreachable, 3, false, 40 * Minute, 40 * Minute + P}});
    row("inverter refused at every attempt", [](Driver &d) {
        d.run(10 * Minute);
        d.setLink(2, false);
        d.refused[2] = true;
        d.run(30 * Minute);
    }, QList<Expected>{{K::Unreachable, 2, true, 25 * Minute, 25 * Minute + Second}});
    row("inverter down at night, then the others wake", [](Driver &d) {
        d.setAll(0, 0);
        d.setLink(3, false);
        d.run(2 * Hour);
        d.setAll(3, 3000);
        d.run(3 * Hour);
    }, QList<Expected>{{K::Unreachable, 3, true, 2 * Hour + 15 * Minute, 2 * Hour + 15 * Minute + P}});
    row("panel down at night", [](Driver &d) {
        d.setAll(0, 0);
        d.setLink(Reading::PanelSlot, false);
        d.run(20 * Minute);
        d.setLink(Reading::PanelSlot, true);
        d.run(25 * Minute);
    }, QList<Expected>{{K::Unreachable, 7, true, 15 * Minute, 15 * Minute + Second},
                       {K::Unreachable, 7, false, 20 * Minute + P, 20 * Minute + P + Second}});
    row("a peer that accepts and closes does not clear it", [](Driver &d) {
        d.setLink(4, false);
        d.run(20 * Minute);
        d.flapping[4] = true;
        d.run(40 * Minute);
        d.flapping[4] = false;
        d.setLink(4, true);
        d.run(45 * Minute);
    }, QList<Expected>{{K::Unreachable, 4, true, 15 * Minute, 15 * Minute + Second},
                       {K::Unreachable, 4, false, 40 * Minute, 40 * Minute + P}});
    row("switched off with Null", [](Driver &d) {
        d.answering[3] = false; // a Null slot is still pressed by Auto-Read; nothing is sent
        d.run(2 * Hour);
    }, {}, Setup{{3, Reading::PanelSlot}});

    // Silent
    row("asked, no answer for three periods", [](Driver &d) {
        d.run(5 * Minute);
        d.answering[2] = false;
        d.run(15 * Minute);
        d.answering[2] = true;
        d.run(20 * Minute);
    }, QList<Expected>{{K::Silent, 2, true, 5 * Minute + 3 * P, 5 * Minute + 3 * P + Second},
                       {K::Silent, 2, false, 15 * Minute, 15 * Minute + Second}});
    row("answers only every third cycle", [](Driver &d) {
        for (int i = 0; i < 20; ++i) {
            d.answering[2] = false;
            d.run(d.now + 2 * P);
            d.answering[2] = true;
            d.run(d.now + P);
        }
    }, {});

    // Unexpected state
    row("unknown code, then known ones", [](Driver &d) {
        d.run(10 * Minute);
        d.status[4] = {9};
        d.run(12 * Minute);
        d.status[4] = {3};
        d.run(20 * Minute);
    }, QList<Expected>{{K::UnexpectedState, 4, true, 10 * Minute, 10 * Minute + P},
                       {K::UnexpectedState, 4, false, 12 * Minute + 2 * P, 12 * Minute + 4 * P}});
    row("unknown code every other answer", [](Driver &d) {
        d.status[4] = {9, 3};
        d.run(40 * Minute);
        d.status[4] = {3};
        d.run(50 * Minute);
    }, QList<Expected>{{K::UnexpectedState, 4, true, 0, P},
                       {K::UnexpectedState, 4, false, 40 * Minute, 40 * Minute + 3 * P}});
    row("Off while the others feed in", [](Driver &d) {
        d.run(10 * Minute);
        d.status[1] = {0};
        d.run(45 * Minute);
        d.status[1] = {3};
        d.run(50 * Minute);
    }, QList<Expected>{{K::UnexpectedState, 1, true, 40 * Minute, 40 * Minute + P},
                       {K::UnexpectedState, 1, false, 45 * Minute, 45 * Minute + P}});
    row("Idling while a single other one feeds in", [](Driver &d) {
        d.setAll(1, 0);
        d.status[5] = {5};
        d.watts[5] = {900};
        d.run(2 * Hour);
    }, {});
    row("Off at night", [](Driver &d) {
        d.setAll(0, 0);
        d.run(3 * Hour);
    }, {});

    // Underperforming: the sliding 30 minutes fall below 70 % 18 minutes into
    // the fault; the 1-hour window after the raise reaches 80 % 36 minutes
    // after the repair.
    row("half the power for an hour", [](Driver &d) {
        d.run(Hour);
        d.watts[4] = {2000};
        d.run(2 * Hour);
        d.watts[4] = {4000};
        d.run(4 * Hour);
    }, QList<Expected>{{K::Underperforming, 4, true, 78 * Minute, 78 * Minute + P},
                       {K::Underperforming, 4, false, 156 * Minute, 156 * Minute + P}});
    row("hovering at the threshold", [](Driver &d) {
        d.run(Hour);
        d.watts[4] = {2600, 2960}; // 65 % and 74 %
        d.run(5 * Hour);
    }, QList<Expected>{{K::Underperforming, 4, true, Hour + 25 * Minute, Hour + 31 * Minute}});
    row("a smaller inverter at its usual share", [](Driver &d) {
        d.watts[5] = {2000};
        d.run(2 * Hour);
    }, {}, Setup{{}, true, 5});
    row("no history, no comparison", [](Driver &d) {
        d.watts[4] = {1000};
        d.run(2 * Hour);
    }, {}, Setup{{}, false});
    row("dawn light", [](Driver &d) {
        d.setAll(3, 1000); // below 40 kWh / 30 h
        d.watts[4] = {300};
        d.run(2 * Hour);
    }, {});

    // Day short: the day's energy counter shows half of what the power made.
    row("a short day, then a good one", [](Driver &d) {
        d.dailyScale[5] = 0.5;
        d.run(16 * Hour + Minute);
        d.dailyScale[5] = 1;
        d.run(40 * Hour + Minute);
    }, QList<Expected>{{K::DayShort, 5, true, 16 * Hour, 16 * Hour + P},
                       {K::DayShort, 5, false, 40 * Hour, 40 * Hour + P}});
}

void TestAlarmRules::rules()
{
    QFETCH(Script, script);
    QFETCH(QList<Expected>, expected);
    QFETCH(Setup, setup);
    WatchedPlant plant = WatchedPlant::numbered();
    for (const int link : setup.switchedOff)
        plant.switchedOff[size_t(link)] = true;
    std::array<qint64, 7> usual{0, 40000, 40000, 40000, 40000, 40000, 40000};
    if (setup.halfYieldSlot)
        usual[size_t(setup.halfYieldSlot)] = 20000;
    Driver d(plant, setup.history, usual);
    script(d);

    const QString all = describe(d.events);
    QVERIFY2(d.events.size() == expected.size(), qPrintable(all));
    for (int i = 0; i < expected.size(); ++i) {
        const AlarmEvent &e = d.events[i];
        const Expected &x = expected[i];
        const qint64 at = e.timeMs - Start;
        QVERIFY2(e.kind == x.kind && e.slot == x.slot && e.raised == x.raised && at >= x.earliest
                     && at <= x.latest,
                 qPrintable(QStringLiteral("event %1 of\n%2").arg(i).arg(all)));
        QVERIFY(e.text.startsWith(plant.names[size_t(e.slot)] + QStringLiteral(": ")));
    }
    for (const AlarmEvent &e : d.events) // a cleared alarm tells when it was raised
        if (!e.raised)
            QVERIFY(std::any_of(d.events.begin(), d.events.end(), [&](const AlarmEvent &r) {
                return r.raised && r.kind == e.kind && r.slot == e.slot && r.timeMs == e.raisedMs;
            }));

    // Looking at the clock only when the engine says something is due gives
    // the same alarms, each at its due moment: never later than a look every
    // second finds it, and less than a second sooner.
    Driver sleeper(plant, setup.history, usual);
    sleeper.sleeping = true;
    script(sleeper);
    QVERIFY(!sleeper.stuck);
    const QString differs = sameAlarmsButSooner(sleeper.events, d.events);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    // Asleep between the cycles while nothing is due.
    QVERIFY2(sleeper.looks <= 2 * sleeper.cycles, qPrintable(QString::number(sleeper.looks)));
}

void TestAlarmRules::activeAlarmsAndTexts()
{
    WatchedPlant plant = WatchedPlant::numbered();
    plant.names[2] = QStringLiteral("Roof South");
    Driver d(plant);
    d.run(10 * Minute);
    d.setLink(2, false);
    d.answering[3] = false;
    d.run(26 * Minute);
    const QList<AlarmEvent> active = d.engine.active();
    QCOMPARE(active.size(), 2);
    QCOMPARE(active[0].kind, AlarmKind::Unreachable);
    QCOMPARE(active[0].text, QStringLiteral("Roof South: link down since 08:10:00 while other inverters feed in"));
    QCOMPARE(active[1].kind, AlarmKind::Silent);
    QCOMPARE(active[1].text, QStringLiteral("Inverter 3: link up, asked since 08:10:00, no answer"));
    QVERIFY(d.engine.isActive(AlarmKind::Silent, 3));
    QVERIFY(!d.engine.isActive(AlarmKind::Silent, 2));
    QCOMPARE(alarmLogLine(active[0], d.engine.days()),
             QStringLiteral("2025-06-02 08:25:00 alarm raised: Roof South: unreachable: "
                            "link down since 08:10:00 while other inverters feed in"));
    d.setLink(2, true);
    d.run(28 * Minute);
    QCOMPARE(alarmLogLine(d.events.last(), d.engine.days()),
             QStringLiteral("2025-06-02 08:26:00 alarm cleared: Roof South: unreachable: link up since 08:26:00"));
}

// An alarm still raised when the monitor last stopped is taken as active
// and cleared once, by its own rule, when its condition is over; while it
// holds, it is neither cleared nor raised a second time.
void TestAlarmRules::resumedFromTheLastRun_data()
{
    QTest::addColumn<AlarmKind>("kind");
    QTest::addColumn<int>("slot");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QList<Expected>>("expected");
    using K = AlarmKind;
    const auto none = [](Driver &d) { d.run(2 * Hour); };
    QTest::newRow("unreachable, the link is up") << K::Unreachable << 3 << Script(none)
                                                 << QList<Expected>{{K::Unreachable, 3, false, 0, P + Second}};
    QTest::newRow("unreachable, still down") << K::Unreachable << 3 << Script([](Driver &d) {
        d.setLink(3, false);
        d.run(2 * Hour);
    }) << QList<Expected>{};
    QTest::newRow("panel unreachable, the link is up") << K::Unreachable << int(Reading::PanelSlot) << Script(none)
                                                       << QList<Expected>{{K::Unreachable, 7, false, 0, P + Second}};
    QTest::newRow("silent, answers") << K::Silent << 2 << Script(none)
                                     << QList<Expected>{{K::Silent, 2, false, 0, P}};
    QTest::newRow("silent, still no answer") << K::Silent << 2 << Script([](Driver &d) {
        d.answering[2] = false;
        d.run(2 * Hour);
    }) << QList<Expected>{};
    QTest::newRow("unexpected state, known codes") << K::UnexpectedState << 4 << Script(none)
                                                   << QList<Expected>{{K::UnexpectedState, 4, false, 2 * P, 4 * P}};
    QTest::newRow("underperforming, full power again")
            << K::Underperforming << 4 << Script(none)
            << QList<Expected>{{K::Underperforming, 4, false, Hour, Hour + P}};
    QTest::newRow("underperforming, still at half") << K::Underperforming << 4 << Script([](Driver &d) {
        d.watts[4] = {2000};
        d.run(3 * Hour);
    }) << QList<Expected>{};
    QTest::newRow("day short, a good day") << K::DayShort << 5 << Script([](Driver &d) { d.run(16 * Hour + Minute); })
                                           << QList<Expected>{{K::DayShort, 5, false, 16 * Hour, 16 * Hour + P}};
}

void TestAlarmRules::resumedFromTheLastRun()
{
    QFETCH(AlarmKind, kind);
    QFETCH(int, slot);
    QFETCH(Script, script);
    QFETCH(QList<Expected>, expected);
    Driver d;
    const qint64 raised = Start - 3 * Hour;
    const AlarmEvent open{kind, slot, QStringLiteral("Old name"), true, raised, raised, QStringLiteral("Old name: before")};
    const QList<AlarmEvent> taken = d.engine.resume({open});
    QCOMPARE(taken, QList<AlarmEvent>{open});
    QCOMPARE(d.engine.active(), QList<AlarmEvent>{open});
    QVERIFY(d.engine.resume({open}).isEmpty()); // active already
    script(d);

    const QString all = describe(d.events);
    QVERIFY2(d.events.size() == expected.size(), qPrintable(all));
    for (int i = 0; i < expected.size(); ++i) {
        const AlarmEvent &e = d.events[i];
        const qint64 at = e.timeMs - Start;
        QVERIFY2(e.kind == expected[i].kind && e.slot == expected[i].slot && !e.raised && at >= expected[i].earliest
                         && at <= expected[i].latest,
                 qPrintable(all));
        QCOMPARE(e.raisedMs, raised);
        QVERIFY(e.text.startsWith(QStringLiteral("Old name: ")));
    }
    QCOMPARE(d.engine.isActive(kind, slot), expected.isEmpty());

    Driver sleeper;
    sleeper.sleeping = true;
    sleeper.engine.resume({open});
    script(sleeper);
    QVERIFY(!sleeper.stuck);
    const QString differs = sameAlarmsButSooner(sleeper.events, d.events);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
}

void TestAlarmRules::resumeTakesOnlyWhatApplies()
{
    WatchedPlant plant = WatchedPlant::numbered();
    plant.switchedOff[3] = true;
    Driver d(plant);
    const auto open = [](AlarmKind kind, int slot, bool raised = true) {
        return AlarmEvent{kind, slot, QStringLiteral("x"), raised, Start - Hour, Start - Hour, QStringLiteral("x: y")};
    };
    const QList<AlarmEvent> taken = d.engine.resume({open(AlarmKind::Silent, 3), open(AlarmKind::Silent, 7),
                                                     open(AlarmKind::Silent, 0), open(AlarmKind::Silent, 8),
                                                     open(AlarmKind::DayShort, 1, false), open(AlarmKind::Silent, 1)});
    QCOMPARE(taken, QList<AlarmEvent>{open(AlarmKind::Silent, 1)});
    QCOMPARE(d.engine.active(), taken);
}

// The moment the engine names is the first at which time alone changes
// something, for each rule that can fall due.
void TestAlarmRules::nextDeadline_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<DeadlineScript>("script");
    QTest::addColumn<qint64>("expected");
    using R = Reading;
    const auto connect = [](AlarmEngine &e, int link, qint64 at) {
        feedAt(e, R::linkEvent(link, ReadingKind::Connected), at);
    };
    const QByteArray utc("UTC");
    const qint64 s = Start;
    const auto row = [&](const char *name, const DeadlineScript &script, qint64 expected) {
        QTest::newRow(name) << utc << Start << script << expected;
    };

    // The scripts run after this function has returned: they hold copies.
    // Readouts stay current for two hours here, longer than any rule's
    // span; Auto-Read is off unless a row switches it on.
    row("all down, nothing answered: the panel counts from the first look", [](AlarmEngine &e) {
        e.tick(Start + 5 * Second);
        return Start + 5 * Second;
    }, s + 5 * Second + 15 * Minute);
    row("all down, the panel's alarm raised: the day's end", [](AlarmEngine &e) {
        e.tick(Start);
        e.tick(Start + 15 * Minute);
        return Start + 15 * Minute;
    }, s + 16 * Hour);
    row("inverters down while another feeds in", [=](AlarmEngine &e) {
        connect(e, R::PanelSlot, Start);
        connect(e, 1, Start);
        feedAt(e, R::status(1, 3, {}), Start + Second);
        feedAt(e, R::status(1, 3, {}), Start + 2 * Minute); // counted from the first answer
        return Start + 2 * Minute;
    }, s + Second + 15 * Minute);
    row("the feeding answer goes out of date", [=](AlarmEngine &e) {
        connect(e, R::PanelSlot, Start);
        connect(e, 1, Start);
        feedAt(e, R::status(1, 3, {}), Start + Second);
        e.tick(Start + Second + 15 * Minute); // five inverters unreachable
        return Start + Second + 15 * Minute;
    }, s + Second + 2 * Hour + 1);
    row("asked, no answer: three periods after the first request", [=](AlarmEngine &e) {
        connect(e, R::PanelSlot, Start);
        feedAt(e, R::autoReadSwitched(true), Start);
        connect(e, 2, Start);
        feedAt(e, R::requestSent(2, Command::Status, true), Start + 2 * Second);
        feedAt(e, R::requestSent(2, Command::PowerParameters, true), Start + 3 * Second);
        return Start + 3 * Second;
    }, s + 2 * Second + 3 * P);
    const auto allUp = [=](AlarmEngine &e) {
        for (int link = 1; link <= WatchedPlant::LinkCount; ++link)
            connect(e, link, Start);
    };
    row("Off while the others feed in", [=](AlarmEngine &e) {
        allUp(e);
        feedAt(e, R::status(1, 0, {}), Start + Second);
        feedAt(e, R::status(2, 4, {}), Start + 2 * Second);
        return Start + 2 * Second;
    }, s + 2 * Second + 30 * Minute);
    row("Off: the others feed in once one not feeding goes out of date", [=](AlarmEngine &e) {
        allUp(e);
        feedAt(e, R::status(3, 0, {}), Start);                 // goes out of date first
        feedAt(e, R::status(2, 4, {}), Start + Hour);          // feeds in
        feedAt(e, R::status(4, 0, {}), Start + Hour);
        feedAt(e, R::status(1, 0, {}), Start + Hour + Second); // one of three feeds in: not yet
        return Start + Hour + Second;
    }, s + 2 * Hour + 1);
    row("unreachable, up again without an answer: one period later", [=](AlarmEngine &e) {
        e.tick(Start);
        e.tick(Start + 15 * Minute);
        connect(e, R::PanelSlot, Start + 20 * Minute);
        return Start + 20 * Minute;
    }, s + 20 * Minute + P);
    row("a readout goes stale", [=](AlarmEngine &e) {
        connect(e, R::PanelSlot, Start);
        connect(e, 3, Start);
        feedAt(e, R::energy(3, ReadingKind::DailyEnergy, 5, {}), Start + Second);
        return Start + Second;
    }, s + Second + 2 * Hour + 1);
    row("Auto-Read on: stale after two periods", [=](AlarmEngine &e) {
        connect(e, R::PanelSlot, Start);
        connect(e, 3, Start);
        feedAt(e, R::autoReadSwitched(true), Start);
        feedAt(e, R::status(3, 0, {}), Start + Second);
        return Start + Second;
    }, s + Second + 2 * P + 1);

    // A local day of 23 hours and one of 25.
    const QTimeZone berlin("Europe/Berlin");
    for (const QDate day : {QDate(2025, 3, 30), QDate(2025, 10, 26)}) {
        const qint64 noon = QDateTime(day, QTime(12, 0), berlin).toMSecsSinceEpoch();
        QTest::addRow("day's end %s", qPrintable(day.toString(Qt::ISODate)))
                << berlin.id() << noon << DeadlineScript([noon](AlarmEngine &e) {
                       feedAt(e, R::linkEvent(R::PanelSlot, ReadingKind::Connected), noon);
                       return noon;
                   })
                << QDateTime(day.addDays(1), QTime(0, 0), berlin).toMSecsSinceEpoch();
    }
}

void TestAlarmRules::nextDeadline()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, start);
    QFETCH(DeadlineScript, script);
    QFETCH(qint64, expected);
    Durations d;
    d.staleAfter = 2 * Hour;
    AlarmEngine engine(WatchedPlant::numbered(), AlarmSettings(), d, start, QTimeZone(zone));
    const qint64 after = script(engine);
    const std::optional<qint64> due = engine.nextDeadlineMs(after);
    QVERIFY(due);
    QCOMPARE(*due - start, expected - start);
    // A look just before it changes nothing and names the same moment.
    QVERIFY(engine.tick(*due - 1).isEmpty());
    QCOMPARE(engine.nextDeadlineMs(*due - 1), due);
}

QTEST_GUILESS_MAIN(TestAlarmRules)
#include "tst_alarm_rules.moc"
