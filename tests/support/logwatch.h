#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class TForm2;

// Time-stamps every line the window appends to its log, and every tick of
// the connection timer, on one clock. A tick is stamped as its timer event
// arrives, before the window's handler runs: what the tick starts can only
// come later than its stamp.
class LogWatch : public QObject {
public:
    struct Line {
        qint64 atMs;
        QString text;
    };

    explicit LogWatch(TForm2 &form);
    ~LogWatch() override;

    QList<qint64> times(const QString &prefix) const
    {
        QList<qint64> out;
        for (const Line &l : lines)
            if (l.text.startsWith(prefix))
                out << l.atMs;
        return out;
    }
    QStringList texts() const
    {
        QStringList out;
        for (const Line &l : lines)
            out << l.text;
        return out;
    }
    QString last() const { return lines.isEmpty() ? QString() : lines.last().text; }

    QList<Line> lines; // every line since the watch began, cleared or not
    QList<qint64> ticks;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void collect();

    QPlainTextEdit *m_memo;
    QObject *m_timer;
    QElapsedTimer m_clock;
    qsizetype m_seen = 0;
    QMetaObject::Connection m_textConnection;
};
