#pragma once
// Cost of one handled answer, per kind: answers written by raw peers on
// 127.0.0.1 into the window's real links and handed to TCPDataAvailable, as
// the link does. Under callgrind each kind and part is collected on its own
// and dumped as a part named "answer:<kind>:<part>:n=<count>"; without
// callgrind the same parts are timed.

#include <QList>
#include <QString>

struct AnswerKind {
    const char *name;
    const char *label;
};

inline constexpr AnswerKind kAnswerKinds[] = {
    {"status", "status (15 bytes)"},
    {"power", "power parameters (73 bytes)"},
    {"daily", "daily energy (11 bytes)"},
    {"total", "total energy (11 bytes) + totals + 3 panel messages"},
    {"odd", "other size (40 bytes), dropped"},
    {"blob", "over 100 bytes (200), discarded"},
};

// The parts measured per kind:
//  handler: TCPDataAvailable alone (decode, readouts, totals, panel send);
//  repaint: the event-loop pass after it, which paints the changed readouts;
//  whole:   both through the real path: the event loop sees the socket
//           readable, the link reads and calls the handler, then repaints.
inline constexpr const char *kAnswerParts[] = {"handler", "repaint", "whole"};

// Runs `count` answers of every kind per part (after a short warm-up) and
// prints what it did; under callgrind the figures are in the dump parts.
// Needs a QApplication.
int runAnswers(int count);

struct AnswerCost {
    QString kind, part;
    int count = 0;
    double instructionsPerAnswer = 0;
};

// Reads the dump parts of a callgrind run of `answers` (base, base.1, ...).
QList<AnswerCost> readCallgrindParts(const QString &base);

// Instructions of each whole cycle in the dump parts "cycle:<n>" of a
// callgrind run of the cycle child (base, base.1, ...); empty when none.
QList<double> readCallgrindCycles(const QString &base);
