#pragma once

#include "readings/reading.h"

#include <QString>

#include <array>
#include <optional>

struct PlantConfig;

// The links the rules watch: inverters 1..6 and the LED panel as link 7
// (Reading::PanelSlot), with their names from param.ini.
struct WatchedPlant {
    static constexpr int LinkCount = 7;
    static constexpr int InverterCount = 6;
    // Auto-Read asks inverters 1..5; inverter 6 is asked only by hand,
    // unless param.ini adds it ([Polling] AskSlot6).
    static constexpr int PolledInverters = 5;

    std::array<QString, LinkCount + 1> names;      // 1..7; index 0 unused
    std::array<bool, LinkCount + 1> switchedOff{}; // host "Null": never watched, never alarms
    int polled = PolledInverters;                  // Auto-Read asks inverters 1..polled

    // Names and hosts as param.ini gives them; the panel is called "LED panel".
    static WatchedPlant fromConfig(const PlantConfig &config);
    // Inverters "Inverter 1" .. "Inverter 6" and the "LED panel", all watched.
    static WatchedPlant numbered();

    bool watched(int link) const { return link >= 1 && link <= LinkCount && !switchedOff[link]; }
    static bool isInverter(int link) { return link >= 1 && link <= InverterCount; }
    bool isPolled(int link) const { return link >= 1 && link <= polled; }
};

// The four groups of readouts an inverter's answers fill.
enum class ReadoutGroup : quint8 { Status, Power, DailyEnergy, TotalEnergy };
constexpr int ReadoutGroupCount = 4;
// "status", "power values", "daily energy", "total energy".
const char *readoutGroupWords(ReadoutGroup group);
// The group an answer fills; only for Reading::isAnswer() kinds.
ReadoutGroup readoutGroupOf(ReadingKind answerKind);

// What the readings have told of one link so far. Times are UTC ms from the
// readings; -1 where nothing has come yet.
struct LinkFacts {
    bool up = false;
    qint64 changedMs = 0;   // when `up` last changed; the start for a link never up
    std::array<qint64, ReadoutGroupCount> lastAnswerMs{-1, -1, -1, -1};
    qint64 lastAnswerAnyMs = -1;
    quint8 status = 0;      // the last status code (valid when lastAnswerMs[Status] >= 0)
    double acWatts = 0;     // AC power of the last power-parameters answer: the three phases' W
    // The first request handed to the link since its last answer or since
    // it came up, -1 when every request since then got an answer.
    qint64 unansweredSinceMs = -1;
};

// The running picture of the plant that link health, staleness and the alarm
// rules share: fed every reading in order, asked with the time now. Pure.
class PlantFacts {
public:
    // periodMs: the Auto-Read period (Durations::autoReadPeriod());
    // staleAfterMs: the age at which a readout counts as stale while
    // Auto-Read is off or does not ask the inverter (Durations::staleAfter).
    PlantFacts(const WatchedPlant &plant, qint64 startMs, qint64 periodMs, qint64 staleAfterMs);

    void feed(const Reading &reading);
    // Moves every moment remembered by deltaMs: the wall clock was set by
    // that much, and the facts are to read as the clock does now.
    void shiftTimes(qint64 deltaMs);

    const WatchedPlant &plant() const { return m_plant; }
    const LinkFacts &link(int link) const { return m_links.at(size_t(link)); }
    bool autoRead() const { return m_autoRead; }
    qint64 periodMs() const { return m_periodMs; }
    qint64 startMs() const { return m_startMs; }

    // The age above which an inverter's readout is stale: two Auto-Read
    // periods while Auto-Read is on and asks this inverter, the stale limit
    // otherwise.
    qint64 staleAfterMs(int inverter) const;
    // Whether an answer of atMs is still current at nowMs (atMs >= 0).
    bool isFresh(int inverter, qint64 atMs, qint64 nowMs) const;
    bool isStale(int inverter, ReadoutGroup group, qint64 nowMs) const;
    // The first moment after afterMs at which an answer of a watched
    // inverter that is current then stops being current; none when no
    // answer is. Until then every isFresh() and isStale() answer, and all
    // that is built on them, stays as it is at afterMs.
    std::optional<qint64> nextExpiryMs(qint64 afterMs) const;

    // An inverter feeds in when its current status answer says 3, 4 or 5
    // (Feed-In MPP, Regulated Feed-In, Feed-In), or its current
    // power-parameters answer shows more than feedInWatts of AC power.
    // Either answer alone is enough: a status is not asked more often than
    // the power, and an inverter whose status text is missing still shows
    // its power. An inverter without current answers does not count.
    bool feedsIn(int inverter, qint64 nowMs, int feedInWatts) const;
    // How many watched inverters feed in, and which (by slot).
    struct Feeding {
        int count = 0;
        std::array<bool, WatchedPlant::InverterCount + 1> slot{};
    };
    Feeding feeding(qint64 nowMs, int feedInWatts) const;
    // Whether the others feed in: of the watched inverters other than
    // `except` with a current answer, at least one and at least half feed
    // in. One inverter stuck on an answer of the day cannot make the night
    // look like day to the others.
    bool othersFeedIn(int except, qint64 nowMs, int feedInWatts) const;

private:
    WatchedPlant m_plant;
    qint64 m_startMs;
    qint64 m_periodMs;
    qint64 m_staleAfterMs;
    bool m_autoRead = false;
    std::array<LinkFacts, WatchedPlant::LinkCount + 1> m_links{};
};

// The AC power of a power-parameters answer in watts: the three phases added.
double acWattsOf(const PowerParameters &power);
