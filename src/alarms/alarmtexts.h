#pragma once

#include "alarms/localdays.h"
#include "readings/alarmevent.h"

#include <QString>

// Texts of times and spans as the tooltips, markers and alarm lines show
// them. Negative spans (a clock set back) read as 0.

// A moment as local clock time: "13:42:05" (or "13:42" without seconds)
// when it falls on the same local day as nowMs, else with its date in front:
// "2025-06-01 13:42:05".
QString clockTime(qint64 utcMs, qint64 nowMs, const LocalDays &days, bool withSeconds);

// A span in the two largest units that matter: "42 s", "12 min",
// "2 h 11 min", "3 d 4 h".
QString spanText(qint64 ms);
// The shortest span longer than ms whose spanText() differs from ms's.
qint64 spanTextChangesAfter(qint64 ms);

// The tooltip of a stale readout: "last answer 13:42:05, 2 h 11 min ago".
QString staleTooltip(qint64 lastAnswerMs, qint64 nowMs, const LocalDays &days);

// The marker appended to a group caption while a readout of the group is
// stale: " — no answer since 13:42".
QString staleCaptionMarker(qint64 lastAnswerMs, qint64 nowMs, const LocalDays &days);

// The stderr line of an event: local time, "raised"/"cleared", name, kind in
// words and text, e.g.
// "2025-06-03 13:42:05 alarm raised: Roof South: silent: link up, asked since 13:40:35, no answer"
QString alarmLogLine(const AlarmEvent &event, const LocalDays &days);
