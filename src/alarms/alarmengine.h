#pragma once

#include "readings/alarmevent.h"
#include "alarms/alarmsettings.h"
#include "alarms/localdays.h"
#include "alarms/plantfacts.h"
#include "alarms/usualshares.h"
#include "durations.h"

#include <QList>

#include <array>
#include <optional>

// The alarm rules over the readings. Pure: it is fed the readings in order
// and asked with the time now (tick), and answers with the alarms raised and
// cleared at that moment; it never reads a clock, so a test runs a month of
// readings in seconds. Links switched off ("Null") never alarm and never
// count as "the others". Each alarm is raised once and cleared once; the
// condition that clears it is never the mere absence of the raising one:
//
// unreachable   raised when the link has been down for OfflineMinutes while,
//               all that time, another inverter fed in (for the LED panel:
//               at any hour). Cleared when the link is up again and has
//               either stayed up for one Auto-Read period or brought an
//               answer (a peer that accepts and closes does not clear it).
// silent        raised when the link is up and a request handed to it
//               SilentCycles Auto-Read periods ago (or more) has had no
//               answer since, nor has any later one. Cleared by the next
//               answer on the link.
// unexpected    raised at once by a status code above 5, or when the
// state         inverter's current status has been Off (0) or Idling (1) for
//               StateMinutes while the others fed in (PlantFacts::
//               othersFeedIn: at least half of those answering), all that time.
//               An unknown code is settled by status codes 0..5 answered
//               over two Auto-Read periods with no unknown one between;
//               Off/Idling by a status of 3, 4 or 5. Cleared when both are
//               settled.
// under-        looked at with each power answer of the inverter, while the
// performing    plant feeds in (another compared inverter feeds in) and its
//               expected power, its usual share times the median of the
//               others' AC power divided by their usual shares, is above
//               both FeedInWatts and its usual daily yield / 30 h (about a
//               fifth of its usual noon power: at dawn and dusk roofs of
//               different orientation see very different light). Over a
//               window of UnderperformMinutes of such answers its AC power
//               is added up, and so is the expected power, so that a cloud
//               over some inverters and not others averages out. Raised when
//               a full window's sum is below UnderperformPercent of the
//               expected one; cleared when a full window's sum is at or above
//               UnderperformPercent + 10. A window starts again after each
//               raise and clear (so neither follows the other sooner than
//               UnderperformMinutes) and whenever the inverter cannot be
//               compared (night, no current answers).
// day short     judged when a local day has ended, from the day's yields
//               (the largest daily-energy answer of the day, or else the rise
//               of the total-energy answers): raised when the yield is below
//               UnderperformPercent of the expected one (usual share times
//               the median of the others' yield divided by their shares);
//               cleared at the end of the first later day judged not short.
//
// The usual shares come from the last ShareDays days of yields (from
// setYieldHistory and from the days this engine saw end). Until a share is
// known for an inverter, it is not compared at all: equal shares would call
// every smaller inverter of a plant of unequal ones underperforming on its
// first day.
class AlarmEngine {
public:
    AlarmEngine(const WatchedPlant &plant, const AlarmSettings &settings, const Durations &durations,
                qint64 startMs, const QTimeZone &zone = QTimeZone::systemTimeZone());

    // The clearing margin of underperforming, in percentage points above
    // UnderperformPercent.
    static constexpr int UnderperformClearMargin = 10;
    // An inverter is compared only while its expected power is above its
    // usual daily yield spread over this many hours: about a fifth of its
    // power at noon on a usual day.
    static constexpr double ComparableDayHours = 30;
    // Power answers kept per inverter for the window, whatever comes.
    static constexpr int MaxWindowSamples = 4096;

    // Takes one reading (in time order) and applies the rules at its time.
    QList<AlarmEvent> feed(const Reading &reading);
    // Applies the rules at nowMs: the time-driven ones (a link down too
    // long, a day ended) need it at the moments nextDeadlineMs() names.
    QList<AlarmEvent> tick(qint64 nowMs);
    // After the rules were applied at afterMs (feed or tick), the first
    // moment after it at which time alone can change what they see: an
    // alarm falls due (a link down or a state held long enough, a request
    // unanswered too long, a link up long enough to clear), an answer stops
    // being current (which can end or start a condition, and makes a
    // readout stale), or the local day ends. A tick at exactly that moment
    // raises and clears what a tick every millisecond would; a tick sooner
    // or later is harmless, only late. None when the day's end is unknown.
    std::optional<qint64> nextDeadlineMs(qint64 afterMs) const;

