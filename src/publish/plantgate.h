#pragma once

#include "inverterslot.h"
#include "messages.h"
#include "readings/reading.h"

#include <optional>

// Which plant figures may go to the broker, and what they say. The window
// sums whatever has answered since the start, so after every start its
// plant energy climbs from zero through partial sums; a subscriber keeping
// long-term statistics would count that dip and climb as a loss and a
// production. Here a figure is known only once it stands for every inverter
// that counts: those in use (host not "Null") that Auto-Read asks.
//
// Energy and CO2 are known when every such inverter has given its total
// energy in this run or has a total recorded by an earlier run
// (setRecordedTotal). The energy is then the sum, as the window adds it, of
// each inverter's total of this run, else its recorded one; an inverter
// that Auto-Read does not ask adds its figure too once it has one, so the
// sum never loses it again. Once all counting inverters answered it is the
// window's own figure, plus what only a recorded total adds.
//
// Power is known when every such inverter has answered a power request in
// this run, or cannot: its link failed or closed, or it was asked for its
// power again before it answered. The power is then the window's own
// figure, in which an inverter that never answered counts as 0 kW.
//
// Once known, a figure stays known. Pure: fed the readings in order.
class PlantGate {
public:
    // inUse and polled are indexed by slot 1..6.
    PlantGate(const PerSlot<bool> &inUse, const PerSlot<bool> &polled);

    // The total energy the history recorded last for the inverter of slot,
    // in Wh; it stands for the inverter until it answers in this run.
    // Ignored for a slot not in use and for a value no inverter counter can
    // hold (outside the signed 32-bit range).
    void setRecordedTotal(int slot, qint64 wattHours);

    // Takes one reading; true when figures() changed.
    bool feed(const Reading &reading);

    const PublishedPlant &figures() const { return m_figures; }

private:
    PublishedPlant compute() const;

    PerSlot<bool> m_counts{};                  // in use and asked by Auto-Read
    PerSlot<bool> m_inUse{};
    PerSlot<std::optional<qint32>> m_total{};  // total energy answered in this run
    PerSlot<std::optional<qint32>> m_recorded{};
    PerSlot<bool> m_powerSettled{};            // answered its power, or cannot
    PerSlot<bool> m_powerAsked{};              // a power request waits for its answer
    double m_windowPowerKw = 0;
    PublishedPlant m_figures;
};
