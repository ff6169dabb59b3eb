// The readings stream: what the monitor's core publishes, when and in which
// order (no window).
#include "corefixture.h"
#include "net/simpletcp.h"
#include "protocol/panelmessage.h"
#include "readings/readingsstream.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <atomic>

namespace {
QByteArray frame(Command command)
{
    const RequestFrameBytes f = requestFrame(command);
    return QByteArray(reinterpret_cast<const char *>(f.data()), int(f.size()));
}

QByteArray energyReply(qint32 wh)
{
    QByteArray r(11, '\x11');
    qToLittleEndian<qint32>(wh, r.data() + 5);
    return r;
}

QList<Reading> readingsOf(const QSignalSpy &spy)
{
    QList<Reading> out;
    for (const QList<QVariant> &args : spy)
        out << args.at(0).value<Reading>();
    return out;
}

QList<Reading> ofKind(const QList<Reading> &all, ReadingKind kind)
{
    QList<Reading> out;
    for (const Reading &r : all)
        if (r.kind == kind)
            out << r;
    return out;
}

// Records every reading of a stream on a thread of its own, as a history
// writer or a publisher would.
class ThreadedRecorder : public QObject {
public:
    QList<Reading> seen;
    QList<Qt::HANDLE> threads;
    std::atomic<int> count{0};
    void take(const Reading &r)
    {
        seen << r;
        threads << QThread::currentThreadId();
        ++count;
    }
};
} // namespace

class TestReadings : public QObject {
    Q_OBJECT
private slots:
    void stampedAndEmittedOutsideThePublisher();
    void subscriberOnAnotherThread();
    void answersCarryDecodedValuesAndPlant();
    void linkEventsRequestsAndAutoRead();
};

