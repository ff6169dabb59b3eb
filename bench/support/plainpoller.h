#pragma once
// A plain poller to measure the monitor against: no window, one QTcpSocket
// per inverter and one for the LED panel, asking the same questions with
// the same pauses as the monitor's Auto-Read cycle and sending the same
// panel messages. Run in a process of its own with a QCoreApplication.

#include "benchchild.h"

// Reads the links from o.ini, connects, then runs o.warmup + o.cycles
// periods (10 s, then a cycle) and prints the same words as
// runMonitorCycles for the measured ones.
int runPlainPoller(const ChildOptions &o);
