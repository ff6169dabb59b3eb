// Answers of the inverters end to end through the monitor's core, without a
// window: what the readouts and plant totals are told and what the LED panel
// receives, against real local peers. A readout the core never told keeps
// the window's own text ("000.0", "Unknow"); the view records it as empty.
#include "corefixture.h"
#include "faultpeers.h"
#include "replybytes.h"
#include "requestbytes.h"
#include "net/simpletcp.h"
#include "protocol/panelmessage.h"
#include "protocol/replies.h"

#include <QTest>
#include <QTimer>
#include <QtEndian>

namespace {
QStringList panelMessages(TestPeer &panel)
{
    QStringList out;
    for (const auto &m : panel.frames(PanelMessageSize))
        out << QString::fromLatin1(m.bytes);
    return out;
}
} // namespace

class TestAnswers : public QObject {
    Q_OBJECT
private slots:
    void energy_data();
    void energy();
    void status_data();
    void status();
    void powerParameters();
    void commaLocale();
    void plantTotalsAcrossSlots();
    void sizeLinesAndQuietLog();
    void otherSizesAreDroppedSilently_data();
    void otherSizesAreDroppedSilently();
    void energyKindFollowsTheSameLink();
    void powerAnswerStaysInItsSlot();
    void shortReceiveIsNotDecoded();
    void sndSendsNineByteMessages();
    void sndWithPanelDownStillPauses();
    void nestedPanelUpdatesInterleave();
    void panelBytesAreDrained();
};

void TestAnswers::energy_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("daily");
    QTest::addColumn<QString>("total");
    QTest::newRow("12345") << QByteArray::fromHex("39300000") << "12345 Wh" << "000000";
    QTest::newRow("12345678") << QByteArray::fromHex("4e61bc00") << "12345678 Wh" << "000012";
    QTest::newRow("2500000") << QByteArray::fromHex("a0252600") << "2500000 Wh" << "000003";
    QTest::newRow("-1") << QByteArray::fromHex("ffffffff") << "-1 Wh" << "000000";
    QTest::newRow("min") << QByteArray::fromHex("00000080") << "-2147483648 Wh" << "-002147";
}

void TestAnswers::energy()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, daily);
    QFETCH(QString, total);
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    QByteArray reply(11, '\0');
    reply.replace(5, 4, bytes);
    f.peer[3]->setReplies({{kDaily, reply}, {kTotal, reply}});

    f.core->SBDClick(3);
    QTRY_COMPARE(f.text("DailyEnergy_3"), daily);
    QCOMPARE(f.text("ETotal_3"), QString()); // never told
    QVERIFY(f.panel->received().isEmpty());

    f.core->SBTClick(3);
    QTRY_COMPARE(f.text("ETotal_3"), total);
    QCOMPARE(f.text("ETotal_Total"), total);
    QCOMPARE(f.text("DailyEnergy_3"), daily);
    // A total energy, negative ones too, goes to the panel.
    QTRY_COMPARE(f.panel->frames(PanelMessageSize).size(), 3);
    QCOMPARE(panelMessages(*f.panel).value(1).left(2), QStringLiteral("!B"));
}

void TestAnswers::status_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Off";
    QTest::newRow("1") << 1 << "Idling";
    QTest::newRow("2") << 2 << "Starting";
    QTest::newRow("3") << 3 << "Feed-In MPP";
    QTest::newRow("4") << 4 << "Regulated Feed-In";
    QTest::newRow("5") << 5 << "Feed-In";
    // Not told: the window keeps its text ("Unknow").
    QTest::newRow("6 keeps the text") << 6 << QString();
    QTest::newRow("255 keeps the text") << 255 << QString();
}

void TestAnswers::status()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.peer[2]->setReplies({{kStatus, statusReply(quint8(code))}});
    f.core->SBPClick(2);
    QTRY_COMPARE(f.log().count(QStringLiteral("Status parameters:DataSize: 15")), 1);
    QCOMPARE(f.text("LblStatus2"), text);
    QCOMPARE(f.text("LblStatus1"), QString()); // never told
}

