// Request buttons, group clicks and the Auto-Read cycle of the monitor's
// core, without a window, against real local inverter peers that record
// every frame with the time it came. (That the window's buttons and box reach
// these handlers is tst_window_binding's part.)
#include "corefixture.h"
#include "requestbytes.h"
#include "net/simpletcp.h"

#include <QTest>
#include <QTimer>

namespace {
QList<QByteArray> bytesOf(const QList<TestPeer::Chunk> &frames)
{
    QList<QByteArray> out;
    for (const auto &f : frames)
        out << f.bytes;
    return out;
}

int frameSum(const QByteArray &frame)
{
    int sum = 0;
    for (char c : frame)
        sum += quint8(c);
    return sum % 256;
}

// What a click on a request button of the window calls ("SBD2": "Daily
// Energy" of slot 2).
void press(MonitorCore &core, const QString &button)
{
    const int slot = button.right(1).toInt();
    if (button.startsWith(QLatin1String("SBP")))
        core.SBPClick(slot);
    else if (button.startsWith(QLatin1String("SBD")))
        core.SBDClick(slot);
    else if (button.startsWith(QLatin1String("SBT")))
        core.SBTClick(slot);
    else
        QFAIL(qPrintable(QStringLiteral("no request button ") + button));
}
} // namespace

class TestRequests : public QObject {
    Q_OBJECT
private slots:
    void buttonsSendTheirFrames_data();
    void buttonsSendTheirFrames();
    void groupClickDuringPauseMovesActiveInverter();
    void requestWithoutSocketSendsNothing();
    void autoReadCycle_data();
    void autoReadCycle();
    void autoReadGoesOnAfterClearedMidCycle();
    void autoReadPressesDisabledButtons();
    void closeDuringCycleRunsThroughSilently();
    void clicksHandledInsideCyclePauses();
};

void TestRequests::buttonsSendTheirFrames_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("lastCommand");
    QTest::newRow("Daily Energy 2") << "SBD2" << 2 << QList<QByteArray>{kDaily} << -99;
    QTest::newRow("Total Energy 6") << "SBT6" << 6 << QList<QByteArray>{kTotal} << 0x45;
    QTest::newRow("Total Power 4") << "SBP4" << 4 << QList<QByteArray>{kStatus, kPower} << 0x43;
    QTest::newRow("Total Power 1") << "SBP1" << 1 << QList<QByteArray>{kStatus, kPower} << 0x43;
}

void TestRequests::buttonsSendTheirFrames()
{
    QFETCH(QString, button);
    QFETCH(int, slot);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, lastCommand);
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.core->GBClick(slot == 1 ? 3 : 1);
    const qint64 clickedAt = f.peer[slot]->elapsed();
    press(*f.core, button);
    QTRY_COMPARE(f.peer[slot]->frames(8).size(), frames.size());
    const auto got = f.peer[slot]->frames(8);
    QCOMPARE(bytesOf(got), frames);
    for (const QByteArray &frame : frames)
        QCOMPARE(frameSum(frame), 0);
    // Status, then the power request at least the pause after the click (a
    // frame can only arrive later than it was sent, never earlier).
    if (frames.size() == 2)
        QVERIFY(got[1].atMs - clickedAt >= f.durations.totalPowerPause - 1);
    QCOMPARE(f.core->state().ActiveInverter, slot);
    QCOMPARE(int(f.core->state().LastCommand), lastCommand);
    QTest::qWait(50);
    for (int other = 1; other <= 6; ++other) {
        if (other != slot)
            QVERIFY(f.peer[other]->received().isEmpty());
    }
}

void TestRequests::groupClickDuringPauseMovesActiveInverter()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    QTimer::singleShot(f.durations.totalPowerPause / 2, [&] { f.core->GBClick(3); });
    f.core->SBPClick(1);
    QCOMPARE(f.core->state().ActiveInverter, 3);
    QTRY_COMPARE(bytesOf(f.peer[1]->frames(8)), (QList<QByteArray>{kStatus, kPower}));
    QVERIFY(f.peer[3]->received().isEmpty());
}

void TestRequests::requestWithoutSocketSendsNothing()
{
    std::array<QString, 7> hosts;
    hosts[2] = QStringLiteral("Null");
    CoreFixture f({}, CoreFixture::fastDurations(), hosts);
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    f.core->SBTClick(2);
    f.core->SBPClick(2);
    QTest::qWait(50);
    QVERIFY(f.peer[2]->received().isEmpty());
    QVERIFY(f.log().isEmpty());
    QCOMPARE(f.core->state().ActiveInverter, 2);
}

