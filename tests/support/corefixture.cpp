#include "corefixture.h"

#include "net/simpletcp.h"

#include <QFile>
#include <QTest>

QStringList RecordingView::log() const
{
    QStringList out;
    for (qsizetype i = m_logStart; i < m_lines.size(); ++i)
        out << m_lines[i].text;
    return out;
}

QList<qint64> RecordingView::logTimes(const QString &prefix) const
{
    QList<qint64> out;
    for (qsizetype i = m_logStart; i < m_lines.size(); ++i)
        if (m_lines[i].text.startsWith(prefix))
            out << m_lines[i].atMs;
    return out;
}

void RecordingView::showLamp(int link, bool connected)
{
    set(QStringLiteral("Shape%1").arg(link), connected ? QStringLiteral("connected") : QStringLiteral("not connected"));
}

void RecordingView::showRequestButtons(int slot, bool enabled)
{
    const QString state = enabled ? QStringLiteral("enabled") : QStringLiteral("disabled");
    for (const char *button : {"SBP%1", "SBD%1", "SBT%1"})
        set(QString::fromLatin1(button).arg(slot), state);
}

QString RecordingView::valueName(int slot, int block, int quantity)
{
    // The main window's names, letter case and all: AC phases 1..3, then DC inputs 1..3.
    static const char *const names[6][3] = {
        {"F1volt_%1", "F1Cur_%1", "F1Power_%1"}, {"F2Volt_%1", "F2Cur_%1", "F2Power_%1"},
        {"F3Volt_%1", "F3cur_%1", "F3Power_%1"}, {"G1Volt_%1", "G1Cur_%1", "G1Power_%1"},
        {"G2Volt_%1", "G2Cur_%1", "G2Power_%1"}, {"G3Volt_%1", "G3Cur_%1", "G3Power_%1"},
    };
    return QString::fromLatin1(names[block][quantity]).arg(slot);
}

void RecordingView::showPowerValues(int slot, const PowerTexts &texts)
{
    for (int b = 0; b < 6; ++b)
        for (int q = 0; q < 3; ++q)
            set(valueName(slot, b, q), texts.values[b][q]);
    set(QStringLiteral("TPower_%1").arg(slot), texts.inverterPower);
}

Durations CoreFixture::fastDurations()
{
    Durations d;
    d.connectTimerInterval = 150;
    d.pollTimerInterval = 300;
    d.totalPowerPause = 120;
    d.pressPause = 60;
    d.panelPause = 60;
    d.connectTimeout = 1000;
    d.receiveStall = 30;
    d.reconnectGuard = 2000;
    return d;
}

CoreFixture::CoreFixture(const QString &extraIni, const Durations &d, const std::array<QString, 7> &hosts)
    : durations(d)
{
    QString ini = QStringLiteral("[Hosts]\n");
    for (int slot = 1; slot <= 6; ++slot) {
        peer[slot] = std::make_unique<TestPeer>();
        const QString host = hosts[slot].isNull() ? QStringLiteral("127.0.0.1") : hosts[slot];
        ini += QStringLiteral("Host%1Name=Inverter %1\nHost%1IP=%2\nHost%1Port=%3\n")
                       .arg(slot)
                       .arg(host)
                       .arg(peer[slot]->port());
    }
    panel = std::make_unique<TestPeer>();
    ini += QStringLiteral("[Panel]\nPanelIP=127.0.0.1\nPanelPort=%1\n").arg(panel->port());
    ini += extraIni;
    QFile f(iniPath());
    const QByteArray bytes = ini.toUtf8();
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
        QTest::qFail(qPrintable(QStringLiteral("cannot write %1: %2").arg(f.fileName(), f.errorString())),
                     __FILE__, __LINE__);
    f.close();
    core = std::make_unique<MonitorCore>(f.fileName(), durations);
    core->setNumberLocale(QLocale::c());
    core->setView(&view);
}

CoreFixture::~CoreFixture()
{
    core.reset(); // before the view it tells
}

bool CoreFixture::startAndConnect()
{
    core->FormShow();
    // The attempts of the connection timer's first tick, made now rather
    // than an interval later: a test of the connection timing itself starts
    // the core with FormShow() alone.
    core->Timer2Timer();
    return waitConnected();
}

bool CoreFixture::waitConnected()
{
    return QTest::qWaitFor(
            [this] {
                for (int slot = 1; slot <= 6; ++slot) {
                    if (core->TCP(slot)->Host() == QLatin1String("127.0.0.1")
                        && !(core->TCP(slot)->Connected() && peer[slot]->hasClient()))
                        return false;
                }
                return core->TcpPanel()->Connected() && panel->hasClient();
            },
            5000);
}
