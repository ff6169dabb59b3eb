#include "tform2.h"

#include "config/inifile.h"
#include "config/plantconfig.h"
#include "net/exceptionhook.h"
#include "net/simpletcp.h"
#include "loglayout.h"
#include "widgets.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
} // namespace

void setTimerEnabled(QTimer *timer, bool enabled)
{
    if (!enabled)
        timer->stop();
    else if (!timer->isActive())
        timer->start();
}

TForm2::TForm2(const QString &iniPath, const Durations &durations, ReadingsStream *readings, QWidget *parent)
    : QWidget(parent), m_durations(durations), m_iniPath(iniPath),
      m_readings(readings ? readings : new ReadingsStream(Clock::system(), this))
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Brelvon"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(991, 713);
    buildFormWidgets(this, w);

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

    wireEvents();
    setTimerEnabled(m_timer2, true); // connection supervision runs from creation
}

TForm2::~TForm2()
{
    m_pause.stop();
    // The links outlive the widgets by a moment while the window is taken
    // down: nothing may reach a handler any more.
    auto silence = [](TSimpleTCPClient *link) {
        link->OnConnected = nullptr;
        link->OnDisconnected = nullptr;
        link->OnDataAvailable = nullptr;
        link->OnError = [](TCustomSimpleSocket *, int, int, const QString &) {};
    };
    for (int slot : InverterSlot::all())
        silence(m_tcp[slot]);
    silence(m_tcpPanel);
}

