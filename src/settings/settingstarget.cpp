#include "settings/settingstarget.h"

#include "config/configwrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace settings {

namespace {

// The arguments without any --config, then --config path.
QStringList withConfig(const QStringList &arguments, const QString &path)
{
    QStringList out;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--config")) {
            ++i; // and its value
            continue;
        }
        if (a.startsWith(QLatin1String("--config=")))
            continue;
        out << a;
    }
    return out << QStringLiteral("--config") << path;
}

} // namespace

SettingsTarget chooseSettingsTarget(const MonitorOptions &options, const QStringList &arguments,
                                    const ConfigPlaces &places)
{
    SettingsTarget t;
    const ConfigChoice choice = chooseConfig(options, places);
    t.inUse = choice.path;
    t.inUseFound = choice.found;
    t.restartArguments = arguments.mid(1);

    const QString problem = configWriteProblem(t.inUse);
    if (problem.isEmpty() && (t.inUseFound || !options.configFile.isEmpty())) {
        t.path = t.inUse;
        t.exists = QFileInfo::exists(t.path);
        return t;
    }
    const QString user = QDir(places.userConfigDir).filePath(QStringLiteral("brelvon/param.ini"));
    if (t.inUseFound && QFileInfo(t.inUse).canonicalFilePath() == QFileInfo(user).canonicalFilePath()) {
        t.path = t.inUse; // the user's own, not writable: the window says why
        t.exists = true;
        return t;
    }
    t.path = user;
    t.exists = QFileInfo::exists(user);
    if (!t.exists && t.inUseFound)
        t.seedFrom = t.inUse;
    t.whyElsewhere = t.inUseFound ? problem
                                  : QStringLiteral("no param.ini was found beside the program, in %1/brelvon or in %2/brelvon")
                                            .arg(places.userConfigDir, places.systemConfigDir);
    const QString executableOne = QDir(places.executableDir).filePath(QStringLiteral("param.ini"));
    if (!options.configFile.isEmpty() || (t.inUseFound && t.inUse == executableOne))
        t.restartArguments = withConfig(arguments, t.path);
    return t;
}

QString homeShort(QString text)
{
    const QString home = QDir::homePath();
    if (home.size() > 1)
        text.replace(home + QLatin1Char('/'), QStringLiteral("~/"));
    return text;
}

QByteArray exampleConfig()
{
    QFile file(QStringLiteral(":/settings/param.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace settings
