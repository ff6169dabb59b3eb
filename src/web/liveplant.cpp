/*
 * Keeps the last reading of each kind per inverter, plus the plant figures and the Auto-Read
 * state, all taken from the stream's reading signal. The constructor fills the fixed per-slot
 * fields (slot, name, switched off, polled) from the config once; the rest start empty. Nothing is
 * taken until start() connects take(). take() raises the revision, stores what the reading
 * carries, and posts at most one changed() per pass of the event loop.
 */
#include "web/liveplant.h"

#include <QTimer>

LivePlant::LivePlant(ReadingsStream &stream, const PlantConfig &config, QObject *parent)
    : QObject(parent), m_stream(stream)
{
    for (int slot : InverterSlot::all()) {
        Inverter &i = m_inverters[size_t(slot)];
        i.slot = slot;
        i.name = config.names[slot];
        i.switchedOff = PlantConfig::isSwitchedOff(config.hosts[slot]);
        i.polled = config.isPolled(slot);
    }
}

void LivePlant::start()
{
    // Guarded so a second start() does not connect twice, which would take each reading twice and
    // raise the revision by two.
    if (!m_subscription)
        m_subscription = connect(&m_stream, &ReadingsStream::reading, this, &LivePlant::take);
}

void LivePlant::take(const Reading &r)
{
    ++m_revision;
    if (r.kind == ReadingKind::AutoRead)
        m_autoRead = r.autoRead;
    // Answers and panel messages both carry plant figures; only answers for a slot 1..6 touch an
    // inverter below.
    if (r.isAnswer() || r.kind == ReadingKind::PanelSent) {
        m_plant = r.plant;
        m_plantMs = r.timeMs;
    }
    if (r.isAnswer() && InverterSlot::isSlot(r.slot)) {
        Inverter &i = m_inverters[size_t(r.slot)];
        switch (r.kind) {
        case ReadingKind::Status:
            i.statusCode = r.statusCode;
            i.statusMs = r.timeMs;
            break;
        case ReadingKind::PowerParameters:
            i.power = r.power;
            i.powerKw = r.inverterPowerKw;
            i.powerMs = r.timeMs;
            break;
        case ReadingKind::DailyEnergy:
            i.dailyWh = r.wattHours;
            i.dailyMs = r.timeMs;
            break;
        case ReadingKind::TotalEnergy:
            i.totalWh = r.wattHours;
            i.totalMs = r.timeMs;
            break;
        default:
            break;
        }
    }
    // A request shows nowhere; everything else may. The stream hands over
    // its readings in batches: one change for each.
    if (r.kind != ReadingKind::RequestSent && !m_changePosted) {
        m_changePosted = true;
        // A zero-time shot runs once control is back in the event loop, after the stream's batch;
        // the flag keeps later readings of that batch from posting another.
        QTimer::singleShot(0, this, [this] {
            m_changePosted = false;
            emit changed();
        });
    }
}
