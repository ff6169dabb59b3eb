#include "historyconfig.h"

#include "config/inifile.h"

#include <QStandardPaths>

HistoryConfig HistoryConfig::read(const IniFile &ini)
{
    const QString section = QStringLiteral("History");
    HistoryConfig config;
    config.enabled = ini.readInteger(section, QStringLiteral("Enabled"), 1) != 0;
    config.path = ini.readString(section, QStringLiteral("Path"), QString()).trimmed();
    if (config.path.isEmpty())
        config.path = defaultPath();
    const int keep = ini.readInteger(section, QStringLiteral("KeepRawDays"), DefaultKeepRawDays);
    config.keepRawDays = keep >= 1 && keep <= MaxKeepRawDays ? keep : DefaultKeepRawDays;
    return config;
}

QString HistoryConfig::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/brelvon/history.sqlite");
}
