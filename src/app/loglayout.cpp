#include "loglayout.h"

#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <utility>

EventLogLayout::EventLogLayout(QTextDocument *document) : QPlainTextDocumentLayout(document) {}

void EventLogLayout::install(QPlainTextEdit *log)
{
    auto *document = new QTextDocument(log);
    auto *layout = new EventLogLayout(document);
    layout->m_log = log;
    layout->m_bar = new EventLogScrollBar;
    layout->m_bar->setObjectName(log->verticalScrollBar()->objectName());
    log->setVerticalScrollBar(layout->m_bar);
    layout->m_picture = new EventLogPicture(log);
    document->setDocumentLayout(layout);
    document->setDefaultFont(log->font());
    log->setDocument(document);
}

EventLogLayout *EventLogLayout::of(const QPlainTextEdit *log)
{
    auto *layout = qobject_cast<EventLogLayout *>(log->document()->documentLayout());
    return layout && layout->m_log == log ? layout : nullptr;
}

void EventLogLayout::appendLine(const QString &line)
{
    QTextDocument *doc = document();
    if (!m_settlePosted) {
        // Whether the box follows the end is decided as appendPlainText
        // decides it, on what was shown before the new lines.
        const QScrollBar *bar = m_log ? m_log->verticalScrollBar() : nullptr;
        m_followEnd = m_log && m_log->isVisible() && bar->value() == bar->maximum();
        m_settlePosted = true;
        QMetaObject::invokeMethod(this, &EventLogLayout::settle, Qt::QueuedConnection);
    }
    // The lines of a pass are one edit of the document: it tells its layout
    // and the box what changed once, when the pass settles, not after every
    // line. Inside the edit a cursor that moves leaves the line it lands on
    // alone; outside, it would lay that line out to learn its x position.
    if (m_pass.isNull()) {
        m_pass = QTextCursor(doc);
        m_pass.beginEditBlock();
        m_pass.movePosition(QTextCursor::End);
        m_passFrom = m_pass.position();
    } else if (!m_pass.atEnd()) {
        m_pass.movePosition(QTextCursor::End);
    }
    if (!doc->isEmpty())
        m_pass.insertBlock();
    m_pass.insertText(line);
}

void EventLogLayout::endPass()
{
    if (m_pass.isNull())
        return;
    const QScopedValueRollback quiet(m_quiet, true);
    std::exchange(m_pass, QTextCursor()).endEditBlock();
}

bool EventLogLayout::fitsOneLine(const QString &text)
{
    const QTextDocument *doc = document();
    // The box lays its lines out to the width of its viewport.
    const int width = m_log ? m_log->viewport()->width() : -1;
    if (m_oneLineWidth != width || m_oneLineFont != doc->defaultFont()
        || m_oneLineFlags != doc->defaultTextOption().flags() || m_oneLine.size() > OneLineTexts) {
        m_oneLine.clear();
        m_oneLineWidth = width;
        m_oneLineFont = doc->defaultFont();
        m_oneLineFlags = doc->defaultTextOption().flags();
    }
    return m_oneLine.contains(text);
}

QPlainTextEdit *EventLogLayout::box() const
{
    return m_log && m_log->document() == document() ? m_log.data() : nullptr;
}

void EventLogLayout::settle()
{
    m_settlePosted = false;
    // The range grows before the value follows it: the scroll bar is drawn
    // for where both end, if that differs from what it shows. The box's
    // picture is kept as it is once all is done.
    if (m_bar)
        m_bar->hold();
    // A burst that leaves the box showing its kept picture (a link that
    // keeps failing writes the same lines every ten seconds) is not drawn
    // at all. The box's viewport takes it in with its updates held, as
    // setUpdatesEnabled(false) holds them, and is let go without the full
    // repaint setUpdatesEnabled(true) would ask for; should the picture
    // have changed after all, it is drawn as usual.
    const QPointer<QWidget> held =
            m_followEnd && box() && m_picture && m_picture->stays() ? box()->viewport() : nullptr;
    if (held)
        held->setAttribute(Qt::WA_UpdatesDisabled);
    endPass();
    const auto settled = qScopeGuard([this, held] {
        if (held)
            held->setAttribute(Qt::WA_UpdatesDisabled, false);
        const bool kept = box() && m_picture && m_picture->refresh();
        if (held && !kept)
            held->update();
        if (m_bar)
            m_bar->release();
    });
    // What the box does after every line that appendPlainText adds, once
    // for all lines of the pass: scroll bars, a repaint, the end in view.
    // Only the lines that are on screen then get laid out.
    QPlainTextEdit *log = box();
    const qreal width = documentSize().width();
    if (held && !log->centerOnScroll() && width == m_settledWidth) {
        // The box works its scroll range out from the lines that fill its
        // page from the bottom, laying each one out (shaping every glyph) to
        // learn how high it is. Held, those lines are the picture's, as high
        // as they were: the page stays, and the range grows by the lines
        // added.
        QScrollBar *bar = log->verticalScrollBar();
        bar->setMaximum(std::max(0, document()->lineCount() - bar->pageStep()));
    } else {
        emit documentSizeChanged(documentSize());
        m_settledWidth = width;
    }
    requestUpdate();
    if (!log)
        return;
    QScrollBar *bar = log->verticalScrollBar();
    if (m_followEnd && bar->value() != bar->maximum()) {
        // A box that is drawn while it scrolls works out how far it moved by
        // laying out every line it passes; it is drawn anew anyway.
        // Updates that are off already (held above) are left as they are.
        QWidget *view = log->viewport();
        const bool drawn = view->updatesEnabled();
        if (drawn)
            view->setUpdatesEnabled(false);
        bar->setValue(bar->maximum());
        if (drawn)
            view->setUpdatesEnabled(true);
    }
    if (!log->textCursor().atEnd())
        log->moveCursor(QTextCursor::End);
    if (bar->value() != bar->maximum())
        log->ensureCursorVisible();
}

void EventLogLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument *doc = document();
    const int firstCached = doc->blockCount() - CachedLines;
    // Caching is switched on before the changed lines are laid out, so the
    // glyphs of that layout are the ones kept.
    const QTextBlock last = doc->findBlock(from + charsAdded);
    for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
        if (b.blockNumber() >= firstCached)
            b.layout()->setCacheEnabled(true);
        if (b == last)
            break;
    }
    if (!m_quiet) {
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    } else {
        // The box hears of appended lines when the pass settles; until then
        // nothing asks for a layout or a repaint.
        const QSignalBlocker quiet(this);
        const QTextBlock added = doc->findBlock(from + 1); // the first new line
        const bool linesAfterLast = from == m_passFrom && charsRemoved == 0 && added.position() == from + 1
                && from + charsAdded == doc->characterCount() - 1;
        if (linesAfterLast) {
            // The line before keeps its layout (its text is unchanged); only
            // the new ones are to be laid out.
            QPlainTextDocumentLayout::documentChanged(from + 1, 0, std::max(1, charsAdded - 1));
        } else {
            QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        }
        // The box counts a line it has not laid out as one line high. A
        // text that may wrap is laid out now, so that the scroll bars are
        // what they would be; a text already seen to fit on one line is not.
        for (QTextBlock b = linesAfterLast ? added : doc->findBlock(from); b.isValid(); b = b.next()) {
            if (b.layout()->lineCount() == 0 && !fitsOneLine(b.text())) {
                blockBoundingRect(b);
                if (b.layout()->lineCount() == 1)
                    m_oneLine.insert(b.text());
            }
            if (b == last)
                break;
        }
    }

    // Lines that have dropped out of the newest ones let their glyphs and
    // lines go. Setting the text of a block's layout frees them without
    // shaping anything (the block's own text and line count stay); the line
    // is laid out again if it is ever shown. The cached lines are the
    // newest, so the first uncached one going back ends the search.
    for (QTextBlock old = doc->findBlockByNumber(firstCached - 1); old.isValid() && old.layout()->cacheEnabled();
         old = old.previous()) {
        old.layout()->setCacheEnabled(false);
        old.layout()->setText(QString());
    }
}

EventLogScrollBar::EventLogScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) {}

EventLogScrollBar::Look EventLogScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            option.sliderPosition <= option.minimum, option.sliderPosition >= option.maximum};
}

void EventLogScrollBar::hold()
{
    ++m_holds;
}

void EventLogScrollBar::release()
{
    if (--m_holds > 0 || !m_changedWhileHeld)
        return;
    m_changedWhileHeld = false;
    if (!m_drawn || look() != *m_drawn)
        update();
}

void EventLogScrollBar::sliderChange(SliderChange change)
{
    // A plain scroll bar only asks to be drawn again here.
    const bool mayStay = (change == SliderRangeChange || change == SliderValueChange || change == SliderStepsChange)
            && !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this);
    if (mayStay && m_holds > 0) {
        m_changedWhileHeld = true;
        return;
    }
    if (mayStay && m_drawn && look() == *m_drawn)
        return;
    QScrollBar::sliderChange(change);
}

void EventLogScrollBar::paintEvent(QPaintEvent *event)
{
    m_drawn = look();
    QScrollBar::paintEvent(event);
}

EventLogPicture::EventLogPicture(QPlainTextEdit *log) : QObject(log), m_log(log)
{
    log->viewport()->installEventFilter(this);
}

std::optional<EventLogPicture::Key> EventLogPicture::keyNow() const
{
    const QWidget *view = m_log->viewport();
    const QScrollBar *bar = m_log->verticalScrollBar();
    if (!view->isVisible() || !view->updatesEnabled() || m_log->hasFocus() || m_log->textCursor().hasSelection()
        || bar->value() != bar->maximum())
        return std::nullopt;
    Key key{view->size(),
            view->devicePixelRatioF(),
            view->palette().cacheKey(),
            m_log->document()->defaultFont(),
            view->isEnabled(),
            view->isActiveWindow(),
            {}};
    // At the end, the box shows the newest lines that fit from the bottom:
    // one line of text at least each, and two more than fit, to be sure.
    const int lines = view->height() / qMax(1, m_log->fontMetrics().lineSpacing()) + 2;
    for (QTextBlock b = m_log->document()->lastBlock(); b.isValid() && key.newest.size() < lines; b = b.previous())
        key.newest << b.text();
    return key;
}

bool EventLogPicture::stays() const
{
    return m_key && keyNow() == m_key;
}

bool EventLogPicture::refresh()
{
    const std::optional<Key> key = keyNow();
    if (!key) {
        forget();
        return false;
    }
    if (key == m_key)
        return true;
    QWidget *view = m_log->viewport();
    QPixmap picture(view->size() * key->ratio);
    picture.setDevicePixelRatio(key->ratio);
    m_drawing = true;
    view->render(&picture, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    m_drawing = false;
    m_shown = picture;
    m_key = key;
    ++m_drawnAnew;
    return false;
}

void EventLogPicture::forget()
{
    m_key.reset();
    m_shown = QPixmap();
}

bool EventLogPicture::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || m_drawing || !m_key)
        return false;
    if (keyNow() != m_key) {
        forget(); // drawn by the box itself from now on
        return false;
    }
    QPainter painter(static_cast<QWidget *>(watched));
    painter.setClipRegion(static_cast<QPaintEvent *>(event)->region());
    painter.drawPixmap(0, 0, m_shown);
    return true;
}
