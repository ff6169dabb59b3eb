// Start-up, connection supervision, lamps, buttons and the event log of the
// monitor window, against real local peers.
#include "formfixture.h"
#include "app/widgets.h"
#include "app/exceptionpolicy.h"
#include "app/loglayout.h"
#include "faultpeers.h"
#include "net/exceptionhook.h"
#include "net/simpletcp.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QScopeGuard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>
#include <QTimer>

namespace {

QString hostLine(const char *prefix, FormFixture &f, int slot)
{
    return QString::fromLatin1(prefix) + QStringLiteral("127.0.0.1:") + QString::number(f.peer[slot]->port());
}

bool buttonsEnabled(const SlotWidgets &s)
{
    return s.SBP->isEnabled() && s.SBD->isEnabled() && s.SBT->isEnabled();
}
bool buttonsDisabled(const SlotWidgets &s)
{
    return !s.SBP->isEnabled() && !s.SBD->isEnabled() && !s.SBT->isEnabled();
}

// How wide the dark ink of a group's caption runs, in pixels.
int captionInkWidth(QGroupBox *box)
{
    const QImage image = box->grab(QRect(0, 0, box->width(), 14)).toImage();
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 100) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    return right < 0 ? 0 : right - left + 1;
}
} // namespace

class TestMonitorLinks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void missingIniGivesDefaults();
    void labelsShowStoredPorts();
    void iniTextsShowAsWritten();
    void firstAttemptAfterOneInterval();
    void connectLinesAndLamps();
    void nullHostIsNeverConnected();
    void gracefulCloseWritesTwoLinesAndReconnects();
    void resetWritesErrorAndWaitsForTimer();
    void refusedRepeatsEveryTick();
    void unresolvableHostLeavesButtons();
    void panelLinkWritesNoConnectLines();
    void hostLabelReadAtEventTime();
    void closeDisconnectsInOrder();
    void clearLog();
    void logIsBounded();
    void exceptionShownInOneBox();
};

void TestMonitorLinks::missingIniGivesDefaults()
{
    MonitorCore core(QStringLiteral("/nonexistent/param.ini"), FormFixture::fastDurations());
    TForm2 form(core);
    form.show();
    const FormWidgets &w = form.widgets();
    for (int slot = 1; slot <= 6; ++slot) {
        QCOMPARE(w.slot[slot].GB->title(), QStringLiteral("Error reading inifile"));
        QCOMPARE(w.slot[slot].LabelHost->text(), QStringLiteral("Error reading inifile:99"));
    }
    QCOMPARE(w.GB7->title(), QStringLiteral("LED Panel:Error reading inifile"));
    // Every tick, each of the seven links fails without a name server:
    // 10038, then 10014, and nothing else.
    const auto count = [&](const char *line) { return w.Memo1->toPlainText().count(QLatin1String(line)); };
    QTRY_VERIFY(count("Error:10014:Bad address") >= 14);
    const QStringList lines = w.Memo1->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size() % 14, 0);
    for (int i = 0; i < lines.size(); i += 2) {
        QCOMPARE(lines[i], QStringLiteral("Error:10038:Socket operation on non-socket"));
        QCOMPARE(lines[i + 1], QStringLiteral("Error:10014:Bad address"));
    }
}

