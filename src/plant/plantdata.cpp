#include "plantdata.h"

#include "history/historylogic.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <functional>

namespace plant {

using namespace history;

QString linkName(const LinkNames &names, int slot)
{
    if (slot == PanelSlot)
        return QStringLiteral("LED panel");
    if (InverterSlot::isSlot(slot) && !names[slot].isEmpty())
        return names[slot];
    return QStringLiteral("Inverter %1").arg(slot);
}

QString clockText(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).toString(QStringLiteral("HH:mm:ss"));
}

QString dateTimeText(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {
qint64 floorToLocalHour(qint64 ms)
{
    const qint64 offset = qint64(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc()) * 1000;
    const qint64 local = ms + offset;
    qint64 rest = local % MsPerHour;
    if (rest < 0)
        rest += MsPerHour;
    return ms - rest;
}

// Which rows count for best and worst: those with a plant yield, the
// unfinished one (today's day or month) left out; compared by value().
void markBestAndWorst(PeriodData &data, const std::function<bool(const PeriodRow &)> &unfinished,
                      const std::function<double(const PeriodRow &)> &value)
{
    double best = 0, worst = 0;
    for (int i = 0; i < data.rows.size(); ++i) {
        const PeriodRow &row = data.rows[i];
        if (!row.wh.contains(0) || unfinished(row))
            continue;
        const double v = value(row);
        if (data.bestRow < 0 || v > best) {
            data.bestRow = i;
            best = v;
        }
        if (data.worstRow < 0 || v < worst) {
            data.worstRow = i;
            worst = v;
        }
    }
}

// Each row's plant yield as recorded; where a row has inverter yields but
// no plant row, their sum.
void completePlant(PeriodData &data)
{
    for (PeriodRow &row : data.rows) {
        if (row.wh.isEmpty() || row.wh.contains(0))
            continue;
        qint64 sum = 0;
        for (auto it = row.wh.cbegin(); it != row.wh.cend(); ++it)
            sum += it.value();
        row.wh.insert(0, sum);
    }
    for (const PeriodRow &row : data.rows)
        data.plantWh += row.wh.value(0);
}
} // namespace

std::optional<LightRange> lightRange(const DayCurve &curve)
{
    if (curve.series.isEmpty() || curve.series.first().slot != 0)
        return std::nullopt;
    const QList<CurvePoint> &points = curve.series.first().points;
    const auto lit = [](const CurvePoint &p) { return p.averageKw > 0; };
    const auto first = std::find_if(points.cbegin(), points.cend(), lit);
    if (first == points.cend())
        return std::nullopt;
    const auto last = std::find_if(points.crbegin(), points.crend(), lit);
    return wholeHours(first->bucketMs, last->bucketMs + BucketMs);
}

LightRange wholeHours(qint64 fromMs, qint64 toMs)
{
    LightRange r;
    r.fromMs = floorToLocalHour(fromMs);
    r.toMs = floorToLocalHour(toMs);
    if (r.toMs < toMs)
        r.toMs += MsPerHour;
    if (r.toMs <= r.fromMs)
        r.toMs = r.fromMs + MsPerHour;
    return r;
}

PeriodData monthData(int year, int month, const QList<DailyYield> &yields, const QDate &today)
{
    PeriodData data;
    data.kind = PeriodData::Kind::Month;
    data.year = year;
    data.month = month;
    const QDate first(year, month, 1);
    if (!first.isValid())
        return data;
    for (int d = 1; d <= first.daysInMonth(); ++d) {
        PeriodRow row;
        row.date = QDate(year, month, d);
        row.label = QString::number(d);
        data.rows.append(row);
    }
    QMap<int, QDate> namedOn; // each inverter's name as of its latest day
    for (const DailyYield &y : yields) {
        if (y.day.year() != year || y.day.month() != month || (y.slot != 0 && !InverterSlot::isSlot(y.slot)))
            continue;
        PeriodRow &row = data.rows[y.day.day() - 1];
        row.wh.insert(y.slot, y.wh);
        row.days = 1;
        if (y.slot > 0) {
            if (!data.inverters.contains(y.slot))
                data.inverters.append(y.slot);
            if (!namedOn.contains(y.slot) || y.day >= namedOn[y.slot]) {
                namedOn.insert(y.slot, y.day);
                data.names.insert(y.slot, y.name);
            }
        }
    }
    std::sort(data.inverters.begin(), data.inverters.end());
    completePlant(data);
    markBestAndWorst(
            data, [&](const PeriodRow &row) { return row.date == today; },
            [](const PeriodRow &row) { return double(row.wh.value(0)); });
    return data;
}

PeriodData yearData(int year, const QList<MonthlyYield> &months, const QList<DailyYield> &days, const QDate &today)
{
    PeriodData data;
    data.kind = PeriodData::Kind::Year;
    data.year = year;
    const QLocale c = QLocale::c();
    for (int m = 1; m <= 12; ++m) {
        PeriodRow row;
        row.date = QDate(year, m, 1);
        row.label = c.standaloneMonthName(m, QLocale::ShortFormat);
        data.rows.append(row);
    }
    for (const MonthlyYield &y : months) {
        if (y.month < 1 || y.month > 12 || (y.slot != 0 && !InverterSlot::isSlot(y.slot)))
            continue;
        PeriodRow &row = data.rows[y.month - 1];
        row.wh.insert(y.slot, y.wh);
        if (y.slot == 0)
            row.days = y.days;
        if (y.slot > 0) {
            if (!data.inverters.contains(y.slot))
                data.inverters.append(y.slot);
            data.names.insert(y.slot, y.name); // months come in order: the latest wins
        }
    }
    std::sort(data.inverters.begin(), data.inverters.end());
    completePlant(data);
    // Months by their average day, so that a month recorded in part (the
    // first of the history, one with the monitor off for days) is judged
    // by the days it has.
    markBestAndWorst(
            data,
            [&](const PeriodRow &row) {
                return row.days <= 0 || (row.date.year() == today.year() && row.date.month() == today.month());
            },
            [](const PeriodRow &row) { return double(row.wh.value(0)) / double(row.days); });
    for (const DailyYield &y : days) {
        if (y.slot != 0 || y.day == today || y.day.year() != year)
            continue;
        if (!data.bestDay || y.wh > data.bestDay->wh)
            data.bestDay = y;
        if (!data.worstDay || y.wh < data.worstDay->wh)
            data.worstDay = y;
    }
    return data;
}

LinksData linksData(const QDate &day, qint64 startMs, qint64 endMs, const QList<LinkInterval> &intervals,
                    const LinkNames &names)
{
    LinksData data;
    data.day = day;
    data.startMs = startMs;
    data.endMs = endMs;
    data.intervals = intervals;
    std::stable_sort(data.intervals.begin(), data.intervals.end(), [](const LinkInterval &a, const LinkInterval &b) {
        return a.slot != b.slot ? a.slot < b.slot : a.startMs < b.startMs;
    });
    for (int slot = 1; slot <= PanelSlot; ++slot) {
        data.links[slot].slot = slot;
        data.links[slot].name = linkName(names, slot);
    }
    const qint64 span = std::max<qint64>(0, endMs - startMs);
    std::array<qint64, PanelSlot + 1> covered{};
    std::optional<Outage> open; // the run of not-connected intervals being followed
    const auto closeRun = [&](qint64 endAt, bool ongoing, bool unwatched = false) {
        if (!open)
            return;
        open->endMs = endAt;
        open->ongoing = ongoing;
        open->unwatched = unwatched;
        LinkSummary &s = data.links[open->slot];
        const qint64 length = open->endMs - open->startMs;
        ++s.outages;
        s.outageMs += length;
        s.longestOutageMs = std::max(s.longestOutageMs, length);
        data.outages.append(*open);
        open.reset();
    };
    for (const LinkInterval &iv : std::as_const(data.intervals)) {
        if (iv.slot < 1 || iv.slot > PanelSlot || iv.endMs <= iv.startMs)
            continue;
        if (open && (open->slot != iv.slot || open->endMs != iv.startMs))
            closeRun(open->endMs, open->endMs >= endMs);
        LinkSummary &s = data.links[iv.slot];
        const qint64 length = iv.endMs - iv.startMs;
        covered[iv.slot] += length;
        switch (iv.state) {
        case LinkState::Connected:
            s.connectedMs += length;
            closeRun(iv.startMs, false);
            continue;
        case LinkState::NotWatched:
            // What the link did then is not known: an outage ends where the
            // watching did, and none is made of this time.
            s.notWatchedMs += length;
            closeRun(iv.startMs, false, open && open->endMs == iv.startMs);
            continue;
        case LinkState::Down:
            s.downMs += length;
            break;
        case LinkState::Error:
            s.errorMs += length;
            s.lastErrorCode = iv.errorCode;
            s.lastErrorText = iv.errorText;
            s.lastErrorMs = iv.startMs;
            break;
        }
        if (!open) {
            open = Outage{iv.slot, iv.startMs, iv.endMs, false, false, 0, {}};
        }
        open->endMs = iv.endMs;
        if (iv.state == LinkState::Error) {
            open->errorCode = iv.errorCode;
            open->errorText = iv.errorText;
        }
    }
    if (open)
        closeRun(open->endMs, open->endMs >= endMs);
    for (int slot = 1; slot <= PanelSlot; ++slot)
        data.links[slot].unknownMs = std::max<qint64>(0, span - covered[slot]);
    // The same for every link: the monitor watches all or none.
    for (int slot = 1; slot <= PanelSlot; ++slot)
        data.notWatchedMs = std::max(data.notWatchedMs, data.links[slot].notWatchedMs);
    std::stable_sort(data.outages.begin(), data.outages.end(),
                     [](const Outage &a, const Outage &b) { return a.startMs < b.startMs; });
    return data;
}

QString durationText(qint64 ms)
{
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0'));
}

} // namespace plant
