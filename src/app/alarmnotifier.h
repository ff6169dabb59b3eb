#pragma once

#include "readings/alarmevent.h"

#include <QObject>

class AlarmMonitor;
class QSystemTrayIcon;
class QWidget;

// Shows every alarm raised and cleared as a desktop notification through the
// system tray, where the desktop has one (QSystemTrayIcon::
// isSystemTrayAvailable() when made); without one it does nothing. The tray
// icon's tooltip counts the active alarms; a click on it brings `window`
// to the front.
class AlarmNotifier : public QObject {
public:
    AlarmNotifier(AlarmMonitor &monitor, QWidget *window, QObject *parent = nullptr);
    ~AlarmNotifier() override;

    bool isShowing() const { return m_tray != nullptr; }

    // The notification's title and text: "Brelvon: Roof South unreachable"
    // (or "... unreachable cleared") and the event's text.
    static QString title(const AlarmEvent &event);

private:
    void notify(const AlarmEvent &event);

    AlarmMonitor &m_monitor;
    QWidget *m_window;
    QSystemTrayIcon *m_tray = nullptr;
};
