// The links' story in the history file: events of a link that keeps
// failing counted on their rows, when they are written, and the timeline
// the Links view reads; real SQLite files in temporary folders.
#include "history/historyqueries.h"
#include "history/historyrecorder.h"
#include "history/historystore.h"
#include "historysupport.h"
#include "readings/readingsstream.h"

#include <QTemporaryDir>
#include <QTest>

using namespace history;
using namespace historytest;

namespace {
// A summer day in the test's zone.
const QDate kDay(2025, 6, 10);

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
}} // namespace

class TestHistoryLinks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void linkEventsAloneWaitLonger_data();
    void linkEventsAloneWaitLonger();
    void repeatedFailuresWaitLongest_data();
    void repeatedFailuresWaitLongest();
    void linkTimeline();
    void linkFailuresFolded_data();
    void linkFailuresFolded();
    void linkFoldingAfterFailedWrite();
    void linkTimelineOfFoldedNight();

private:
    QTemporaryDir m_dir;
};

// A link that keeps failing while nothing answers (the night) is recorded
// once a link interval, not once a batch interval; an answer that comes
// meanwhile takes the waiting link events along at the batch interval.
void TestHistoryLinks::linkEventsAloneWaitLonger_data()
{
    QTest::addColumn<int>("linkInterval");
    QTest::addColumn<bool>("answerComes");
    QTest::newRow("an answer brings them along") << 3'600'000 << true;
    QTest::newRow("written alone at their own interval") << 200 << false;
}

void TestHistoryLinks::linkEventsAloneWaitLonger()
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
void TestHistoryLinks::repeatedFailuresWaitLongest_data()
{
    QTest::addColumn<int>("repeatInterval");
    QTest::newRow("a new error brings them along") << 3'600'000;
    QTest::newRow("written at their own interval") << 300;
}

void TestHistoryLinks::repeatedFailuresWaitLongest()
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

void TestHistoryLinks::linkTimeline()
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
void TestHistoryLinks::linkFailuresFolded_data()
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

void TestHistoryLinks::linkFailuresFolded()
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
void TestHistoryLinks::linkFoldingAfterFailedWrite()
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
void TestHistoryLinks::linkTimelineOfFoldedNight()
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

QTEST_GUILESS_MAIN(TestHistoryLinks)
#include "tst_history_links.moc"
