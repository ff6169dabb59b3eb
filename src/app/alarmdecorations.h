#pragma once

#include "formlayout.h"

#include <QObject>
#include <QString>

#include <array>

class AlarmMonitor;

// Puts what the alarm monitor knows onto the main window, and nothing else:
// the link health as the tooltip of each of the seven lamps, the age of a
// stale readout as its tooltip ("last answer 13:42:05, 2 h 11 min ago"),
// and a marker after the caption of a group with a stale readout
// (" — no answer since 13:42"), taken away again when fresh answers came.
// The texts and colours the window sets are never touched: a caption keeps
// what the window gave it and only gets the marker appended.
class AlarmDecorations : public QObject {
public:
    AlarmDecorations(const AlarmMonitor &monitor, const FormWidgets &widgets, QObject *parent = nullptr);

    // Brings every tooltip and marker up to date (done on each update of
    // the monitor).
    void refresh();

private:
    void setTip(QWidget *widget, const QString &text);
    void setMarker(int slot, const QString &marker);

    const AlarmMonitor &m_monitor;
    const FormWidgets &m_widgets;
    std::array<QString, 7> m_marker; // the marker each caption carries now (1..6)
};
