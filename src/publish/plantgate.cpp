#include "plantgate.h"

#include "protocol/planttotals.h"
#include "protocol/replies.h"

#include <limits>

PlantGate::PlantGate(const PerSlot<bool> &inUse, const PerSlot<bool> &polled)
{
    for (int slot : InverterSlot::all()) {
        m_inUse[slot] = inUse[slot];
        m_counts[slot] = inUse[slot] && polled[slot];
    }
}

void PlantGate::setRecordedTotal(int slot, qint64 wattHours)
{
    if (!InverterSlot::isSlot(slot) || !m_inUse[slot] || wattHours < std::numeric_limits<qint32>::min()
        || wattHours > std::numeric_limits<qint32>::max())
        return;
    m_recorded[slot] = qint32(wattHours);
    m_figures = compute();
}

bool PlantGate::feed(const Reading &r)
{
    const int slot = r.slot;
    if (r.isAnswer()) {
        if (!InverterSlot::isSlot(slot))
            return false;
        if (r.kind == ReadingKind::TotalEnergy)
            m_total[slot] = r.wattHours;
        if (r.kind == ReadingKind::PowerParameters) {
            m_powerSettled[slot] = true;
            m_powerAsked[slot] = false;
        }
        m_windowPowerKw = r.plant.powerKw;
    } else if (r.kind == ReadingKind::PanelSent) {
        m_windowPowerKw = r.plant.powerKw;
    } else if (r.kind == ReadingKind::RequestSent && InverterSlot::isSlot(slot)) {
        if (r.command != Command::PowerParameters)
            return false;
        // Asked again without an answer in between: it counts as it stands.
        if (m_powerAsked[slot])
            m_powerSettled[slot] = true;
        m_powerAsked[slot] = true;
    } else if ((r.kind == ReadingKind::LinkError || r.kind == ReadingKind::Disconnected)
               && InverterSlot::isSlot(slot)) {
        m_powerSettled[slot] = true;
        m_powerAsked[slot] = false;
    } else {
        return false;
    }
    const PublishedPlant before = m_figures;
    m_figures = compute();
    return m_figures != before;
}

PublishedPlant PlantGate::compute() const
{
    PublishedPlant out;
    bool energyKnown = true;
    bool powerKnown = true;
    PlantTotals totals; // summed as the window sums them
    for (int slot : InverterSlot::all()) {
        const std::optional<qint32> &total = m_total[slot] ? m_total[slot] : m_recorded[slot];
        if (total)
            totals.SlotEnergy[slot] = energyMWh(*total);
        else if (m_counts[slot])
            energyKnown = false;
        if (m_counts[slot] && !m_powerSettled[slot])
            powerKnown = false;
    }
    if (energyKnown) {
        totals.refreshEnergy();
        out.energyMWh = double(totals.PlantEnergy);
        out.co2Kg = double(totals.PlantCO2);
    }
    if (powerKnown)
        out.powerKw = m_windowPowerKw;
    return out;
}
