// The links' lines on stderr ("brelvon.link"), told from the readings stream.
#include "config/plantconfig.h"
#include "logging.h"
#include "readings/linklog.h"
#include "readings/readingsstream.h"

#include <QTest>

namespace {
QStringList g_lines;

void keepLinkLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (QByteArray(context.category) != "brelvon.link")
        return;
    const char *level = type == QtWarningMsg ? "warning" : type == QtInfoMsg ? "info" : "debug";
    g_lines << QLatin1String(level) + QStringLiteral(": ") + message;
}

PlantConfig plant()
{
    PlantConfig p;
    for (int slot : InverterSlot::all()) {
        p.names[slot] = QStringLiteral("Roof %1").arg(slot);
        p.hosts[slot] = QStringLiteral("10.0.0.%1").arg(slot);
        p.ports[slot] = quint16(500 + slot);
    }
    p.names[2] = QStringLiteral("East\nerror: forged line");
    p.panelHost = QStringLiteral("10.0.0.9");
    p.panelPort = 3001;
    return p;
}
} // namespace

class TestLinkLog : public QObject {
    Q_OBJECT
private slots:
    void init() { g_lines.clear(); }
    void lines_data();
    void lines();
};

void TestLinkLog::lines_data()
{
    QTest::addColumn<QList<Reading>>("readings");
    QTest::addColumn<QStringList>("expected");

    const QString inv1 = QStringLiteral("inverter 1 \"Roof 1\" (10.0.0.1:501)");
    QTest::newRow("up, answers quiet, down")
            << QList<Reading>{Reading::linkEvent(1, ReadingKind::Connected), Reading::requestSent(1, Command::Status, true),
                              Reading::status(1, 3, {}), Reading::linkEvent(1, ReadingKind::Disconnected)}
            << QStringList{"info: " + inv1 + ": connected", "info: " + inv1 + ": disconnected"};
    QTest::newRow("an outage once, its repeats quiet, the way back counted")
            << QList<Reading>{Reading::linkError(1, 10061, "Connection refused"),
                              Reading::linkError(1, 10061, "Connection refused"),
                              Reading::linkError(1, 10060, "Connection timed out"),
                              Reading::linkError(1, 10060, "Connection timed out"),
                              Reading::linkEvent(1, ReadingKind::Connected),
                              Reading::linkError(1, 10054, "Connection reset by peer"),
                              Reading::linkEvent(1, ReadingKind::Connected)}
            << QStringList{"warning: " + inv1 + ": error 10061 Connection refused",
                           "info: " + inv1 + ": connected after 4 failed attempts",
                           "warning: " + inv1 + ": error 10054 Connection reset by peer",
                           "info: " + inv1 + ": connected after 1 failed attempt"};
    // A host that cannot be looked up fails with two numbers in turn, at
    // every retry: still one outage.
    QTest::newRow("two numbers in turn are one outage")
            << QList<Reading>{Reading::linkError(4, 10038, "Socket operation on non-socket"),
                              Reading::linkError(4, 10014, "Bad address"),
                              Reading::linkError(4, 10038, "Socket operation on non-socket"),
                              Reading::linkError(4, 10014, "Bad address")}
            << QStringList{"warning: inverter 4 \"Roof 4\" (10.0.0.4:504): error 10038 Socket operation on non-socket"};
    QTest::newRow("a close of a link that was never up is no news")
            << QList<Reading>{Reading::linkEvent(3, ReadingKind::Disconnected)} << QStringList{};
    QTest::newRow("the panel and Auto-Read")
            << QList<Reading>{Reading::autoReadSwitched(true), Reading::linkEvent(Reading::PanelSlot, ReadingKind::Connected),
                              Reading::panelSent("x", true, {}), Reading::autoReadSwitched(false)}
            << QStringList{"info: Auto-Read on", "info: LED panel (10.0.0.9:3001): connected", "info: Auto-Read off"};
    QTest::newRow("a name from param.ini cannot start a line of its own")
            << QList<Reading>{Reading::linkEvent(2, ReadingKind::Connected)}
            << QStringList{"info: inverter 2 \"East?error: forged line\" (10.0.0.2:502): connected"};
}

void TestLinkLog::lines()
{
    QFETCH(QList<Reading>, readings);
    ReadingsStream stream;
    LinkLog log(stream, plant());
    const QtMessageHandler previous = qInstallMessageHandler(keepLinkLines);
    for (const Reading &r : readings)
        stream.publish(r);
    stream.flush();
    qInstallMessageHandler(previous);
    QTEST(g_lines, "expected");
}

QTEST_GUILESS_MAIN(TestLinkLog)
#include "tst_linklog.moc"
