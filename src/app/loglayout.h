#pragma once

#include <QFont>
#include <QPixmap>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTextCursor>
#include <QTextOption>

#include <optional>

class QPlainTextEdit;
class EventLogPicture;
class EventLogScrollBar;

// The event log's text layout.
//
// Lines written with appendLine() go into the document at once, but the
// document tells of them, drops the oldest lines beyond its maximum, and the
// log box lays out, adjusts its scroll bars and repaints, once per pass of
// the event loop, however many lines came in that pass: a line that is scrolled
// past before the box is next drawn is never laid out at all (until someone
// scrolls back to it), and the box is drawn once per burst instead of once
// per line.
//
// The newest lines keep their shaped glyphs, so that a line on screen is
// shaped once rather than again at every paint. Older lines let their
// glyphs go, so a log of 100,000 lines costs no more memory than one without
// the cache.
class EventLogLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT
public:
    explicit EventLogLayout(QTextDocument *document);

    // Gives `log` a document of its own laid out by an EventLogLayout, with
    // the log's font. Call before anything is written into it.
    static void install(QPlainTextEdit *log);
    // The layout install() gave `log`; nullptr for any other document.
    static EventLogLayout *of(const QPlainTextEdit *log);

    // Appends `line` as the log's last line, as QPlainTextEdit::appendPlainText
    // does. By the end of the current pass of the event loop the oldest lines
    // beyond the log's maximum block count are gone, the caret is at the end
    // and the last line is in view, as after appendPlainText and moving the
    // caret to the end.
    void appendLine(const QString &line);

    // How many of the newest lines keep their glyphs: more than a log box
    // shows at once.
    static constexpr int CachedLines = 64;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    void settle();
    // Ends the edit that holds this pass's lines: the layout and the box
    // hear of them all at once.
    void endPass();
    // The log box, while it still shows this layout's document.
    QPlainTextEdit *box() const;
    bool fitsOneLine(const QString &text);

    // Texts seen laid out on one line at the present width, font and
    // options: a link that keeps failing writes the same few lines again
    // and again.
    static constexpr qsizetype OneLineTexts = 256;
    QSet<QString> m_oneLine;
    int m_oneLineWidth = -2;
    QFont m_oneLineFont;
    QTextOption::Flags m_oneLineFlags;

    QPointer<QPlainTextEdit> m_log;
    QPointer<EventLogScrollBar> m_bar;       // owned by the log box
    QPointer<EventLogPicture> m_picture;     // owned by the log box
    QTextCursor m_pass;          // holds the edit of this pass's lines open until it settles
    int m_passFrom = -1;         // where the pass's first line's separator went
    bool m_quiet = false;        // inside endPass: the box hears nothing yet
    bool m_settlePosted = false;
    bool m_followEnd = false;    // the box showed the end when this pass's first line came
    qreal m_settledWidth = -1;   // the document's width when the box last worked out its scroll bars
};

// The event log's vertical scroll bar. Once the log is a few screens long,
// the lines a failing link writes every ten seconds leave its slider where
// it was (at its shortest, at the bottom), yet each burst changes the range
// and the value, and a plain scroll bar draws itself anew for each change.
// This one draws itself again only when its picture changes.
class EventLogScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit EventLogScrollBar(QWidget *parent = nullptr);

    // Changes of range, page step and value made while held are drawn once,
    // when the last hold ends, and only if they changed the picture.
    void hold();
    void release();

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What a change of range or value can change in the picture.
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const;
    std::optional<Look> m_drawn; // as last painted
    int m_holds = 0;
    bool m_changedWhileHeld = false;
};

// The picture of the event log's box while it shows the end of the log.
//
// A link that keeps failing writes the same lines every ten seconds, so the
// box shows the same newest lines after each burst as before it; drawing
// them anew (shaped glyphs blended onto the box) was most of what such a
// burst cost. While the box shows the end, without caret or selection, its
// picture is kept when the log settles after a burst, and a paint of the
// box gives it back as long as everything it depends on is the same: the
// newest lines' texts, the box's size, font, palette and state. Anything
// else is drawn by the box itself, as always.
class EventLogPicture : public QObject
{
    Q_OBJECT
public:
    explicit EventLogPicture(QPlainTextEdit *log);

    // After a burst has settled: keeps the picture the box shows now (drawn
    // anew only if it depends on something else than the kept one). True
    // when the kept one stays.
    bool refresh();
    // Whether the box, at the end of the log, shows the kept picture as it
    // stands now: the newest lines and everything else it depends on are
    // those of the picture.
    bool stays() const;
    // How often a picture was drawn anew, for tests.
    int drawnAnew() const { return m_drawnAnew; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Key {
        QSize size;
        qreal ratio = 1;
        qint64 palette = 0;
        QFont font;
        bool enabled = false;
        bool active = false;
        QStringList newest; // the texts of the newest lines, newest first
        bool operator==(const Key &) const = default;
    };
    // Empty while the box shows anything but the end, has the focus (a
    // caret) or a selection, or is not on screen.
    std::optional<Key> keyNow() const;
    void forget();

    QPlainTextEdit *m_log;
    std::optional<Key> m_key; // what m_shown depends on
    QPixmap m_shown;
    bool m_drawing = false;
    int m_drawnAnew = 0;
};
