// What a changed value costs on screen: a readout draws exactly what a plain
// label with its settings draws, and a new text, status or lamp colour
// repaints that one component (and what overlaps it from above), never its
// group, the window or the panel picture beneath.

#include "style/fonts.h"
#include "app/formlayout.h"
#include "app/loglayout.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTextBlock>
#include <QStyleFactory>
#include <QTest>

namespace {

struct Form {
    QWidget widget;
    FormWidgets w;
    Form()
    {
        widget.resize(991, 713);
        buildFormWidgets(&widget, w);
    }
};

// A QLabel with every setting of `r` that shows in its picture.
QImage asPlainLabel(const Readout *r)
{
    QLabel plain;
    plain.setFont(r->font());
    plain.setPalette(r->palette());
    plain.setAutoFillBackground(true);
    plain.setAlignment(r->alignment());
    plain.setTextFormat(Qt::PlainText);
    plain.setEnabled(r->isEnabled());
    plain.setFixedSize(r->size());
    plain.setText(r->text());
    return plain.grab().toImage();
}

// Records which widgets receive a paint event.
class PaintLog : public QObject {
public:
    void watch(QWidget *root)
    {
        root->installEventFilter(this);
        for (QWidget *child : root->findChildren<QWidget *>())
            child->installEventFilter(this);
    }
    QSet<QObject *> painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted.insert(watched);
        return false;
    }
};

QString names(const QSet<QObject *> &objects)
{
    QStringList list;
    for (QObject *o : objects) {
        QString name = o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : o->objectName();
        if (auto *box = qobject_cast<QGroupBox *>(o); box && o->objectName().isEmpty())
            name += QLatin1String(" \"") + box->title() + QLatin1Char('"');
        list << name;
    }
    list.sort();
    return list.join(QLatin1String(", "));
}

// A plain QPlainTextEdit in `form`'s window with the log's size, wrapping,
// scroll bars and line limit; it never takes the focus (no caret).
QPlainTextEdit &plainBeside(QWidget &window, const QPlainTextEdit *log)
{
    auto &plain = *new QPlainTextEdit(&window);
    plain.setGeometry(QRect(QPoint(0, 0), log->size()));
    plain.setLineWrapMode(log->lineWrapMode());
    plain.setVerticalScrollBarPolicy(log->verticalScrollBarPolicy());
    plain.setHorizontalScrollBarPolicy(log->horizontalScrollBarPolicy());
    plain.setMaximumBlockCount(log->maximumBlockCount());
    plain.setFocusPolicy(Qt::NoFocus);
    return plain;
}

// What `window` shows of `widget` now, painted or not.
QImage onScreen(QWidget &window, const QWidget *widget)
{
    const QPoint at = widget->mapTo(&window, QPoint(0, 0));
    return window.screen()->grabWindow(window.winId(), at.x(), at.y(), widget->width(), widget->height()).toImage();
}

} // namespace

class TestRepaint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readoutDrawsAsPlainLabel_data();
    void readoutDrawsAsPlainLabel();
    void readoutRedrawsAsPlainLabel_data();
    void readoutRedrawsAsPlainLabel();
    void changeRepaintsOnlyItsComponent_data();
    void changeRepaintsOnlyItsComponent();
    void answersRepaintNoBox_data();
    void answersRepaintNoBox();
    void logDrawsAsPlainTextEdit();
    void appendedLinesShowAsAppendPlainText_data();
    void appendedLinesShowAsAppendPlainText();
    void logKeepsGlyphsOfNewestLinesOnly();
    void logKeepsItsPictureWhileTheSameLinesRepeat_data();
    void logKeepsItsPictureWhileTheSameLinesRepeat();
};

void TestRepaint::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    installMonitorFonts();
}

