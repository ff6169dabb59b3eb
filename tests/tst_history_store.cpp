// The history file: what goes in comes out, daily yields, retention, the
// schema's migration, names as of their time, the link timeline and the
// charts' queries; real SQLite files in temporary folders, and real
// loopback inverters where the window takes part.
#include "history/historyqueries.h"
#include "history/historyrecorder.h"
#include "history/historyschema.h"
#include "history/historystore.h"
#include "history/csvexport.h"
#include "historysupport.h"
#include "net/simpletcp.h"
#include "app/widgets.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace history;
using namespace historytest;

namespace {
// Noon of a summer day in the test's zone, and the day itself.
const QDate kDay(2025, 6, 10);
qint64 noonOf(const QDate &d)
{
    return localDayStartMs(d) + 12 * 3'600'000;
}

std::array<QString, 7> namesOf(const QString &prefix)
{
    std::array<QString, 7> names;
    for (int slot = 1; slot <= 6; ++slot)
        names[slot] = prefix + QString::number(slot);
    return names;
}

HistoryStore::Result writeBatch(HistoryStore &store, const QList<Reading> &readings,
                                const std::optional<std::array<QString, 7>> &names = {}, qint64 namesMs = 0)
{
    PendingBatch batch;
    for (const Reading &r : readings)
        batch.add(r);
    if (names) {
        batch.hasNames = true;
        batch.names = *names;
        batch.namesMs = namesMs;
    }
    return store.write(batch);
}

QList<StoredAnswer> allAnswers(HistoryQueries &q)
{
    QList<StoredAnswer> out;
    q.forEachAnswer(std::numeric_limits<qint64>::min() / 2, std::numeric_limits<qint64>::max() / 2,
                    [&](const StoredAnswer &a) { out << a; });
    return out;
}

// Link events written as a script: "1D 1E | 7C" is slot 1 disconnected,
// slot 1 refused (10061), a new batch, the panel connected; E and F are
// two errors of different numbers. Event i of the script happens at
// base + i seconds. The rows come back in the order they were written as
// "<slot><event>@<first i>-<last i>x<repeats>".
const qint64 kScriptBase = localDayStartMs(kDay) + 20 * 3'600'000;

QList<QList<Reading>> scriptBatches(const QString &script)
{
    QList<QList<Reading>> batches{{}};
    int i = 0;
    for (const QString &token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (token == QLatin1String("|")) {
            batches.append(QList<Reading>{});
            continue;
        }
        const int slot = token.left(1).toInt();
        const qint64 t = kScriptBase + 1000 * i++;
        switch (token.at(1).toLatin1()) {
        case 'C':
            batches.last() << at(t, Reading::linkEvent(slot, ReadingKind::Connected));
            break;
        case 'D':
            batches.last() << at(t, Reading::linkEvent(slot, ReadingKind::Disconnected));
            break;
        case 'E':
            batches.last() << at(t, Reading::linkError(slot, 10061, QStringLiteral("Connection refused")));
            break;
        default:
            batches.last() << at(t, Reading::linkError(slot, 10060, QStringLiteral("Connection timed out")));
            break;
        }
    }
    return batches;
}

QString linkRows(const QString &path)
{
    SqliteDb db;
    if (!db.open(path, SqliteDb::Mode::ReadOnly))
        return db.lastError();
    SqliteStatement s = db.prepare("SELECT slot, event, error_code, t_ms, last_ms, repeats FROM link_event ORDER BY id");
    QStringList out;
    while (s.step()) {
        const QString event = s.text(1);
        const QChar letter = event == QLatin1String("connected")      ? QLatin1Char('C')
                             : event == QLatin1String("disconnected") ? QLatin1Char('D')
                             : s.int64(2) == 10061                    ? QLatin1Char('E')
                                                                      : QLatin1Char('F');
        out << QStringLiteral("%1%2@%3-%4x%5")
                        .arg(s.int64(0))
                        .arg(letter)
                        .arg((s.int64(3) - kScriptBase) / 1000)
                        .arg((s.int64(4) - kScriptBase) / 1000)
                        .arg(s.int64(5));
    }
    return out.join(QLatin1Char(' '));
}
} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void valuesInValuesOut();
    void lastBatchWrittenAtStop();
    void linkEventsAloneWaitLonger_data();
    void linkEventsAloneWaitLonger();
    void repeatedFailuresWaitLongest_data();
    void repeatedFailuresWaitLongest();
    void dailyYields();
    void dailyYieldsOverBatchesOfOneRun();
    void retentionKeepsYieldsAndAggregates();
    void migrationFromVersion1();
    void renamedSlotKeepsItsPast();
    void linkTimeline();
    void linkFailuresFolded_data();
    void linkFailuresFolded();
    void linkFoldingAfterFailedWrite();
    void linkTimelineOfFoldedNight();
    void dayCurveAndMonthlyYields();
    void windowUnchangedWithRecording();

private:
    QTemporaryDir m_dir;
};

