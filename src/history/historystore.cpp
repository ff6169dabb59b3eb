#include "historystore.h"

#include "historyfile.h"
#include "historyschema.h"
#include "historystatements.h"
#include "rowchecks.h"

#include <QSet>

#include <sqlite3.h>

using history::YieldInputs;

namespace {

void bindOptional(SqliteStatement &s, int index, const std::optional<qint64> &value)
{
    if (value)
        s.bind(index, *value);
    else
        s.bindNull(index);
}

// A stored input of a yield; anything but a count an inverter can send
// (text, a negative or a huge number) is as good as none.
std::optional<qint64> optionalColumn(const SqliteStatement &s, int column)
{
    return history::rows::integer(s, column, 0, history::rows::MaxCounterWh);
}

const char *linkEventName(ReadingKind kind)
{
    switch (kind) {
    case ReadingKind::Connected:
        return "connected";
    case ReadingKind::Disconnected:
        return "disconnected";
    default:
        return "error";
    }
}

// Keys of link events: "<event>|" or "error|<number>|<text>".
QString linkKey(const Reading &r)
{
    return QLatin1String(linkEventName(r.kind)) + QLatin1Char('|')
           + (r.kind == ReadingKind::LinkError ? QString::number(r.errorCode) + QLatin1Char('|') + r.errorText
                                               : QString());
}

bool isFailureKey(const QString &key)
{
    return !key.startsWith(QLatin1String("connected|"));
}

} // namespace

// A link that stays down reports each refused attempt as "disconnected" then
// its error: repeats of such a pair are counted on the pair's two rows, so a
// night of retries adds none. Once it connects, a failure starts rows of its
// own again: counted on rows from before the connection, it would vanish
// from the timeline.
int HistoryStore::LinkRows::rowFor(const QString &eventKey) const
{
    const int other = 1 - last;
    if (id[last] > 0 && key[last] == eventKey)
        return last;
    if (id[other] > 0 && key[other] == eventKey && isFailureKey(eventKey) && isFailureKey(key[last]))
        return other;
    return -1;
}

void HistoryStore::LinkRows::added(qint64 rowId, const QString &eventKey)
{
    last = 1 - last;
    id[last] = rowId;
    key[last] = eventKey;
}

bool HistoryStore::countsOnRows(const QList<Reading> &links) const
{
    std::array<LinkRows, 8> rows = m_cache.links;
    for (const Reading &r : links) {
        if (!PendingBatch::keeps(r)) // keeps only slots 1..6 and the panel's
            continue;
        LinkRows &slot = rows[r.slot];
        const int into = slot.rowFor(linkKey(r));
        if (into < 0)
            return false;
        slot.last = into;
    }
    return true;
}


