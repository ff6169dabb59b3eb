// The main window as a view of the monitor's core: every click of the window
// reaches the core's handler, and every call of the core lands in its
// component. The behaviour itself is tested on the core with a RecordingView;
// this test ties the names that view records to the window's components, so
// those tests cover the window too.
#include "formfixture.h"
#include "requestbytes.h"
#include "app/widgets.h"
#include "net/simpletcp.h"
#include "protocol/panelmessage.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {
using ViewCall = std::function<void(MonitorView &)>;

QList<QByteArray> bytesOf(const QList<TestPeer::Chunk> &frames)
{
    QList<QByteArray> out;
    for (const auto &f : frames)
        out << f.bytes;
    return out;
}

// Clicks `target` at `at` (its centre when null) through the window, as the
// window system delivers a real click.
void clickThroughWindow(QWidget *window, QWidget *target, QPoint at = {})
{
    const QPoint local = at.isNull() ? target->rect().center() : at;
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, target->mapTo(window, local));
}

// Every component of the window with what it shows, in the words a
// RecordingView records the core's calls in: a caption or text as it is, a
// lamp "connected" (green) or "not connected" (red), a button "enabled" or
// "disabled", the Auto-Read box "ticked" or "cleared"; the event log
// (Memo1) by its last line.
QHash<QString, QString> shown(const QWidget &form)
{
    QHash<QString, QString> out;
    for (const QWidget *w : form.findChildren<QWidget *>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue;
        if (auto *lamp = qobject_cast<const Lamp *>(w)) {
            out[name] = lamp->color() == Lamp::connectedColor()      ? QStringLiteral("connected")
                        : lamp->color() == Lamp::disconnectedColor() ? QStringLiteral("not connected")
                                                                     : lamp->color().name();
        } else if (auto *box = qobject_cast<const QCheckBox *>(w)) {
            out[name] = box->isChecked() ? QStringLiteral("ticked") : QStringLiteral("cleared");
        } else if (qobject_cast<const QPushButton *>(w)) {
            out[name] = w->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled");
        } else if (auto *group = qobject_cast<const QGroupBox *>(w)) {
            out[name] = group->title();
        } else if (auto *label = qobject_cast<const QLabel *>(w)) {
            out[name] = label->text();
        } else if (auto *log = qobject_cast<const QPlainTextEdit *>(w)) {
            out[name] = log->toPlainText().section(QLatin1Char('\n'), -1);
        }
    }
    return out;
}

// What changed from `before` to `after`.
QHash<QString, QString> changed(const QHash<QString, QString> &before, const QHash<QString, QString> &after)
{
    QHash<QString, QString> out;
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.value(it.key()) != it.value())
            out.insert(it.key(), it.value());
    return out;
}

QStringList sortedKeys(const QHash<QString, QString> &h)
{
    QStringList keys = h.keys();
    keys.sort();
    return keys;
}

PowerTexts distinctPowerTexts(int slot)
{
    PowerTexts t;
    for (int b = 0; b < 6; ++b)
        for (int q = 0; q < 3; ++q)
            t.values[b][q] = QStringLiteral("%1.%2.%3").arg(slot).arg(b).arg(q);
    t.inverterPower = QStringLiteral("%1.5 KW").arg(slot);
    return t;
}
} // namespace

Q_DECLARE_METATYPE(ViewCall)

class TestWindowBinding : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { m_f.reset(); }
    void clicksReachTheCore_data();
    void clicksReachTheCore();
    void autoReadBoxGoesBothWays();
    void firstShowStartsTheCore();
    void closingShutsTheCore_data();
    void closingShutsTheCore();
    void coreCallsLandInTheirComponents_data();
    void coreCallsLandInTheirComponents();

private:
    std::unique_ptr<FormFixture> m_f; // one window for the clicks, connected
};

