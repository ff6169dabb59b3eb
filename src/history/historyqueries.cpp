#include "historyqueries.h"

#include "historylogic.h"
#include "historyschema.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace history {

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
    while (s.step()) {
        const auto slot = rows::integer(s, 0, rows::FirstInverter, rows::LastInverter);
        const auto from = rows::time(s, 1);
        const auto name = rows::text(s, 2);
        if (!slot || !from || !name) {
            m_skipped.add("inverter_name");
            continue;
        }
        m_names[int(*slot)].insert(*from, *name);
    }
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
        // A bucket starts on a 5-minute mark and holds at least one sample
        // of at most an inverter's power.
        const auto bucket = rows::time(s, 0);
        const auto slot = rows::integer(s, 1, rows::FirstInverter, rows::LastInverter);
        const auto samples = rows::integer(s, 2, 1, BucketMs);
        const auto sum = samples ? rows::number(s, 3, 0, double(*samples) * rows::MaxInverterKw) : std::nullopt;
        const auto minKw = rows::number(s, 4, 0, rows::MaxInverterKw);
        const auto maxKw = rows::number(s, 5, 0, rows::MaxInverterKw);
        if (!bucket || *bucket % BucketMs != 0 || !slot || !samples || !sum || !minKw || !maxKw) {
            m_skipped.add("power_5min");
            continue;
        }
        if (!series || series->slot != int(*slot)) {
            inverters.append(CurveSeries{int(*slot), nameAt(int(*slot), curve.endMs - 1), {}});
            series = &inverters.last();
        }
        CurvePoint p;
        p.bucketMs = *bucket;
        p.samples = *samples;
        p.averageKw = *sum / double(p.samples);
        p.minKw = *minKw;
        p.maxKw = *maxKw;
        series->points.append(p);
        CurvePoint &total = plant[p.bucketMs];
        total.bucketMs = p.bucketMs;
        total.averageKw += p.averageKw;
        total.minKw += p.minKw;
        total.maxKw += p.maxKw;
        total.samples += p.samples;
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
    return readYields(from, to, true);
}

