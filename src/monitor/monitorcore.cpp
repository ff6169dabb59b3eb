#include "monitor/monitorcore.h"

#include "config/inifile.h"
#include "config/plantconfig.h"
#include "monitor/monitorview.h"
#include "net/exceptionhook.h"
#include "net/simpletcp.h"

#include <QTimer>

namespace {
// Slot 2's connect line has no blank after "Connected": that is how the
// monitor has always logged slot 2, and operators' log filters may rely on it.
QString connectLinePrefix(int slot)
{
    return slot == 2 ? QStringLiteral("Connectedto:") : QStringLiteral("Connected to:");
}

// A handler bound to a Qt signal, entered from the event loop.
template <typename F> auto guarded(F f)
{
    return [f]() { handOverExceptions(f); };
}

// Shows nothing: the core of a monitor without a window.
MonitorView &noView()
{
    static MonitorView view;
    return view;
}

const QString InitialTotal = QStringLiteral("000000");
} // namespace

void setTimerEnabled(QTimer *timer, bool enabled)
{
    if (!enabled)
        timer->stop();
    else if (!timer->isActive())
        timer->start();
}

MonitorCore::MonitorCore(const QString &iniPath, const Durations &durations, ReadingsStream *readings,
                         QObject *parent)
    : QObject(parent), m_durations(durations), m_iniPath(iniPath),
      m_readings(readings ? readings : new ReadingsStream(Clock::system(), this)), m_view(&noView()),
      m_powerTotal(InitialTotal), m_energyTotal(InitialTotal), m_co2Total(InitialTotal)
{
    setObjectName(QStringLiteral("MonitorCore"));
    for (int slot : InverterSlot::all()) {
        auto *link = new TSimpleTCPClient(this, m_durations);
        link->setObjectName(QStringLiteral("TCP%1").arg(slot));
        link->AutoTryReconnect = true;
        m_tcp[slot] = link;
    }
    m_tcpPanel = new TSimpleTCPClient(this, m_durations);
    m_tcpPanel->setObjectName(QStringLiteral("TcpPanel"));
    m_tcpPanel->AutoTryReconnect = true;

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setTimerType(Qt::PreciseTimer);
    m_timer1->setInterval(m_durations.pollTimerInterval);
    m_timer2 = new QTimer(this);
    m_timer2->setObjectName(QStringLiteral("Timer2"));
    m_timer2->setTimerType(Qt::PreciseTimer);
    m_timer2->setInterval(m_durations.connectTimerInterval);

    wireLinks();
    connect(m_timer1, &QTimer::timeout, this, guarded([this] { Timer1Timer(); }));
    connect(m_timer2, &QTimer::timeout, this, guarded([this] { Timer2Timer(); }));
    setTimerEnabled(m_timer2, true); // connection supervision runs from creation
}

MonitorCore::~MonitorCore()
{
    m_pause.stop();
    // The links outlive the rest by a moment while the core is taken down:
    // nothing may reach a handler any more.
    auto silence = [](TSimpleTCPClient *link) {
        link->OnConnected = nullptr;
        link->OnDisconnected = nullptr;
        link->OnDataAvailable = nullptr;
        link->OnError = [](TCustomSimpleSocket *, int, int, const QString &) {};
    };
    for (int slot : InverterSlot::all())
        silence(m_tcp[slot]);
    silence(m_tcpPanel);
    m_view = &noView();
}

void MonitorCore::setView(MonitorView *view)
{
    m_view = view ? view : &noView();
}

void MonitorCore::wireLinks()
{
    for (int slot : InverterSlot::all()) {
        TSimpleTCPClient *link = m_tcp[slot];
        link->OnConnected = [this, slot](TSimpleTCPClient *) { TCPConnected(slot); };
        link->OnDisconnected = [this, slot](TSimpleTCPClient *) { TCPDisconnected(slot); };
        link->OnError = [this, slot](TCustomSimpleSocket *, int, int code, const QString &text) {
            TCPError(slot, code, text);
        };
        link->OnDataAvailable = [this, slot](TSimpleTCPClient *, int size) { TCPDataAvailable(slot, size); };
    }
    // The panel link has no data handler: what the panel sends is dropped.
    m_tcpPanel->OnConnected = [this](TSimpleTCPClient *) { TcpPanelConnected(); };
    m_tcpPanel->OnDisconnected = [this](TSimpleTCPClient *) { TcpPanelDisconnected(); };
    m_tcpPanel->OnError = [this](TCustomSimpleSocket *, int, int code, const QString &text) {
        TcpPanelError(code, text);
    };
}

