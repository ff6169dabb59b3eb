#include "logwatch.h"

#include "app/tform2.h"
#include "monitor/monitorcore.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTimer>

LogWatch::LogWatch(TForm2 &form) : m_memo(form.widgets().Memo1), m_timer(form.core().Timer2())
{
    m_clock.start();
    m_textConnection = QObject::connect(m_memo, &QPlainTextEdit::textChanged, m_memo, [this] { collect(); });
    m_timer->installEventFilter(this);
}

LogWatch::~LogWatch()
{
    QObject::disconnect(m_textConnection);
    m_timer->removeEventFilter(this);
}

bool LogWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_timer && event->type() == QEvent::Timer)
        ticks << m_clock.elapsed();
    return false;
}

void LogWatch::collect()
{
    const QString text = m_memo->toPlainText();
    const QStringList now = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    if (now.size() < m_seen)
        m_seen = 0; // "Clear Log"
    for (qsizetype i = m_seen; i < now.size(); ++i)
        lines.append({m_clock.elapsed(), now[i]});
    m_seen = now.size();
}