void TestWindowBinding::initTestCase()
{
    qApp->setQuitOnLastWindowClosed(false);
    m_f = std::make_unique<FormFixture>();
    QVERIFY(m_f->showAndConnect());
    QVERIFY(QTest::qWaitForWindowExposed(m_f->form.get()));
    m_f->core->Timer2()->stop(); // every link stays as it is
}

// A click on a component → the requests it sends (to one inverter, or the
// three panel messages) and the ActiveInverter after it.
void TestWindowBinding::clicksReachTheCore_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<bool>("switchedOn");     // the slot's request buttons
    QTest::addColumn<int>("slot");            // the inverter asked; 0: none
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<int>("active");          // ActiveInverter afterwards; 0: left alone
    QTest::addColumn<int>("panelMessages");
    for (int n = 1; n <= 6; ++n) {
        QTest::addRow("Total Power %d", n) << QStringLiteral("SBP%1").arg(n) << true << n
                                           << QList<QByteArray>{kStatus, kPower} << n << 0;
        QTest::addRow("Daily Energy %d", n) << QStringLiteral("SBD%1").arg(n) << true << n << QList<QByteArray>{kDaily}
                                            << n << 0;
        QTest::addRow("Total Energy %d", n) << QStringLiteral("SBT%1").arg(n) << true << n << QList<QByteArray>{kTotal}
                                            << n << 0;
        QTest::addRow("group %d", n) << QStringLiteral("GB%1").arg(n) << true << 0 << QList<QByteArray>{} << n << 0;
    }
    // A switched-off button passes its click to the group beneath.
    QTest::newRow("switched-off Daily Energy 4") << "SBD4" << false << 0 << QList<QByteArray>{} << 4 << 0;
    QTest::newRow("Snd") << "Button3" << true << 0 << QList<QByteArray>{} << 0 << 3;
}

void TestWindowBinding::clicksReachTheCore()
{
    QFETCH(QString, component);
    QFETCH(bool, switchedOn);
    QFETCH(int, slot);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(int, active);
    QFETCH(int, panelMessages);
    FormFixture &f = *m_f;
    MonitorState &state = f.core->state();
    state.ActiveInverter = 0;
    state.LastCommandOnLink = {};
    for (int n = 1; n <= 6; ++n)
        f.peer[n]->clearReceived();
    f.panel->clearReceived();
    const int buttonsOf = component.right(1).toInt();
    if (!switchedOn)
        f.form->showRequestButtons(buttonsOf, false);

    QWidget *target = f.widget(component);
    QVERIFY(target);
    // On a group, a point of its own surface: the caption line.
    clickThroughWindow(f.form.get(), target, component.startsWith(QLatin1String("GB")) ? QPoint(100, 4) : QPoint());
    if (!switchedOn)
        f.form->showRequestButtons(buttonsOf, true);

    QCOMPARE(state.ActiveInverter, active);
    // Whatever was asked was asked at once, in the click: of this slot alone.
    for (int n = 1; n <= 6; ++n)
        QCOMPARE(int(state.LastCommandOnLink[n]), n == slot ? int(qint8(frames.last()[5])) : 0);
    if (slot)
        QTRY_COMPARE(bytesOf(f.peer[slot]->frames(8)), frames);
    QTRY_COMPARE(f.panel->frames(PanelMessageSize).size(), panelMessages);
}

// The box ticked by a click switches the core's Auto-Read; the core ticking
// it (at start) only shows it, without asking the core again.
void TestWindowBinding::autoReadBoxGoesBothWays()
{
    FormFixture &f = *m_f;
    QCheckBox *box = f.form->widgets().CB1;
    clickThroughWindow(f.form.get(), box, QPoint(6, box->height() / 2));
    QVERIFY(box->isChecked());
    QVERIFY(f.core->autoRead());
    QVERIFY(f.core->Timer1()->isActive());
    clickThroughWindow(f.form.get(), box, QPoint(6, box->height() / 2));
    QVERIFY(!f.core->autoRead());
    QVERIFY(!f.core->Timer1()->isActive());

    static_cast<MonitorView &>(*f.form).showAutoRead(true);
    QVERIFY(box->isChecked());
    QVERIFY(!f.core->autoRead());
    QVERIFY(!f.core->Timer1()->isActive());
    static_cast<MonitorView &>(*f.form).showAutoRead(false);
    QVERIFY(!box->isChecked());
}

