#pragma once

#include "corefixture.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

// Time-stamps every tick of the core's connection timer on the clock of the
// view that stamps the event log's lines, and keeps the lines that come from
// now on. A tick is stamped as its timer event arrives, before the core's
// handler runs: what the tick starts can only come later than its stamp.
class LogWatch : public QObject {
public:
    explicit LogWatch(CoreFixture &f);
    ~LogWatch() override;

    QList<qint64> times(const QString &prefix) const
    {
        QList<qint64> out;
        for (const RecordingView::Line &l : lines())
            if (l.text.startsWith(prefix))
                out << l.atMs;
        return out;
    }
    QStringList texts() const
    {
        QStringList out;
        for (const RecordingView::Line &l : lines())
            out << l.text;
        return out;
    }
    QString last() const { return lines().isEmpty() ? QString() : lines().last().text; }

    // Every line since the watch began, cleared or not.
    QList<RecordingView::Line> lines() const { return m_view.allLines().mid(m_first); }
    QList<qint64> ticks;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const RecordingView &m_view;
    QTimer *m_timer;
    qsizetype m_first;
};
