// Start-up, connection supervision, lamps, buttons and the event log of the
// monitor's core, without a window, against real local peers: what the
// window would be told. (Drawing them is tst_window's part, and that every
// call lands in its component tst_window_binding's.)
#include "corefixture.h"
#include "net/simpletcp.h"

#include <QFile>
#include <QTest>
#include <QTimer>

namespace {

QString hostLine(const char *prefix, CoreFixture &f, int slot)
{
    return QString::fromLatin1(prefix) + QStringLiteral("127.0.0.1:") + QString::number(f.peer[slot]->port());
}

bool buttonsDisabled(const CoreFixture &f, int slot)
{
    return f.text(QStringLiteral("SBP%1").arg(slot)) == QLatin1String("disabled");
}
} // namespace

class TestMonitorLinks : public QObject {
    Q_OBJECT
private slots:
    void missingIniGivesDefaults();
    void labelsShowStoredPorts();
    void firstAttemptAfterOneInterval();
    void connectLinesAndLamps();
    void nullHostIsNeverConnected();
    void gracefulCloseWritesTwoLinesAndReconnects();
    void resetWritesErrorAndWaitsForTimer();
    void refusedRepeatsEveryTick();
    void unresolvableHostLeavesButtons();
    void panelLinkWritesNoConnectLines();
    void hostLabelReadAtEventTime();
    void closeDisconnectsInOrder();
};

void TestMonitorLinks::missingIniGivesDefaults()
{
    RecordingView view;
    MonitorCore core(QStringLiteral("/nonexistent/param.ini"), CoreFixture::fastDurations());
    core.setView(&view);
    core.FormShow();
    for (int slot = 1; slot <= 6; ++slot) {
        QCOMPARE(view.text(QStringLiteral("GB%1").arg(slot)), QStringLiteral("Error reading inifile"));
        QCOMPARE(view.text(QStringLiteral("LabelHost%1").arg(slot)), QStringLiteral("Error reading inifile:99"));
    }
    QCOMPARE(view.text("GB7"), QStringLiteral("LED Panel:Error reading inifile"));
    // Every tick, each of the seven links fails without a name server:
    // 10038, then 10014, and nothing else.
    QTRY_VERIFY(view.log().count(QStringLiteral("Error:10014:Bad address")) >= 14);
    const QStringList lines = view.log();
    QCOMPARE(lines.size() % 14, 0);
    for (int i = 0; i < lines.size(); i += 2) {
        QCOMPARE(lines[i], QStringLiteral("Error:10038:Socket operation on non-socket"));
        QCOMPARE(lines[i + 1], QStringLiteral("Error:10014:Bad address"));
    }
}

void TestMonitorLinks::labelsShowStoredPorts()
{
    CoreFixture f;
    QFile ini(f.dir.filePath(QStringLiteral("param.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[hosts]\nhost1ip=127.0.0.1\nhost3port=70000\nhost2port=0x55\nhost4port=-1\nhost5port=abc\n");
    ini.close();
    f.core->FormShow();
    QCOMPARE(f.text("LabelHost1"), QStringLiteral("127.0.0.1:99"));
    QCOMPARE(f.text("LabelHost2"), QStringLiteral("Error reading inifile:85"));
    QCOMPARE(f.text("LabelHost3"), QStringLiteral("Error reading inifile:4464"));
    QCOMPARE(f.text("LabelHost4"), QStringLiteral("Error reading inifile:65535"));
    QCOMPARE(f.text("LabelHost5"), QStringLiteral("Error reading inifile:99"));
    QCOMPARE(f.core->TCP(3)->Port(), quint16(4464));
    QCOMPARE(f.core->state().ActiveInverter, 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(f.core->state().RequestFrame.data()), 8),
             QByteArray::fromHex("62ff03ff00000000"));
}

// Nothing is tried when the monitor starts: the first attempt comes with the
// connection timer's first tick, one interval after the core was made.
void TestMonitorLinks::firstAttemptAfterOneInterval()
{
    CoreFixture f; // the peers' clocks start before the core and its timer
    f.core->FormShow();
    QVERIFY(f.log().isEmpty());
    QTRY_COMPARE(f.peer[1]->accepted(), 1);
    const qint64 acceptedAt = f.peer[1]->acceptedAt().first();
    QVERIFY2(acceptedAt >= f.durations.connectTimerInterval - 5, qPrintable(QString::number(acceptedAt)));
    QVERIFY(f.core->Timer2()->isActive());
    QCOMPARE(f.core->Timer2()->timerType(), Qt::PreciseTimer);
}

void TestMonitorLinks::connectLinesAndLamps()
{
    CoreFixture f;
    // Until a link comes up, lamps and buttons keep the window's red and off.
    for (int slot = 1; slot <= 7; ++slot)
        QCOMPARE(f.text(QStringLiteral("Shape%1").arg(slot)), QString());
    for (int slot = 1; slot <= 6; ++slot)
        QCOMPARE(f.text(QStringLiteral("SBP%1").arg(slot)), QString());
    QVERIFY(f.startAndConnect());
    QStringList expected;
    for (int slot = 1; slot <= 6; ++slot) {
        expected << hostLine(slot == 2 ? "Connectedto:" : "Connected to:", f, slot);
        QVERIFY(f.view.lampConnected(slot));
        QVERIFY(f.view.buttonsEnabled(slot));
    }
    QCOMPARE(f.log(), expected);
    QVERIFY(f.view.lampConnected(7));
}

void TestMonitorLinks::nullHostIsNeverConnected()
{
    std::array<QString, 7> hosts;
    hosts[4] = QStringLiteral("Null");
    CoreFixture f({}, CoreFixture::fastDurations(), hosts);
    QVERIFY(f.startAndConnect());
    QTest::qWait(3 * f.durations.connectTimerInterval);
    QCOMPARE(f.peer[4]->accepted(), 0);
    QCOMPARE(f.text("LabelHost4"), QStringLiteral("Null:") + QString::number(f.peer[4]->port()));
    for (const QString &line : f.log())
        QVERIFY(!line.contains(QStringLiteral("Null")));
    QCOMPARE(f.log().size(), 5);
    QVERIFY(!f.view.lampConnected(4));
}

void TestMonitorLinks::gracefulCloseWritesTwoLinesAndReconnects()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    f.core->Timer2()->stop(); // the reconnect must come from the link itself
    f.peer[3]->closeGracefully();
    const QString down = hostLine("Disconnected from:", f, 3);
    QTRY_COMPARE(f.log(), (QStringList{down, down, hostLine("Connected to:", f, 3)}));
    QCOMPARE(f.peer[3]->accepted(), 2);
    QVERIFY(f.view.lampConnected(3));
    QVERIFY(f.view.buttonsEnabled(3));
}

