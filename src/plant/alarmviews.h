#pragma once

#include "plantcontext.h"

#include "alarms/alarmevent.h"

#include <QAbstractTableModel>
#include <QList>

class AlarmMonitor;
class LocalDays;

namespace plant {

// What the alarm monitor adds to the Plant window. It only reads the
// monitor (a widget-free object beside the main window) and follows its
// signals with connections that end with the window.

// The Links view's link-health columns, as they are now: "Last answer"
// (time and how long ago), "Answers today / all" (all: since the monitor
// started), "Failed today / all", "Answer ms median / 95 %" (of the last
// 100) and "Connected today" (%); the
// tooltip of each is the lamp's text (::linkHealthText). A link switched
// off with "Null" has empty cells. Refreshed whenever the monitor has
// taken readings or looked at the clock.
PlantContext::LinksExtension linkHealthColumns(const AlarmMonitor &monitor);

// The alarms as rows: the active ones first (newest first), then those of
// the last 30 days that were cleared (newest first). Columns "State"
// ("active" / "cleared"), "Raised", "Cleared", "Link", "Kind", "Text".
// Built from the events the monitor keeps in memory since it started.
class AlarmsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { State, Raised, Cleared, Link, Kind, Text, Columns };
    static constexpr int RecentDays = 30;

    AlarmsModel(const LocalDays &days, QObject *parent = nullptr);

    // active: the raising events of the alarms active now; recent: events
    // raised and cleared, oldest first, as AlarmMonitor keeps them.
    void setAlarms(const QList<AlarmEvent> &active, const QList<AlarmEvent> &recent, qint64 nowMs);

    int activeCount() const { return m_active; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        AlarmEvent raised;
        qint64 clearedMs = -1; // -1: active
    };
    const LocalDays &m_days;
    QList<Row> m_rows;
    int m_active = 0;
};

// The "Alarms" view: a summary line and the table of AlarmsModel, kept
// current from the monitor's alarm events.
PlantContext::View alarmsView(const AlarmMonitor &monitor);

} // namespace plant
