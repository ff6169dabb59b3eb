#include "plantlauncher.h"

#include "plantwindow.h"

#include <QEvent>
#include <QPushButton>
#include <QShortcut>

namespace plant {

PlantLauncher::PlantLauncher(QWidget *mainWindow, const PlantContext &context, QObject *parent)
    : QObject(parent), m_main(mainWindow), m_context(context)
{
    // The button is laid out switched off, like a request button: usable
    // once something opens the window.
    if (auto *button = mainWindow->findChild<QPushButton *>(QStringLiteral("BtnHistory"))) {
        button->setEnabled(true);
        button->setToolTip(QStringLiteral("Power curves, yields and links from the history (Ctrl+H)"));
        connect(button, &QPushButton::clicked, this, &PlantLauncher::open);
    }
    auto *key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), mainWindow);
    key->setObjectName(QStringLiteral("HistoryShortcut"));
    connect(key, &QShortcut::activated, this, &PlantLauncher::open);
    mainWindow->installEventFilter(this);
}

PlantLauncher::~PlantLauncher()
{
    close();
}

void PlantLauncher::open()
{
    if (!m_window) {
        // A window of its own, not a child of the main window: it has its
        // own place on the desktop and the main window knows nothing of it.
        m_window = new PlantWindow(m_context);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->show();
        emit opened(m_window);
        return;
    }
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

PlantWindow *PlantLauncher::window() const
{
    return m_window.data();
}

void PlantLauncher::close()
{
    delete m_window.data();
}

bool PlantLauncher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_main && event->type() == QEvent::Close)
        close();
    return QObject::eventFilter(watched, event);
}

} // namespace plant
