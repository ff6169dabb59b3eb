// The monitor's core alone, without a window and without QtGui, against
// real loopback inverters and an LED panel: start-up, a whole Auto-Read
// cycle with every answer, the plant totals, the panel messages, and the
// shutdown, as a view is told them.
#include "corefixture.h"
#include "net/simpletcp.h"
#include "protocol/panelmessage.h"
#include "replybytes.h"
#include "requestbytes.h"

#include <QTest>
#include <QTimer>

namespace {
// Inverter n answers with figures of its own: state 4, n kWh today, n MWh in
// all, DC input 1 at 300 V, n A and n kW.
QHash<QByteArray, QByteArray> answersOf(int slot)
{
    const auto n = quint16(slot);
    return {{kStatus, statusReply(4)},
            {kPower, powerReply({{{3000, quint16(100 * n), quint16(1000 * n)}, {}, {}, {2300, 50, 400}, {}, {}}})},
            {kDaily, energyReply(1000 * slot)},
            {kTotal, energyReply(1'000'000 * slot)}};
}

QStringList panelMessages(const TestPeer &panel)
{
    QStringList out;
    for (const auto &m : panel.frames(PanelMessageSize))
        out << QString::fromLatin1(m.bytes);
    return out;
}
} // namespace

class TestCoreCycle : public QObject {
    Q_OBJECT
private slots:
    void startUpShowsTheConfiguration();
    void wholeAutoReadCycle();
    void closeShutsEveryLinkInOrder();
};

void TestCoreCycle::startUpShowsTheConfiguration()
{
    std::array<QString, 7> hosts;
    hosts[4] = QStringLiteral("Null");
    CoreFixture f({}, CoreFixture::fastDurations(), hosts);
    QVERIFY(f.startAndConnect());
    QCOMPARE(f.text("GB3"), QStringLiteral("Inverter 3"));
    QCOMPARE(f.text("GB7"), QStringLiteral("LED Panel:127.0.0.1"));
    QCOMPARE(f.text("LabelHost4"), QStringLiteral("Null:%1").arg(f.peer[4]->port()));
    QCOMPARE(f.text("LabelHost2"), QStringLiteral("127.0.0.1:%1").arg(f.peer[2]->port()));
    for (int slot : {1, 2, 3, 5, 6}) {
        QVERIFY(f.view.lampConnected(slot));
        QVERIFY(f.view.buttonsEnabled(slot));
    }
    QVERIFY(f.view.lampConnected(Reading::PanelSlot));
    QVERIFY(!f.view.lampConnected(4));
    QCOMPARE(f.text("CB1"), QString()); // Auto-Read is the operator's, not param.ini's
    QStringList connects = f.log();
    connects.sort();
    const auto line = [&](int slot) {
        return (slot == 2 ? QStringLiteral("Connectedto:") : QStringLiteral("Connected to:")) + f.text(QStringLiteral("LabelHost%1").arg(slot));
    };
    QStringList expected{line(1), line(2), line(3), line(5), line(6)};
    expected.sort();
    QCOMPARE(connects, expected);
}

void TestCoreCycle::wholeAutoReadCycle()
{
    CoreFixture f;
    for (int slot = 1; slot <= 6; ++slot)
        f.peer[slot]->setReplies(answersOf(slot));
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    f.core->Timer2()->stop();
    f.core->CB1Click(true);
    QVERIFY(f.core->state().QuietLog);
    // One whole cycle: its last press, and the panel update of its last answer.
    QTRY_VERIFY_WITH_TIMEOUT(f.peer[5]->frames(8).size() == 4 && f.panel->frames(PanelMessageSize).size() == 15,
                             10000);
    f.core->CB1Click(false);

    for (int slot = 1; slot <= 5; ++slot) {
        QList<QByteArray> frames;
        for (const auto &frame : f.peer[slot]->frames(8))
            frames << frame.bytes;
        QCOMPARE(frames, (QList<QByteArray>{kStatus, kPower, kDaily, kTotal}));
        const QString n = QString::number(slot);
        QCOMPARE(f.text("LblStatus" + n), QStringLiteral("Regulated Feed-In"));
        QCOMPARE(f.text("DailyEnergy_" + n), QStringLiteral("%1 Wh").arg(1000 * slot));
        QCOMPARE(f.text("ETotal_" + n), QStringLiteral("00000%1").arg(slot));
        QCOMPARE(f.text("TPower_" + n), QStringLiteral("%1 KW").arg(slot));
        QCOMPARE(f.text("G1Volt_" + n), QStringLiteral("300 V"));
        QCOMPARE(f.text("G1Cur_" + n), QStringLiteral("%1 A").arg(slot));
        QCOMPARE(f.text("G1Power_" + n), QStringLiteral("%1 W").arg(1000 * slot));
        QCOMPARE(f.text("F1volt_" + n), QStringLiteral("230 V"));
        QCOMPARE(f.text("F1Cur_" + n), QStringLiteral("0.5 A"));
    }
    QVERIFY(f.peer[6]->received().isEmpty()); // asked by hand only
    // 1 + ... + 5 kW and MWh; CO2 at 0.5 kg per kWh.
    QCOMPARE(f.text("Power_Total"), QStringLiteral("000015"));
    QCOMPARE(f.text("ETotal_Total"), QStringLiteral("000015"));
    QCOMPARE(f.text("CO2_Total"), QStringLiteral("007500"));
    // Every total-energy answer sends the three figures as they stand then.
    const QStringList messages = panelMessages(*f.panel);
    QCOMPARE(messages.mid(12), (QStringList{"!A000015%", "!B000015%", "!C007500%"}));
    QCOMPARE(messages.mid(0, 3), (QStringList{"!A000001%", "!B000001%", "!C000500%"}));
    QVERIFY(f.log().isEmpty()); // Auto-Read keeps the reply sizes out of the log
}

void TestCoreCycle::closeShutsEveryLinkInOrder()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    f.core->FormClose();
    QStringList expected;
    for (int slot = 1; slot <= 6; ++slot)
        expected << QStringLiteral("Disconnected from:") + f.text(QStringLiteral("LabelHost%1").arg(slot));
    QCOMPARE(f.log(), expected);
    for (int link = 1; link <= 7; ++link)
        QVERIFY(!f.view.lampConnected(link));
    QVERIFY(!f.core->Timer1()->isActive());
    QVERIFY(f.core->Timer2()->isActive()); // as it always has
}

QTEST_GUILESS_MAIN(TestCoreCycle)
#include "tst_core_cycle.moc"