// Ticking Auto-Read: nothing at once; one interval later slots 1..5 are asked
// for status, power, daily and total energy, in order, with the pauses
// between; slot 6 never, unless [Polling] AskSlot6=1 adds it at the end with
// the same presses and pauses. The size lines are off from the first tick on.
void TestRequests::autoReadCycle_data()
{
    QTest::addColumn<QString>("extraIni");
    QTest::addColumn<int>("lastAsked");
    QTest::newRow("as described") << QString() << 5;
    QTest::newRow("AskSlot6=0") << QStringLiteral("[Polling]\nAskSlot6=0\n") << 5;
    QTest::newRow("AskSlot6=1") << QStringLiteral("[polling]\naskslot6=1\n") << 6;
}

void TestRequests::autoReadCycle()
{
    QFETCH(QString, extraIni);
    QFETCH(int, lastAsked);
    CoreFixture f(extraIni);
    QVERIFY(f.startAndConnect());
    const Durations &d = f.durations;
    // Each peer's own clock at the tick; a frame arrives no earlier than it
    // was sent, so each must come at least its planned offset after the tick.
    std::array<qint64, 7> tickedAt{};
    for (int slot = 1; slot <= 6; ++slot)
        tickedAt[slot] = f.peer[slot]->elapsed();
    f.core->CB1Click(true);
    QVERIFY(f.core->state().QuietLog);
    QCOMPARE(f.core->Timer1()->timerType(), Qt::PreciseTimer);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer[lastAsked]->frames(8).size() == 4, 10000);

    const qint64 perSlot = d.totalPowerPause + 3 * d.pressPause;
    const qint64 within[4] = {0, d.totalPowerPause, d.totalPowerPause + d.pressPause,
                              d.totalPowerPause + 2 * d.pressPause};
    qint64 previousSlotLast = -1;
    for (int slot = 1; slot <= lastAsked; ++slot) {
        const auto frames = f.peer[slot]->frames(8);
        QCOMPARE(bytesOf(frames).mid(0, 4), (QList<QByteArray>{kStatus, kPower, kDaily, kTotal}));
        for (int i = 0; i < 4; ++i) {
            const qint64 planned = d.pollTimerInterval + (slot - 1) * perSlot + within[i];
            QVERIFY2(frames[i].atMs - tickedAt[slot] >= planned - 1,
                     qPrintable(QStringLiteral("slot %1 frame %2").arg(slot).arg(i)));
            if (i > 0)
                QVERIFY(frames[i].atMs >= frames[i - 1].atMs);
        }
        // In order across slots: a slot's first request comes a pause after
        // the last of the slot before. (Two peers may take their frames in
        // one turn of the event loop, in either order: half a pause of room.)
        const qint64 first = frames[0].atMs - tickedAt[slot];
        QVERIFY(first >= previousSlotLast - d.pressPause / 2);
        previousSlotLast = frames[3].atMs - tickedAt[slot];
    }
    if (lastAsked == 5)
        QVERIFY(f.peer[6]->received().isEmpty());

    // The next cycle starts one interval after this one ended: no earlier
    // than two intervals and a whole cycle after the tick.
    QTRY_VERIFY_WITH_TIMEOUT(f.peer[1]->frames(8).size() == 8, 10000);
    const qint64 cycle = lastAsked * perSlot;
    QVERIFY(f.peer[1]->frames(8)[4].atMs - tickedAt[1] >= 2 * d.pollTimerInterval + cycle - 1);
    if (lastAsked == 5)
        QVERIFY(f.peer[6]->received().isEmpty());

    // No size lines although answers of every size could come.
    for (const QString &line : f.log())
        QVERIFY(!line.contains(QStringLiteral("DataSize")));
    f.core->CB1Click(false);
    QVERIFY(f.core->state().QuietLog); // never cleared
}

