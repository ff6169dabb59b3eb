#include "historyqueries.h"

#include "historylogic.h"
#include "historyschema.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace history {

const char *linkStateName(LinkState state)
{
    switch (state) {
    case LinkState::Connected:
        return "connected";
    case LinkState::Down:
        return "down";
    case LinkState::Error:
        return "error";
    }
    return "down";
}

HistoryQueries::HistoryQueries(const QString &path) : m_path(path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        m_error = QStringLiteral("%1 does not exist").arg(path);
        return;
    }
    if (!info.isFile()) {
        m_error = info.isDir() ? QStringLiteral("%1 is a folder, not a history file").arg(path)
                               : QStringLiteral("%1 is not a file").arg(path);
        return;
    }
    if (!info.isReadable()) {
        m_error = QStringLiteral("%1 cannot be read by this user (permission denied)").arg(path);
        return;
    }
    if (!m_db.open(path, SqliteDb::Mode::ReadOnly)) {
        fail(QString());
        return;
    }
    sqlite3_busy_timeout(m_db.handle(), 2000);
    const auto appId = m_db.scalar("PRAGMA application_id");
    const auto version = m_db.scalar("PRAGMA user_version");
    if (!appId || !version) {
        fail(QString());
        return;
    }
    if (*appId != HistorySchema::ApplicationId || *version < 1) {
        m_error = QStringLiteral("%1 is not a Brelvon history file").arg(path);
        return;
    }
    if (*version > HistorySchema::CurrentVersion) {
        m_error = QStringLiteral("%1 was written by a newer Brelvon (schema version %2)").arg(path).arg(*version);
        return;
    }
    m_version = int(*version);
    m_open = true;
}

bool HistoryQueries::fail(const QString &what)
{
    // This connection only reads: SQLite's "attempt to write a readonly
    // database" here means that reading needs what this user may not do.
    switch (m_db.lastExtendedCode()) {
    case SQLITE_READONLY_DIRECTORY:
        m_error = QStringLiteral("%1 cannot be read by this user: SQLite must make its -wal and -shm files in %2, "
                                 "where this user may not write (permission denied)")
                          .arg(m_path, QFileInfo(m_path).absolutePath());
        return false;
    case SQLITE_READONLY_CANTINIT:
    case SQLITE_READONLY_RECOVERY:
    case SQLITE_READONLY_CANTLOCK:
        m_error = QStringLiteral("%1 cannot be read by this user: SQLite must write to %1-shm, which this user may "
                                 "not (permission denied)")
                          .arg(m_path);
        return false;
    default:
        break;
    }
    if (m_db.lastCode() == SQLITE_BUSY || m_db.lastCode() == SQLITE_LOCKED) {
        m_error = QStringLiteral("%1 cannot be read now: another program keeps it locked (%2)").arg(m_path, m_db.lastError());
        return false;
    }
    const QString reason = sqliteReason(m_db.lastExtendedCode(), m_db.lastError());
    m_error = what.isEmpty() ? QStringLiteral("%1: %2").arg(m_path, reason)
                             : QStringLiteral("%1: %2: %3").arg(m_path, what, reason);
    return false;
}

bool HistoryQueries::loadNames()
{
    if (m_namesLoaded)
        return true;
    SqliteStatement s = m_db.prepare("SELECT slot, from_ms, name FROM inverter_name");
    if (!s.isValid())
        return fail(QStringLiteral("names"));
    while (s.step())
        m_names[int(s.int64(0))].insert(s.int64(1), s.text(2));
    if (!s.done())
        return fail(QStringLiteral("names"));
    m_namesLoaded = true;
    return true;
}

QString HistoryQueries::nameAt(int slot, qint64 ms)
{
    if (!m_open || !loadNames())
        return {};
    const auto names = m_names.constFind(slot);
    if (names == m_names.cend() || names->isEmpty())
        return {};
    auto it = names->upperBound(ms);
    if (it == names->cbegin())
        return it.value();
    return std::prev(it).value();
}