HistoryStore::Result HistoryStore::write(const PendingBatch &batch, const RunMark &run)
{
    if (!isOpen() || !m_st)
        return fail(QStringLiteral("the history file is not open"));
    Statements &st = *m_st;
    Caches cache = m_cache; // taken over only once the batch is committed

    if (!st.begin.run())
        return failSql(QStringLiteral("begin"));
    auto rollback = [this, &st]() {
        const Result r = failSql(QStringLiteral("write"));
        const int code = m_db.lastExtendedCode();
        const QString message = m_db.lastError();
        st.rollback.run();
        m_db.restoreError(code, message);
        return r;
    };

    if (batch.hasNames) {
        for (int slot = 1; slot <= 6; ++slot) {
            const QString name = batch.names[slot].left(history::rows::MaxTextChars); // as it is read back
            if (name == cache.names[slot])
                continue;
            st.insertName.bind(1, slot);
            st.insertName.bind(2, batch.namesMs);
            st.insertName.bind(3, name);
            if (!st.insertName.run())
                return rollback();
            cache.names[slot] = name;
        }
    }

    QMap<PendingBatch::DaySlot, YieldInputs> yields = batch.foldedYields;
    QMap<PendingBatch::BucketSlot, history::PowerBucket> buckets = batch.foldedBuckets;
    for (const Reading &r : batch.answers) {
        if (!PendingBatch::keeps(r))
            continue;
        const int kind = int(r.kind);
        // Two answers of one kind in one millisecond keep both.
        qint64 t = r.timeMs;
        if (t == cache.lastAnswerMs[r.slot][kind])
            ++t;
        cache.lastAnswerMs[r.slot][kind] = t;
        SqliteStatement *s = &st.insertAnswer;
        switch (r.kind) {
        case ReadingKind::PowerParameters: {
            s = &st.insertPower;
            s->bind(1, t);
            s->bind(2, r.slot);
            // Columns in the order DC 1..3, then AC 1..3.
            static constexpr PowerParameters::Block order[] = {
                    PowerParameters::DcInput1, PowerParameters::DcInput2, PowerParameters::DcInput3,
                    PowerParameters::AcPhase1, PowerParameters::AcPhase2, PowerParameters::AcPhase3};
            int column = 3;
            for (PowerParameters::Block b : order) {
                const PowerBlock &block = r.power.blocks[b];
                s->bind(column++, int(block.rawVoltage));
                s->bind(column++, int(block.rawCurrent));
                s->bind(column++, int(block.rawPower));
            }
            buckets[{history::bucketStartMs(t), r.slot}].add(r.inverterPowerKw);
            break;
        }
        case ReadingKind::Status:
            s->bind(1, t);
            s->bind(2, r.slot);
            s->bind(3, kind);
            s->bind(4, int(r.statusCode));
            break;
        case ReadingKind::DailyEnergy:
        case ReadingKind::TotalEnergy: {
            s->bind(1, t);
            s->bind(2, r.slot);
            s->bind(3, kind);
            s->bind(4, qint64(r.wattHours));
            YieldInputs &inputs = yields[{m_days.dayOf(t), r.slot}];
            if (r.kind == ReadingKind::DailyEnergy)
                inputs.addDaily(r.wattHours);
            else
                inputs.addTotal(r.wattHours);
            break;
        }
        default:
            continue;
        }
        if (!s->run())
            return rollback();
    }

    QSet<QDate> touchedDays;
    QMap<PendingBatch::DaySlot, StoredYield> written; // into m_storedYields once committed
    for (auto it = yields.cbegin(); it != yields.cend(); ++it) {
        const QByteArray &day = dayText(it.key().first);
        const int slot = it.key().second;
        YieldInputs inputs = it.value();
        // This store is the file's only writer (the lock): a row it wrote
        // or read lately is known without reading it again.
        const auto known = m_storedYields.constFind(it.key());
        if (known != m_storedYields.cend()) {
            inputs.merge(known->inputs);
        } else {
            st.selectYield.bindUtf8(1, day);
            st.selectYield.bind(2, slot);
            if (st.selectYield.step()) {
                YieldInputs stored;
                stored.dailyMaxWh = optionalColumn(st.selectYield, 0);
                stored.totalMinWh = optionalColumn(st.selectYield, 1);
                stored.totalMaxWh = optionalColumn(st.selectYield, 2);
                inputs.merge(stored);
            }
            const bool selectFailed = !st.selectYield.done() && st.selectYield.resultCode() != SQLITE_ROW;
            st.selectYield.reset();
            if (selectFailed)
                return rollback();
        }
        if (inputs.isEmpty())
            continue; // only negative counters came
        if (known != m_storedYields.cend() && known->inputs == inputs && known->name == cache.names[slot])
            continue; // the row as it stands (counters that did not move)
        st.upsertYield.bindUtf8(1, day);
        st.upsertYield.bind(2, slot);
        st.upsertYield.bind(3, cache.names[slot]);
        st.upsertYield.bind(4, inputs.yieldWh());
        st.upsertYield.bind(5, QString::fromLatin1(history::yieldSourceName(inputs.source())));
        bindOptional(st.upsertYield, 6, inputs.dailyMaxWh);
        bindOptional(st.upsertYield, 7, inputs.totalMinWh);
        bindOptional(st.upsertYield, 8, inputs.totalMaxWh);
        if (!st.upsertYield.run())
            return rollback();
        written.insert(it.key(), StoredYield{inputs, cache.names[slot]});
        touchedDays.insert(it.key().first);
    }
    for (const QDate &day : touchedDays) {
        st.upsertPlant.bindUtf8(1, dayText(day));
        if (!st.upsertPlant.run())
            return rollback();
    }

    for (auto it = buckets.cbegin(); it != buckets.cend(); ++it) {
        const history::PowerBucket &b = it.value();
        if (b.samples == 0)
            continue;
        st.upsertBucket.bind(1, it.key().first);
        st.upsertBucket.bind(2, it.key().second);
        st.upsertBucket.bind(3, b.samples);
        st.upsertBucket.bind(4, b.sumKw);
        st.upsertBucket.bind(5, b.minKw);
        st.upsertBucket.bind(6, b.maxKw);
        if (!st.upsertBucket.run())
            return rollback();
    }

    // A night of refused attempts repeats the same two rows of each link:
    // their repeats are counted here and written once per row and batch.
    struct Repeats {
        int count = 0;
        qint64 lastMs = 0;
    };
    QMap<qint64, Repeats> repeats; // by row id
    for (const Reading &r : batch.links) {
        if (!PendingBatch::keeps(r))
            continue;
        const char *event = linkEventName(r.kind);
        const bool isError = r.kind == ReadingKind::LinkError;
        const QString key = linkKey(r);
        LinkRows &rows = cache.links[r.slot];
        const int into = rows.rowFor(key);
        if (into >= 0) {
            Repeats &row = repeats[rows.id[into]];
            ++row.count;
            row.lastMs = r.timeMs;
            rows.last = into;
            continue;
        }
        st.insertLink.bind(1, r.timeMs);
        st.insertLink.bind(2, r.slot);
        st.insertLink.bind(3, QString::fromLatin1(event));
        if (isError) {
            st.insertLink.bind(4, r.errorCode);
            st.insertLink.bind(5, r.errorText.left(1000));
        } else {
            st.insertLink.bindNull(4);
            st.insertLink.bindNull(5);
        }
        if (!st.insertLink.run())
            return rollback();
        rows.added(sqlite3_last_insert_rowid(m_db.handle()), key);
    }
    for (auto it = repeats.cbegin(); it != repeats.cend(); ++it) {
        st.repeatLink.bind(1, it->lastMs);
        st.repeatLink.bind(2, it.key());
        st.repeatLink.bind(3, it->count);
        if (!st.repeatLink.run())
            return rollback();
    }

    if (!writeAlarms(batch.alarms))
        return rollback();

    if (run.runId > 0) {
        st.touchRun.bind(1, run.runId);
        st.touchRun.bind(2, run.nowMs);
        st.touchRun.bind(3, run.stops ? 1 : 0);
        if (!st.touchRun.run())
            return rollback();
    }

    if (!st.commit.run())
        return rollback();
    m_cache = cache;
    if (m_storedYields.size() + written.size() > MaxStoredYields)
        m_storedYields.clear(); // mostly rows of past days, read again if ever needed
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        m_storedYields.insert(it.key(), it.value());
    Result ok;
    ok.ok = true;
    return ok;
}

