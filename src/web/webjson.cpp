/*
 * Turns the live plant, the alarms and the history query results into the JSON objects of the web
 * API. Times are written as local ISO 8601 with their UTC offset, and a value not known yet is
 * written as JSON null rather than left out, so each object keeps the same keys. nowDocument joins
 * LivePlant with the links, alarms and history status in NowExtras; each other document maps one
 * query result. compact() turns any of them into the body that goes out, and errorBody() wraps an
 * error text the same way.
 */
#include "web/webjson.h"

#include "protocol/replies.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace web {

namespace {

// A time below zero means "never yet" and becomes null, not a 1970 time.
QJsonValue timeOrNull(qint64 ms)
{
    return ms < 0 ? QJsonValue() : QJsonValue(isoTime(ms));
}

QString dayText(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

QString monthText(int year, int month)
{
    // Zero-padded: year 987, month 3 gives "0987-03".
    return QStringLiteral("%1-%2").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
}

qint64 seconds(qint64 ms)
{
    // Integer division drops the milliseconds: 1999 gives 1.
    return ms / 1000;
}

QJsonObject block(const char *key, int number, const PowerBlock &b)
{
    // Voltage and current come through the block's accessors; power is the raw integer as the
    // block holds it.
    return QJsonObject{{QLatin1String(key), number},
                       {QStringLiteral("voltage_v"), double(b.voltage())},
                       {QStringLiteral("current_a"), double(b.current())},
                       {QStringLiteral("power_w"), int(b.rawPower)}};
}

QJsonObject linkObject(const LinkHealthSnapshot &h, qint64 nowMs)
{
    // No answer yet: seconds_since_answer is null as well as last_answer.
    const bool answered = h.lastAnswerMs >= 0;
    return QJsonObject{
            {QStringLiteral("up"), h.up},
            {QStringLiteral("since"), isoTime(h.changedMs)},
            {QStringLiteral("last_answer"), timeOrNull(h.lastAnswerMs)},
            {QStringLiteral("seconds_since_answer"),
             answered ? QJsonValue(seconds(std::max<qint64>(0, nowMs - h.lastAnswerMs))) : QJsonValue()},
            {QStringLiteral("answers_today"), h.answersToday},
            {QStringLiteral("failures_today"), h.failuresToday},
            {QStringLiteral("last_error_code"), h.lastErrorCode},
            {QStringLiteral("last_error_text"),
             h.lastErrorText.isEmpty() ? QJsonValue() : QJsonValue(h.lastErrorText)},
            {QStringLiteral("connected_today_ratio"), std::round(h.connectedToday * 1000.0) / 1000.0},
    };
}

QJsonObject activeAlarm(const AlarmEvent &e)
{
    return QJsonObject{{QStringLiteral("kind"), QLatin1String(alarmKindName(e.kind))},
                       {QStringLiteral("kind_text"), alarmKindWords(e.kind)},
                       {QStringLiteral("slot"), e.slot},
                       {QStringLiteral("name"), e.name},
                       {QStringLiteral("raised"), isoTime(e.raisedMs)},
                       {QStringLiteral("text"), e.text}};
}

QJsonArray activeAlarms(QList<AlarmEvent> active)
{
    // Newest raised first; the stable sort keeps alarms raised at the same millisecond in their
    // given order. The list comes by value, so the caller's order is untouched.
    std::stable_sort(active.begin(), active.end(),
                     [](const AlarmEvent &a, const AlarmEvent &b) { return a.raisedMs > b.raisedMs; });
    QJsonArray out;
    for (const AlarmEvent &e : active)
        out.append(activeAlarm(e));
    return out;
}

QJsonObject inverterObject(const LivePlant::Inverter &i, const std::optional<LinkHealthSnapshot> &link,
                           qint64 nowMs)
{
    QJsonObject o{{QStringLiteral("slot"), i.slot},
                  {QStringLiteral("name"), i.name},
                  {QStringLiteral("switched_off"), i.switchedOff},
                  {QStringLiteral("polled"), i.polled}};
    if (i.statusCode) {
        // A code statusText has no words for still shows its number, with a null status_text.
        const auto text = statusText(*i.statusCode);
        o.insert(QStringLiteral("status_code"), int(*i.statusCode));
        o.insert(QStringLiteral("status_text"), text ? QJsonValue(*text) : QJsonValue());
    } else {
        o.insert(QStringLiteral("status_code"), QJsonValue());
        o.insert(QStringLiteral("status_text"), QJsonValue());
    }
    o.insert(QStringLiteral("status_time"), timeOrNull(i.statusMs));
    if (i.power) {
        QJsonArray ac, dc;
        // Three AC phases and three DC inputs, taken from AcPhase1 and DcInput1 onwards and
        // numbered 1..3 in the JSON.
        for (int k = 0; k < 3; ++k) {
            ac.append(block("phase", k + 1, i.power->blocks[size_t(PowerParameters::AcPhase1 + k)]));
            dc.append(block("input", k + 1, i.power->blocks[size_t(PowerParameters::DcInput1 + k)]));
        }
        o.insert(QStringLiteral("power_kw"), i.powerKw);
        o.insert(QStringLiteral("ac"), ac);
        o.insert(QStringLiteral("dc"), dc);
    } else {
        // Without power parameters, power_kw, ac and dc are null together.
        o.insert(QStringLiteral("power_kw"), QJsonValue());
        o.insert(QStringLiteral("ac"), QJsonValue());
        o.insert(QStringLiteral("dc"), QJsonValue());
    }
    o.insert(QStringLiteral("power_time"), timeOrNull(i.powerMs));
    o.insert(QStringLiteral("daily_energy_wh"), i.dailyWh ? QJsonValue(*i.dailyWh) : QJsonValue());
    o.insert(QStringLiteral("daily_energy_time"), timeOrNull(i.dailyMs));
    o.insert(QStringLiteral("total_energy_wh"), i.totalWh ? QJsonValue(*i.totalWh) : QJsonValue());
    o.insert(QStringLiteral("total_energy_time"), timeOrNull(i.totalMs));
    // Null when the extras hold no snapshot for this slot.
    o.insert(QStringLiteral("link"), link ? QJsonValue(linkObject(*link, nowMs)) : QJsonValue());
    return o;
}

QJsonArray inverterList(const QMap<int, QString> &names, const QList<int> &inverters)
{
    QJsonArray out;
    for (int slot : inverters)
        out.append(QJsonObject{{QStringLiteral("slot"), slot}, {QStringLiteral("name"), names.value(slot)}});
    return out;
}

QJsonObject rowYields(const plant::PeriodRow &row)
{
    QJsonObject perSlot;
    // Key 0 is the plant total and goes to plant_wh (null when absent); every other key is a slot,
    // written as a string key of inverter_wh.
    for (auto it = row.wh.cbegin(); it != row.wh.cend(); ++it)
        if (it.key() != 0)
            perSlot.insert(QString::number(it.key()), it.value());
    return QJsonObject{
            {QStringLiteral("plant_wh"), row.wh.contains(0) ? QJsonValue(row.wh.value(0)) : QJsonValue()},
            {QStringLiteral("inverter_wh"), perSlot}};
}

QJsonValue rowDate(const plant::PeriodData &p, int row, bool month)
{
    // A best or worst row index outside the rows, such as -1 when there is none, gives null.
    if (row < 0 || row >= p.rows.size())
        return QJsonValue();
    const QDate d = p.rows[row].date;
    // For year documents the row's month as "yyyy-MM", otherwise its day.
    return month ? QJsonValue(monthText(d.year(), d.month())) : QJsonValue(dayText(d));
}

QJsonValue dayYield(const std::optional<history::DailyYield> &y)
{
    if (!y)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("date"), dayText(y->day)}, {QStringLiteral("wh"), y->wh}};
}

