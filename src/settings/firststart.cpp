#include "settings/firststart.h"

#include "inverterslot.h"
#include "settings/settingstarget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace settings {

QString firstStartText(const ConfigChoice &choice, const PlantConfig &config, const ConfigPlaces &places)
{
    const QString next = QStringLiteral("Set up the inverters and the LED panel in the Settings window (Ctrl+, "
                                        "on the main window); the monitor reads them when it starts again.");
    if (!choice.found)
        return homeShort(QStringLiteral("No param.ini was found (the monitor looks beside the program, in "
                                        "%2/brelvon and in %3/brelvon), so every group reads \"%1\" and no link "
                                        "can connect.\n\n")
                                 .arg(QLatin1String(PlantConfig::TextDefault), places.userConfigDir,
                                      places.systemConfigDir))
                + next;
    bool anyOn = !PlantConfig::isSwitchedOff(config.panelHost);
    for (int slot : InverterSlot::all())
        anyOn = anyOn || !PlantConfig::isSwitchedOff(config.hosts[slot]);
    if (anyOn)
        return {};
    return QStringLiteral("Every link in %1 is switched off (its host reads \"Null\"), so the monitor asks "
                          "nothing and shows nothing.\n\n")
                   .arg(homeShort(choice.path))
            + next;
}

FirstStartNotice::FirstStartNotice(const QString &text, QWidget *mainWindow) : QWidget(mainWindow, Qt::Window)
{
    setObjectName(QStringLiteral("FirstStartNotice"));
    setWindowTitle(QStringLiteral("Brelvon — Not set up yet"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *message = new QLabel(text, this);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *open = new QPushButton(QStringLiteral("&Open Settings…"), this);
    open->setObjectName(QStringLiteral("openSettings"));
    open->setDefault(true);
    auto *later = new QPushButton(QStringLiteral("&Not now"), this);
    later->setObjectName(QStringLiteral("notNow"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(later);
    buttons->addWidget(open);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addLayout(buttons);
    setAccessibleName(windowTitle());
    setAccessibleDescription(text);
    setFixedWidth(360);
    connect(open, &QPushButton::clicked, this, [this] {
        emit openSettings();
        close();
    });
    connect(later, &QPushButton::clicked, this, &QWidget::close);
    if (mainWindow)
        placeBeside(mainWindow);
}

void FirstStartNotice::placeBeside(const QWidget *mainWindow)
{
    adjustSize();
    const QRect main = mainWindow->frameGeometry();
    const QScreen *screen = mainWindow->screen() ? mainWindow->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    constexpr int Gap = 12;
    QPoint at(main.right() + Gap, main.top());
    if (room.isValid() && at.x() + width() > room.right()) {
        // No room on the right: on the left, or else over the window's right
        // edge, always whole on the screen.
        if (main.left() - Gap - width() >= room.left())
            at.setX(main.left() - Gap - width());
        else
            at.setX(qMax(room.left(), room.right() - width()));
    }
    if (room.isValid())
        at.setY(qBound(room.top(), at.y(), qMax(room.top(), room.bottom() - height())));
    move(at);
}

} // namespace settings
