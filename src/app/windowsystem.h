#pragma once

#include <QtGlobal>

// Called before the QApplication is made.
//
// On X11 the window's repaints are small (a readout, a lamp, the log's few
// lines). Through shared memory each of them costs a round trip to the X
// server before the next paint, which wakes the monitor a second time; sent
// through the X connection they cost a copy of a few kilobytes and no wait.
// A QT_XCB_NO_MITSHM set by the user is left as it is.
inline void preferX11TransfersWithoutSharedMemory()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
}