std::optional<QList<DailyYield>> HistoryQueries::readYields(const QDate &from, const QDate &to, bool count)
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
    while (s.step()) {
        const auto day = rows::day(s, 0);
        const auto slot = rows::integer(s, 1, rows::PlantSlot, rows::LastInverter);
        const auto name = rows::text(s, 2);
        const auto wh = slot ? rows::integer(s, 3, 0, *slot == rows::PlantSlot ? rows::MaxPlantWh : rows::MaxCounterWh)
                             : std::nullopt;
        const auto source = rows::text(s, 4);
        if (!day || *day < from || *day > to || !slot || !name || !wh || !source) {
            if (count)
                m_skipped.add("daily_yield");
            continue;
        }
        out.append(DailyYield{*day, int(*slot), *name, *wh, *source});
    }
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
    // Summed here from the rows that pass, so that a damaged row can
    // neither take part nor make the sum overflow.
    const auto days = readYields(QDate(year, 1, 1), QDate(year, 12, 31), false);
    if (!days) {
        fail(QStringLiteral("monthly yields"));
        return std::nullopt;
    }
    QMap<QPair<int, int>, MonthlyYield> months; // (month, slot)
    for (const DailyYield &y : *days) {
        MonthlyYield &m = months[{y.day.month(), y.slot}];
        m.month = y.day.month();
        m.slot = y.slot;
        m.wh += y.wh;
        ++m.days;
    }
    QList<MonthlyYield> out = months.values();
    for (MonthlyYield &m : out) {
        const QDate first(year, m.month, 1);
        m.name = m.slot == 0 ? QStringLiteral("Plant") : nameAt(m.slot, localDayEndMs(first.addMonths(1).addDays(-1)) - 1);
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
        const auto slot = rows::integer(s, 0, rows::FirstInverter, rows::PanelSlot);
        const auto kind = rows::text(s, 1);
        const auto name = rows::text(s, 2);
        const auto text = rows::text(s, 3);
        const auto raised = rows::time(s, 4);
        const auto cleared = s.isNull(5) ? std::optional<qint64>(0) : rows::time(s, 5);
        const auto clearText = rows::text(s, 6);
        if (!slot || !kind || kind->isEmpty() || !name || !text || !raised || !cleared || !clearText) {
            m_skipped.add("alarm");
            continue;
        }
        StoredAlarm a;
        a.slot = int(*slot);
        a.kind = *kind;
        a.name = *name;
        a.text = *text;
        a.raisedMs = *raised;
        if (!s.isNull(5)) {
            a.clearedMs = *cleared;
            a.clearText = *clearText;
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
    // Only times and days that can be: a row of text or of the year 300000
    // would be the largest of its column.
    SqliteStatement s = m_db.prepare(
            "SELECT (SELECT min(t_ms) FROM answer WHERE t_ms BETWEEN ?1 AND ?2), "
            "(SELECT max(t_ms) FROM answer WHERE t_ms BETWEEN ?1 AND ?2), "
            "(SELECT min(day) FROM daily_yield WHERE day BETWEEN '0001-01-01' AND '9999-12-31'), "
            "(SELECT max(day) FROM daily_yield WHERE day BETWEEN '0001-01-01' AND '9999-12-31')");
    if (!s.isValid()) {
        fail(QStringLiteral("summary"));
        return std::nullopt;
    }
    s.bind(1, rows::MinTimeMs);
    s.bind(2, rows::MaxTimeMs);
    if (!s.step()) {
        fail(QStringLiteral("summary"));
        return std::nullopt;
    }
    const auto first = rows::time(s, 0);
    const auto last = rows::time(s, 1);
    if (first && last) {
        sum.firstAnswerMs = *first;
        sum.lastAnswerMs = *last;
    }
    const auto firstDay = rows::day(s, 2);
    const auto lastDay = rows::day(s, 3);
    if (firstDay && lastDay) {
        sum.firstDay = *firstDay;
        sum.lastDay = *lastDay;
    }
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
    while (s.step()) {
        const auto slot = rows::integer(s, 0, rows::FirstInverter, rows::LastInverter);
        const auto last = rows::time(s, 1);
        if (slot && last)
            out.insert(int(*slot), *last); // others: counted where the curve is read
    }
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
            "SELECT t_ms, slot, dc1_v, dc1_a, dc1_w, dc2_v, dc2_a, dc2_w, dc3_v, dc3_a, dc3_w, "
            "ac1_v, ac1_a, ac1_w, ac2_v, ac2_a, ac2_w, ac3_v, ac3_a, ac3_w "
            "FROM power_answer WHERE t_ms >= ?1 AND t_ms < ?2 ORDER BY t_ms, slot");
    if (!a.isValid() || !p.isValid())
        return fail(QStringLiteral("answers"));
    for (SqliteStatement *s : {&a, &p}) {
        s->bind(1, fromMs);
        s->bind(2, toMs);
    }
    static constexpr PowerParameters::Block order[] = {PowerParameters::DcInput1, PowerParameters::DcInput2,
                                                       PowerParameters::DcInput3, PowerParameters::AcPhase1,
                                                       PowerParameters::AcPhase2, PowerParameters::AcPhase3};
    // The next row of each table that is understood: a status code is a
    // byte, an energy a signed 32-bit count, a power block three 16-bit ones.
    StoredAnswer nextA, nextP;
    const auto stepA = [&]() {
        while (a.step()) {
            const auto t = rows::time(a, 0);
            const auto slot = rows::integer(a, 1, rows::FirstInverter, rows::LastInverter);
            const auto kind = rows::integer(a, 2, 0, 3);
            const auto value = kind && *kind == 0 ? rows::integer(a, 3, 0, 255)
                                                  : rows::integer(a, 3, -rows::MaxCounterWh - 1, rows::MaxCounterWh);
            if (!t || !slot || !kind || *kind == 1 || !value) {
                m_skipped.add("answer");
                continue;
            }
            nextA.timeMs = *t;
            nextA.slot = int(*slot);
            nextA.kind = *kind == 0 ? ReadingKind::Status : *kind == 2 ? ReadingKind::DailyEnergy : ReadingKind::TotalEnergy;
            nextA.value = *value;
            return true;
        }
        return false;
    };
    const auto stepP = [&]() {
        while (p.step()) {
            const auto t = rows::time(p, 0);
            const auto slot = rows::integer(p, 1, rows::FirstInverter, rows::LastInverter);
            bool understood = t && slot;
            int column = 2;
            for (PowerParameters::Block b : order) {
                quint16 *counts[3] = {&nextP.power.blocks[b].rawVoltage, &nextP.power.blocks[b].rawCurrent,
                                      &nextP.power.blocks[b].rawPower};
                for (quint16 *count : counts) {
                    const auto v = rows::integer(p, column++, 0, 65535);
                    understood = understood && v;
                    *count = quint16(v.value_or(0));
                }
            }
            if (!understood) {
                m_skipped.add("power_answer");
                continue;
            }
            nextP.timeMs = *t;
            nextP.slot = int(*slot);
            nextP.kind = ReadingKind::PowerParameters;
            return true;
        }
        return false;
    };
    // Both tables as of one moment, whatever the recorder commits meanwhile.
    if (!m_db.exec("BEGIN"))
        return fail(QStringLiteral("answers"));
    bool haveA = stepA();
    bool haveP = stepP();
    while (haveA || haveP) {
        // Power parameters (kind 1) sort between status (0) and the energies.
        bool takePower = haveP;
        if (haveA && haveP) {
            const auto keyA = std::make_tuple(nextA.timeMs, nextA.slot, int(nextA.kind));
            const auto keyP = std::make_tuple(nextP.timeMs, nextP.slot, int(ReadingKind::PowerParameters));
            takePower = keyP < keyA;
        }
        if (takePower) {
            visit(nextP);
            haveP = stepP();
        } else {
            visit(nextA);
            haveA = stepA();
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
