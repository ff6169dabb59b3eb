#pragma once

#include "cli/options.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QWidget;

namespace settings {

class FirstStartNotice;
class SettingsWindow;

// How the monitor was started, for the Settings window to find its
// param.ini and to start the monitor again.
struct SettingsContext {
    MonitorOptions options;
    QStringList arguments; // argv, the program first
    ConfigPlaces places;
    // "Restart the monitor": close the monitor as Exit does and start it
    // again with these arguments (the program not among them).
    std::function<void(const QStringList &arguments)> restart;
};

// Opens the Settings window from the monitor's main window: Ctrl+, on it
// (a shortcut only; nothing on the window changes), or open() from
// elsewhere (the Plant window's "Settings…"). One window at a time: open()
// raises the open one. The window belongs to the main window and closes
// with it.
class SettingsLauncher : public QObject {
    Q_OBJECT
public:
    SettingsLauncher(QWidget *mainWindow, SettingsContext context, QObject *parent = nullptr);

    void open();
    SettingsWindow *window() const; // the open window, or null

    // After the main window is shown: the first-start notice beside it, once,
    // when no param.ini was found or every link is switched off. Returns it,
    // or null when all is set up; later calls return the open notice, or
    // null once it has closed.
    FirstStartNotice *showFirstStartNotice();

signals:
    void opened(settings::SettingsWindow *window);

private:
    QWidget *m_main;
    SettingsContext m_context;
    QPointer<SettingsWindow> m_window;
    QPointer<FirstStartNotice> m_notice;
    bool m_noticeShown = false;
};

} // namespace settings