void TestAnswers::powerParameters()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    const QByteArray reply = powerReply({{{2298, 120, 1500}, {0xFFFF, 0xFFFF, 1200}, {0, 5, 0},
                                          {2300, 1234, 1100}, {2301, 1, 1100}, {0, 0, 1100}}});
    f.peer[4]->setReplies({{kPower, reply}});
    f.core->SBPClick(4);
    QTRY_COMPARE(f.text("TPower_4"), QStringLiteral("2.7 KW"));
    const QStringList expected = {
            "G1Volt_4", "229.8 V", "G1Cur_4", "1.2 A", "G1Power_4", "1500 W",
            "G2Volt_4", "6553.5 V", "G2Cur_4", "655.35 A", "G2Power_4", "1200 W",
            "G3Volt_4", "0 V", "G3Cur_4", "0.05 A", "G3Power_4", "0 W",
            "F1volt_4", "230 V", "F1Cur_4", "12.34 A", "F1Power_4", "1100 W",
            "F2Volt_4", "230.1 V", "F2Cur_4", "0.01 A", "F2Power_4", "1100 W",
            "F3Volt_4", "0 V", "F3cur_4", "0 A", "F3Power_4", "1100 W"};
    for (int i = 0; i < expected.size(); i += 2)
        QCOMPARE(f.text(expected[i]), expected[i + 1]);
    QCOMPARE(f.text("Power_Total"), QStringLiteral("000003"));
    QCOMPARE(f.text("G1Volt_3"), QString()); // never told
    QCOMPARE(double(f.core->state().Totals.SlotPower[4]), 2.7);
    QTest::qWait(3 * f.durations.panelPause);
    QVERIFY(f.panel->received().isEmpty()); // power alone sends nothing
}

void TestAnswers::commaLocale()
{
    CoreFixture f;
    f.core->setNumberLocale(QLocale(QLocale::German, QLocale::Germany));
    QVERIFY(f.startAndConnect());
    f.peer[1]->setReplies({{kPower, powerReply({{{2305, 1234, 12345}, {}, {}, {}, {}, {}}})}});
    f.core->SBPClick(1);
    QTRY_COMPARE(f.text("G1Volt_1"), QStringLiteral("230,5 V"));
    QCOMPARE(f.text("G1Power_1"), QStringLiteral("12345 W")); // no thousands separator
    QCOMPARE(f.text("TPower_1"), QStringLiteral("12,345 KW"));
}

void TestAnswers::plantTotalsAcrossSlots()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.peer[1]->setReplies({{kTotal, energyReply(2500000)}});
    f.peer[2]->setReplies({{kTotal, energyReply(2500000)}});
    f.core->SBTClick(1);
    f.core->SBTClick(2);
    QTRY_COMPARE(f.text("ETotal_Total"), QStringLiteral("000005"));
    QCOMPARE(f.text("CO2_Total"), QStringLiteral("002500"));
    f.peer[1]->setReplies({{kTotal, energyReply(0)}});
    f.core->SBTClick(1);
    QTRY_COMPARE(f.text("ETotal_Total"), QStringLiteral("000003"));
    QCOMPARE(f.text("CO2_Total"), QStringLiteral("001250"));
    QCOMPARE(f.text("ETotal_1"), QStringLiteral("000000"));
}

