#pragma once

#include "durations.h"
#include "plantdata.h"

#include <QList>
#include <QString>

#include <functional>

class HistoryRecorder;
class QObject;
class QWidget;
class ReadingsStream;

namespace plant {

class LinksModel;
class PlantWindow;

// What the Plant window is opened with: where the history is, the monitor's
// own pieces it listens to, and what other parts of the monitor add to it.
// The window is made anew from this each time it opens.
struct PlantContext {
    QString historyPath;
    HistoryRecorder *recorder = nullptr; // the store's state; may be null
    ReadingsStream *readings = nullptr;  // live readings and the clock; may be null (then the system clock)
    LinkNames names;                     // from param.ini: 1..6 the inverters
    QList<int> liveSlots;                // inverters with a host (not "Null")
    Durations durations;

    // A view of its own, as a tab before "Store" (for example the alarms):
    // make() builds it, parented by the caller, each time the window opens.
    struct View {
        QString title;
        std::function<QWidget *(PlantWindow &window)> make;
    };
    QList<View> extraViews;

    // Called on the Links view's model each time the window opens: add
    // columns there (LinksModel::addColumn) and refresh them
    // (LinksModel::refreshAddedColumns) with connections whose context is
    // lifetime, which goes with the window.
    using LinksExtension = std::function<void(LinksModel &model, QObject *lifetime)>;
    QList<LinksExtension> linksExtensions;

    // Opens the monitor's Settings window: the window's "Settings…" button
    // (objectName "settings") and Ctrl+, call it. Without it there is no
    // such button.
    std::function<void()> openSettings;
};

} // namespace plant