void TestMonitorLinks::resetWritesErrorAndWaitsForTimer()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    f.peer[5]->reset();
    QTRY_COMPARE(f.log().mid(0, 2), (QStringList{hostLine("Disconnected from:", f, 5),
                                                 QStringLiteral("Error:10054:Connection reset by peer")}));
    QVERIFY(buttonsDisabled(f, 5));
    // The connection timer brings it back.
    QTRY_COMPARE(f.peer[5]->accepted(), 2);
    QTRY_COMPARE(f.log().value(2), hostLine("Connected to:", f, 5));
}

void TestMonitorLinks::refusedRepeatsEveryTick()
{
    CoreFixture f;
    const QString down = hostLine("Disconnected from:", f, 2);
    f.peer[2]->stopListening();
    f.core->FormShow();
    QTRY_VERIFY(f.log().count(QStringLiteral("Error:10061:Connection refused")) >= 2);
    const QStringList log = f.log();
    const int first = int(log.indexOf(down));
    QVERIFY(first >= 0);
    QCOMPARE(log.value(first + 1), QStringLiteral("Error:10061:Connection refused"));
    QCOMPARE(log.count(down), log.count(QStringLiteral("Error:10061:Connection refused")));
    QVERIFY(!f.view.lampConnected(2));
}

void TestMonitorLinks::unresolvableHostLeavesButtons()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.core->Timer2()->stop();
    f.view.clearLog();
    // An error without a closed socket leaves the buttons as they are.
    f.core->TCP(1)->AssignConnected(false);
    f.core->TCP(1)->AssignHost(QStringLiteral("no such host"));
    f.view.showRequestButtons(1, true); // as if still enabled
    f.core->Timer2Timer();
    QCOMPARE(f.log().mid(1), (QStringList{QStringLiteral("Error:10038:Socket operation on non-socket"),
                                          QStringLiteral("Error:10014:Bad address")}));
    QVERIFY(f.view.buttonsEnabled(1));
    QVERIFY(!f.view.lampConnected(1));
}

void TestMonitorLinks::panelLinkWritesNoConnectLines()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    f.core->Timer2()->stop();
    f.panel->closeGracefully();
    QTRY_VERIFY(f.panel->accepted() == 2 && f.core->TcpPanel()->Connected());
    QVERIFY(f.log().isEmpty());
    f.panel->reset();
    QTRY_COMPARE(f.log(), QStringList{QStringLiteral("Error:10054:Connection reset by peer")});
    QVERIFY(!f.view.lampConnected(7));
    for (int slot = 1; slot <= 6; ++slot)
        QVERIFY(f.view.lampConnected(slot));
}

void TestMonitorLinks::hostLabelReadAtEventTime()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    f.core->setHostLabel(6, QStringLiteral("renamed"));
    QCOMPARE(f.text("LabelHost6"), QStringLiteral("renamed"));
    f.core->TCP(6)->AssignConnected(false);
    QCOMPARE(f.log(), QStringList{QStringLiteral("Disconnected from:renamed")});
}

void TestMonitorLinks::closeDisconnectsInOrder()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.core->CB1Click(true);
    f.view.clearLog();
    f.core->FormClose(); // the window's close, Exit, SIGTERM
    QStringList expected;
    for (int slot = 1; slot <= 6; ++slot)
        expected << hostLine("Disconnected from:", f, slot);
    QCOMPARE(f.log(), expected);
    QVERIFY(!f.core->Timer1()->isActive());
    QVERIFY(!f.view.lampConnected(7));
    for (int slot = 1; slot <= 6; ++slot)
        QVERIFY(buttonsDisabled(f, slot));
}

QTEST_GUILESS_MAIN(TestMonitorLinks)
#include "tst_monitor_links.moc"