void TestRepaint::readoutDrawsAsPlainLabel_data()
{
    QTest::addColumn<QString>("text");
    for (const char *text : {"000.0", "229.8 V", "12.34 A", "4711 W", "0.05 KW", "000123", "-000003", "1000000",
                             "-2147483648 Wh", "229,8 V", "1,5E-05 A", "1E+15 W", "NaN", "-Inf", " 7 ",
                             "1234567890.123 kW", "Feed-In MPP", "Ünknown µV", ""})
        QTest::newRow(text[0] ? text : "empty") << QString::fromUtf8(text);
}

void TestRepaint::readoutDrawsAsPlainLabel()
{
    QFETCH(QString, text);
    Form form;
    const SlotWidgets &s = form.w.slot[2];
    // Every readout look: AC and DC values and powers, large readouts, totals.
    for (Readout *r : {s.values[0][0], s.values[0][2], s.values[4][1], s.values[5][2], s.TPower, s.ETotal,
                       form.w.Power_Total, form.w.CO2_Total}) {
        r->setText(text);
        QVERIFY2(r->grab().toImage() == asPlainLabel(r), qPrintable(r->objectName()));
    }
}

void TestRepaint::readoutRedrawsAsPlainLabel_data()
{
    QTest::addColumn<QString>("readout");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("enabled");
    const QColor red(255, 0, 0), lime(0, 255, 0), yellow(255, 255, 0), black(0, 0, 0);
    QTest::newRow("small red on black") << "F1volt_3" << red << black << true;
    QTest::newRow("small lime on black") << "G1Power_3" << lime << black << true;
    QTest::newRow("large yellow on black") << "TPower_3" << yellow << black << true;
    QTest::newRow("total red on black") << "CO2_Total" << red << black << true;
    // Looks the window does not use today, where anti-aliasing shows more.
    QTest::newRow("small grey on white") << "G2Volt_3" << QColor(90, 90, 90) << QColor(Qt::white) << true;
    QTest::newRow("large white on blue") << "ETotal_3" << QColor(Qt::white) << QColor(0, 0, 160) << true;
    QTest::newRow("small half-transparent text") << "F2Cur_3" << QColor(255, 255, 255, 128) << QColor(40, 80, 0)
                                                 << true;
    QTest::newRow("large switched off") << "TPower_3" << yellow << black << false;
}

void TestRepaint::readoutRedrawsAsPlainLabel()
{
    QFETCH(QString, readout);
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    QFETCH(bool, enabled);
    Form form;
    auto *r = form.widget.findChild<Readout *>(readout);
    QVERIFY(r);
    r->setEnabled(enabled);
    // One readout through a run of values: each new text is drawn over the
    // last one (longer, shorter, the same, partly the same, wider than the
    // readout, with characters beyond the readout face's table), and the
    // look changes half-way.
    const char *texts[] = {"229.8 V", "230.1 V", "230.1 V", "12.34 A", "", "4711 W", "-2147483648 Wh", "1 W",
                           "Ünknown µV", "229.8 V", "0.05 KW", "1234567890.123 kW", "7", " 7 "};
    int step = 0;
    for (const char *t : texts) {
        if (step++ == 6)
            r->setColors(text, background);
        r->setText(QString::fromUtf8(t));
        QVERIFY2(r->grab().toImage() == asPlainLabel(r), t);
    }
    r->setColors(background, text); // and back again: nothing of the old look stays
    r->setText(QStringLiteral("229.8 V"));
    QVERIFY(r->grab().toImage() == asPlainLabel(r));
}