const char *stateName(history::LinkState state)
{
    switch (state) {
    case history::LinkState::Connected:
        return "connected";
    case history::LinkState::Down:
        return "down";
    case history::LinkState::Error:
        return "error";
    case history::LinkState::NotWatched:
        break;
    }
    // NotWatched, and any value the switch does not name, give "not_watched".
    return "not_watched";
}

} // namespace

QString isoTime(qint64 utcMs)
{
    // Local time as the C library knows it: asking for the system's zone by
    // name would look at /etc/localtime again for every time written.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs - utcMs % 1000, Qt::LocalTime);
    // The offset in seconds east of UTC: -16200 gives 270 minutes and the suffix "-04:30", 3600
    // gives "+01:00".
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
            + QStringLiteral("%1%2:%3")
                      .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QJsonObject nowDocument(const LivePlant &live, const NowExtras &extras, qint64 nowMs)
{
    // The document's own time is nowMs, so each part below is judged against the same moment.
    QJsonObject doc{{QStringLiteral("time"), isoTime(nowMs)}, {QStringLiteral("auto_read"), live.autoRead()}};
    if (const auto &p = live.plant()) {
        doc.insert(QStringLiteral("plant"),
                   QJsonObject{{QStringLiteral("power_kw"), p->powerKw},
                               {QStringLiteral("energy_mwh"), p->energyMWh},
                               {QStringLiteral("co2_kg"), p->co2Kg},
                               {QStringLiteral("time"), timeOrNull(live.plantMs())}});
    } else {
        // Null before the first answer or panel message.
        doc.insert(QStringLiteral("plant"), QJsonValue());
    }
    QJsonArray inverters;
    for (int slot : InverterSlot::all())
        inverters.append(inverterObject(live.inverter(slot), extras.links[size_t(slot)], nowMs));
    doc.insert(QStringLiteral("inverters"), inverters);
    const auto &panelLink = extras.links[Reading::PanelSlot];
    doc.insert(QStringLiteral("panel"),
               QJsonObject{{QStringLiteral("name"), QStringLiteral("LED panel")},
                           {QStringLiteral("switched_off"), PlantConfig::isSwitchedOff(extras.panelHost)},
                           {QStringLiteral("link"), panelLink ? QJsonValue(linkObject(*panelLink, nowMs))
                                                              : QJsonValue()}});
    doc.insert(QStringLiteral("alarms"), activeAlarms(extras.activeAlarms));
    if (extras.history) {
        const HistoryStatus &h = *extras.history;
        doc.insert(QStringLiteral("history"), QJsonObject{{QStringLiteral("enabled"), h.enabled},
                                                          {QStringLiteral("recording"), h.recording},
                                                          {QStringLiteral("text"), h.text()},
                                                          {QStringLiteral("size_bytes"), h.sizeBytes}});
    } else {
        // Null when the extras carry no history status.
        doc.insert(QStringLiteral("history"), QJsonValue());
    }
    return doc;
}

QJsonObject alarmsDocument(const QList<AlarmEvent> &active, const QList<AlarmEvent> &recent, qint64 nowMs)
{
    constexpr qsizetype RecentShown = 100;
    QJsonArray events;
    // Walks recent from its last entry backwards and stops at 100, so the JSON holds the last 100
    // entries in reverse list order.
    for (qsizetype i = recent.size() - 1; i >= 0 && events.size() < RecentShown; --i) {
        const AlarmEvent &e = recent[i];
        // event tells raise from clear; time is when this event happened, raised when the alarm
        // was raised.
        events.append(QJsonObject{{QStringLiteral("event"), e.raised ? QStringLiteral("raised")
                                                                     : QStringLiteral("cleared")},
                                  {QStringLiteral("kind"), QLatin1String(alarmKindName(e.kind))},
                                  {QStringLiteral("kind_text"), alarmKindWords(e.kind)},
                                  {QStringLiteral("slot"), e.slot},
                                  {QStringLiteral("name"), e.name},
                                  {QStringLiteral("time"), isoTime(e.timeMs)},
                                  {QStringLiteral("raised"), isoTime(e.raisedMs)},
                                  {QStringLiteral("text"), e.text}});
    }
    return QJsonObject{{QStringLiteral("time"), isoTime(nowMs)},
                       {QStringLiteral("active"), activeAlarms(active)},
                       {QStringLiteral("recent"), events}};
}

QJsonObject dayDocument(const plant::DayData &day)
{
    QJsonArray series;
    for (const history::CurveSeries &s : day.curve.series) {
        QJsonArray points;
        // One point per bucket, stamped with the bucket's start, with its average, minimum,
        // maximum and sample count.
        for (const history::CurvePoint &p : s.points)
            points.append(QJsonObject{{QStringLiteral("time"), isoTime(p.bucketMs)},
                                      {QStringLiteral("average_kw"), p.averageKw},
                                      {QStringLiteral("min_kw"), p.minKw},
                                      {QStringLiteral("max_kw"), p.maxKw},
                                      {QStringLiteral("samples"), p.samples}});
        series.append(QJsonObject{{QStringLiteral("slot"), s.slot},
                                  {QStringLiteral("name"), s.name},
                                  {QStringLiteral("points"), points}});
    }
    QJsonArray yields;
    for (const history::DailyYield &y : day.yields)
        yields.append(QJsonObject{{QStringLiteral("slot"), y.slot},
                                  {QStringLiteral("name"), y.name},
                                  {QStringLiteral("wh"), y.wh},
                                  {QStringLiteral("source"), y.source}});
    QJsonArray notWatched;
    for (const history::TimeSpan &span : day.notWatched)
        notWatched.append(QJsonObject{{QStringLiteral("start"), isoTime(span.fromMs)},
                                      {QStringLiteral("end"), isoTime(span.toMs)}});
    QJsonValue light;
    // light is null when lightRange finds no range in the curve.
    if (const auto range = plant::lightRange(day.curve))
        light = QJsonObject{{QStringLiteral("from"), isoTime(range->fromMs)},
                            {QStringLiteral("to"), isoTime(range->toMs)}};
    return QJsonObject{{QStringLiteral("date"), dayText(day.day)},
                       {QStringLiteral("start"), isoTime(day.curve.startMs)},
                       {QStringLiteral("end"), isoTime(day.curve.endMs)},
                       {QStringLiteral("light"), light},
                       {QStringLiteral("series"), series},
                       {QStringLiteral("yields"), yields},
                       {QStringLiteral("not_watched"), notWatched}};
}

QJsonObject monthDocument(const plant::PeriodData &p)
{
    QJsonArray rows;
    for (const plant::PeriodRow &row : p.rows) {
        // Each row is its yields plus the day and its label.
        QJsonObject o = rowYields(row);
        o.insert(QStringLiteral("date"), dayText(row.date));
        o.insert(QStringLiteral("label"), row.label);
        rows.append(o);
    }
    return QJsonObject{{QStringLiteral("month"), monthText(p.year, p.month)},
                       {QStringLiteral("plant_wh"), p.plantWh},
                       {QStringLiteral("inverters"), inverterList(p.names, p.inverters)},
                       {QStringLiteral("rows"), rows},
                       {QStringLiteral("best"), rowDate(p, p.bestRow, false)},
                       {QStringLiteral("worst"), rowDate(p, p.worstRow, false)}};
}

QJsonObject yearDocument(const plant::PeriodData &p)
{
    QJsonArray rows;
    for (const plant::PeriodRow &row : p.rows) {
        QJsonObject o = rowYields(row);
        o.insert(QStringLiteral("month"), monthText(row.date.year(), row.date.month()));
        o.insert(QStringLiteral("label"), row.label);
        // Each year row also tells how many days it covers.
        o.insert(QStringLiteral("days"), row.days);
        rows.append(o);
    }
    return QJsonObject{{QStringLiteral("year"), p.year},
                       {QStringLiteral("plant_wh"), p.plantWh},
                       {QStringLiteral("inverters"), inverterList(p.names, p.inverters)},
                       {QStringLiteral("rows"), rows},
                       {QStringLiteral("best_month"), rowDate(p, p.bestRow, true)},
                       {QStringLiteral("worst_month"), rowDate(p, p.worstRow, true)},
                       {QStringLiteral("best_day"), dayYield(p.bestDay)},
                       {QStringLiteral("worst_day"), dayYield(p.worstDay)}};
}

QJsonObject linksDocument(const plant::LinksData &d)
{
    QJsonArray links;
    // Slots 1 up to plant::PanelSlot inclusive: the inverters and the panel in one list, so
    // d.links must hold an entry at each of those indexes.
    for (int slot = 1; slot <= plant::PanelSlot; ++slot) {
        const plant::LinkSummary &s = d.links[size_t(slot)];
        links.append(QJsonObject{
                {QStringLiteral("slot"), slot},
                {QStringLiteral("name"), s.name},
                {QStringLiteral("connected_seconds"), seconds(s.connectedMs)},
                {QStringLiteral("down_seconds"), seconds(s.downMs)},
                {QStringLiteral("error_seconds"), seconds(s.errorMs)},
                {QStringLiteral("not_watched_seconds"), seconds(s.notWatchedMs)},
                {QStringLiteral("unknown_seconds"), seconds(s.unknownMs)},
                {QStringLiteral("outages"), s.outages},
                {QStringLiteral("longest_outage_seconds"), seconds(s.longestOutageMs)},
                {QStringLiteral("outage_seconds"), seconds(s.outageMs)},
                {QStringLiteral("last_error_code"), s.lastErrorCode},
                {QStringLiteral("last_error_text"), s.lastErrorText},
                {QStringLiteral("last_error_time"), s.lastErrorCode ? QJsonValue(isoTime(s.lastErrorMs))
                                                                    : QJsonValue()}});
    }
    QJsonArray intervals;
    for (const history::LinkInterval &i : d.intervals)
        intervals.append(QJsonObject{{QStringLiteral("slot"), i.slot},
                                     {QStringLiteral("state"), QLatin1String(stateName(i.state))},
                                     {QStringLiteral("start"), isoTime(i.startMs)},
                                     {QStringLiteral("end"), isoTime(i.endMs)},
                                     {QStringLiteral("error_code"), i.errorCode},
                                     {QStringLiteral("error_text"), i.errorText},
                                     {QStringLiteral("repeats"), i.repeats}});
    QJsonArray outages;
    for (const plant::Outage &o : d.outages)
        outages.append(QJsonObject{{QStringLiteral("slot"), o.slot},
                                   {QStringLiteral("start"), isoTime(o.startMs)},
                                   {QStringLiteral("end"), isoTime(o.endMs)},
                                   {QStringLiteral("ongoing"), o.ongoing},
                                   {QStringLiteral("unwatched"), o.unwatched},
                                   {QStringLiteral("error_code"), o.errorCode},
                                   {QStringLiteral("error_text"), o.errorText}});
    return QJsonObject{{QStringLiteral("date"), dayText(d.day)},
                       {QStringLiteral("start"), isoTime(d.startMs)},
                       {QStringLiteral("end"), isoTime(d.endMs)},
                       {QStringLiteral("not_watched_seconds"), seconds(d.notWatchedMs)},
                       {QStringLiteral("links"), links},
                       {QStringLiteral("intervals"), intervals},
                       {QStringLiteral("outages"), outages}};
}

QByteArray errorBody(const QString &text)
{
    // errorBody("bad day") gives {"error":"bad day"}.
    return compact(QJsonObject{{QStringLiteral("error"), text}});
}

QByteArray compact(const QJsonObject &document)
{
    // Compact: no spaces or line breaks in the body.
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

} // namespace web