std::optional<DayCurve> HistoryQueries::dayCurve(const QDate &day)
{
    if (!m_open || !day.isValid())
        return std::nullopt;
    DayCurve curve;
    curve.day = day;
    curve.startMs = localDayStartMs(day);
    curve.endMs = localDayEndMs(day);
    SqliteStatement s = m_db.prepare(
            "SELECT bucket_ms, slot, samples, sum_kw, min_kw, max_kw FROM power_5min "
            "WHERE bucket_ms >= ?1 AND bucket_ms < ?2 ORDER BY slot, bucket_ms");
    if (!s.isValid()) {
        fail(QStringLiteral("day curve"));
        return std::nullopt;
    }
    s.bind(1, curve.startMs);
    s.bind(2, curve.endMs);
    QMap<qint64, CurvePoint> plant;
    CurveSeries *series = nullptr;
    QList<CurveSeries> inverters;
    while (s.step()) {
        const int slot = int(s.int64(1));
        if (!series || series->slot != slot) {
            inverters.append(CurveSeries{slot, nameAt(slot, curve.endMs - 1), {}});
            series = &inverters.last();
        }
        CurvePoint p;
        p.bucketMs = s.int64(0);
        p.samples = s.int64(2);
        p.averageKw = p.samples > 0 ? s.real(3) / double(p.samples) : 0.0;
        p.minKw = s.real(4);
        p.maxKw = s.real(5);
        series->points.append(p);
        CurvePoint &sum = plant[p.bucketMs];
        sum.bucketMs = p.bucketMs;
        sum.averageKw += p.averageKw;
        sum.minKw += p.minKw;
        sum.maxKw += p.maxKw;
        sum.samples += p.samples;
    }
    if (!s.done()) {
        fail(QStringLiteral("day curve"));
        return std::nullopt;
    }
    if (!inverters.isEmpty())
        curve.series.append(CurveSeries{0, QStringLiteral("Plant"), plant.values()});
    curve.series.append(inverters);
    return curve;
}

std::optional<QList<DailyYield>> HistoryQueries::dailyYields(const QDate &from, const QDate &to)
{
    if (!m_open || !from.isValid() || !to.isValid())
        return std::nullopt;
    SqliteStatement s = m_db.prepare(
            "SELECT day, slot, name, yield_wh, source FROM daily_yield WHERE day >= ?1 AND day <= ?2 "
            "ORDER BY day, slot");
    if (!s.isValid()) {
        fail(QStringLiteral("daily yields"));
        return std::nullopt;
    }
    s.bind(1, from.toString(Qt::ISODate));
    s.bind(2, to.toString(Qt::ISODate));
    QList<DailyYield> out;
    while (s.step())
        out.append(DailyYield{QDate::fromString(s.text(0), Qt::ISODate), int(s.int64(1)), s.text(2), s.int64(3),
                              s.text(4)});
    if (!s.done()) {
        fail(QStringLiteral("daily yields"));
        return std::nullopt;
    }
    return out;
}

std::optional<QList<MonthlyYield>> HistoryQueries::monthlyYields(int year)
{
    if (!m_open || year < 1 || year > 9999)
        return std::nullopt;
    SqliteStatement s = m_db.prepare(
            "SELECT CAST(substr(day, 6, 2) AS INTEGER), slot, sum(yield_wh), count(*) FROM daily_yield "
            "WHERE day >= ?1 AND day <= ?2 GROUP BY 1, 2 ORDER BY 1, 2");
    if (!s.isValid()) {
        fail(QStringLiteral("monthly yields"));
        return std::nullopt;
    }
    s.bind(1, QDate(year, 1, 1).toString(Qt::ISODate));
    s.bind(2, QDate(year, 12, 31).toString(Qt::ISODate));
    QList<MonthlyYield> out;
    while (s.step()) {
        MonthlyYield m;
        m.month = int(s.int64(0));
        m.slot = int(s.int64(1));
        m.wh = s.int64(2);
        m.days = int(s.int64(3));
        out.append(m);
    }
    if (!s.done()) {
        fail(QStringLiteral("monthly yields"));
        return std::nullopt;
    }
    for (MonthlyYield &m : out) {
        const QDate first(year, m.month, 1);
        m.name = m.slot == 0 ? QStringLiteral("Plant") : nameAt(m.slot, localDayEndMs(first.addMonths(1).addDays(-1)) - 1);
    }
    return out;
}

