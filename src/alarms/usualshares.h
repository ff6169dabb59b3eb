#pragma once

#include "alarms/plantfacts.h"
#include "readings/dayyield.h"

#include <QDate>
#include <QList>
#include <QMetaType>

#include <array>
#include <optional>

// Each inverter's usual share of the plant's yield. An inverter with a
// share of 0.25 usually makes a quarter of what the plant makes; shares of
// the inverters that have one add up to 1.
struct UsualShares {
    std::array<std::optional<double>, WatchedPlant::InverterCount + 1> share; // 1..6
    // The median of each inverter's yields over the days used, in Wh (with a share).
    std::array<double, WatchedPlant::InverterCount + 1> dayWh{};
    int daysUsed = 0; // days that told something; 0: no history

    bool learned() const { return daysUsed > 0; }
};

// Learns the shares from the yields of the `days` local days before
// `before` (older and newer days, and slots that are not watched inverters,
// are ignored). Each day's yields are divided by that day's median, so that
// sunny and dull days weigh alike; an inverter's share is the median of
// these figures over the days it has a yield on, so one day of an outage
// or a fault does not move it. A day whose median is 0 tells nothing.
// Without any such day every watched inverter gets an equal share and
// daysUsed is 0; an inverter without a yield in any of the days gets none.
UsualShares usualShares(const QList<DayYield> &yields, const QDate &before, int days, const WatchedPlant &plant);