// The box cleared during a cycle: the cycle runs to its end and starts the
// timer again; polling goes on until the box is cleared between cycles.
void TestRequests::autoReadGoesOnAfterClearedMidCycle()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    const Durations &d = f.durations;
    // Due inside the first cycle's first slot: the cycle has started (its
    // timer was due first) and runs its pauses, which take this timer in turn.
    bool clearedInCycle = false;
    QTimer::singleShot(d.pollTimerInterval + 2 * d.totalPowerPause, f.core.get(), [&] {
        // A cycle stops its timer while it runs.
        clearedInCycle = !f.core->Timer1()->isActive() && !f.peer[1]->received().isEmpty()
                && f.peer[5]->received().isEmpty();
        f.core->CB1Click(false);
        QVERIFY(!f.core->Timer1()->isActive());
    });
    f.core->CB1Click(true);
    QTRY_VERIFY_WITH_TIMEOUT(f.peer[1]->frames(8).size() == 8, 10000); // a second cycle came
    QVERIFY(clearedInCycle);
    QVERIFY(!f.core->autoRead());
    // A cycle runs nested in the event handling of the wait above: it is over
    // now, and it started the timer again.
    QVERIFY(f.core->Timer1()->isActive());
    QTRY_COMPARE(f.peer[5]->frames(8).size(), 8);
    // Cleared between cycles, it stops.
    f.core->CB1Click(true);
    f.core->CB1Click(false);
    QVERIFY(!f.core->Timer1()->isActive());
    QTest::qWait(2 * d.pollTimerInterval);
    QCOMPARE(f.peer[1]->frames(8).size(), 8);
}

void TestRequests::autoReadPressesDisabledButtons()
{
    CoreFixture f;
    f.peer[2]->stopListening();
    f.core->FormShow();
    QTRY_VERIFY(f.core->TCP(1)->Connected());
    f.core->Timer2()->stop();
    QVERIFY(!f.view.buttonsEnabled(2));
    f.core->Timer1Timer(); // one cycle, run here
    QCOMPARE(f.peer[1]->frames(8).size(), 4);
    QCOMPARE(f.peer[3]->frames(8).size(), 4);
    QCOMPARE(f.core->state().ActiveInverter, 5);
}

// Closing the monitor (the window's close, Exit, SIGTERM) in the middle of a
// cycle: the links close, the cycle runs through at once without sending,
// and nothing is sent afterwards.
void TestRequests::closeDuringCycleRunsThroughSilently()
{
    Durations d = CoreFixture::fastDurations();
    d.totalPowerPause = 10000; // the close comes well inside the first pause
    CoreFixture f({}, d);
    QVERIFY(f.startAndConnect());
    QElapsedTimer t;
    qint64 closedAt = -1;
    QTimer::singleShot(300, f.core.get(), [&] {
        f.core->FormClose();
        closedAt = t.elapsed();
    });
    t.start();
    f.core->Timer1Timer();
    QVERIFY(closedAt >= 0);
    // Waiting out even the pause under way would take 9.7 s more; a quarter
    // of that leaves a loaded machine room enough.
    const qint64 rest = t.elapsed() - closedAt;
    QVERIFY2(rest < d.totalPowerPause / 4, qPrintable(QString::number(rest)));
    QCOMPARE(bytesOf(f.peer[1]->frames(8)), QList<QByteArray>{kStatus});
    QTest::qWait(100);
    for (int slot = 2; slot <= 6; ++slot)
        QVERIFY(f.peer[slot]->received().isEmpty());
    for (int slot = 1; slot <= 6; ++slot)
        QVERIFY(!f.core->TCP(slot)->Connected());
}

// While a cycle runs with the product's pauses, a click is handled within
// milliseconds, not after the pause.
void TestRequests::clicksHandledInsideCyclePauses()
{
    Durations d = CoreFixture::fastDurations();
    d.totalPowerPause = 1000;
    d.pressPause = 500;
    CoreFixture f({}, d);
    QVERIFY(f.startAndConnect());
    QElapsedTimer t;
    t.start();
    qint64 firedAt = -1;
    int activeAfterClick = 0;
    int commandAtClick = 0;
    // Due before the first 1000 ms pause ends, so handled inside it: the
    // status request is the last one made when the click is taken.
    QTimer::singleShot(300, Qt::PreciseTimer, [&] {
        firedAt = t.elapsed();
        commandAtClick = f.core->state().LastCommand;
        f.core->GBClick(4);
        activeAfterClick = f.core->state().ActiveInverter;
    });
    QTimer::singleShot(2000, f.core.get(), [&] { f.core->FormClose(); });
    f.core->Timer1Timer();
    QVERIFY2(firedAt >= 300, qPrintable(QString::number(firedAt)));
    QCOMPARE(commandAtClick, 0x57); // inside the status pause, not after it
    QCOMPARE(activeAfterClick, 4);
}

QTEST_GUILESS_MAIN(TestRequests)
#include "tst_requests.moc"