void TestRepaint::changeRepaintsOnlyItsComponent_data()
{
    QTest::addColumn<QString>("component");
    for (const char *name : {"LblStatus3", "F2Cur_3", "G1Power_3", "TPower_3", "ETotal_3", "Power_Total",
                             "CO2_Total", "Shape3", "Shape7"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestRepaint::changeRepaintsOnlyItsComponent()
{
    QFETCH(QString, component);
    Form form;
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    QWidget *target = form.widget.findChild<QWidget *>(component);
    QVERIFY(target);
    PaintLog log;
    log.watch(&form.widget);
    QTRY_VERIFY(target->isVisible()); // the first full paint is over once events are processed
    QCoreApplication::processEvents();
    log.painted.clear();

    if (auto *lamp = qobject_cast<Lamp *>(target))
        lamp->setColor(QColor(0, 128, 0));
    else
        static_cast<QLabel *>(target)->setText(QStringLiteral("Regulated Feed-In 123.4"));
    QTRY_VERIFY(log.painted.contains(target));
    QCoreApplication::processEvents();
    // Besides the component itself, only what lies on top of it may be
    // drawn again, and only because it overlaps: never the group, the window
    // or the picture beneath.
    QWidget *parent = target->parentWidget();
    const QObjectList &siblings = parent->children();
    for (QObject *o : std::as_const(log.painted)) {
        if (o == target)
            continue;
        auto *w = qobject_cast<QWidget *>(o);
        const bool overlapsFromAbove = w && w->parentWidget() == parent
            && siblings.indexOf(w) > siblings.indexOf(target) && w->geometry().intersects(target->geometry());
        QVERIFY2(overlapsFromAbove, qPrintable(names(log.painted)));
    }
}

// What one polling cycle's answers change (every status, value, energy and
// total of every group) is drawn again, and nothing else: no group or box,
// with its frame and caption, and no row caption, whatever overlaps what.
void TestRepaint::answersRepaintNoBox_data()
{
    QTest::addColumn<QString>("status");
    // Short and long statuses; the longest fills the label.
    for (const char *status : {"Off", "Feed-In MPP", "Regulated Feed-In", "Regulated Feed-In 123.4"})
        QTest::newRow(status) << QString::fromLatin1(status);
}

void TestRepaint::answersRepaintNoBox()
{
    QFETCH(QString, status);
    Form form;
    PaintLog log;
    log.watch(&form.widget);
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    QWidget *box = form.w.slot[6].values[0][0]->parentWidget();
    QTRY_VERIFY(log.painted.contains(box)); // the window's first full paint
    QCoreApplication::processEvents();
    log.painted.clear();

    QSet<QObject *> changed;
    const auto show = [&](QLabel *label, const QString &text) {
        label->setText(text);
        changed.insert(label);
    };
    for (int slot : InverterSlot::all()) {
        const SlotWidgets &s = form.w.slot[slot];
        show(s.LblStatus, status);
        for (const auto &block : s.values)
            for (Readout *r : block)
                show(r, QStringLiteral("%1.5 V").arg(slot));
        for (Readout *r : {s.TPower, s.DailyEnergy, s.ETotal})
            show(r, QStringLiteral("%1.125 KW").arg(slot));
    }
    for (Readout *r : {form.w.Power_Total, form.w.ETotal_Total, form.w.CO2_Total})
        show(r, QStringLiteral("000042"));
    QTRY_VERIFY(log.painted.contains(form.w.CO2_Total));
    QCoreApplication::processEvents();
    QSet<QObject *> unchanged;
    for (QObject *o : std::as_const(log.painted)) {
        if (qobject_cast<QGroupBox *>(o) || (qobject_cast<QLabel *>(o) && !changed.contains(o)))
            unchanged.insert(o);
    }
    QVERIFY2(unchanged.isEmpty(), qPrintable(names(unchanged)));
}

void TestRepaint::logDrawsAsPlainTextEdit()
{
    Form form;
    QPlainTextEdit *log = form.w.Memo1;
    // The same box with Qt's own layout, in the same window: same font,
    // size, wrapping and scroll bars; neither box has the focus (no caret).
    QPlainTextEdit &plain = plainBeside(form.widget, log);
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    form.w.CB1->setFocus();
    QCOMPARE(log->font(), plain.font());
    for (int i = 0; i < 100; ++i) {
        // Short lines, a line wider than the box (wrapped) and the log's own kinds.
        const QString line = i % 7 == 3 ? QStringLiteral("Error:10061:Connection refused, a line long enough to wrap "
                                                           "at the width of the event log box %1").arg(i)
                                        : (i % 2 ? QStringLiteral("Disconnected from:127.0.0.1:%1").arg(40000 + i)
                                                 : QStringLiteral("Error:10061:Connection refused"));
        for (QPlainTextEdit *box : {log, &plain}) {
            box->appendPlainText(line);
            box->moveCursor(QTextCursor::End);
        }
        if (i % 10 == 9) {
            QCoreApplication::processEvents();
            QCOMPARE(log->verticalScrollBar()->value(), plain.verticalScrollBar()->value());
            QVERIFY2(log->viewport()->grab().toImage() == plain.viewport()->grab().toImage(), qPrintable(line));
        }
    }
    log->verticalScrollBar()->setValue(3); // an older part, laid out anew
    plain.verticalScrollBar()->setValue(3);
    QCOMPARE(log->viewport()->grab().toImage(), plain.viewport()->grab().toImage());
}

// Lines written through the log's own append, in bursts or one per pass of
// the event loop, while the box is hidden, scrolled back by the operator or
// at its line limit, end up shown exactly as a plain box shows them after
// appendPlainText and moving the caret to the end (what the log did line by
// line): same text, caret, scroll position and picture.
void TestRepaint::appendedLinesShowAsAppendPlainText_data()
{
    QTest::addColumn<QList<int>>("bursts"); // lines per pass of the event loop
    QTest::addColumn<bool>("hiddenFirst");  // the first bursts come while the window is hidden
    QTest::addColumn<bool>("scrolledBack"); // the operator scrolls to the top before the last burst
    QTest::addColumn<int>("limit");         // the log's line limit
    QTest::addColumn<bool>("steadyBar");    // some burst leaves the scroll bar's picture as it was
    QTest::newRow("one line per pass") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1} << false << false << 100000
                                       << false;
    QTest::newRow("failing tick bursts") << QList<int>{13, 13, 13, 2, 13} << false << false << 100000 << false;
    QTest::newRow("first line, then a burst") << QList<int>{1, 40} << false << false << 100000 << false;
    QTest::newRow("while hidden, then shown") << QList<int>{13, 13, 13} << true << false << 100000 << false;
    QTest::newRow("scrolled back by the operator") << QList<int>{13, 13, 3} << false << true << 100000 << false;
    QTest::newRow("at the line limit") << QList<int>{13, 13, 13, 13} << false << false << 20 << true;
    QTest::newRow("burst beyond the limit") << QList<int>{5, 60} << false << false << 20 << false;
    QTest::newRow("a long log at its end") << QList<int>{400, 13, 13, 1, 13} << false << false << 100000 << true;
}

void TestRepaint::appendedLinesShowAsAppendPlainText()
{
    QFETCH(QList<int>, bursts);
    QFETCH(bool, hiddenFirst);
    QFETCH(bool, scrolledBack);
    QFETCH(int, limit);
    QFETCH(bool, steadyBar);
    Form form;
    QPlainTextEdit *log = form.w.Memo1;
    QScrollBar *bar = log->verticalScrollBar();
    PaintLog paints;
    bar->installEventFilter(&paints);
    int steadyBursts = 0;
    EventLogLayout *layout = EventLogLayout::of(log);
    QVERIFY(layout);
    QPlainTextEdit &plain = plainBeside(form.widget, log);
    log->setMaximumBlockCount(limit);
    plain.setMaximumBlockCount(limit);
    const auto show = [&] {
        form.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
        form.w.CB1->setFocus();
    };
    if (!hiddenFirst)
        show();

    int n = 0;
    for (int b = 0; b < bursts.size(); ++b) {
        if (hiddenFirst && b == bursts.size() - 1)
            show();
        if (scrolledBack && b == bursts.size() - 1) {
            log->verticalScrollBar()->setValue(0);
            plain.verticalScrollBar()->setValue(0);
        }
        QCoreApplication::processEvents();
        const bool shownBefore = form.widget.isVisible() && !(hiddenFirst && b == bursts.size() - 1);
        const QImage barBefore = bar->grab().toImage();
        paints.painted.clear();
        QSignalSpy changes(log->document(), &QTextDocument::contentsChange);
        for (int i = 0; i < bursts[b]; ++i, ++n) {
            const QString line = n % 9 == 4 ? QStringLiteral("Error:10061:Connection refused, a line long enough "
                                                             "to wrap at the width of the event log box %1").arg(n)
                                            : (n % 2 ? QStringLiteral("Disconnected from:127.0.0.1:%1").arg(40000 + n)
                                                     : QStringLiteral("Error:10061:Connection refused"));
            layout->appendLine(line);
            plain.appendPlainText(line);
            if (!plain.textCursor().atEnd())
                plain.moveCursor(QTextCursor::End);
            if (plain.verticalScrollBar()->value() != plain.verticalScrollBar()->maximum())
                plain.ensureCursorVisible();
        }
        // The text is there at once (lines beyond the limit go when the
        // pass settles); the box settles when control is back in the event
        // loop.
        QVERIFY(log->toPlainText().endsWith(plain.toPlainText()));
        QCoreApplication::processEvents();
        QCOMPARE(log->toPlainText(), plain.toPlainText());
        // The burst is one edit of the document (and one more that drops the
        // lines beyond the limit), not one per line.
        QVERIFY2(changes.count() <= 2, qPrintable(QStringLiteral("%1 changes for burst %2").arg(changes.count()).arg(b)));
        const bool barDrawn = !paints.painted.isEmpty(); // before grab() draws it
        QCOMPARE(log->textCursor().position(), plain.textCursor().position());
        if (form.widget.isVisible()) {
            QCOMPARE(log->verticalScrollBar()->maximum(), plain.verticalScrollBar()->maximum());
            QCOMPARE(log->verticalScrollBar()->value(), plain.verticalScrollBar()->value());
            QVERIFY2(log->viewport()->grab().toImage() == plain.viewport()->grab().toImage(),
                     qPrintable(QStringLiteral("after burst %1").arg(b)));
            QVERIFY2(onScreen(form.widget, log->viewport()) == plain.viewport()->grab().toImage(),
                     qPrintable(QStringLiteral("on screen after burst %1").arg(b)));
            // The scroll bar draws as a plain one in the same state, is never
            // left stale on screen, and is not drawn again for a burst that
            // leaves its picture as it was.
            const QImage barNow = bar->grab().toImage();
            QCOMPARE(barNow, plain.verticalScrollBar()->grab().toImage());
            const QImage shown = onScreen(form.widget, bar);
            bar->repaint();
            QVERIFY2(onScreen(form.widget, bar) == shown, qPrintable(QStringLiteral("stale scroll bar after burst %1").arg(b)));
            if (shownBefore && barNow == barBefore) {
                ++steadyBursts;
                QVERIFY2(!barDrawn, qPrintable(QStringLiteral("scroll bar drawn again, unchanged, "
                                                                            "after burst %1").arg(b)));
            }
        }
    }
    if (steadyBar)
        QVERIFY(steadyBursts > 0);
    QCOMPARE(log->blockCount(), std::min(n, limit));
    QCOMPARE(log->document()->lastBlock().text(), plain.document()->lastBlock().text());
    QCOMPARE(log->document()->firstBlock().text(), plain.document()->firstBlock().text());
}

void TestRepaint::logKeepsGlyphsOfNewestLinesOnly()
{
    Form form;
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    QPlainTextEdit *log = form.w.Memo1;
    for (int i = 0; i < 3 * EventLogLayout::CachedLines; ++i) {
        log->appendPlainText(QStringLiteral("Error:10061:Connection refused %1").arg(i));
        if (i % 16 == 0)
            QCoreApplication::processEvents();
    }
    // A paste of many lines at once, too.
    log->appendPlainText(QStringLiteral("pasted\n").repeated(EventLogLayout::CachedLines / 2));
    QCoreApplication::processEvents();
    int cached = 0;
    for (QTextBlock b = log->document()->firstBlock(); b.isValid(); b = b.next())
        cached += b.layout()->cacheEnabled() ? 1 : 0;
    QVERIFY2(cached <= EventLogLayout::CachedLines, qPrintable(QString::number(cached)));
    QVERIFY(log->document()->lastBlock().layout()->cacheEnabled());
}

// A night of failing links: every tick writes the same 13 lines, and the box
// shows the same newest lines after each. It is drawn once, and shows what
// a plain box shows after every tick; a different line is drawn at once.
void TestRepaint::logKeepsItsPictureWhileTheSameLinesRepeat_data()
{
    QTest::addColumn<int>("limit"); // the log's line limit
    QTest::addColumn<bool>("wraps"); // a line of each tick takes two lines of the box
    QTest::newRow("a log growing") << 100000 << false;
    QTest::newRow("at the line limit") << 20 << false;
    QTest::newRow("a line that wraps") << 100000 << true;
}

void TestRepaint::logKeepsItsPictureWhileTheSameLinesRepeat()
{
    QFETCH(int, limit);
    QFETCH(bool, wraps);
    Form form;
    QPlainTextEdit *log = form.w.Memo1;
    EventLogLayout *layout = EventLogLayout::of(log);
    const auto *picture = log->findChild<EventLogPicture *>();
    QVERIFY(layout && picture);
    QPlainTextEdit &plain = plainBeside(form.widget, log);
    log->setMaximumBlockCount(limit);
    plain.setMaximumBlockCount(limit);
    form.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form.widget));
    form.w.CB1->setFocus();
    PaintLog paints;
    log->viewport()->installEventFilter(&paints);
    const auto tick = [&](const QString &last) {
        QStringList lines;
        for (int slot = 1; slot <= 6; ++slot)
            lines << QStringLiteral("Error:10061:Connection refused")
                  << QStringLiteral("Disconnected from:127.0.0.1:%1").arg(47000 + slot);
        if (wraps)
            lines << QStringLiteral("Error:10061:Connection refused, a line long enough to wrap at the width of "
                                    "the event log box");
        lines << last;
        for (const QString &line : std::as_const(lines)) {
            layout->appendLine(line);
            plain.appendPlainText(line);
            plain.moveCursor(QTextCursor::End);
        }
        paints.painted.clear();
        QCoreApplication::processEvents();
        const QScrollBar *bar = log->verticalScrollBar();
        const QScrollBar *plainBar = plain.verticalScrollBar();
        return onScreen(form.widget, log->viewport()) == plain.viewport()->grab().toImage()
               && bar->maximum() == plainBar->maximum() && bar->pageStep() == plainBar->pageStep()
               && bar->value() == plainBar->value();
    };
    // The same lines again leave the box as it is: it is not even painted,
    // and the repeated lines are not laid out (shaped) to find that out.
    const QString refused = QStringLiteral("Error:10061:Connection refused");
    for (int t = 0; t < 5; ++t) {
        QVERIFY2(tick(refused), qPrintable(QStringLiteral("tick %1").arg(t)));
        QCOMPARE(paints.painted.isEmpty(), t > 0);
        QCOMPARE(log->document()->lastBlock().layout()->lineCount() == 0, t > 0);
    }
    QCOMPARE(picture->drawnAnew(), 1);
    // Holding the box leaves nothing behind: the window's updates switched
    // off and on again reach it, and a different line is drawn.
    form.widget.setUpdatesEnabled(false);
    form.widget.setUpdatesEnabled(true);
    QVERIFY(log->viewport()->updatesEnabled());
    QVERIFY(tick(QStringLiteral("Error:10060:Connection timed out")));
    QVERIFY(!paints.painted.isEmpty());
    QCOMPARE(picture->drawnAnew(), 2);
}

QTEST_MAIN(TestRepaint)
#include "tst_repaint.moc"
