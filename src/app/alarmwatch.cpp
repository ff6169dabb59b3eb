#include "alarmwatch.h"

#include "alarmdecorations.h"
#include "alarmnotifier.h"
#include "config/inifile.h"
#include "config/plantconfig.h"
#include "tform2.h"

AlarmWatch::AlarmWatch(TForm2 &form, const QString &iniPath, const Durations &durations, QObject *parent)
    : QObject(parent)
{
    const IniFile ini = IniFile::fromFile(iniPath);
    m_monitor = std::make_unique<AlarmMonitor>(*form.readings(), WatchedPlant::fromConfig(PlantConfig::read(ini)),
                                               AlarmSettings::read(ini), durations);
    m_decorations = std::make_unique<AlarmDecorations>(*m_monitor, form.widgets(), durations.linkTipRefresh);
    m_notifier = std::make_unique<AlarmNotifier>(*m_monitor, &form);
    m_monitor->start();
}

AlarmWatch::~AlarmWatch() = default;