void TestMonitorLinks::labelsShowStoredPorts()
{
    FormFixture f;
    QFile ini(f.dir.filePath(QStringLiteral("param.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[hosts]\nhost1ip=127.0.0.1\nhost3port=70000\nhost2port=0x55\nhost4port=-1\nhost5port=abc\n");
    ini.close();
    f.form->show();
    const FormWidgets &w = f.form->widgets();
    QCOMPARE(w.slot[1].LabelHost->text(), QStringLiteral("127.0.0.1:99"));
    QCOMPARE(w.slot[2].LabelHost->text(), QStringLiteral("Error reading inifile:85"));
    QCOMPARE(w.slot[3].LabelHost->text(), QStringLiteral("Error reading inifile:4464"));
    QCOMPARE(w.slot[4].LabelHost->text(), QStringLiteral("Error reading inifile:65535"));
    QCOMPARE(w.slot[5].LabelHost->text(), QStringLiteral("Error reading inifile:99"));
    QCOMPARE(f.core->TCP(3)->Port(), quint16(4464));
    QCOMPARE(f.core->state().ActiveInverter, 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(f.core->state().RequestFrame.data()), 8),
             QByteArray::fromHex("62ff03ff00000000"));
}

// Markup and '&' in param.ini are shown as written: no bold, no picture
// loaded from a local file, no shortcut marker eating a character.
void TestMonitorLinks::iniTextsShowAsWritten()
{
    QTemporaryDir dir;
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(dir.filePath(QStringLiteral("big.png"))));
    const QString image = QStringLiteral("<img src=\"%1\">").arg(dir.filePath(QStringLiteral("big.png")));
    const QString bold = QStringLiteral("<b>10.0.0.2</b>");
    QFile ini(dir.filePath(QStringLiteral("param.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write((QStringLiteral("[Hosts]\nHost1IP=") + image + QStringLiteral("\nHost2IP=") + bold
               + QStringLiteral("\nHost3Name=R&D <b>3</b>\n[Panel]\nPanelIP=W&W\n"))
                  .toUtf8());
    ini.close();

    // The product's durations: no connection attempt comes within this test.
    MonitorCore core(ini.fileName());
    TForm2 form(core);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const FormWidgets &w = form.widgets();
    for (int slot : {1, 2}) {
        QLabel *label = w.slot[slot].LabelHost;
        QCOMPARE(label->text(), (slot == 1 ? image : bold) + QStringLiteral(":99"));
        QTRY_COMPARE(label->size(), label->sizeHint());
        QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()) - 2,
                 qPrintable(label->objectName()));
        QVERIFY2(label->height() < picture.height() / 4, qPrintable(label->objectName()));
    }
    for (QGroupBox *box : {static_cast<QGroupBox *>(w.slot[3].GB), w.GB7}) {
        QVERIFY2(captionInkWidth(box) >= box->fontMetrics().horizontalAdvance(box->title()) - 4,
                 qPrintable(box->title()));
    }
}

// Nothing is tried when the window opens: the first attempt comes with the
// connection timer's first tick, one interval after the window was made.
void TestMonitorLinks::firstAttemptAfterOneInterval()
{
    FormFixture f; // the peers' clocks start before the window and its timer
    f.form->show();
    QVERIFY(f.log().isEmpty());
    QTRY_COMPARE(f.peer[1]->accepted(), 1);
    const qint64 acceptedAt = f.peer[1]->acceptedAt().first();
    QVERIFY2(acceptedAt >= f.durations.connectTimerInterval - 5, qPrintable(QString::number(acceptedAt)));
    QVERIFY(f.core->Timer2()->isActive());
    QCOMPARE(f.core->Timer2()->timerType(), Qt::PreciseTimer);
}

void TestMonitorLinks::connectLinesAndLamps()
{
    FormFixture f;
    const FormWidgets &w = f.form->widgets();
    for (int slot = 1; slot <= 6; ++slot) {
        QCOMPARE(w.slot[slot].Shape->color(), Lamp::disconnectedColor());
        QVERIFY(buttonsDisabled(w.slot[slot]));
    }
    QVERIFY(f.showAndConnect());
    QStringList expected;
    for (int slot = 1; slot <= 6; ++slot) {
        expected << hostLine(slot == 2 ? "Connectedto:" : "Connected to:", f, slot);
        QCOMPARE(w.slot[slot].Shape->color(), Lamp::connectedColor());
        QVERIFY(buttonsEnabled(w.slot[slot]));
    }
    QCOMPARE(f.log(), expected);
    QCOMPARE(w.Shape7->color(), Lamp::connectedColor());
    // The caret is at the end and the last line is in view.
    QCOMPARE(w.Memo1->textCursor().position(), w.Memo1->toPlainText().size());
}

void TestMonitorLinks::nullHostIsNeverConnected()
{
    std::array<QString, 7> hosts;
    hosts[4] = QStringLiteral("Null");
    FormFixture f({}, FormFixture::fastDurations(), hosts);
    QVERIFY(f.showAndConnect());
    QTest::qWait(3 * f.durations.connectTimerInterval);
    QCOMPARE(f.peer[4]->accepted(), 0);
    QCOMPARE(f.form->widgets().slot[4].LabelHost->text(),
             QStringLiteral("Null:") + QString::number(f.peer[4]->port()));
    for (const QString &line : f.log())
        QVERIFY(!line.contains(QStringLiteral("Null")));
    QCOMPARE(f.log().size(), 5);
    QCOMPARE(f.form->widgets().slot[4].Shape->color(), Lamp::disconnectedColor());
}

