// An inverter that resets or closes its connection, and the monitor stopped,
// at every moment of an Auto-Read cycle of the monitor's core, against real
// local peers: the event log and the readings stream (which the history and
// the publishing record) tell what happened, and nothing that did not.
#include "corefixture.h"
#include "net/simpletcp.h"
#include "replybytes.h"
#include "requestbytes.h"

#include <QTest>
#include <QTimer>

namespace {
// Every request answered, as a working inverter does.
QHash<QByteArray, QByteArray> answers(int slot)
{
    return {{kStatus, statusReply(2)},
            {kPower, powerReply({{{3000, 100, quint16(300 * slot)}, {}, {}, {2300, 130, quint16(290 * slot)}, {}, {}}})},
            {kDaily, energyReply(1000 * slot)},
            {kTotal, energyReply(1'000'000 * slot)}};
}

QStringList linkStory(const QList<Reading> &readings, int slot)
{
    QStringList story;
    for (const Reading &r : readings) {
        if (r.slot != slot || !r.isLinkEvent())
            continue;
        story << (r.kind == ReadingKind::LinkError ? QStringLiteral("error %1").arg(r.errorCode)
                                                   : QLatin1String(readingKindName(r.kind)));
    }
    return story;
}
} // namespace

class TestCycleFaults : public QObject {
    Q_OBJECT
private slots:
    void faultAtEveryPhase_data();
    void faultAtEveryPhase();
};

void TestCycleFaults::faultAtEveryPhase_data()
{
    QTest::addColumn<QString>("phase"); // the frame slot 1's peer or the panel got last
    QTest::addColumn<QString>("fault");
    // After the fault, the link's story from the readings stream.
    QTest::addColumn<QStringList>("story");
    const QStringList phases{"status", "power", "daily", "total", "panel"};
    for (const QString &phase : phases) {
        // In the "total" phase the answer is on its way when the reset
        // comes; in "panel" it was read and its panel update pauses.
        QTest::addRow("%s, peer resets", qPrintable(phase))
                << phase << "reset" << QStringList{"disconnected", "error 10054", "connected"};
        QTest::addRow("%s, peer closes", qPrintable(phase))
                << phase << "close" << QStringList{"disconnected", "disconnected", "connected"};
        QTest::addRow("%s, monitor stops", qPrintable(phase)) << phase << "stop" << QStringList{"disconnected"};
    }
}

void TestCycleFaults::faultAtEveryPhase()
{
    QFETCH(QString, phase);
    QFETCH(QString, fault);
    QFETCH(QStringList, story);

    CoreFixture f;
    for (int slot = 1; slot <= 6; ++slot)
        f.peer[slot]->setReplies(answers(slot));
    QList<Reading> readings;
    connect(f.core->readings(), &ReadingsStream::reading, this, [&](const Reading &r) { readings << r; });
    QVERIFY(f.startAndConnect());
    f.core->Timer2()->stop(); // reconnects come from the fault below, at once
    TSimpleTCPClient *link = f.core->TCP(1);
    f.core->readings()->flush();
    const qsizetype before = readings.size();

    bool fired = false;
    const auto doFault = [&] {
        if (fault == QLatin1String("stop")) {
            f.core->FormClose(); // as the window's close, Exit and SIGTERM do
            return;
        }
        if (fault == QLatin1String("reset")) {
            f.peer[1]->reset();
            QTRY_VERIFY(!link->ConnectRequested()); // the monitor saw it
            f.core->Timer2Timer();                  // as the next tick does
        } else {
            f.peer[1]->closeGracefully(); // the link reconnects by itself
        }
        // Up again on a new socket, before the cycle's pause is over.
        QTRY_VERIFY(link->Connected() && f.peer[1]->accepted() == 2 && f.peer[1]->hasClient());
        f.peer[1]->setReplies(answers(1));
    };
    // Out of the peer's own notification, in the very pause the frame came in.
    const auto faultNow = [&] {
        if (!fired) {
            fired = true;
            QTimer::singleShot(0, f.core.get(), doFault);
        }
    };
    if (phase == QLatin1String("panel")) {
        f.panel->setOnFrame(9, [&](const QByteArray &) { faultNow(); });
    } else {
        const QByteArray after = phase == QLatin1String("status") ? kStatus
                                 : phase == QLatin1String("power") ? kPower
                                 : phase == QLatin1String("daily") ? kDaily
                                                                   : kTotal;
        f.peer[1]->setOnFrame(8, [&, after](const QByteArray &frame) {
            if (frame == after)
                faultNow();
        });
    }

    f.core->Timer1Timer(); // one whole cycle, every pause and nested event in it
    QVERIFY(fired);
    f.core->readings()->flush();
    const QList<Reading> after = readings.mid(before);

    QCOMPARE(linkStory(after, 1), story);
    for (int slot = 2; slot <= 6; ++slot) {
        const QStringList others = linkStory(after, slot);
        QVERIFY2(others.isEmpty() || others == QStringList{"disconnected"},
                 qPrintable(QStringLiteral("slot %1: %2").arg(slot).arg(others.join(", "))));
    }
    for (const QString &line : f.log())
        QVERIFY2(!line.startsWith(QLatin1String("Error:")) || line == QLatin1String("Error:10054:Connection reset by peer"),
                 qPrintable(line));
    if (fault != QLatin1String("stop")) {
        QVERIFY(link->Connected());
        QVERIFY(f.view.lampConnected(1));
        // The new connection serves the rest of the cycle and the next one.
        f.peer[1]->clearReceived();
        f.core->SBDClick(1);
        QTRY_COMPARE(f.peer[1]->received(), kDaily);
    }
}

QTEST_GUILESS_MAIN(TestCycleFaults)
#include "tst_cycle_faults.moc"
