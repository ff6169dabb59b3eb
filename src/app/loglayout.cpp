#include "loglayout.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

EventLogLayout::EventLogLayout(QTextDocument *document) : QPlainTextDocumentLayout(document) {}

void EventLogLayout::install(QPlainTextEdit *log)
{
    auto *document = new QTextDocument(log);
    document->setDocumentLayout(new EventLogLayout(document));
    document->setDefaultFont(log->font());
    log->setDocument(document);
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
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);

    // Lines that have dropped out of the newest ones are laid out once more
    // without the cache, which frees their glyphs (no shaping: the glyphs are
    // still there for this last layout). The cached lines are the newest, so
    // the first uncached one going back ends the search.
    for (QTextBlock old = doc->findBlockByNumber(firstCached - 1); old.isValid() && old.layout()->cacheEnabled();
         old = old.previous()) {
        old.layout()->setCacheEnabled(false);
        old.layout()->clearLayout();
        blockBoundingRect(old);
    }
}