// ---------------------------------------------------------------------------
// Start-up, configuration and connection supervision

void MonitorCore::FormShow()
{
    if (m_started)
        return; // param.ini is read once per run
    m_started = true;
    const PlantConfig config = PlantConfig::read(IniFile::fromFile(m_iniPath));
    for (int slot : InverterSlot::all())
        m_view->showCaption(slot, config.names[slot]);
    m_view->showPanelCaption(QStringLiteral("LED Panel:") + config.panelHost);
    // No link is connected yet, so host and port are only stored.
    for (int slot : InverterSlot::all())
        m_tcp[slot]->AssignHost(config.hosts[slot]);
    m_tcpPanel->AssignHost(config.panelHost);
    for (int slot : InverterSlot::all())
        m_tcp[slot]->AssignPort(config.ports[slot]);
    m_tcpPanel->AssignPort(config.panelPort);
    for (int slot : InverterSlot::all())
        setHostLabel(slot, m_tcp[slot]->Host() + QLatin1Char(':') + QString::number(m_tcp[slot]->Port()));

    m_state.RequestFrame = blankRequestFrame();
    m_state.ActiveInverter = InverterSlot::First;
    m_lastPolledSlot = config.lastPolledSlot();

    if (m_autoReadAtStart || config.autoRead) {
        m_view->showAutoRead(true);
        CB1Click(true);
    }
}

void MonitorCore::setHostLabel(int slot, const QString &text)
{
    if (!InverterSlot::isSlot(slot))
        return;
    m_hostLabel[slot] = text;
    m_view->showHostLabel(slot, text);
}

void MonitorCore::Timer2Timer()
{
    // One link's failure is its own: the links after it are still asked.
    const auto ask = [](TSimpleTCPClient *link) {
        if (!PlantConfig::isSwitchedOff(link->Host()))
            handOverExceptions([link] { link->AssignConnected(true); });
    };
    for (int slot : InverterSlot::all())
        ask(m_tcp[slot]);
    ask(m_tcpPanel);
}

void MonitorCore::FormClose()
{
    setTimerEnabled(m_timer1, false);
    for (int slot : InverterSlot::all())
        m_tcp[slot]->AssignConnected(false);
    m_tcpPanel->AssignConnected(false);
    // A cycle or panel update paused below this point runs through at once.
    m_pause.stop();
}

// ---------------------------------------------------------------------------
// Link status and event log

void MonitorCore::appendLog(const QString &line)
{
    m_view->showLogLine(line);
}

void MonitorCore::TCPConnected(int slot)
{
    appendLog(connectLinePrefix(slot) + m_hostLabel[slot]);
    m_view->showLamp(slot, true);
    m_view->showRequestButtons(slot, true);
    publish(Reading::linkEvent(slot, ReadingKind::Connected));
}

void MonitorCore::TCPDisconnected(int slot)
{
    appendLog(QStringLiteral("Disconnected from:") + m_hostLabel[slot]);
    m_view->showLamp(slot, false);
    m_view->showRequestButtons(slot, false);
    publish(Reading::linkEvent(slot, ReadingKind::Disconnected));
}

void MonitorCore::TCPError(int slot, int ErrorCode, const QString &ErrorMsg)
{
    m_view->showLamp(slot, false);
    appendLog(QStringLiteral("Error:") + QString::number(ErrorCode) + QLatin1Char(':') + ErrorMsg);
    publish(Reading::linkError(slot, ErrorCode, ErrorMsg));
}

void MonitorCore::TcpPanelConnected()
{
    m_view->showLamp(Reading::PanelSlot, true);
    publish(Reading::linkEvent(Reading::PanelSlot, ReadingKind::Connected));
}

void MonitorCore::TcpPanelDisconnected()
{
    m_view->showLamp(Reading::PanelSlot, false);
    publish(Reading::linkEvent(Reading::PanelSlot, ReadingKind::Disconnected));
}

void MonitorCore::TcpPanelError(int ErrorCode, const QString &ErrorMsg)
{
    m_view->showLamp(Reading::PanelSlot, false);
    appendLog(QStringLiteral("Error:") + QString::number(ErrorCode) + QLatin1Char(':') + ErrorMsg);
    publish(Reading::linkError(Reading::PanelSlot, ErrorCode, ErrorMsg));
}