void TestHistoryStore::valuesInValuesOut()
{
    FormFixture f(QString(), fastDurations());
    const std::array<std::array<quint16, 3>, 6> raw{{{3124, 812, 2537},
                                                     {3050, 790, 2410},
                                                     {0, 0, 0},
                                                     {2301, 1205, 2772},
                                                     {2298, 1199, 2755},
                                                     {65535, 65535, 65535}}};
    f.peer[3]->setReplies({{kStatusRequest, statusReply(4)},
                           {kPowerRequest, powerReply(raw)},
                           {kDailyRequest, energyReply(23456)},
                           {kTotalRequest, energyReply(5'500'000)}});
    const QString path = m_dir.filePath(QStringLiteral("values.sqlite"));
    HistoryRecorder recorder(*f.form->readings(), HistoryConfig{true, path, 35}, f.durations);
    recorder.setInverterNames(namesOf(QStringLiteral("Inverter ")));
    QSignalSpy status(&recorder, &HistoryRecorder::statusChanged);
    recorder.start();
    QTRY_VERIFY(recorder.status().recording);
    QVERIFY(f.showAndConnect());

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // One request at a time: an energy answer is read by the last request made.
    QTest::mouseClick(f.form->widgets().slot[3].SBP, Qt::LeftButton);
    QTRY_COMPARE(f.text(QStringLiteral("TPower_3")), QStringLiteral("4.947 KW"));
    QTest::mouseClick(f.form->widgets().slot[3].SBD, Qt::LeftButton);
    QTRY_COMPARE(f.text(QStringLiteral("DailyEnergy_3")), QStringLiteral("23456 Wh"));
    QTest::mouseClick(f.form->widgets().slot[3].SBT, Qt::LeftButton);
    QTRY_COMPARE(f.text(QStringLiteral("ETotal_3")), QStringLiteral("000006"));
    f.form->readings()->flush();
    recorder.sync();

    HistoryQueries q(path);
    QVERIFY2(q.isOpen(), qPrintable(q.error()));
    const QList<StoredAnswer> answers = allAnswers(q);
    QCOMPARE(answers.size(), 4);
    QList<ReadingKind> kinds;
    for (const StoredAnswer &a : answers) {
        QCOMPARE(a.slot, 3);
        QVERIFY(a.timeMs >= before);
        kinds << a.kind;
        if (a.kind == ReadingKind::Status)
            QCOMPARE(a.value, qint64(4));
        if (a.kind == ReadingKind::DailyEnergy)
            QCOMPARE(a.value, qint64(23456));
        if (a.kind == ReadingKind::TotalEnergy)
            QCOMPARE(a.value, qint64(5'500'000));
        if (a.kind == ReadingKind::PowerParameters) {
            const PowerParameters &p = a.power;
            QCOMPARE(p[PowerParameters::DcInput1], (PowerBlock{3124, 812, 2537}));
            QCOMPARE(p[PowerParameters::DcInput2], (PowerBlock{3050, 790, 2410}));
            QCOMPARE(p[PowerParameters::AcPhase1], (PowerBlock{2301, 1205, 2772}));
            QCOMPARE(p[PowerParameters::AcPhase3], (PowerBlock{65535, 65535, 65535}));
        }
    }
    QCOMPARE(kinds, (QList<ReadingKind>{ReadingKind::Status, ReadingKind::PowerParameters, ReadingKind::DailyEnergy,
                                        ReadingKind::TotalEnergy}));
    QCOMPARE(q.nameAt(3, answers.first().timeMs), QStringLiteral("Inverter 3"));

    // Links: all six inverters and the panel came up.
    QCOMPARE(scalar(path, "SELECT count(DISTINCT slot) FROM link_event WHERE event = 'connected'"),
             std::optional<qint64>(7));
    const auto today = q.dailyYields(localDay(before), localDay(before));
    QVERIFY(today.has_value());
    QCOMPARE(today->size(), 2);
    QCOMPARE(today->at(0), (DailyYield{localDay(before), 0, QStringLiteral("Plant"), 23456, QStringLiteral("plant")}));
    QCOMPARE(today->at(1),
             (DailyYield{localDay(before), 3, QStringLiteral("Inverter 3"), 23456, QStringLiteral("daily")}));

    // The same values as CSV rows.
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY2(writeCsv(q, CsvKind::Answers, localDay(before), localDay(before), csv, &error), qPrintable(error));
    const QList<QByteArray> lines = csv.data().split('\n');
    QCOMPARE(lines.first(), QByteArray("time,slot,inverter,quantity,value,unit\r"));
    QCOMPARE(lines.size(), 1 + 1 + 19 + 2 + 1); // header, status, power (18 + inverter), energies, empty end
    const auto rowEnd = [&](int i) { return lines[i].mid(lines[i].indexOf(",3,Inverter 3,")); };
    QCOMPARE(rowEnd(1), QByteArray(",3,Inverter 3,status,4,\r"));
    QCOMPARE(rowEnd(2), QByteArray(",3,Inverter 3,dc1_voltage,312.4,V\r"));
    QCOMPARE(rowEnd(3), QByteArray(",3,Inverter 3,dc1_current,8.12,A\r"));
    QCOMPARE(rowEnd(4), QByteArray(",3,Inverter 3,dc1_power,2537,W\r"));
    QCOMPARE(rowEnd(11), QByteArray(",3,Inverter 3,ac1_voltage,230.1,V\r"));
    QCOMPARE(rowEnd(19), QByteArray(",3,Inverter 3,ac3_power,65535,W\r"));
    QCOMPARE(rowEnd(20), QByteArray(",3,Inverter 3,inverter_power,4.947,kW\r"));
    QCOMPARE(rowEnd(21), QByteArray(",3,Inverter 3,daily_energy,23456,Wh\r"));
    QCOMPARE(rowEnd(22), QByteArray(",3,Inverter 3,total_energy,5500000,Wh\r"));
    QVERIFY(!status.isEmpty());

    // A link event while recording lands in the file.
    f.peer[5]->reset();
    QTRY_VERIFY(scalar(path, "SELECT count(*) FROM link_event WHERE slot = 5 AND event != 'connected'").value_or(0)
                >= 1);
}