void TestMonitorLinks::gracefulCloseWritesTwoLinesAndReconnects()
{
    FormFixture f;
    QVERIFY(f.showAndConnect());
    f.form->widgets().Memo1->clear();
    f.core->Timer2()->stop(); // the reconnect must come from the link itself
    f.peer[3]->closeGracefully();
    const QString down = hostLine("Disconnected from:", f, 3);
    QTRY_COMPARE(f.log(), (QStringList{down, down, hostLine("Connected to:", f, 3)}));
    QCOMPARE(f.peer[3]->accepted(), 2);
    QCOMPARE(f.form->widgets().slot[3].Shape->color(), Lamp::connectedColor());
    QVERIFY(buttonsEnabled(f.form->widgets().slot[3]));
}

void TestMonitorLinks::resetWritesErrorAndWaitsForTimer()
{
    FormFixture f;
    QVERIFY(f.showAndConnect());
    f.form->widgets().Memo1->clear();
    f.peer[5]->reset();
    QTRY_COMPARE(f.log().mid(0, 2), (QStringList{hostLine("Disconnected from:", f, 5),
                                                 QStringLiteral("Error:10054:Connection reset by peer")}));
    QVERIFY(buttonsDisabled(f.form->widgets().slot[5]));
    // The connection timer brings it back.
    QTRY_COMPARE(f.peer[5]->accepted(), 2);
    QTRY_COMPARE(f.log().value(2), hostLine("Connected to:", f, 5));
}

void TestMonitorLinks::refusedRepeatsEveryTick()
{
    FormFixture f;
    const QString down = hostLine("Disconnected from:", f, 2);
    f.peer[2]->stopListening();
    f.form->show();
    QTRY_VERIFY(f.log().count(QStringLiteral("Error:10061:Connection refused")) >= 2);
    const QStringList log = f.log();
    const int first = int(log.indexOf(down));
    QVERIFY(first >= 0);
    QCOMPARE(log.value(first + 1), QStringLiteral("Error:10061:Connection refused"));
    QCOMPARE(log.count(down), log.count(QStringLiteral("Error:10061:Connection refused")));
    QCOMPARE(f.form->widgets().slot[2].Shape->color(), Lamp::disconnectedColor());
}

void TestMonitorLinks::unresolvableHostLeavesButtons()
{
    FormFixture f;
    QVERIFY(f.showAndConnect());
    TForm2 &form = *f.form;
    form.core().Timer2()->stop();
    form.widgets().Memo1->clear();
    // An error without a closed socket leaves the buttons as they are.
    form.core().TCP(1)->AssignConnected(false);
    form.core().TCP(1)->AssignHost(QStringLiteral("no such host"));
    form.widgets().slot[1].SBP->setEnabled(true); // as if still enabled
    form.core().Timer2Timer();
    QCOMPARE(f.log().mid(1), (QStringList{QStringLiteral("Error:10038:Socket operation on non-socket"),
                                          QStringLiteral("Error:10014:Bad address")}));
    QVERIFY(form.widgets().slot[1].SBP->isEnabled());
    QCOMPARE(form.widgets().slot[1].Shape->color(), Lamp::disconnectedColor());
}

void TestMonitorLinks::panelLinkWritesNoConnectLines()
{
    FormFixture f;
    QVERIFY(f.showAndConnect());
    f.form->widgets().Memo1->clear();
    f.core->Timer2()->stop();
    f.panel->closeGracefully();
    QTRY_VERIFY(f.panel->accepted() == 2 && f.core->TcpPanel()->Connected());
    QVERIFY(f.log().isEmpty());
    f.panel->reset();
    QTRY_COMPARE(f.log(), QStringList{QStringLiteral("Error:10054:Connection reset by peer")});
    QCOMPARE(f.form->widgets().Shape7->color(), Lamp::disconnectedColor());
    for (int slot = 1; slot <= 6; ++slot)
        QCOMPARE(f.form->widgets().slot[slot].Shape->color(), Lamp::connectedColor());
}

