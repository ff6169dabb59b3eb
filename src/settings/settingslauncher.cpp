#include "settings/settingslauncher.h"

#include "config/inifile.h"
#include "config/plantconfig.h"
#include "settings/firststart.h"
#include "settings/settingswindow.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace settings {

SettingsLauncher::SettingsLauncher(QWidget *mainWindow, SettingsContext context, QObject *parent)
    : QObject(parent), m_main(mainWindow), m_context(std::move(context))
{
    auto *key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), mainWindow);
    key->setObjectName(QStringLiteral("settingsShortcut"));
    connect(key, &QShortcut::activated, this, &SettingsLauncher::open);
}

SettingsWindow *SettingsLauncher::window() const
{
    return m_window;
}

void SettingsLauncher::open()
{
    if (!m_window) {
        const SettingsTarget target = chooseSettingsTarget(m_context.options, m_context.arguments, m_context.places);
        m_window = new SettingsWindow(target, m_main);
        connect(m_window, &SettingsWindow::restartRequested, this, [this](const QStringList &arguments) {
            if (m_context.restart)
                m_context.restart(arguments);
        });
        if (m_notice)
            m_notice->close(); // said and done
        emit opened(m_window);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

FirstStartNotice *SettingsLauncher::showFirstStartNotice()
{
    if (m_noticeShown)
        return m_notice; // once a run: the open one, or none once it is closed
    m_noticeShown = true;
    const ConfigChoice choice = chooseConfig(m_context.options, m_context.places);
    const QString text = firstStartText(choice, PlantConfig::read(IniFile::fromFile(choice.path)), m_context.places);
    if (text.isEmpty())
        return nullptr;
    m_notice = new FirstStartNotice(text, m_main);
    connect(m_notice, &FirstStartNotice::openSettings, this, &SettingsLauncher::open);
    m_notice->show();
    return m_notice;
}

} // namespace settings