void TForm2::wireEvents()
{
    for (int slot : InverterSlot::all()) {
        TSimpleTCPClient *link = m_tcp[slot];
        link->OnConnected = [this, slot](TSimpleTCPClient *) { TCPConnected(slot); };
        link->OnDisconnected = [this, slot](TSimpleTCPClient *) { TCPDisconnected(slot); };
        link->OnError = [this, slot](TCustomSimpleSocket *, int, int code, const QString &text) {
            TCPError(slot, code, text);
        };
        link->OnDataAvailable = [this, slot](TSimpleTCPClient *, int size) { TCPDataAvailable(slot, size); };

        const SlotWidgets &s = w.slot[slot];
        connect(s.GB, &ClickGroup::clicked, this, guarded([this, slot] { GBClick(slot); }));
        connect(s.SBP, &QPushButton::clicked, this, guarded([this, slot] { SBPClick(slot); }));
        connect(s.SBD, &QPushButton::clicked, this, guarded([this, slot] { SBDClick(slot); }));
        connect(s.SBT, &QPushButton::clicked, this, guarded([this, slot] { SBTClick(slot); }));
    }
    // The panel link has no data handler: what the panel sends is dropped.
    m_tcpPanel->OnConnected = [this](TSimpleTCPClient *) { TcpPanelConnected(); };
    m_tcpPanel->OnDisconnected = [this](TSimpleTCPClient *) { TcpPanelDisconnected(); };
    m_tcpPanel->OnError = [this](TCustomSimpleSocket *, int, int code, const QString &text) {
        TcpPanelError(code, text);
    };

    connect(w.CB1, &QCheckBox::toggled, this, guarded([this] { CB1Click(); }));
    connect(w.Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(w.Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(w.Button3, &QPushButton::clicked, this, guarded([this] { Button3Click(); }));
    connect(m_timer1, &QTimer::timeout, this, guarded([this] { Timer1Timer(); }));
    connect(m_timer2, &QTimer::timeout, this, guarded([this] { Timer2Timer(); }));
}

// ---------------------------------------------------------------------------
// Start-up, configuration and connection supervision

void TForm2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return; // read once per run, also when shown again
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    startWithoutShowing();
}

void TForm2::startWithoutShowing()
{
    if (m_shown)
        return;
    m_shown = true;
    handOverExceptions([this] { FormShow(); });
}

void TForm2::FormShow()
{
    const PlantConfig config = PlantConfig::read(IniFile::fromFile(m_iniPath));
    for (int slot : InverterSlot::all())
        w.slot[slot].GB->setTitle(config.names[slot]);
    w.GB7->setTitle(QStringLiteral("LED Panel:") + config.panelHost);
    // No link is connected yet, so host and port are only stored.
    for (int slot : InverterSlot::all())
        m_tcp[slot]->AssignHost(config.hosts[slot]);
    m_tcpPanel->AssignHost(config.panelHost);
    for (int slot : InverterSlot::all())
        m_tcp[slot]->AssignPort(config.ports[slot]);
    m_tcpPanel->AssignPort(config.panelPort);
    for (int slot : InverterSlot::all()) // the labels size themselves to their text
        w.slot[slot].LabelHost->setText(m_tcp[slot]->Host() + QLatin1Char(':')
                                        + QString::number(m_tcp[slot]->Port()));

    m_state.RequestFrame = blankRequestFrame();
    m_state.ActiveInverter = InverterSlot::First;
    m_lastPolledSlot = config.lastPolledSlot();

    if (m_autoReadAtStart || config.autoRead)
        w.CB1->setChecked(true);
}

void TForm2::Timer2Timer()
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

void TForm2::FormClose()
{
    setTimerEnabled(m_timer1, false);
    for (int slot : InverterSlot::all())
        m_tcp[slot]->AssignConnected(false);
    m_tcpPanel->AssignConnected(false);
}

void TForm2::closeEvent(QCloseEvent *event)
{
    handOverExceptions([this] { FormClose(); });
    // A cycle or panel update paused below this point runs through at once.
    m_pause.stop();
    event->accept();
}

void TForm2::Button1Click()
{
    close();
}

void TForm2::Button2Click()
{
    w.Memo1->clear();
#ifdef __GLIBC__
    // A long log is many small blocks; hand them back to the system, or a
    // monitor that runs for months keeps its largest log's memory for good.
    malloc_trim(0);
#endif
}

// ---------------------------------------------------------------------------
// Link status and event log

void TForm2::appendLog(const QString &line)
{
    // The log lays out and draws once per pass of the event loop: a failing
    // connection tick writes a dozen lines at once.
    if (EventLogLayout *log = EventLogLayout::of(w.Memo1))
        log->appendLine(line);
    else
        w.Memo1->appendPlainText(line);
}

void TForm2::TCPConnected(int slot)
{
    const SlotWidgets &s = w.slot[slot];
    appendLog(connectLinePrefix(slot) + s.LabelHost->text());
    s.Shape->setColor(Lamp::connectedColor());
    s.SBP->setEnabled(true);
    s.SBD->setEnabled(true);
    s.SBT->setEnabled(true);
    publish(Reading::linkEvent(slot, ReadingKind::Connected));
}

void TForm2::TCPDisconnected(int slot)
{
    const SlotWidgets &s = w.slot[slot];
    appendLog(QStringLiteral("Disconnected from:") + s.LabelHost->text());
    s.Shape->setColor(Lamp::disconnectedColor());
    s.SBP->setEnabled(false);
    s.SBD->setEnabled(false);
    s.SBT->setEnabled(false);
    publish(Reading::linkEvent(slot, ReadingKind::Disconnected));
}

void TForm2::TCPError(int slot, int ErrorCode, const QString &ErrorMsg)
{
    w.slot[slot].Shape->setColor(Lamp::disconnectedColor());
    appendLog(QStringLiteral("Error:") + QString::number(ErrorCode) + QLatin1Char(':') + ErrorMsg);
    publish(Reading::linkError(slot, ErrorCode, ErrorMsg));
}

void TForm2::TcpPanelConnected()
{
    w.Shape7->setColor(Lamp::connectedColor());
    publish(Reading::linkEvent(Reading::PanelSlot, ReadingKind::Connected));
}

void TForm2::TcpPanelDisconnected()
{
    w.Shape7->setColor(Lamp::disconnectedColor());
    publish(Reading::linkEvent(Reading::PanelSlot, ReadingKind::Disconnected));
}

void TForm2::TcpPanelError(int ErrorCode, const QString &ErrorMsg)
{
    w.Shape7->setColor(Lamp::disconnectedColor());
    appendLog(QStringLiteral("Error:") + QString::number(ErrorCode) + QLatin1Char(':') + ErrorMsg);
    publish(Reading::linkError(Reading::PanelSlot, ErrorCode, ErrorMsg));
}
