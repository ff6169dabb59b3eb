#pragma once

#include "plantcontext.h"
#include "plantloader.h"
#include "readings/reading.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QTabWidget;

namespace plant {

class DayView;
class LinksView;
class PeriodView;
class StoreView;

// The Plant window, "Brelvon — Plant": the history as charts and tables in
// tabs, Day, Month, Year, Links, then any views added (PlantContext::
// extraViews), then Store; a status line with the store's state. An
// ordinary top-level window beside the monitor's, never modal; it only
// listens (to the readings stream and the recorder's state) and reads the
// history off its own thread, so closing it changes nothing in the monitor.
// Live answers reach today's curve together, at most
// Durations::plantLiveBatch after the first of them.
// While it exists it is the only place where charts live and history is
// read for display.
class PlantWindow : public QWidget {
    Q_OBJECT
public:
    explicit PlantWindow(const PlantContext &context, QWidget *parent = nullptr);
    ~PlantWindow() override;

    const PlantContext &context() const { return m_context; }
    PlantLoader &loader() { return *m_loader; }
    // The readings' clock (the system's without a stream).
    qint64 nowMs() const;

    // Adds a view as a tab before "Store"; the window takes it.
    void addView(const QString &title, QWidget *view);

    QTabWidget *tabs() const { return m_tabs; }
    DayView *dayView() const { return m_day; }
    PeriodView *monthView() const { return m_month; }
    PeriodView *yearView() const { return m_year; }
    LinksView *linksView() const { return m_links; }
    StoreView *storeView() const { return m_store; }
    QString statusText() const;

    // Windows alive in this process (tests: none once closed).
    static int instances();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void takeReading(const Reading &reading);
    void showCurrent();
    void showStatus();

    PlantContext m_context;
    std::unique_ptr<PlantLoader> m_loader;
    QTabWidget *m_tabs = nullptr;
    DayView *m_day = nullptr;
    PeriodView *m_month = nullptr;
    PeriodView *m_year = nullptr;
    LinksView *m_links = nullptr;
    StoreView *m_store = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_message = nullptr;
    QTimer m_statusTimer;
    QList<Reading> m_live; // answers for today's curve, handed over together
    QTimer m_liveTimer;
};

} // namespace plant
