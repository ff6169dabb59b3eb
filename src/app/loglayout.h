#pragma once

#include <QPlainTextDocumentLayout>

class QPlainTextEdit;

// The event log's text layout: the newest lines keep their shaped glyphs, so
// that a line is shaped once rather than again at every layout and paint
// while it is on screen (an append lays out the line before it anew, and a
// repaint draws every visible line). Older lines let their glyphs go, so a
// log of 100,000 lines costs no more memory than before.
class EventLogLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT
public:
    explicit EventLogLayout(QTextDocument *document);

    // Gives `log` a document of its own laid out by an EventLogLayout, with
    // the log's font. Call before anything is written into it.
    static void install(QPlainTextEdit *log);

    // How many of the newest lines keep their glyphs: more than a log box
    // shows at once.
    static constexpr int CachedLines = 64;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
};
