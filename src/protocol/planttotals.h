#pragma once

#include "inverterslot.h"

// The figures of the whole plant, all in extended precision, all zero at
// start. The slot arrays are indexed by slot number; index 0 is unused and
// stays zero.
struct PlantTotals {
    PerSlot<long double> SlotEnergy{}; // MWh, from each slot's last total-energy answer
    PerSlot<long double> SlotPower{};  // kW, from each slot's last power-parameters answer
    long double PlantEnergy = 0;       // MWh
    long double PlantPower = 0;        // kW
    long double PlantCO2 = 0;          // kg

    // PlantEnergy := SlotEnergy[1] + ... + SlotEnergy[6], added left to right;
    // then PlantCO2 := PlantEnergy × 0.5, then × 1000 (0.5 kg per kWh).
    // PlantPower is not touched.
    void refreshEnergy();

    // PlantPower := SlotPower[1] + ... + SlotPower[6], added left to right.
    // PlantEnergy and PlantCO2 are not touched.
    void refreshPower();
};