bool HistoryStore::writeAlarms(const QList<AlarmEvent> &alarms)
{
    Statements &st = *m_st;
    for (const AlarmEvent &e : alarms) {
        const QString kind = QString::fromLatin1(alarmKindName(e.kind));
        const QString text = e.text.left(1000);
        if (e.raised) {
            // Raised again in a later run while the row of the last one is
            // still open: the same alarm goes on.
            st.findOpenAlarm.bind(1, e.slot);
            st.findOpenAlarm.bind(2, kind);
            const bool open = st.findOpenAlarm.step();
            const bool failed = !open && !st.findOpenAlarm.done();
            st.findOpenAlarm.reset();
            if (failed)
                return false;
            if (open)
                continue;
            st.insertAlarm.bind(1, e.slot);
            st.insertAlarm.bind(2, kind);
            st.insertAlarm.bind(3, e.name.left(200));
            st.insertAlarm.bind(4, text);
            st.insertAlarm.bind(5, e.timeMs);
            st.insertAlarm.bindNull(6);
            st.insertAlarm.bindNull(7);
            if (!st.insertAlarm.run())
                return false;
            continue;
        }
        st.clearAlarm.bind(1, e.slot);
        st.clearAlarm.bind(2, kind);
        st.clearAlarm.bind(3, e.timeMs);
        st.clearAlarm.bind(4, text);
        if (!st.clearAlarm.run())
            return false;
        if (sqlite3_changes(m_db.handle()) > 0)
            continue;
        // Its raising was never recorded (the store could not be used then,
        // or the queue overflowed): the row is made from the clearing.
        st.insertAlarm.bind(1, e.slot);
        st.insertAlarm.bind(2, kind);
        st.insertAlarm.bind(3, e.name.left(200));
        st.insertAlarm.bind(4, text);
        st.insertAlarm.bind(5, e.raisedMs);
        st.insertAlarm.bind(6, e.timeMs);
        st.insertAlarm.bind(7, text);
        if (!st.insertAlarm.run())
            return false;
    }
    return true;
}

bool HistoryStore::pruneIfDue(qint64 nowMs, qint64 pruneEveryMs)
{
    if (!isOpen() || !m_st)
        return false;
    if (nowMs - m_lastPruneMs < pruneEveryMs)
        return true;
    // The local days are looked up anew now and then: a zone whose rules
    // were updated while the monitor runs is taken up within the hour.
    m_days = history::LocalDayCache{};
    m_dayText = {};
    const qint64 cutoff = nowMs - qint64(m_keepRawDays) * history::MsPerDay;
    if (!m_st->begin.run())
        return false;
    m_st->pruneAnswer.bind(1, cutoff);
    m_st->prunePower.bind(1, cutoff);
    if (!m_st->pruneAnswer.run() || !m_st->prunePower.run() || !m_st->commit.run()) {
        const int code = m_db.lastExtendedCode();
        const QString message = m_db.lastError();
        m_st->rollback.run();
        m_db.restoreError(code, message);
        return false;
    }
    m_lastPruneMs = nowMs;
    return true;
}

const QByteArray &HistoryStore::dayText(const QDate &day)
{
    if (day != m_dayText.first)
        m_dayText = {day, day.toString(Qt::ISODate).toUtf8()};
    return m_dayText.second;
}
