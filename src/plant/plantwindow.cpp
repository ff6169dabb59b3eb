#include "plantwindow.h"

#include "style/fonts.h"
#include "dayview.h"
#include "history/historylogic.h"
#include "history/historyrecorder.h"
#include "linksview.h"
#include "periodview.h"
#include "readings/readingsstream.h"
#include "storeview.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

#include <atomic>
#include <utility>

namespace plant {

namespace {
std::atomic<int> g_instances{0};
// Answers waiting for today's curve: far more than one batch ever holds.
constexpr qsizetype MaxLiveWaiting = 10000;
} // namespace

PlantWindow::PlantWindow(const PlantContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window), m_context(context),
      m_loader(std::make_unique<PlantLoader>(context.historyPath, context.recorder, context.names))
{
    ++g_instances;
    setObjectName(QStringLiteral("PlantWindow"));
    setWindowTitle(QStringLiteral("Brelvon \u2014 Plant"));
    setFont(monitorFont(11));
    resize(1000, 720);
    setMinimumSize(640, 480);

    const auto now = [this] { return nowMs(); };
    const auto today = [this] { return history::localDay(nowMs()); };
    m_day = new DayView(*m_loader, context.names, context.liveSlots, now);
    m_month = new PeriodView(PeriodData::Kind::Month, *m_loader, today);
    m_year = new PeriodView(PeriodData::Kind::Year, *m_loader, today);
    m_links = new LinksView(*m_loader, now, context.durations.plantLinksReread);
    m_store = new StoreView(*m_loader);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("plantTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(m_day, QStringLiteral("&Day"));
    m_tabs->addTab(m_month, QStringLiteral("&Month"));
    m_tabs->addTab(m_year, QStringLiteral("&Year"));
    m_tabs->addTab(m_links, QStringLiteral("&Links"));
    m_tabs->addTab(m_store, QStringLiteral("&Store"));

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("storeStatus"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *statusLine = new QHBoxLayout;
    statusLine->setContentsMargins(8, 2, 8, 4);
    statusLine->addWidget(m_status, 1);
    statusLine->addWidget(m_message, 1);
    if (context.openSettings) {
        auto *settings = new QPushButton(QStringLiteral("Settings…"), this);
        settings->setObjectName(QStringLiteral("settings"));
        settings->setToolTip(QStringLiteral("The monitor's settings: inverters, LED panel, history, MQTT, alarms "
                                            "(Ctrl+,)"));
        settings->setFocusPolicy(Qt::TabFocus);
        connect(settings, &QPushButton::clicked, this, [open = context.openSettings] { open(); });
        connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this), &QShortcut::activated, this,
                [open = context.openSettings] { open(); });
        statusLine->addWidget(settings);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(statusLine);

    connect(m_day, &DayView::status, m_message, &QLabel::setText);
    connect(m_month, &PeriodView::status, m_message, &QLabel::setText);
    connect(m_year, &PeriodView::status, m_message, &QLabel::setText);
    connect(m_links, &LinksView::status, m_message, &QLabel::setText);
    connect(m_month, &PeriodView::dayChosen, this, [this](const QDate &d) {
        m_day->setDay(d);
        m_tabs->setCurrentWidget(m_day);
    });
    connect(m_year, &PeriodView::monthChosen, this, [this](int y, int m) {
        m_month->setPeriod(y, m);
        m_tabs->setCurrentWidget(m_month);
    });
    connect(m_tabs, &QTabWidget::currentChanged, this, &PlantWindow::showCurrent);

    if (context.readings)
        connect(context.readings, &ReadingsStream::reading, this, &PlantWindow::takeReading);
    if (context.recorder)
        connect(context.recorder, &HistoryRecorder::statusChanged, this, &PlantWindow::showStatus);
    m_statusTimer.setInterval(context.durations.plantStatusRefresh);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] {
        showStatus();
        if (m_tabs->currentWidget() == m_store)
            m_store->refresh();
    });
    m_statusTimer.start();
    // Every change of the curve is a new frame of the chart, drawn on the
    // monitor's own thread; answers come a few seconds apart, so taking
    // them together keeps those frames few.
    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(context.durations.plantLiveBatch);
    connect(&m_liveTimer, &QTimer::timeout, this, [this] {
        for (const Reading &r : std::exchange(m_live, {}))
            m_day->takeReading(r);
    });

    for (const PlantContext::View &v : context.extraViews)
        if (v.make)
            addView(v.title, v.make(*this));
    for (const PlantContext::LinksExtension &extend : context.linksExtensions)
        if (extend)
            extend(*m_links->linksModel(), this);

    auto *closeKey = new QShortcut(QKeySequence::Close, this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    showStatus();
    m_day->setDay(history::localDay(nowMs()));
}

PlantWindow::~PlantWindow()
{
    // The read in flight ends first; what it hands over is posted to views
    // that go right after, and dropped with them.
    m_loader.reset();
    --g_instances;
}

int PlantWindow::instances()
{
    return g_instances.load();
}

qint64 PlantWindow::nowMs() const
{
    return m_context.readings ? m_context.readings->clock().nowMs() : Clock::system().nowMs();
}

void PlantWindow::addView(const QString &title, QWidget *view)
{
    if (view)
        m_tabs->insertTab(m_tabs->indexOf(m_store), view, title);
}

void PlantWindow::takeReading(const Reading &reading)
{
    if (reading.kind == ReadingKind::PowerParameters || reading.kind == ReadingKind::DailyEnergy) {
        // Bounded: the timer runs whenever something waits.
        if (m_live.size() < MaxLiveWaiting)
            m_live.append(reading);
        if (!m_liveTimer.isActive())
            m_liveTimer.start();
    }
    if (reading.isLinkEvent())
        m_links->takeReading(reading);
}

void PlantWindow::showCurrent()
{
    QWidget *current = m_tabs->currentWidget();
    if (current == m_month || current == m_year)
        static_cast<PeriodView *>(current)->refresh();
    else if (current == m_links)
        m_links->refresh();
    else if (current == m_store) {
        showStatus();
        m_store->refresh();
    }
}

void PlantWindow::showStatus()
{
    std::optional<HistoryStatus> status;
    if (m_context.recorder)
        status = m_context.recorder->status();
    m_store->setStatus(status);
    m_status->setText(statusText());
}

QString PlantWindow::statusText() const
{
    if (!m_context.recorder)
        return QStringLiteral("History: %1").arg(m_context.historyPath);
    return QStringLiteral("History: ") + m_context.recorder->status().text();
}

void PlantWindow::closeEvent(QCloseEvent *event)
{
    m_statusTimer.stop();
    m_liveTimer.stop();
    QWidget::closeEvent(event);
}

} // namespace plant
