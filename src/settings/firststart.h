#pragma once

#include "cli/options.h"
#include "config/plantconfig.h"

#include <QString>
#include <QWidget>

class QPushButton;

namespace settings {

// What the first-start notice says, or an empty text when the monitor is
// set up: no param.ini was found anywhere, or every one of the seven links
// (the six inverters and the LED panel) is switched off ("Null").
// places: where the monitor looked, named in the text.
QString firstStartText(const ConfigChoice &choice, const PlantConfig &config, const ConfigPlaces &places);

// A small window beside the main window, not modal, that explains a monitor
// without a configuration and opens the Settings window with one click
// ("Open Settings…", objectName "openSettings"). It never covers the
// main window: it stands to its right, or to its left when the screen ends.
class FirstStartNotice : public QWidget {
    Q_OBJECT
public:
    FirstStartNotice(const QString &text, QWidget *mainWindow);
    // Beside mainWindow, within its screen.
    void placeBeside(const QWidget *mainWindow);

signals:
    void openSettings();
};

} // namespace settings