// The window's first show starts the core (param.ini read); another show
// does not read it again.
void TestWindowBinding::firstShowStartsTheCore()
{
    FormFixture f;
    QVERIFY(!f.core->started());
    QCOMPARE(f.form->widgets().slot[3].GB->title(), QStringLiteral("Inverter 1")); // as laid out
    f.form->show();
    QVERIFY(f.core->started());
    QCOMPARE(f.form->widgets().slot[3].GB->title(), QStringLiteral("Inverter 3"));
    f.form->widgets().slot[3].GB->setTitle(QStringLiteral("kept"));
    f.form->hide();
    f.form->show();
    QCOMPARE(f.form->widgets().slot[3].GB->title(), QStringLiteral("kept"));
}

void TestWindowBinding::closingShutsTheCore_data()
{
    QTest::addColumn<bool>("exitButton"); // else the title bar's close
    QTest::newRow("Exit") << true;
    QTest::newRow("window closed") << false;
}

// Both ways of closing the window shut the core down (FormClose): the
// polling timer stops and every link closes, slots 1 to 6 in order.
void TestWindowBinding::closingShutsTheCore()
{
    QFETCH(bool, exitButton);
    FormFixture f;
    QVERIFY(f.showAndConnect());
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    f.core->CB1Click(true);
    f.form->widgets().Memo1->clear();
    if (exitButton)
        clickThroughWindow(f.form.get(), f.form->widgets().Button1);
    else
        QVERIFY(f.form->close());
    QVERIFY(!f.form->isVisible());
    QVERIFY(!f.core->Timer1()->isActive());
    QStringList expected;
    for (int slot = 1; slot <= 6; ++slot) {
        expected << QStringLiteral("Disconnected from:") + f.core->hostLabel(slot);
        QVERIFY(!f.core->TCP(slot)->Connected());
    }
    QVERIFY(!f.core->TcpPanel()->Connected());
    QCOMPARE(f.log(), expected);
}

