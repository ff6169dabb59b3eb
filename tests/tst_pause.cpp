// The pause of the waiting handlers: at least its time, events handled as
// they come, and an end that never holds the program up. Where a pause must
// not last much longer than asked, the bound leaves a loaded machine several
// times the expected time: it is there to catch a wait that goes on and on.
#include "monitor/monitorcore.h"
#include "monitor/pause.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

class TestPause : public QObject {
    Q_OBJECT
private slots:
    void lastsAtLeastItsTime_data();
    void lastsAtLeastItsTime();
    void handlesEventsAsTheyCome();
    void nestedPausesUnwindInOrder();
    void stopEndsEveryWaitAtOnce();
    void timerEnabledKeepsARunningInterval();
    void quitEndsWaitsPromptly(); // last: it leaves the application quitting
};

void TestPause::lastsAtLeastItsTime_data()
{
    QTest::addColumn<int>("ms");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("50") << 50;
    QTest::newRow("200") << 200;
}

void TestPause::lastsAtLeastItsTime()
{
    QFETCH(int, ms);
    EventPause pause;
    QElapsedTimer t;
    t.start();
    pause.wait(ms);
    QVERIFY(t.nsecsElapsed() >= qint64(ms) * 1000000);
    // Only that it ends: a busy machine may hold it up for seconds.
    QVERIFY2(t.elapsed() < 20000 + ms, qPrintable(QString::number(t.elapsed())));
}

// A 10 ms timer keeps firing during a 300 ms pause, not once after it: its
// ticks come at least 10 ms apart, so several of them mean events were
// handled while the pause lasted. One posted during the pause's last moment
// runs before it returns.
void TestPause::handlesEventsAsTheyCome()
{
    EventPause pause;
    QElapsedTimer t;
    t.start();
    QList<qint64> ticks;
    QTimer every10;
    every10.setTimerType(Qt::PreciseTimer);
    QObject::connect(&every10, &QTimer::timeout, [&] { ticks << t.elapsed(); });
    every10.start(10);
    bool late = false;
    QTimer::singleShot(299, Qt::PreciseTimer, [&] { QMetaObject::invokeMethod(qApp, [&] { late = true; }, Qt::QueuedConnection); });
    pause.wait(300);
    every10.stop();
    QVERIFY2(ticks.size() >= 3, qPrintable(QString::number(ticks.size())));
    QVERIFY(ticks.first() >= 10);
    QVERIFY(late);
}

void TestPause::nestedPausesUnwindInOrder()
{
    EventPause pause;
    QStringList order;
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(20, [&] {
        order << "inner start";
        pause.wait(200);
        order << "inner end";
    });
    pause.wait(50);
    order << "outer end";
    // The outer wait cannot return while the nested one runs on its stack.
    QCOMPARE(order, (QStringList{"inner start", "inner end", "outer end"}));
    QVERIFY(t.elapsed() >= 220);
}

void TestPause::stopEndsEveryWaitAtOnce()
{
    EventPause pause;
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(30, [&] { pause.stop(); });
    pause.wait(120000);
    QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed()))); // far short of the wait
    QVERIFY(pause.stopped());
    t.restart();
    pause.wait(120000); // later waits return at once
    QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed()))); // far short of the wait
}

// An interval far longer than the test, so it never runs out meanwhile; the
// clocks are read so that a late reading can only loosen a bound.
void TestPause::timerEnabledKeepsARunningInterval()
{
    constexpr int interval = 600000;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(interval);
    setTimerEnabled(&timer, true);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QTest::qWait(50);
    setTimerEnabled(&timer, true); // already running: nothing changes
    const qint64 ran = sinceStart.elapsed(); // at least 50
    QVERIFY2(timer.remainingTime() <= interval - ran + 1, qPrintable(QString::number(timer.remainingTime())));
    setTimerEnabled(&timer, false);
    QVERIFY(!timer.isActive());
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    setTimerEnabled(&timer, true); // false to true: a new full interval
    const int remaining = timer.remainingTime();
    QVERIFY2(remaining >= interval - sinceRestart.elapsed() - 1, qPrintable(QString::number(remaining)));
}

void TestPause::quitEndsWaitsPromptly()
{
    EventPause pause;
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(30, [] { QCoreApplication::exit(0); });
    pause.wait(120000);
    QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed()))); // far short of the wait
    QVERIFY(pause.stopped());
    EventPause later; // Qt makes new loops return at once now: no spinning
    t.restart();
    later.wait(120000);
    QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed()))); // far short of the wait
}

QTEST_GUILESS_MAIN(TestPause)
#include "tst_pause.moc"
