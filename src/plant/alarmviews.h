#pragma once

#include "plantcontext.h"

#include "history/historyqueries.h"

#include <QAbstractTableModel>
#include <QList>

class AlarmMonitor;

namespace plant {

// What the alarm monitor adds to the Plant window. It reads the monitor (a
// widget-free object beside the main window) and the alarms the history
// keeps, and follows the monitor's signals with connections that end with
// the window.

// The Links view's link-health columns, as they are now: "Last answer"
// (time and how long ago), "Answers today / all" (all: since the monitor
// started), "Failed today / all", "Answer ms median / 95 %" (of the last
// 100) and "Connected today" (%); the
// tooltip of each is the lamp's text (::linkHealthText). A link switched
// off with "Null" has empty cells. Refreshed whenever the monitor has
// taken readings or looked at the clock, and every agesRefreshMs while the
// window is open (the ages count seconds; the monitor may sleep longer).
PlantContext::LinksExtension linkHealthColumns(const AlarmMonitor &monitor,
                                               int agesRefreshMs = Durations::product().plantAgesRefresh);

// The alarms as the history keeps them, a row each, in the order given
// (history::HistoryQueries::alarms: active first, then the last days'),
// columns "State" ("active" / "cleared"), "Raised", "Cleared", "Link",
// "Kind" (in words), "Text" (the raising's; the clearing's as tooltip).
class AlarmsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { State, Raised, Cleared, Link, Kind, Text, Columns };

    using QAbstractTableModel::QAbstractTableModel;

    void setAlarms(const QList<history::StoredAlarm> &alarms);
    int activeCount() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<history::StoredAlarm> m_rows;
};

// The "Alarms" view: the alarms active now, then those of the last
// RecentDays days, read from the history (off the window's thread) when
// the window opens and again shortly after the monitor raises or clears
// one; a file that cannot be read shows its reason instead.
constexpr int RecentAlarmDays = 30;
PlantContext::View alarmsView(const AlarmMonitor &monitor);

} // namespace plant
