// What the monitor window alone does with what it shows: texts from
// param.ini drawn as written, the event log's caret, "Clear Log", the log's
// bound, and the box that shows an exception. (What the core tells it is
// tested on the core; that it lands here, in tst_window_binding.)
#include "formfixture.h"
#include "app/widgets.h"
#include "app/exceptionpolicy.h"
#include "app/loglayout.h"
#include "faultpeers.h"
#include "net/exceptionhook.h"
#include "net/simpletcp.h"

#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QScopeGuard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>

namespace {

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

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qApp->setQuitOnLastWindowClosed(false); }
    void iniTextsShowAsWritten();
    void lastLineInView();
    void clearLog();
    void logIsBounded();
    void exceptionShownInOneBox();
};

// Markup and '&' in param.ini are shown as written: no bold, no picture
// loaded from a local file, no shortcut marker eating a character.
void TestWindow::iniTextsShowAsWritten()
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

// The log's caret follows the newest line, so the last line is in view.
void TestWindow::lastLineInView()
{
    FormFixture f;
    QVERIFY(f.showAndConnect()); // the connect lines, as the core tells them
    QCOMPARE(f.log().size(), 6);
    QPlainTextEdit *memo = f.form->widgets().Memo1;
    QCOMPARE(memo->textCursor().position(), memo->toPlainText().size());
}

void TestWindow::clearLog()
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
void TestWindow::logIsBounded()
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
void TestWindow::exceptionShownInOneBox()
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

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
