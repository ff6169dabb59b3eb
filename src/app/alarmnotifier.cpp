#include "alarmnotifier.h"

#include "alarms/alarmmonitor.h"

#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

AlarmNotifier::AlarmNotifier(AlarmMonitor &monitor, QWidget *window, QObject *parent)
    : QObject(parent), m_monitor(monitor), m_window(window)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    QIcon icon = QIcon::fromTheme(QStringLiteral("brelvon"));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    m_tray = new QSystemTrayIcon(icon, this);
    m_tray->setToolTip(QStringLiteral("Brelvon: no alarm"));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this] {
        if (m_window) {
            m_window->showNormal();
            m_window->raise();
            m_window->activateWindow();
        }
    });
    m_tray->show();
    connect(&monitor, &AlarmMonitor::alarmEvent, this, &AlarmNotifier::notify);
}

AlarmNotifier::~AlarmNotifier() = default;

QString AlarmNotifier::title(const AlarmEvent &e)
{
    return QStringLiteral("Brelvon: %1 %2%3")
        .arg(e.name, alarmKindWords(e.kind), e.raised ? QString() : QStringLiteral(" cleared"));
}

void AlarmNotifier::notify(const AlarmEvent &e)
{
    const int active = int(m_monitor.activeAlarms().size());
    m_tray->setToolTip(active == 0 ? QStringLiteral("Brelvon: no alarm")
                                   : QStringLiteral("Brelvon: %1 alarm%2").arg(active).arg(active == 1 ? "" : "s"));
    m_tray->showMessage(title(e), e.text,
                        e.raised ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}
