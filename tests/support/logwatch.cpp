#include "logwatch.h"

#include <QEvent>
#include <QTimer>

LogWatch::LogWatch(CoreFixture &f) : m_view(f.view), m_timer(f.core->Timer2()), m_first(f.view.allLines().size())
{
    m_timer->installEventFilter(this);
}

LogWatch::~LogWatch()
{
    m_timer->removeEventFilter(this);
}

bool LogWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_timer && event->type() == QEvent::Timer)
        ticks << m_view.elapsed();
    return false;
}