void TestAnswers::sizeLinesAndQuietLog()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    // One answer on the wire at a time: two that met on the way would be
    // dropped as one of another size. The power answer goes out once the
    // status answer has been shown.
    f.peer[1]->setReplies({{kStatus, statusReply(3)}, {kDaily, energyReply(7)}, {kTotal, energyReply(8)}});
    f.view.clearLog();
    f.core->SBPClick(1);
    QTRY_COMPARE(f.log().size(), 1);
    f.peer[1]->send(powerReply({}));
    QTRY_COMPARE(f.log().size(), 2);
    f.core->SBDClick(1);
    QTRY_COMPARE(f.text("DailyEnergy_1"), QStringLiteral("7 Wh"));
    f.core->SBTClick(1);
    QTRY_COMPARE(f.log().size(), 4);
    QCOMPARE(f.log(), (QStringList{"Status parameters:DataSize: 15", "Power parameters:DataSize: 73",
                                   "Daily energy:DataSize: 11", "Total energy:DataSize: 11"}));

    f.core->CB1Click(true);
    f.core->CB1Click(false);
    f.view.clearLog();
    f.peer[1]->setReplies({{kDaily, energyReply(9)}});
    f.core->SBDClick(1);
    QTRY_COMPARE(f.text("DailyEnergy_1"), QStringLiteral("9 Wh")); // values still shown
    QVERIFY(f.log().isEmpty());
}

void TestAnswers::otherSizesAreDroppedSilently_data()
{
    QTest::addColumn<QByteArray>("junk");
    QTest::newRow("16 bytes") << statusReply(4) + "x";
    QTest::newRow("two answers at once") << energyReply(1) + energyReply(2);
    QTest::newRow("200-byte blob") << QByteArray(200, '\x0b');
    QTest::newRow("1 MiB of garbage") << QByteArray(1 << 20, '\x0f');
}

// Any other size is consumed and dropped without a log line; the link stays
// up and the next whole answer is shown.
void TestAnswers::otherSizesAreDroppedSilently()
{
    QFETCH(QByteArray, junk);
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.view.clearLog();
    f.core->SBTClick(5);
    f.peer[5]->send(junk);
    // Every byte left the peer and none waits on the monitor's side: the
    // monitor has read it all.
    QTRY_VERIFY(f.peer[5]->unsent() == 0 && unreadBytes(f.core->TCP(5)->SocketHandle()) == 0);
    QCOMPARE(f.text("ETotal_5"), QString()); // never told
    QCOMPARE(f.text("LblStatus5"), QString());
    QVERIFY(f.log().isEmpty());
    QVERIFY(f.core->TCP(5)->Connected());
    f.peer[5]->setReplies({{kTotal, energyReply(12345678)}});
    f.core->SBTClick(5);
    QTRY_COMPARE(f.text("ETotal_5"), QStringLiteral("000012"));
}

// Inverter 1 is asked for its daily energy, then inverter 2 for its total
// before inverter 1 answers: inverter 1's answer is still its daily energy.
void TestAnswers::energyKindFollowsTheSameLink()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.core->SBDClick(1);
    f.core->SBTClick(2);
    QCOMPARE(int(f.core->state().LastCommand), 0x45);
    f.peer[1]->send(energyReply(4321));
    QTRY_COMPARE(f.text("DailyEnergy_1"), QStringLiteral("4321 Wh"));
    QCOMPARE(f.text("ETotal_1"), QString()); // never told
    QCOMPARE(double(f.core->state().Totals.SlotEnergy[1]), 0.0);
    QTest::qWait(3 * f.durations.panelPause);
    QVERIFY(f.panel->received().isEmpty());
}

void TestAnswers::powerAnswerStaysInItsSlot()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.core->GBClick(5);
    f.peer[3]->send(powerReply({{{1000, 100, 1000}, {1000, 100, 2000}, {1000, 100, 500}, {}, {}, {}}}));
    QTRY_COMPARE(f.text("TPower_3"), QStringLiteral("3.5 KW"));
    QCOMPARE(f.text("TPower_5"), QString()); // never told
    QCOMPARE(f.core->state().ActiveInverter, 5);
}

