// What the monitor reads on the history's writing connection: the alarms
// still raised and the yields of past days. Rows not understood are
// skipped and counted, never used.
#include "historystore.h"

std::optional<QList<AlarmEvent>> HistoryStore::openAlarms(history::SkippedRows *skipped)
{
    if (!isOpen())
        return std::nullopt;
    SqliteStatement s = m_db.prepare(
            "SELECT slot, kind, name, text, raised_ms FROM alarm WHERE cleared_ms IS NULL ORDER BY raised_ms, id");
    if (!s.isValid())
        return std::nullopt;
    QList<AlarmEvent> out;
    while (s.step()) {
        const auto kindName = history::rows::text(s, 1);
        const std::optional<AlarmKind> kind = kindName ? alarmKindFromName(*kindName) : std::nullopt;
        const auto slot = history::rows::integer(s, 0, history::rows::FirstInverter, history::rows::PanelSlot);
        const auto name = history::rows::text(s, 2);
        const auto text = history::rows::text(s, 3);
        const auto raised = history::rows::time(s, 4);
        if (!kind || !slot || !name || !text || !raised) { // a kind of a newer Brelvon, too
            if (skipped)
                skipped->add("alarm");
            continue;
        }
        out << AlarmEvent{*kind, int(*slot), *name, true, *raised, *raised, *text};
    }
    if (!s.done())
        return std::nullopt;
    return out;
}

std::optional<QList<DayYield>> HistoryStore::yields(const QDate &from, const QDate &to, history::SkippedRows *skipped)
{
    if (!isOpen())
        return std::nullopt;
    SqliteStatement s = m_db.prepare("SELECT day, slot, yield_wh FROM daily_yield "
                                     "WHERE day >= ?1 AND day <= ?2 AND slot BETWEEN 1 AND 6 ORDER BY day, slot");
    if (!s.isValid())
        return std::nullopt;
    s.bind(1, from.toString(Qt::ISODate));
    s.bind(2, to.toString(Qt::ISODate));
    QList<DayYield> out;
    while (s.step()) {
        const auto day = history::rows::day(s, 0);
        const auto slot = history::rows::integer(s, 1, history::rows::FirstInverter, history::rows::LastInverter);
        const auto wh = history::rows::integer(s, 2, 0, history::rows::MaxCounterWh);
        if (!day || !slot || !wh) {
            if (skipped)
                skipped->add("daily_yield");
            continue;
        }
        out << DayYield{*day, int(*slot), *wh};
    }
    if (!s.done())
        return std::nullopt;
    return out;
}