// A call of the core → the components it changes. Each call is made on the
// window and on a RecordingView: the window changes exactly the components
// the recording names, to what it records (in its words, see shown()).
void TestWindowBinding::coreCallsLandInTheirComponents_data()
{
    QTest::addColumn<ViewCall>("setUp");
    QTest::addColumn<ViewCall>("call");
    QTest::addColumn<QStringList>("components");
    const ViewCall none = [](MonitorView &) {};
    for (int n = 1; n <= 6; ++n) {
        const QString s = QString::number(n);
        QTest::addRow("showCaption %d", n) << none
                                           << ViewCall([n](MonitorView &v) { v.showCaption(n, QStringLiteral("Roof %1").arg(n)); })
                                           << QStringList{"GB" + s};
        QTest::addRow("showHostLabel %d", n)
                << none << ViewCall([n](MonitorView &v) { v.showHostLabel(n, QStringLiteral("10.0.0.%1:502").arg(n)); })
                << QStringList{"LabelHost" + s};
        QTest::addRow("showLamp %d on", n) << none << ViewCall([n](MonitorView &v) { v.showLamp(n, true); })
                                           << QStringList{"Shape" + s};
        QTest::addRow("showLamp %d off", n) << ViewCall([n](MonitorView &v) { v.showLamp(n, true); })
                                            << ViewCall([n](MonitorView &v) { v.showLamp(n, false); })
                                            << QStringList{"Shape" + s};
        QTest::addRow("showRequestButtons %d on", n)
                << none << ViewCall([n](MonitorView &v) { v.showRequestButtons(n, true); })
                << QStringList{"SBP" + s, "SBD" + s, "SBT" + s};
        QTest::addRow("showRequestButtons %d off", n)
                << ViewCall([n](MonitorView &v) { v.showRequestButtons(n, true); })
                << ViewCall([n](MonitorView &v) { v.showRequestButtons(n, false); })
                << QStringList{"SBP" + s, "SBD" + s, "SBT" + s};
        QTest::addRow("showStatus %d", n) << none << ViewCall([n](MonitorView &v) { v.showStatus(n, QStringLiteral("Feed-In")); })
                                          << QStringList{"LblStatus" + s};
        QTest::addRow("showDailyEnergy %d", n)
                << none << ViewCall([n](MonitorView &v) { v.showDailyEnergy(n, QStringLiteral("%1 Wh").arg(n)); })
                << QStringList{"DailyEnergy_" + s};
        QTest::addRow("showTotalEnergy %d", n)
                << none << ViewCall([n](MonitorView &v) { v.showTotalEnergy(n, QStringLiteral("00000%1").arg(n)); })
                << QStringList{"ETotal_" + s};
        QStringList readouts{"TPower_" + s};
        for (int b = 0; b < 6; ++b)
            for (int q = 0; q < 3; ++q)
                readouts << RecordingView::valueName(n, b, q);
        QTest::addRow("showPowerValues %d", n)
                << none << ViewCall([n](MonitorView &v) { v.showPowerValues(n, distinctPowerTexts(n)); }) << readouts;
    }
    QTest::newRow("showPanelCaption") << none << ViewCall([](MonitorView &v) { v.showPanelCaption(QStringLiteral("LED Panel:10.0.0.9")); })
                                      << QStringList{"GB7"};
    QTest::newRow("showLamp 7 on") << none << ViewCall([](MonitorView &v) { v.showLamp(7, true); })
                                   << QStringList{"Shape7"};
    QTest::newRow("showLamp 7 off") << ViewCall([](MonitorView &v) { v.showLamp(7, true); })
                                    << ViewCall([](MonitorView &v) { v.showLamp(7, false); }) << QStringList{"Shape7"};
    QTest::newRow("showAutoRead") << none << ViewCall([](MonitorView &v) { v.showAutoRead(true); })
                                  << QStringList{"CB1"};
    QTest::newRow("showPlantPower") << none << ViewCall([](MonitorView &v) { v.showPlantPower(QStringLiteral("000015")); })
                                    << QStringList{"Power_Total"};
    QTest::newRow("showPlantEnergy")
            << none
            << ViewCall([](MonitorView &v) { v.showPlantEnergy(QStringLiteral("000015"), QStringLiteral("007500")); })
            << QStringList{"CO2_Total", "ETotal_Total"};
    QTest::newRow("showLogLine") << none << ViewCall([](MonitorView &v) { v.showLogLine(QStringLiteral("Error:10061:Connection refused")); })
                                 << QStringList{"Memo1"};
}

void TestWindowBinding::coreCallsLandInTheirComponents()
{
    QFETCH(ViewCall, setUp);
    QFETCH(ViewCall, call);
    QFETCH(QStringList, components);
    MonitorCore core(QStringLiteral("/nonexistent/param.ini"));
    TForm2 form(core); // never shown: the core stays unstarted and tells nothing itself
    RecordingView recorded;
    setUp(form);
    setUp(recorded);
    const QHash<QString, QString> before = shown(form);
    const QHash<QString, QString> recordedBefore = recorded.texts();
    call(form);
    call(recorded);

    QHash<QString, QString> expected = changed(recordedBefore, recorded.texts());
    if (!recorded.log().isEmpty())
        expected.insert(QStringLiteral("Memo1"), recorded.log().last());
    const QHash<QString, QString> got = changed(before, shown(form));
    components.sort();
    QCOMPARE(sortedKeys(got), components);
    QCOMPARE(sortedKeys(expected), components);
    for (const QString &name : std::as_const(components))
        QCOMPARE(got.value(name), expected.value(name));
}

QTEST_MAIN(TestWindowBinding)
#include "tst_window_binding.moc"
