#pragma once

#include "benchanswers.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The figures bench_monitor gathers, and their printing: each kind of run
// as a row, and the final table that puts them side by side.

constexpr double GoalP99 = 5, GoalMax = 16, EarlierGoalP99 = 20;

using Words = QMap<QString, QString>;

struct LatencyRow {
    QString label;
    Words w;
    bool ok = false;
};
struct CpuRow {
    QString label;
    Words w;
    double goalPercent = 0;
    bool ok = false;
};

// Whole Auto-Read periods of the monitor beside the plain poller.
struct CycleComparison {
    Words monitor, poller, script, program, headless;
    QList<double> instructions; // per measured cycle, under callgrind
    QString callgrindNote;
};

struct Results {
    QList<LatencyRow> latency;
    QList<CpuRow> cpu;
    std::optional<CycleComparison> cycles;
    std::optional<Words> soak;
    std::optional<Words> memory; // the service's resident memory over time
    QList<AnswerCost> answers;
    QString callgrindNote;
    QString loadStart;
};

QString loadAverage();
QString col(const QString &text, int width);
void printLatencyHeader();
void printLatencyRow(const LatencyRow &r);
void printCpuRow(const CpuRow &r);
void printAnswers(const QList<AnswerCost> &costs, const QString &note);
void printSoak(const Words &w);
double printPeriodRow(const QString &label, const Words &w);
void printCycleComparison(const CycleComparison &c);
void printSection(const char *title);
void printFinalTable(const Results &r, bool quick);