void TestHistoryStore::lastBatchWrittenAtStop()
{
    ManualClock clock(noonOf(kDay));
    ReadingsStream stream(clock);
    Durations slow = fastDurations();
    slow.historyBatchInterval = 3'600'000; // no tick will come
    const QString path = m_dir.filePath(QStringLiteral("stop.sqlite"));
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, slow);
    recorder.start();
    recorder.sync();
    stream.publish(Reading::energy(2, ReadingKind::DailyEnergy, 4321, {}));
    stream.flush();
    recorder.stop();
    QCOMPARE(scalar(path, "SELECT value FROM answer WHERE slot = 2 AND kind = 2"), std::optional<qint64>(4321));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

// A link that keeps failing while nothing answers (the night) is recorded
// once a link interval, not once a batch interval; an answer that comes
// meanwhile takes the waiting link events along at the batch interval.
void TestHistoryStore::linkEventsAloneWaitLonger_data()
{
    QTest::addColumn<int>("linkInterval");
    QTest::addColumn<bool>("answerComes");
    QTest::newRow("an answer brings them along") << 3'600'000 << true;
    QTest::newRow("written alone at their own interval") << 200 << false;
}

void TestHistoryStore::linkEventsAloneWaitLonger()
{
    QFETCH(int, linkInterval);
    QFETCH(bool, answerComes);
    ManualClock clock(noonOf(kDay));
    ReadingsStream stream(clock);
    Durations d = fastDurations();
    d.historyLinkBatchInterval = linkInterval;
    const QString path = m_dir.filePath(QStringLiteral("links-%1.sqlite").arg(linkInterval));
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, d);
    recorder.start();
    recorder.sync();
    const quint64 before = recorder.status().batchesWritten;
    const auto linkEvents = [&] { return scalar(path, "SELECT count(*) FROM link_event WHERE slot = 3").value_or(-1); };

    stream.publish(Reading::linkError(3, 10061, QStringLiteral("Connection refused")));
    stream.flush();
    if (answerComes) {
        // Many batch intervals go by: the link event alone waits.
        QTest::qWait(20 * d.historyBatchInterval);
        QCOMPARE(recorder.status().batchesWritten, before);
        QCOMPARE(linkEvents(), 0);
        stream.publish(Reading::energy(2, ReadingKind::DailyEnergy, 4321, {}));
        stream.flush();
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status().batchesWritten, before + 1, 30000);
    QCOMPARE(linkEvents(), 1);
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer WHERE slot = 2"), std::optional<qint64>(answerComes ? 1 : 0));
    recorder.stop();
}

// A link that keeps failing the same way changes only the counts and times
// of its rows: such repeats wait up to the repeat interval. Anything new
// among them is written at the link interval, and takes them along.
void TestHistoryStore::repeatedFailuresWaitLongest_data()
{
    QTest::addColumn<int>("repeatInterval");
    QTest::newRow("a new error brings them along") << 3'600'000;
    QTest::newRow("written at their own interval") << 300;
}

void TestHistoryStore::repeatedFailuresWaitLongest()
{
    QFETCH(int, repeatInterval);
    ManualClock clock(noonOf(kDay));
    ReadingsStream stream(clock);
    Durations d = fastDurations();
    d.historyLinkBatchInterval = 50;
    d.historyRepeatBatchInterval = repeatInterval;
    const QString path = m_dir.filePath(QStringLiteral("repeats-%1.sqlite").arg(repeatInterval));
    HistoryRecorder recorder(stream, HistoryConfig{true, path, 35}, d);
    recorder.start();
    recorder.sync();
    const auto refusedAttempt = [&] {
        stream.publish(Reading::linkEvent(3, ReadingKind::Disconnected));
        stream.publish(Reading::linkError(3, 10061, QStringLiteral("Connection refused")));
        stream.flush();
    };
    const auto repeats = [&] { return scalar(path, "SELECT sum(repeats) FROM link_event WHERE slot = 3").value_or(-1); };
    const quint64 first = recorder.status().batchesWritten;
    refusedAttempt(); // new rows: written at the link interval
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status().batchesWritten, first + 1, 30000);
    QCOMPARE(repeats(), 2);
    const quint64 before = first + 1;
    refusedAttempt();
    refusedAttempt();
    if (repeatInterval > 60000) {
        // Many link intervals go by: the repeats wait.
        QTest::qWait(20 * d.historyLinkBatchInterval);
        QCOMPARE(recorder.status().batchesWritten, before);
        stream.publish(Reading::linkError(3, 10060, QStringLiteral("Connection timed out")));
        stream.flush();
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status().batchesWritten, before + 1, 30000);
    QCOMPARE(repeats(), repeatInterval > 60000 ? 7 : 6);
    recorder.stop();
}

