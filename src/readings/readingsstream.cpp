#include "readingsstream.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace {
const QEvent::Type FlushEvent = QEvent::Type(QEvent::registerEventType());
}

ReadingsStream::ReadingsStream(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    qRegisterMetaType<Reading>();
}

ReadingsStream::~ReadingsStream() = default;

void ReadingsStream::publish(Reading reading)
{
    reading.timeMs = m_clock.nowMs();
    reading.monoMs = m_clock.monotonicMs();
    m_queue.append(std::move(reading));
    ++m_published;
    if (!m_flushPosted) {
        m_flushPosted = true;
        QCoreApplication::postEvent(this, new QEvent(FlushEvent));
    }
}

void ReadingsStream::flush()
{
    // A subscriber may publish, or spin an event loop, while we emit: the
    // outermost flush keeps going until the queue stays empty, so nothing is
    // emitted out of order by a nested one.
    if (m_flushing)
        return;
    struct Guard {
        bool &flag;
        ~Guard() { flag = false; }
    };
    m_flushing = true;
    const Guard guard{m_flushing};
    while (!m_queue.isEmpty()) {
        const QList<Reading> batch = std::exchange(m_queue, {});
        for (const Reading &r : batch)
            emit reading(r);
    }
}

void ReadingsStream::customEvent(QEvent *event)
{
    if (event->type() != FlushEvent) {
        QObject::customEvent(event);
        return;
    }
    m_flushPosted = false;
    flush();
}
