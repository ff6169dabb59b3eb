#include "pendingbatch.h"

#include <utility>

namespace {
bool isInverterSlot(int slot)
{
    return slot >= 1 && slot <= 6;
}
} // namespace

bool PendingBatch::keeps(const Reading &reading)
{
    if (reading.isLinkEvent())
        return isInverterSlot(reading.slot) || reading.slot == Reading::PanelSlot;
    return reading.isAnswer() && isInverterSlot(reading.slot);
}

bool PendingBatch::isEmpty() const
{
    return answers.isEmpty() && links.isEmpty() && alarms.isEmpty() && foldedYields.isEmpty() && foldedBuckets.isEmpty() && !hasNames;
}

bool PendingBatch::holdsLinksOnly() const
{
    return !links.isEmpty() && droppedLinks == 0 && answers.isEmpty() && alarms.isEmpty() && foldedYields.isEmpty()
           && foldedBuckets.isEmpty() && !hasNames;
}

void PendingBatch::add(const Reading &reading, int maxAnswers)
{
    if (!keeps(reading))
        return;
    if (reading.isLinkEvent())
        links.append(reading);
    else
        answers.append(reading);
    trim(maxAnswers);
}

void PendingBatch::addAlarm(const AlarmEvent &event)
{
    alarms.append(event);
    while (alarms.size() > MaxAlarms) {
        alarms.removeFirst();
        ++droppedAlarms;
    }
}

void PendingBatch::absorb(PendingBatch &&newer, int maxAnswers)
{
    answers.append(std::move(newer.answers));
    links.append(std::move(newer.links));
    alarms.append(std::move(newer.alarms));
    for (auto it = newer.foldedYields.cbegin(); it != newer.foldedYields.cend(); ++it)
        foldedYields[it.key()].merge(it.value());
    for (auto it = newer.foldedBuckets.cbegin(); it != newer.foldedBuckets.cend(); ++it)
        foldedBuckets[it.key()].merge(it.value());
    if (newer.hasNames) {
        hasNames = true;
        names = newer.names;
        namesMs = newer.namesMs;
    }
    droppedAnswers += newer.droppedAnswers;
    droppedLinks += newer.droppedLinks;
    droppedAlarms += newer.droppedAlarms;
    droppedBuckets += newer.droppedBuckets;
    trim(maxAnswers);
}

void PendingBatch::trim(int maxAnswers)
{
    while (answers.size() > qMax(0, maxAnswers)) {
        const Reading r = answers.takeFirst();
        switch (r.kind) {
        case ReadingKind::DailyEnergy:
            foldedYields[{history::localDay(r.timeMs), r.slot}].addDaily(r.wattHours);
            break;
        case ReadingKind::TotalEnergy:
            foldedYields[{history::localDay(r.timeMs), r.slot}].addTotal(r.wattHours);
            break;
        case ReadingKind::PowerParameters:
            foldedBuckets[{history::bucketStartMs(r.timeMs), r.slot}].add(r.inverterPowerKw);
            break;
        default:
            break;
        }
        ++droppedAnswers;
    }
    while (foldedBuckets.size() > MaxFoldedBuckets) {
        foldedBuckets.erase(foldedBuckets.begin()); // the oldest: keys begin with the bucket's start
        ++droppedBuckets;
    }
    while (links.size() > MaxLinkEvents) {
        links.removeFirst();
        ++droppedLinks;
    }
    while (alarms.size() > MaxAlarms) {
        alarms.removeFirst();
        ++droppedAlarms;
    }
}
