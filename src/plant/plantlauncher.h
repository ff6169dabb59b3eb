#pragma once

#include "plantcontext.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace plant {

class PlantWindow;

// Opens the Plant window from the monitor's main window: its "History"
// button (objectName "BtnHistory", from the window's layout table) and
// Ctrl+H open the window, or raise it when it is open. The window is made
// when it opens and deleted when it closes: while it is closed there is no
// chart, no model and no read of the history, and the monitor runs as it
// would without it. Closing the main window closes it too.
class PlantLauncher : public QObject {
    Q_OBJECT
public:
    // Connects to mainWindow's "BtnHistory" and adds Ctrl+H to it.
    PlantLauncher(QWidget *mainWindow, const PlantContext &context, QObject *parent = nullptr);
    ~PlantLauncher() override; // close()

    // What the window is made from next time it opens (add views and Links
    // columns here; see PlantContext).
    PlantContext &context() { return m_context; }

    // Opens the window, or shows and raises the open one.
    void open();
    // Closes and deletes the window now; its read in flight is waited for.
    void close();
    // The open window, null while closed.
    PlantWindow *window() const;

signals:
    void opened(PlantWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_main;
    PlantContext m_context;
    QPointer<PlantWindow> m_window;
};

} // namespace plant
