#pragma once

#include "alarms/alarmmonitor.h"
#include "formlayout.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <array>

// Puts what the alarm monitor knows onto the main window, and nothing else:
// the link health as the tooltip of each of the seven lamps, the age of a
// stale readout as its tooltip ("last answer 13:42:05, 2 h 11 min ago"),
// and a marker after the caption of a group with a stale readout
// (" — no answer since 13:42"), taken away again when fresh answers came.
// The texts and colours the window sets are never touched: a caption keeps
// what the window gave it and only gets the marker appended.
//
// A lamp's link-health text is the costly one (percentiles, local times):
// it is redone when the lamp's tooltip is about to be shown, and otherwise
// at most once per linkTipRefreshMs, so that what accessibility tools read
// is never older than that; 0 redoes it on every update.
class AlarmDecorations : public QObject {
public:
    AlarmDecorations(const AlarmMonitor &monitor, const FormWidgets &widgets, int linkTipRefreshMs,
                     QObject *parent = nullptr);

    // Brings the stale tooltips and the markers up to date, and the lamps'
    // tooltips when they are due (done on each update of the monitor).
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *lamp(int link) const;
    void showStaleTip(int slot, ReadoutGroup group, const QString &text);
    void setTip(QWidget *widget, const QString &text);
    void setMarker(int slot, const QString &marker);

    const AlarmMonitor &m_monitor;
    const FormWidgets &m_widgets;
    std::array<QString, 7> m_marker; // the marker each caption carries now (1..6)
    std::array<std::array<QString, ReadoutGroupCount>, 7> m_staleTip; // the stale tooltip each group shows (1..6)
    bool m_staleShown = false; // some readout or caption shows a stale text
    int m_linkTipRefreshMs;
    QElapsedTimer m_sinceLampTips; // invalid: never done
};