void TestReadings::stampedAndEmittedOutsideThePublisher()
{
    ManualClock clock(1'000);
    ReadingsStream stream(clock);
    QSignalSpy spy(&stream, &ReadingsStream::reading);
    // A subscriber that publishes from inside its slot: its reading comes
    // after everything already queued.
    bool echoed = false;
    connect(&stream, &ReadingsStream::reading, &stream, [&](const Reading &r) {
        if (r.slot == 1 && !echoed) {
            echoed = true;
            stream.publish(Reading::autoReadSwitched(true));
        }
    });

    stream.publish(Reading::requestSent(1, Command::Status, true));
    clock.advance(250);
    stream.publish(Reading::linkEvent(2, ReadingKind::Connected));
    QCOMPARE(spy.size(), 0); // never inside the publishing handler
    QTRY_COMPARE(spy.size(), 3);

    const QList<Reading> got = readingsOf(spy);
    Reading first = Reading::requestSent(1, Command::Status, true);
    first.timeMs = 1'000;
    first.monoMs = 1'000;
    QCOMPARE(got[0], first);
    QCOMPARE(got[1].timeMs, 1'250);
    QCOMPARE(got[1].monoMs, 1'250);
    QCOMPARE(got[1].slot, 2);
    QCOMPARE(got[2].kind, ReadingKind::AutoRead);
    QCOMPARE(stream.published(), 3u);
}

void TestReadings::subscriberOnAnotherThread()
{
    ReadingsStream stream;
    QThread worker;
    ThreadedRecorder recorder;
    recorder.moveToThread(&worker);
    connect(&stream, &ReadingsStream::reading, &recorder, [&](const Reading &r) { recorder.take(r); });
    worker.start();
    for (int i = 1; i <= 200; ++i)
        stream.publish(Reading::energy(1 + i % 6, ReadingKind::DailyEnergy, i, {}));
    stream.flush(); // at once, without an event loop turn
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count.load(), 200, 10000);
    worker.quit();
    worker.wait();
    for (int i = 0; i < 200; ++i)
        QCOMPARE(recorder.seen[i].wattHours, i + 1);
    QVERIFY(!recorder.threads.contains(QThread::currentThreadId()));
}

void TestReadings::answersCarryDecodedValuesAndPlant()
{
    CoreFixture f;
    QSignalSpy spy(f.core->readings(), &ReadingsStream::reading);
    QVERIFY(f.startAndConnect());
    QByteArray power(73, '\x33');
    const quint16 values[18] = {2305, 123, 1500, 2310, 0xFFFF, 1200, 0, 5, 0, // DC 1..3 (V, A, W)
                                2298, 1234, 1100, 2301, 1, 1000, 0, 0, 900}; // AC 1..3
    const int offsets[6] = {5, 15, 25, 35, 43, 51};
    for (int b = 0; b < 6; ++b)
        for (int q = 0; q < 3; ++q)
            qToLittleEndian<quint16>(values[3 * b + q], power.data() + offsets[b] + 2 * q);
    QByteArray status(15, '\0');
    status[5] = char(7); // no text for it, but the code is still a reading
    f.peer[3]->setReplies({{frame(Command::Status), status},
                           {frame(Command::PowerParameters), power},
                           {frame(Command::DailyEnergy), energyReply(12'345)},
                           {frame(Command::TotalEnergy), energyReply(2'500'000)}});

    // One request at a time: two answers arriving together would be dropped.
    f.core->SBPClick(3);
    QTRY_COMPARE(ofKind(readingsOf(spy), ReadingKind::PowerParameters).size(), 1);
    f.core->SBDClick(3);
    QTRY_COMPARE(ofKind(readingsOf(spy), ReadingKind::DailyEnergy).size(), 1);
    f.core->SBTClick(3);
    QTRY_COMPARE(ofKind(readingsOf(spy), ReadingKind::PanelSent).size(), 3);
    const QList<Reading> got = readingsOf(spy);

    const QList<Reading> statuses = ofKind(got, ReadingKind::Status);
    QCOMPARE(statuses.size(), 1);
    QCOMPARE(statuses[0].slot, 3);
    QCOMPARE(statuses[0].statusCode, 7);

    const QList<Reading> powers = ofKind(got, ReadingKind::PowerParameters);
    QCOMPARE(powers.size(), 1);
    const PowerParameters expected = decodePowerParameters(reinterpret_cast<const quint8 *>(power.constData()));
    QCOMPARE(powers[0].power, expected);
    QCOMPARE(powers[0].power[PowerParameters::DcInput2].rawCurrent, 0xFFFF);
    QCOMPARE(powers[0].inverterPowerKw, 2.7);
    QCOMPARE(powers[0].plant.powerKw, 2.7);

    const QList<Reading> daily = ofKind(got, ReadingKind::DailyEnergy);
    QCOMPARE(daily.size(), 1);
    QCOMPARE(daily[0].wattHours, 12'345);
    const QList<Reading> total = ofKind(got, ReadingKind::TotalEnergy);
    QCOMPARE(total.size(), 1);
    QCOMPARE(total[0].wattHours, 2'500'000);
    QCOMPARE(total[0].plant.energyMWh, 2.5);
    QCOMPARE(total[0].plant.co2Kg, 1250.0);

    // The panel readings carry the very bytes the panel received, in order,
    // and come after the total-energy answer that caused them.
    const QList<Reading> panel = ofKind(got, ReadingKind::PanelSent);
    QTRY_COMPARE(f.panel->frames(PanelMessageSize).size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(panel[i].panelMessage, f.panel->frames(PanelMessageSize)[i].bytes);
        QVERIFY(panel[i].ok);
        QCOMPARE(panel[i].slot, Reading::PanelSlot);
    }
    QVERIFY(got.indexOf(total[0]) < got.indexOf(panel[0]));
    for (int i = 1; i < got.size(); ++i)
        QVERIFY(got[i - 1].timeMs <= got[i].timeMs);
}

void TestReadings::linkEventsRequestsAndAutoRead()
{
    CoreFixture f;
    QSignalSpy spy(f.core->readings(), &ReadingsStream::reading);
    QVERIFY(f.startAndConnect());
    QTRY_COMPARE(ofKind(readingsOf(spy), ReadingKind::Connected).size(), 7);
    QList<int> connectedSlots;
    for (const Reading &r : ofKind(readingsOf(spy), ReadingKind::Connected))
        connectedSlots << r.slot;
    std::sort(connectedSlots.begin(), connectedSlots.end());
    QCOMPARE(connectedSlots, (QList<int>{1, 2, 3, 4, 5, 6, Reading::PanelSlot}));

    // A request on a live link, then on a dead one: both are readings, the
    // second one marked as not sent.
    f.core->SBDClick(5);
    QTRY_COMPARE(ofKind(readingsOf(spy), ReadingKind::RequestSent).size(), 1);
    QCOMPARE(ofKind(readingsOf(spy), ReadingKind::RequestSent)[0], [&] {
        Reading r = Reading::requestSent(5, Command::DailyEnergy, true);
        r.timeMs = ofKind(readingsOf(spy), ReadingKind::RequestSent)[0].timeMs;
        r.monoMs = ofKind(readingsOf(spy), ReadingKind::RequestSent)[0].monoMs;
        return r;
    }());

    f.peer[2]->reset();
    QTRY_VERIFY(!ofKind(readingsOf(spy), ReadingKind::LinkError).isEmpty());
    const Reading error = ofKind(readingsOf(spy), ReadingKind::LinkError).first();
    QCOMPARE(error.slot, 2);
    QCOMPARE(error.errorCode, 10054);
    QVERIFY(f.log().contains(QStringLiteral("Error:10054:") + error.errorText));

    const auto disconnectedSlots = [&] {
        QList<int> seen;
        for (const Reading &r : ofKind(readingsOf(spy), ReadingKind::Disconnected))
            seen << r.slot;
        return seen;
    };
    f.core->TCP(4)->AssignConnected(false);
    QTRY_VERIFY(disconnectedSlots().contains(4));
    f.core->SBTClick(4);
    QTRY_COMPARE(ofKind(readingsOf(spy), ReadingKind::RequestSent).size(), 2);
    QVERIFY(!ofKind(readingsOf(spy), ReadingKind::RequestSent)[1].ok);

    f.core->CB1Click(true);
    f.core->CB1Click(false);
    QTRY_COMPARE(ofKind(readingsOf(spy), ReadingKind::AutoRead).size(), 2);
    QCOMPARE(ofKind(readingsOf(spy), ReadingKind::AutoRead)[0].autoRead, true);
    QCOMPARE(ofKind(readingsOf(spy), ReadingKind::AutoRead)[1].autoRead, false);
}

QTEST_GUILESS_MAIN(TestReadings)
#include "tst_readings.moc"