std::optional<QList<LinkInterval>> HistoryQueries::linkTimeline(const QDate &day, qint64 untilMs)
{
    if (!m_open || !day.isValid())
        return std::nullopt;
    const qint64 start = localDayStartMs(day);
    const qint64 end = std::min(localDayEndMs(day), std::max(untilMs, start));
    // The last event of each link before the day, then the day's events.
    // A row holds an event and its repeats from its t_ms on; the repeats of
    // a failing link's "disconnected" and error taking turns are on two
    // rows, often of the same millisecond: the later row (the error) is
    // the state the link stays in, so rows of one time go in the order
    // they were written.
    SqliteStatement s = m_db.prepare(
            "SELECT t_ms, slot, event, error_code, error_text, repeats, id FROM link_event AS e "
            "WHERE t_ms < ?1 AND id = (SELECT max(id) FROM link_event WHERE slot = e.slot AND t_ms < ?1) "
            "UNION ALL "
            "SELECT t_ms, slot, event, error_code, error_text, repeats, id FROM link_event "
            "WHERE t_ms >= ?1 AND t_ms < ?2 ORDER BY 2, 1, 7");
    if (!s.isValid()) {
        fail(QStringLiteral("link timeline"));
        return std::nullopt;
    }
    s.bind(1, start);
    s.bind(2, end);
    QList<LinkInterval> rows; // ordered by slot, then time
    while (s.step()) {
        LinkInterval row;
        row.startMs = std::max(s.int64(0), start);
        row.slot = int(s.int64(1));
        const QString event = s.text(2);
        row.state = event == QLatin1String("connected") ? LinkState::Connected
                    : event == QLatin1String("error")   ? LinkState::Error
                                                        : LinkState::Down;
        row.errorCode = int(s.int64(3));
        row.errorText = s.text(4);
        row.repeats = int(s.int64(5));
        rows.append(row);
    }
    if (!s.done()) {
        fail(QStringLiteral("link timeline"));
        return std::nullopt;
    }
    // Each event lasts until the link's next one, or the end.
    QList<LinkInterval> out;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        LinkInterval interval = rows[i];
        const bool nextOfSameLink = i + 1 < rows.size() && rows[i + 1].slot == interval.slot;
        interval.endMs = nextOfSameLink ? rows[i + 1].startMs : end;
        if (interval.endMs > interval.startMs)
            out.append(interval);
    }
    return out;
}

std::optional<QList<StoredAlarm>> HistoryQueries::alarms(qint64 nowMs, int days, int limit)
{
    if (!m_open || days < 0 || limit < 0)
        return std::nullopt;
    if (m_version < 3)
        return QList<StoredAlarm>{};
    // The active ones first whatever their age, then the recent cleared ones.
    SqliteStatement s = m_db.prepare(
            "SELECT slot, kind, name, text, raised_ms, cleared_ms, clear_text FROM alarm "
            "WHERE cleared_ms IS NULL OR raised_ms >= ?1 "
            "ORDER BY cleared_ms IS NOT NULL, raised_ms DESC, id DESC LIMIT ?2");
    if (!s.isValid()) {
        fail(QStringLiteral("alarms"));
        return std::nullopt;
    }
    s.bind(1, nowMs - qint64(days) * MsPerDay);
    s.bind(2, limit);
    QList<StoredAlarm> out;
    while (s.step()) {
        StoredAlarm a;
        a.slot = int(s.int64(0));
        a.kind = s.text(1);
        a.name = s.text(2);
        a.text = s.text(3);
        a.raisedMs = s.int64(4);
        if (!s.isNull(5)) {
            a.clearedMs = s.int64(5);
            a.clearText = s.text(6);
        }
        out.append(a);
    }
    if (!s.done()) {
        fail(QStringLiteral("alarms"));
        return std::nullopt;
    }
    return out;
}

std::optional<StoreSummary> HistoryQueries::summary()
{
    if (!m_open)
        return std::nullopt;
    StoreSummary sum;
    sum.path = m_path;
    sum.sizeBytes = QFileInfo(m_path).size() + QFileInfo(m_path + QStringLiteral("-wal")).size();
    sum.schemaVersion = int(m_db.scalar("PRAGMA user_version").value_or(0));
    SqliteStatement s = m_db.prepare(
            "SELECT (SELECT min(t_ms) FROM answer), (SELECT max(t_ms) FROM answer), "
            "(SELECT min(day) FROM daily_yield), (SELECT max(day) FROM daily_yield)");
    if (!s.isValid() || !s.step()) {
        fail(QStringLiteral("summary"));
        return std::nullopt;
    }
    sum.firstAnswerMs = s.int64(0);
    sum.lastAnswerMs = s.int64(1);
    sum.firstDay = QDate::fromString(s.text(2), Qt::ISODate);
    sum.lastDay = QDate::fromString(s.text(3), Qt::ISODate);
    return sum;
}

