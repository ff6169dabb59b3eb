#pragma once

#include "alarms/linkhealth.h"
#include "history/historystatus.h"
#include "plant/plantdata.h"
#include "readings/alarmevent.h"
#include "web/liveplant.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// The documents of the web view's JSON API, built from plain values (see
// docs/web.md for each shape). Pure: the time is an argument, nothing here
// looks at a clock, a socket or the history itself.

namespace web {

// A moment as ISO 8601 in local time with its offset, to the second:
// 1749555725000 -> "2025-06-10T13:42:05+02:00" (in Europe/Berlin).
QString isoTime(qint64 utcMs);

// What /api/now tells besides the live plant: the links' health (1..6 and
// the panel, Reading::PanelSlot), the active alarms and the history's state.
struct NowExtras {
    std::array<std::optional<LinkHealthSnapshot>, Reading::PanelSlot + 1> links; // 1..7
    QList<AlarmEvent> activeAlarms;
    std::optional<HistoryStatus> history;
    QString panelHost;
};

QJsonObject nowDocument(const LivePlant &plant, const NowExtras &extras, qint64 nowMs);
// The alarms active now (newest raised first) and the last 100 of recent
// (oldest first as the alarm monitor keeps them; newest first here).
QJsonObject alarmsDocument(const QList<AlarmEvent> &active, const QList<AlarmEvent> &recent, qint64 nowMs);
QJsonObject dayDocument(const plant::DayData &day);
QJsonObject monthDocument(const plant::PeriodData &month);
QJsonObject yearDocument(const plant::PeriodData &year);
QJsonObject linksDocument(const plant::LinksData &links);

// {"error": text}
QByteArray errorBody(const QString &text);
QByteArray compact(const QJsonObject &document);

} // namespace web