void TestMonitorLinks::hostLabelReadAtEventTime()
{
    FormFixture f;
    QVERIFY(f.showAndConnect());
    f.form->widgets().Memo1->clear();
    f.core->setHostLabel(6, QStringLiteral("renamed"));
    QCOMPARE(f.form->widgets().slot[6].LabelHost->text(), QStringLiteral("renamed"));
    f.core->TCP(6)->AssignConnected(false);
    QCOMPARE(f.log(), QStringList{QStringLiteral("Disconnected from:renamed")});
}

void TestMonitorLinks::closeDisconnectsInOrder()
{
    FormFixture f;
    QVERIFY(f.showAndConnect());
    f.form->widgets().CB1->setChecked(true);
    f.form->widgets().Memo1->clear();
    QVERIFY(f.form->close());
    QStringList expected;
    for (int slot = 1; slot <= 6; ++slot)
        expected << hostLine("Disconnected from:", f, slot);
    QCOMPARE(f.log(), expected);
    QVERIFY(!f.core->Timer1()->isActive());
    QCOMPARE(f.form->widgets().Shape7->color(), Lamp::disconnectedColor());
    for (int slot = 1; slot <= 6; ++slot)
        QVERIFY(buttonsDisabled(f.form->widgets().slot[slot]));
}

void TestMonitorLinks::clearLog()
{
    FormFixture f;
    QPlainTextEdit *memo = f.form->widgets().Memo1;
    f.form->widgets().Button2->click(); // empty log: nothing changes
    QVERIFY(memo->toPlainText().isEmpty());
    f.form->appendLog(QStringLiteral("one"));
    f.form->appendLog(QStringLiteral("two"));
    QTest::mouseClick(f.form->widgets().Button2, Qt::LeftButton);
    QVERIFY(memo->toPlainText().isEmpty());
    f.form->appendLog(QStringLiteral("three"));
    QCOMPARE(f.log(), QStringList{QStringLiteral("three")});
    // The lines before the click were still waiting for their pass to
    // settle; they stay gone once it has.
    QCoreApplication::sendPostedEvents(EventLogLayout::of(memo), QEvent::MetaCall);
    QCOMPARE(f.log(), QStringList{QStringLiteral("three")});
    QCOMPARE(memo->document()->lineCount(), 1);
}

// The newest 100,000 lines stay, the oldest go (when the pass that wrote
// them settles): ten lines to be dropped, then exactly as many as the log
// keeps, the first and last told apart.
void TestMonitorLinks::logIsBounded()
{
    FormFixture f;
    QPlainTextEdit *memo = f.form->widgets().Memo1;
    for (int i = 0; i < 10; ++i)
        f.form->appendLog(QStringLiteral("oldest ") + QString::number(i));
    f.form->appendLog(QStringLiteral("first kept"));
    for (int i = 0; i < 100000 - 2; ++i)
        f.form->appendLog(QStringLiteral("Error:10061:Connection refused"));
    f.form->appendLog(QStringLiteral("newest"));
    QCoreApplication::sendPostedEvents(EventLogLayout::of(memo), QEvent::MetaCall); // the pass settles
    QTextDocument *log = memo->document();
    QCOMPARE(log->blockCount(), 100000);
    QCOMPARE(log->firstBlock().text(), QStringLiteral("first kept"));
    QCOMPARE(log->lastBlock().text(), QStringLiteral("newest"));
}

// An exception that reaches the event loop (here: a link with no OnError
// whose attempt is refused) is shown to the operator in one non-modal box,
// brought up again with the newest message.
void TestMonitorLinks::exceptionShownInOneBox()
{
    installApplicationExceptionHandler(true);
    const auto restore = qScopeGuard([] {
        installApplicationExceptionHandler(false);
        setExceptionHook({});
    });
    const auto boxes = [] {
        QList<QMessageBox *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                out << box;
        return out;
    };
    TSimpleTCPClient link(nullptr, FormFixture::fastDurations());
    link.AssignHost(QStringLiteral("127.0.0.1"));
    link.AssignPort(closedPort());
    link.AssignConnected(true);
    QTRY_COMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first()->text(), QStringLiteral("Connection refused"));
    QVERIFY(!boxes().first()->isModal());
    handOverExceptions([] { throw std::runtime_error("second"); });
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first()->text(), QStringLiteral("second"));
    boxes().first()->close();
}

QTEST_MAIN(TestMonitorLinks)
#include "tst_monitor_links.moc"