std::optional<QMap<int, qint64>> HistoryQueries::lastPowerAnswers(qint64 fromMs, qint64 toMs)
{
    if (!m_open)
        return std::nullopt;
    SqliteStatement s = m_db.prepare(
            "SELECT slot, max(t_ms) FROM power_answer WHERE t_ms >= ?1 AND t_ms < ?2 GROUP BY slot");
    if (!s.isValid()) {
        fail(QStringLiteral("last power answers"));
        return std::nullopt;
    }
    s.bind(1, fromMs);
    s.bind(2, toMs);
    QMap<int, qint64> out;
    while (s.step())
        out.insert(int(s.int64(0)), s.int64(1));
    if (!s.done()) {
        fail(QStringLiteral("last power answers"));
        return std::nullopt;
    }
    return out;
}

std::optional<QMap<int, qint64>> HistoryQueries::lastTotalEnergies()
{
    if (!m_open)
        return std::nullopt;
    // Newest day first along the primary key; a few rows per day are read
    // until every slot has been seen (all of them when a slot never was).
    SqliteStatement s = m_db.prepare("SELECT slot, total_max_wh FROM daily_yield "
                                     "WHERE slot BETWEEN 1 AND 6 AND total_max_wh IS NOT NULL ORDER BY day DESC");
    if (!s.isValid()) {
        fail(QStringLiteral("last total energies"));
        return std::nullopt;
    }
    QMap<int, qint64> out;
    while (out.size() < 6 && s.step()) {
        const int slot = int(s.int64(0));
        if (!out.contains(slot))
            out.insert(slot, s.int64(1));
    }
    if (out.size() < 6 && !s.done()) {
        fail(QStringLiteral("last total energies"));
        return std::nullopt;
    }
    return out;
}

bool HistoryQueries::beginSnapshot()
{
    return m_open && (m_db.exec("BEGIN") || fail(QStringLiteral("snapshot")));
}

void HistoryQueries::endSnapshot()
{
    if (m_open)
        m_db.exec("COMMIT");
}

bool HistoryQueries::forEachAnswer(qint64 fromMs, qint64 toMs,
                                   const std::function<void(const StoredAnswer &)> &visit)
{
    if (!m_open)
        return false;
    if (!loadNames())
        return false;
    SqliteStatement a = m_db.prepare(
            "SELECT t_ms, slot, kind, value FROM answer WHERE t_ms >= ?1 AND t_ms < ?2 ORDER BY t_ms, slot, kind");
    SqliteStatement p = m_db.prepare(
            "SELECT * FROM power_answer WHERE t_ms >= ?1 AND t_ms < ?2 ORDER BY t_ms, slot");
    if (!a.isValid() || !p.isValid())
        return fail(QStringLiteral("answers"));
    for (SqliteStatement *s : {&a, &p}) {
        s->bind(1, fromMs);
        s->bind(2, toMs);
    }
    // Both tables as of one moment, whatever the recorder commits meanwhile.
    if (!m_db.exec("BEGIN"))
        return fail(QStringLiteral("answers"));
    bool haveA = a.step();
    bool haveP = p.step();
    static constexpr PowerParameters::Block order[] = {PowerParameters::DcInput1, PowerParameters::DcInput2,
                                                       PowerParameters::DcInput3, PowerParameters::AcPhase1,
                                                       PowerParameters::AcPhase2, PowerParameters::AcPhase3};
    while (haveA || haveP) {
        // Power parameters (kind 1) sort between status (0) and the energies.
        bool takePower = haveP;
        if (haveA && haveP) {
            const auto keyA = std::make_tuple(a.int64(0), a.int64(1), a.int64(2));
            const auto keyP = std::make_tuple(p.int64(0), p.int64(1), qint64(1));
            takePower = keyP < keyA;
        }
        StoredAnswer out;
        if (takePower) {
            out.timeMs = p.int64(0);
            out.slot = int(p.int64(1));
            out.kind = ReadingKind::PowerParameters;
            int column = 2;
            for (PowerParameters::Block b : order) {
                PowerBlock &block = out.power.blocks[b];
                block.rawVoltage = quint16(p.int64(column++));
                block.rawCurrent = quint16(p.int64(column++));
                block.rawPower = quint16(p.int64(column++));
            }
            visit(out);
            haveP = p.step();
        } else {
            out.timeMs = a.int64(0);
            out.slot = int(a.int64(1));
            const qint64 kind = a.int64(2);
            out.kind = kind == 0 ? ReadingKind::Status : kind == 2 ? ReadingKind::DailyEnergy : ReadingKind::TotalEnergy;
            out.value = a.int64(3);
            visit(out);
            haveA = a.step();
        }
    }
    const bool ok = a.done() && p.done();
    if (!ok)
        fail(QStringLiteral("answers"));
    a.reset();
    p.reset();
    m_db.exec("COMMIT");
    return ok;
}

} // namespace history