// A receive that comes back short shows nothing: the buffer would still hold
// an earlier answer.
void TestAnswers::shortReceiveIsNotDecoded()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.peer[6]->setReplies({{kTotal, energyReply(12345678)}});
    f.core->SBTClick(6);
    QTRY_COMPARE(f.text("ETotal_6"), QStringLiteral("000012"));
    QTRY_COMPARE(f.panel->frames(PanelMessageSize).size(), 3);
    f.view.clearLog();

    f.peer[6]->send("abcde");
    // The five bytes wait on the socket, unannounced: no event runs meanwhile.
    const int socket = f.core->TCP(6)->SocketHandle();
    QCOMPARE(waitForUnreadBytes(socket, 5), 5);
    f.core->TCPDataAvailable(6, 11);
    QCOMPARE(unreadBytes(socket), 0); // read, and found short
    QCOMPARE(f.text("ETotal_6"), QStringLiteral("000012"));
    QVERIFY(f.log().isEmpty());
    QCOMPARE(f.panel->frames(PanelMessageSize).size(), 3);
}

void TestAnswers::sndSendsNineByteMessages()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    const qint64 clickedAt = f.panel->elapsed();
    f.core->Button3Click(); // "Snd"
    QTRY_COMPARE(panelMessages(*f.panel), (QStringList{"!A000000%", "!B000000%", "!C000000%"}));
    // Message k goes out after k pauses; it cannot arrive before it was sent.
    const auto m = f.panel->frames(PanelMessageSize);
    QVERIFY(m[1].atMs - clickedAt >= f.durations.panelPause - 1);
    QVERIFY(m[2].atMs - clickedAt >= 2 * f.durations.panelPause - 1);

    // A seven-character figure loses its "%".
    f.panel->clearReceived();
    f.core->setPlantTexts(QStringLiteral("000510"), QStringLiteral("002000"), QStringLiteral("1000000"));
    QCOMPARE(f.text("CO2_Total"), QStringLiteral("1000000"));
    f.core->Button3Click();
    QTRY_COMPARE(panelMessages(*f.panel), (QStringList{"!A000510%", "!B002000%", "!C1000000"}));
}

void TestAnswers::sndWithPanelDownStillPauses()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.core->Timer2()->stop();
    f.core->TcpPanel()->AssignConnected(false);
    f.view.clearLog();
    QElapsedTimer t;
    t.start();
    f.core->Button3Click();
    QVERIFY(t.elapsed() >= 3 * f.durations.panelPause - 2);
    QVERIFY(f.log().isEmpty());
    QVERIFY(f.panel->received().isEmpty());
}

// A total energy handled during the first pause of a running update starts
// its own three messages before the outer update goes on. The answer already
// waits on its link when the update starts, so the first turn of the event
// loop inside the first pause takes it, however busy the machine.
void TestAnswers::nestedPanelUpdatesInterleave()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.core->SBTClick(2);
    QTRY_COMPARE(f.peer[2]->received(), kTotal);
    f.peer[2]->send(energyReply(2500000));
    QCOMPARE(waitForUnreadBytes(f.core->TCP(2)->SocketHandle(), 11), 11);
    f.core->Button3Click();
    QTRY_COMPARE(panelMessages(*f.panel),
                 (QStringList{"!A000000%", "!A000000%", "!B000003%", "!C001250%", "!B000003%", "!C001250%"}));
}

// What the panel sends is read and dropped: a megabyte leaves the panel and
// nothing of it is left waiting on the monitor's side, the link stays up and
// carries the next update.
void TestAnswers::panelBytesAreDrained()
{
    CoreFixture f;
    QVERIFY(f.startAndConnect());
    f.panel->send(QByteArray(1 << 20, 'p'));
    QTRY_VERIFY(f.panel->unsent() == 0 && unreadBytes(f.core->TcpPanel()->SocketHandle()) == 0);
    QVERIFY(f.core->TcpPanel()->Connected());
    f.core->Button3Click();
    QTRY_COMPARE(f.panel->frames(PanelMessageSize).size(), 3);
}

QTEST_GUILESS_MAIN(TestAnswers)
#include "tst_answers.moc"