void TestHistoryStore::dailyYields()
{
    const QString path = m_dir.filePath(QStringLiteral("yields.sqlite"));
    const qint64 noon = noonOf(kDay);
    {
        HistoryStore store;
        QVERIFY(store.open(path, 35, noon).ok);
        // Inverter 1 answers daily energy (and totals, which do not count);
        // inverter 2 only total energy; inverter 3 both, on the next day.
        QVERIFY(writeBatch(store, {daily(noon - 4 * 3'600'000, 1, 800), total(noon - 4 * 3'600'000, 1, 50'000),
                                   total(noon - 3'600'000, 2, 1'000'000), daily(noon, 1, 9100),
                                   total(noon + 3'600'000, 1, 59'000)},
                           namesOf(QStringLiteral("Inv ")), noon - 5 * 3'600'000)
                        .ok);
    }
    // The monitor restarts; the same day's later answers add to what is stored.
    HistoryStore store;
    QVERIFY(store.open(path, 35, noon + 5 * 3'600'000).ok);
    QVERIFY(writeBatch(store, {total(noon + 5 * 3'600'000, 2, 1'004'500), daily(noon + 6 * 3'600'000, 1, 9050),
                               daily(noonOf(kDay.addDays(1)), 3, 700), total(noonOf(kDay.addDays(1)), 3, 88)})
                    .ok);
    store.close();

    HistoryQueries q(path);
    const auto yields = q.dailyYields(kDay, kDay.addDays(1));
    QVERIFY(yields.has_value());
    const QList<DailyYield> expected{
            {kDay, 0, QStringLiteral("Plant"), 9100 + 4500, QStringLiteral("plant")},
            {kDay, 1, QStringLiteral("Inv 1"), 9100, QStringLiteral("daily")},
            {kDay, 2, QStringLiteral("Inv 2"), 4500, QStringLiteral("total")},
            {kDay.addDays(1), 0, QStringLiteral("Plant"), 700, QStringLiteral("plant")},
            {kDay.addDays(1), 3, QStringLiteral("Inv 3"), 700, QStringLiteral("daily")},
    };
    QCOMPARE(*yields, expected);
}

void TestHistoryStore::dailyYieldsOverBatchesOfOneRun()
{
    // One run writes a day's rows batch after batch: each batch adds to
    // what the earlier ones stored, whether the counters moved or not, and
    // a rename reaches the day's row with the next energy answer.
    const QString path = m_dir.filePath(QStringLiteral("batches.sqlite"));
    const qint64 noon = noonOf(kDay);
    HistoryStore store;
    QVERIFY(store.open(path, 35, noon).ok);
    struct Step {
        QList<Reading> answers;
        QString prefix; // names written with the batch, empty = none
        qint64 slot1Wh, slot2Wh;
        const char *slot1Name;
    };
    const Step steps[] = {
            {{daily(noon, 1, 800), total(noon, 2, 50'000)}, QStringLiteral("Inv "), 800, 0, "Inv 1"},
            {{daily(noon + 60'000, 1, 700), total(noon + 60'000, 2, 50'300)}, {}, 800, 300, "Inv 1"},
            {{daily(noon + 120'000, 1, 800), total(noon + 120'000, 2, 50'300)}, {}, 800, 300, "Inv 1"},
            {{daily(noon + 180'000, 1, 800)}, QStringLiteral("Roof "), 800, 300, "Roof 1"},
            {{total(noon + 240'000, 2, 49'900), daily(noon + 240'000, 1, 1200)}, {}, 1200, 400, "Roof 1"},
    };
    for (const Step &step : steps) {
        const qint64 at = step.answers.first().timeMs;
        if (step.prefix.isEmpty())
            QVERIFY(writeBatch(store, step.answers).ok);
        else
            QVERIFY(writeBatch(store, step.answers, namesOf(step.prefix), at).ok);
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadOnly));
        const auto yieldOf = [&](int slot) {
            const QByteArray sql = "SELECT yield_wh FROM daily_yield WHERE day = '"
                                   + kDay.toString(Qt::ISODate).toLatin1() + "' AND slot = " + QByteArray::number(slot);
            return db.scalar(sql.constData()).value_or(-1);
        };
        QCOMPARE(yieldOf(1), step.slot1Wh);
        QCOMPARE(yieldOf(2), step.slot2Wh);
        QCOMPARE(yieldOf(0), step.slot1Wh + step.slot2Wh);
        const QByteArray nameSql = "SELECT name FROM daily_yield WHERE slot = 1 AND day = '"
                                   + kDay.toString(Qt::ISODate).toLatin1() + "'";
        QCOMPARE(db.scalarText(nameSql.constData()).value_or(QString()), QString::fromLatin1(step.slot1Name));
    }
}

void TestHistoryStore::retentionKeepsYieldsAndAggregates()
{
    const QString path = m_dir.filePath(QStringLiteral("retention.sqlite"));
    const qint64 now = noonOf(kDay);
    const qint64 old = now - 40 * MsPerDay;
    const qint64 recent = now - 34 * MsPerDay;
    {
        HistoryStore store;
        QVERIFY(store.open(path, 35, old).ok);
        QVERIFY(writeBatch(store, {daily(old, 1, 5000), power(old, 1, 1500), at(old, Reading::status(1, 3, {})),
                                   daily(recent, 1, 6000), power(recent, 1, 1600)})
                        .ok);
        QCOMPARE(scalar(path, "SELECT count(*) FROM answer"), std::optional<qint64>(3));
    }
    HistoryStore store;
    QVERIFY(store.open(path, 35, now).ok); // the retention runs at opening, then hourly
    QCOMPARE(scalar(path, "SELECT count(*) FROM answer"), std::optional<qint64>(1));
    QCOMPARE(scalar(path, "SELECT min(t_ms) FROM power_answer"), std::optional<qint64>(recent));
    QCOMPARE(scalar(path, "SELECT count(*) FROM daily_yield WHERE slot = 1"), std::optional<qint64>(2));
    QCOMPARE(scalar(path, "SELECT count(*) FROM power_5min"), std::optional<qint64>(2));

    // Once an hour of reading time later, the hourly pass drops the next day.
    QVERIFY(store.pruneIfDue(now + 30 * 60'000, 3'600'000));
    QCOMPARE(scalar(path, "SELECT count(*) FROM power_answer"), std::optional<qint64>(1));
    QVERIFY(store.pruneIfDue(now + MsPerDay + 1, 3'600'000));
    QCOMPARE(scalar(path, "SELECT count(*) FROM power_answer"), std::optional<qint64>(0));
    QCOMPARE(scalar(path, "SELECT count(*) FROM daily_yield WHERE slot = 1"), std::optional<qint64>(2));
}

void TestHistoryStore::migrationFromVersion1()
{
    const QString path = m_dir.filePath(QStringLiteral("v1.sqlite"));
    const qint64 t = noonOf(kDay);
    {
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(HistorySchema::createVersion(db, 1));
        const QByteArray insert =
                "INSERT INTO power_answer VALUES (" + QByteArray::number(t)
                + ", 4, 3000, 500, 1500, 3000, 500, 1500, 0, 0, 0, 2300, 600, 1400, 2300, 600, 1400, 2300, 100, 200);"
                  "INSERT INTO power_answer VALUES ("
                + QByteArray::number(t + 60'000)
                + ", 4, 3000, 500, 2500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);"
                  "INSERT INTO daily_yield VALUES ('2025-06-09', 4, 'Carport', 31000, 'daily', 31000, NULL, NULL);";
        QVERIFY2(db.exec(insert.constData()), qPrintable(db.lastError()));
        QCOMPARE(db.scalar("PRAGMA user_version"), std::optional<qint64>(1));
        QVERIFY(!db.scalar("SELECT count(*) FROM power_5min").has_value());
    }
    HistoryStore store;
    const HistoryStore::Result r = store.open(path, 35, t + 120'000);
    QVERIFY2(r.ok, qPrintable(r.reason));
    store.close();
    QCOMPARE(scalar(path, "PRAGMA user_version"), std::optional<qint64>(HistorySchema::CurrentVersion));

    HistoryQueries q(path);
    const auto curve = q.dayCurve(kDay);
    QVERIFY(curve.has_value());
    QCOMPARE(curve->series.size(), 2); // the plant and inverter 4
    const CurvePoint p = curve->series.at(1).points.value(0);
    QCOMPARE(curve->series.at(1).slot, 4);
    QCOMPARE(p.samples, qint64(2));
    QCOMPARE(p.minKw, 2.5);
    QCOMPARE(p.maxKw, 3.0);
    QCOMPARE(p.averageKw, 2.75);
    const auto old = q.dailyYields(QDate(2025, 6, 9), QDate(2025, 6, 9));
    QVERIFY(old.has_value());
    QCOMPARE(old->size(), 1);
    QCOMPARE(old->at(0).wh, qint64(31000));
    QCOMPARE(integrityCheck(path), QStringLiteral("ok"));
}

void TestHistoryStore::renamedSlotKeepsItsPast()
{
    const QString path = m_dir.filePath(QStringLiteral("names.sqlite"));
    const qint64 day1 = noonOf(kDay), day2 = noonOf(kDay.addDays(1));
    HistoryStore store;
    QVERIFY(store.open(path, 35, day1).ok);
    QVERIFY(writeBatch(store, {daily(day1, 2, 1000)}, namesOf(QStringLiteral("Roof ")), day1 - 1000).ok);
    auto renamed = namesOf(QStringLiteral("Roof "));
    renamed[2] = QStringLiteral("Barn, west");
    QVERIFY(writeBatch(store, {daily(day2, 2, 2000)}, renamed, day2 - 1000).ok);
    store.close();
    QCOMPARE(scalar(path, "SELECT count(*) FROM inverter_name"), std::optional<qint64>(7)); // six, then one rename

    HistoryQueries q(path);
    QCOMPARE(q.nameAt(2, day1), QStringLiteral("Roof 2"));
    QCOMPARE(q.nameAt(2, day2), QStringLiteral("Barn, west"));
    const auto yields = q.dailyYields(kDay, kDay.addDays(1));
    QVERIFY(yields.has_value());
    QCOMPARE(yields->at(1).name, QStringLiteral("Roof 2"));
    QCOMPARE(yields->at(3).name, QStringLiteral("Barn, west"));

    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QString error;
    QVERIFY(writeCsv(q, CsvKind::DailyYields, kDay, kDay.addDays(1), csv, &error));
    QCOMPARE(csv.data(), QByteArray("date,slot,inverter,yield_Wh\r\n"
                                    "2025-06-10,0,Plant,1000\r\n"
                                    "2025-06-10,2,Roof 2,1000\r\n"
                                    "2025-06-11,0,Plant,2000\r\n"
                                    "2025-06-11,2,\"Barn, west\",2000\r\n"));
}

void TestHistoryStore::linkTimeline()
{
    const QString path = m_dir.filePath(QStringLiteral("links.sqlite"));
    const qint64 day = localDayStartMs(kDay);
    const qint64 h = 3'600'000;
    HistoryStore store;
    QVERIFY(store.open(path, 35, day).ok);
    const QString refused = QStringLiteral("Connection refused");
    QVERIFY(writeBatch(store, {at(day + 8 * h, Reading::linkEvent(1, ReadingKind::Connected)),
                               at(day + 10 * h, Reading::linkError(1, 10054, QStringLiteral("Connection reset by peer"))),
                               at(day + 10 * h + 10'000, Reading::linkError(1, 10061, refused)),
                               at(day + 10 * h + 20'000, Reading::linkError(1, 10061, refused)),
                               at(day + 10 * h + 30'000, Reading::linkError(1, 10061, refused)),
                               at(day + 11 * h, Reading::linkEvent(1, ReadingKind::Connected)),
                               at(day + 9 * h, Reading::linkEvent(Reading::PanelSlot, ReadingKind::Connected)),
                               at(day + 23 * h, Reading::linkEvent(Reading::PanelSlot, ReadingKind::Disconnected))})
                    .ok);
    store.close();
    QCOMPARE(scalar(path, "SELECT repeats FROM link_event WHERE error_code = 10061"), std::optional<qint64>(3));

    HistoryQueries q(path);
    const auto timeline = q.linkTimeline(kDay, day + 30 * h);
    QVERIFY(timeline.has_value());
    QCOMPARE(timeline->size(), 6);
    const auto check = [&](int i, int slot, LinkState state, qint64 from, qint64 to) {
        const LinkInterval &l = timeline->at(i);
        QCOMPARE(l.slot, slot);
        QCOMPARE(linkStateName(l.state), linkStateName(state));
        QCOMPARE(l.startMs, from);
        QCOMPARE(l.endMs, to);
    };
    check(0, 1, LinkState::Connected, day + 8 * h, day + 10 * h);
    check(1, 1, LinkState::Error, day + 10 * h, day + 10 * h + 10'000);
    check(2, 1, LinkState::Error, day + 10 * h + 10'000, day + 11 * h);
    QCOMPARE(timeline->at(2).errorText, refused);
    QCOMPARE(timeline->at(2).repeats, 3);
    check(3, 1, LinkState::Connected, day + 11 * h, localDayEndMs(kDay));
    check(4, Reading::PanelSlot, LinkState::Connected, day + 9 * h, day + 23 * h);
    check(5, Reading::PanelSlot, LinkState::Down, day + 23 * h, localDayEndMs(kDay));

    // The next day starts in the state the last one ended in, up to "now".
    const qint64 next = localDayStartMs(kDay.addDays(1));
    const auto nextDay = q.linkTimeline(kDay.addDays(1), next + 2 * h);
    QVERIFY(nextDay.has_value());
    QCOMPARE(nextDay->size(), 2);
    QCOMPARE(nextDay->at(0).startMs, next);
    QCOMPARE(nextDay->at(0).endMs, next + 2 * h);
    QCOMPARE(nextDay->at(0).state, LinkState::Connected);
    QCOMPARE(nextDay->at(1).state, LinkState::Down);
}

// A link that stays down reports each attempt as "disconnected" then its
// error: the repeats of that pair go on its two rows, as a repeated error
// goes on its one; anything else starts rows.
void TestHistoryStore::linkFailuresFolded_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("rows");
    QTest::newRow("refused attempts") << "1D 1E 1D 1E 1D 1E" << "1D@0-4x3 1E@1-5x3";
    QTest::newRow("the same error alone") << "1E 1E 1E" << "1E@0-2x3";
    QTest::newRow("a different error") << "1D 1E 1D 1E 1D 1F 1D 1F" << "1D@0-6x4 1E@1-3x2 1F@5-7x2";
    QTest::newRow("connected in between") << "1D 1E 1D 1E 1C 1E 1D 1E 1D 1E"
                                          << "1D@0-2x2 1E@1-3x2 1C@4-4x1 1E@5-9x3 1D@6-8x2";
    QTest::newRow("a third event in the turns") << "1D 1E 1D 1E 1F 1D 1E 1D 1E"
                                                << "1D@0-2x2 1E@1-3x2 1F@4-4x1 1D@5-7x2 1E@6-8x2";
    QTest::newRow("two links interleaved") << "1D 7D 1E 7E 1D 7D 1E 7E 1D 1E"
                                           << "1D@0-8x3 7D@1-5x2 1E@2-9x3 7E@3-7x2";
    QTest::newRow("over several batches") << "1D 1E | 1D 1E | 1D | 1E 1D | 1E" << "1D@0-6x4 1E@1-7x4";
}

void TestHistoryStore::linkFailuresFolded()
{
    QFETCH(QString, script);
    QFETCH(QString, rows);
    const QString path = m_dir.filePath(QStringLiteral("folded-%1.sqlite").arg(QTest::currentDataTag()));
    HistoryStore store;
    QVERIFY(store.open(path, 35, kScriptBase).ok);
    for (const QList<Reading> &batch : scriptBatches(script))
        QVERIFY(writeBatch(store, batch).ok);
    store.close();
    QCOMPARE(linkRows(path), rows);

    // Rows of an earlier run are never counted on.
    QVERIFY(store.open(path, 35, kScriptBase).ok);
    QVERIFY(writeBatch(store, scriptBatches(script).constFirst()).ok);
    store.close();
    QVERIFY(linkRows(path).startsWith(rows + QLatin1Char(' ')));
}

// A batch that fails is rolled back with the rows it made: the next ones
// are not counted on them.
void TestHistoryStore::linkFoldingAfterFailedWrite()
{
    const QString path = m_dir.filePath(QStringLiteral("folded-rollback.sqlite"));
    HistoryStore store;
    QVERIFY(store.open(path, 35, kScriptBase).ok);
    const QList<QList<Reading>> batches = scriptBatches("1D 1E | 1C 1F | 1C 1D 1E 1D 1E");
    QVERIFY(writeBatch(store, batches[0]).ok);
    {
        // The second batch fails at its error, after its "connected" was written.
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON link_event WHEN NEW.error_code = 10060 "
                        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
    QVERIFY(!writeBatch(store, batches[1]).ok);
    QCOMPARE(linkRows(path), QStringLiteral("1D@0-0x1 1E@1-1x1"));
    {
        SqliteDb db;
        QVERIFY(db.open(path, SqliteDb::Mode::ReadWriteCreate));
        QVERIFY(db.exec("DROP TRIGGER refuse"));
    }
    QVERIFY(writeBatch(store, batches[2]).ok);
    store.close();
    QCOMPARE(linkRows(path), QStringLiteral("1D@0-0x1 1E@1-1x1 1C@4-4x1 1D@5-7x2 1E@6-8x2"));
}

// A night of refused attempts, across midnight, as the Links view reads it:
// down for a moment, then in error until the link came back, with the
// number of attempts.
void TestHistoryStore::linkTimelineOfFoldedNight()
{
    const QString path = m_dir.filePath(QStringLiteral("night.sqlite"));
    const qint64 day = localDayStartMs(kDay);
    const qint64 next = localDayStartMs(kDay.addDays(1));
    const qint64 h = 3'600'000;
    const QString refused = QStringLiteral("Connection refused");
    HistoryStore store;
    QVERIFY(store.open(path, 35, day).ok);
    QVERIFY(writeBatch(store, {at(day + 8 * h, Reading::linkEvent(1, ReadingKind::Connected)),
                               at(day + 8 * h, Reading::linkEvent(2, ReadingKind::Connected))})
                    .ok);
    // Inverter 1 from 22:00 and inverter 2 from 23:00 until 01:00, every
    // ten seconds, in batches of a minute; inverter 2's error comes in the
    // same millisecond as its "disconnected".
    const int attempts1 = 3 * 360, attempts2 = 2 * 360;
    QList<Reading> batch;
    for (int i = 0; i < attempts1; ++i) {
        const qint64 t = day + 22 * h + 10'000 * i;
        batch << at(t, Reading::linkEvent(1, ReadingKind::Disconnected)) << at(t + 3, Reading::linkError(1, 10061, refused));
        if (i >= attempts1 - attempts2)
            batch << at(t, Reading::linkEvent(2, ReadingKind::Disconnected)) << at(t, Reading::linkError(2, 10061, refused));
        if (batch.size() >= 24) {
            QVERIFY(writeBatch(store, batch).ok);
            batch.clear();
        }
    }
    batch << at(next + h, Reading::linkEvent(1, ReadingKind::Connected))
          << at(next + h, Reading::linkEvent(2, ReadingKind::Connected));
    QVERIFY(writeBatch(store, batch).ok);
    store.close();
    QCOMPARE(scalar(path, "SELECT count(*) FROM link_event"), std::optional<qint64>(8));

    HistoryQueries q(path);
    struct Expected {
        int slot;
        LinkState state;
        qint64 from, to;
        int repeats;
    };
    const auto check = [&](const std::optional<QList<LinkInterval>> &timeline, const QList<Expected> &expected) {
        QVERIFY(timeline.has_value());
        QCOMPARE(timeline->size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const LinkInterval &l = timeline->at(i);
            const Expected &e = expected[i];
            QCOMPARE(l.slot, e.slot);
            QCOMPARE(linkStateName(l.state), linkStateName(e.state));
            QCOMPARE(l.startMs, e.from);
            QCOMPARE(l.endMs, e.to);
            QCOMPARE(l.repeats, e.repeats);
            if (l.state == LinkState::Error)
                QCOMPARE(l.errorText, refused);
        }
    };
    const qint64 errorEnd = localDayEndMs(kDay);
    check(q.linkTimeline(kDay, next + 2 * h), {{1, LinkState::Connected, day + 8 * h, day + 22 * h, 1},
                                               {1, LinkState::Down, day + 22 * h, day + 22 * h + 3, attempts1},
                                               {1, LinkState::Error, day + 22 * h + 3, errorEnd, attempts1},
                                               {2, LinkState::Connected, day + 8 * h, day + 23 * h, 1},
                                               {2, LinkState::Error, day + 23 * h, errorEnd, attempts2}});
    // The next day starts in error, until the link came back.
    check(q.linkTimeline(kDay.addDays(1), next + 2 * h), {{1, LinkState::Error, next, next + h, attempts1},
                                                          {1, LinkState::Connected, next + h, next + 2 * h, 1},
                                                          {2, LinkState::Error, next, next + h, attempts2},
                                                          {2, LinkState::Connected, next + h, next + 2 * h, 1}});
}

void TestHistoryStore::dayCurveAndMonthlyYields()
{
    const QString path = m_dir.filePath(QStringLiteral("curve.sqlite"));
    const qint64 noon = noonOf(kDay);
    HistoryStore store;
    QVERIFY(store.open(path, 35, noon).ok);
    QVERIFY(writeBatch(store, {power(noon, 1, 2000), power(noon + 60'000, 1, 4000), power(noon + 120'000, 2, 1000),
                               power(noon + 300'000, 1, 500), daily(noon, 1, 10'000),
                               daily(noonOf(QDate(2025, 6, 30)), 1, 20'000), daily(noonOf(QDate(2025, 7, 1)), 1, 5'000),
                               daily(noonOf(QDate(2024, 7, 1)), 1, 99)})
                    .ok);
    store.close();

    HistoryQueries q(path);
    const auto curve = q.dayCurve(kDay);
    QVERIFY(curve.has_value());
    QCOMPARE(curve->endMs - curve->startMs, MsPerDay);
    QCOMPARE(curve->series.size(), 3);
    const CurveSeries &plant = curve->series[0];
    QCOMPARE(plant.slot, 0);
    QCOMPARE(plant.points.size(), 2);
    QCOMPARE(plant.points[0].bucketMs, noon);
    QCOMPARE(plant.points[0].averageKw, 3.0 + 1.0); // inverter 1 averages 3 kW, inverter 2 1 kW
    QCOMPARE(plant.points[1].averageKw, 0.5);
    QCOMPARE(curve->series[1].points[0].minKw, 2.0);
    QCOMPARE(curve->series[1].points[0].maxKw, 4.0);
    QVERIFY(q.dayCurve(kDay.addDays(1))->series.isEmpty());

    const auto months = q.monthlyYields(2025);
    QVERIFY(months.has_value());
    QCOMPARE(months->size(), 4); // June and July, plant and inverter 1
    QCOMPARE(months->at(0).month, 6);
    QCOMPARE(months->at(0).slot, 0);
    QCOMPARE(months->at(0).wh, qint64(30'000));
    QCOMPARE(months->at(1).days, 2);
    QCOMPARE(months->at(3).wh, qint64(5'000));
}

// The window shows, logs and sends the same whether or not a recorder listens.
void TestHistoryStore::windowUnchangedWithRecording()
{
    QStringList seen[2];
    for (int recording = 0; recording < 2; ++recording) {
        FormFixture f(QString(), fastDurations());
        for (int slot = 1; slot <= 5; ++slot)
            f.peer[slot]->setReplies({{kStatusRequest, statusReply(quint8(slot))},
                                      {kPowerRequest, powerReply({{{quint16(3000 + slot), 500, 1500}}})},
                                      {kDailyRequest, energyReply(1000 * slot)},
                                      {kTotalRequest, energyReply(1'000'000 * slot)}});
        QVERIFY(f.showAndConnect());
        const QString path = m_dir.filePath(QStringLiteral("window-%1.sqlite").arg(recording));
        HistoryRecorder recorder(*f.form->readings(), HistoryConfig{recording == 1, path, 35}, f.durations);
        recorder.start();
        f.form->widgets().CB1->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(f.peer[5]->frames(8).size(), 4, 20000);
        QTRY_COMPARE(f.text(QStringLiteral("ETotal_5")), QStringLiteral("000005"));
        QTRY_COMPARE(f.panel->frames(9).size(), 15);
        f.form->widgets().CB1->setChecked(false);
        f.form->readings()->flush();
        recorder.stop();
        QStringList &out = seen[recording];
        static const QRegularExpression port(QStringLiteral(":[0-9]+$"));
        for (QString line : f.log())
            out << line.replace(port, QStringLiteral(":port"));
        for (const char *name : {"LblStatus1", "F1volt_1", "TPower_2", "DailyEnergy_3", "ETotal_4", "Power_Total",
                                 "ETotal_Total", "CO2_Total"})
            out << f.text(QLatin1String(name));
        for (const auto &frame : f.panel->frames(9))
            out << QString::fromLatin1(frame.bytes);
        QCOMPARE(QFileInfo::exists(path), recording == 1);
        if (recording == 1)
            QCOMPARE(scalar(path, "SELECT count(*) FROM answer WHERE kind = 3"), std::optional<qint64>(5));
    }
    QCOMPARE(seen[1], seen[0]);
}

QTEST_MAIN(TestHistoryStore)
#include "tst_history_store.moc"