    // Moves every moment the rules remember by deltaMs: the wall clock was
    // set by that much (AlarmMonitor notices it). How long each condition
    // has held stays as it was; the moments read as the clock does now.
    // The raising times of active alarms stay as they were told.
    void shiftTimes(qint64 deltaMs);

    // Yields of completed days, e.g. from the history store, to learn the
    // usual shares from; replaces those given before. Days this engine saw
    // end are kept besides.
    void setYieldHistory(const QList<DayYield> &yields);

    // Takes alarms that were still raised when the monitor last stopped
    // (their raising events, e.g. from the history store) as active, so that
    // they are cleared once, by the rules above, when their condition is
    // over: unreachable when the link is up again, silent at the next answer,
    // unexpected state after two periods of known codes (Off or Idling while
    // the others feed in raises it again), underperforming after a full
    // window at the clearing level, day short at the end of a day that is not
    // short. Emits nothing. Returns the alarms taken; one whose link is not
    // watched, whose kind does not apply to it (the panel is only ever
    // unreachable) or that is active already is not taken.
    QList<AlarmEvent> resume(const QList<AlarmEvent> &open);

    const PlantFacts &facts() const { return m_facts; }
    const LocalDays &days() const { return m_days; }
    const AlarmSettings &settings() const { return m_settings; }
    const UsualShares &shares() const { return m_shares; }
    // The raising events of the alarms active now, in order of slot and kind.
    QList<AlarmEvent> active() const;
    bool isActive(AlarmKind kind, int slot) const;
    // The yields of the days that ended while the engine ran (the last
    // ShareDays of them).
    const QList<DayYield> &endedDays() const { return m_ended; }

private:
    // How long a condition has held without a break, as seen at evaluations.
    struct Held {
        qint64 since = -1;
        void update(bool holds, qint64 now)
        {
            if (!holds)
                since = -1;
            else if (since < 0)
                since = now;
        }
        qint64 length(qint64 now) const { return since < 0 ? -1 : now - since; }
        void shift(qint64 deltaMs)
        {
            if (since >= 0)
                since += deltaMs;
        }
    };
    struct DayInputs {
        std::optional<qint64> dailyMax, totalMin, totalMax;
        std::optional<qint64> yieldWh() const;
    };
    struct PowerSample {
        qint64 atMs;
        double watts;
        double expectedWatts;
    };
    struct LinkRules {
        std::array<std::optional<AlarmEvent>, AlarmKindCount> active;
        Held downWhileOthersFeed;
        bool unknownState = false;
        bool offState = false;
        qint64 validSinceMs = -1;
        Held offWhileOthersFeed;
        QList<PowerSample> window; // oldest first, none older than UnderperformMinutes
        qint64 windowStartMs = -1;
        DayInputs today;
    };

    void evaluate(qint64 now, QList<AlarmEvent> &out);
    void rollDay(qint64 now, QList<AlarmEvent> &out);
    void onStatus(const Reading &r, QList<AlarmEvent> &out);
    void unreachable(int link, qint64 now, const PlantFacts::Feeding &feeding, QList<AlarmEvent> &out);
    void silent(int link, qint64 now, QList<AlarmEvent> &out);
    void offOrIdling(int link, qint64 now, QList<AlarmEvent> &out);
    void underperforming(int inverter, qint64 now, QList<AlarmEvent> &out);
    void judgeDay(const QDate &day, qint64 now, QList<AlarmEvent> &out);
    void learnShares();

    void raise(AlarmKind kind, int link, qint64 now, const QString &what, QList<AlarmEvent> &out);
    void clear(AlarmKind kind, int link, qint64 now, const QString &what, QList<AlarmEvent> &out);
    std::optional<AlarmEvent> &slotOf(AlarmKind kind, int link)
    {
        return m_rules[size_t(link)].active[size_t(kind)];
    }
    QString time(qint64 at, qint64 now) const;

    AlarmSettings m_settings;
    qint64 m_periodMs;
    LocalDays m_days;
    PlantFacts m_facts;
    std::array<LinkRules, WatchedPlant::LinkCount + 1> m_rules{};
    QDate m_day;
    QList<DayYield> m_history;
    QList<DayYield> m_ended;
    UsualShares m_shares;
};
