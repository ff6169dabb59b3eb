#pragma once

#include "clock.h"
#include "reading.h"

#include <QList>
#include <QObject>

// The one stream of readings the monitor publishes: every decoded answer,
// every request, every link event, every LED panel message and every switch
// of Auto-Read, stamped with the stream's clock. What comes after the window
// (the history store, charts, publishing, alarms) subscribes to reading()
// and never looks at the window itself.
//
// publish() only stamps and queues: reading() is emitted once control is
// back in an event loop (the window's handlers pause in nested loops, so
// that is usually during the handler's next pause), never inside the
// handler that published. Subscribers get the readings in publishing order.
// A subscriber on another thread gets them queued, as Qt connects across
// threads. Lives on, and is published to from, one thread.
class ReadingsStream : public QObject {
    Q_OBJECT
public:
    explicit ReadingsStream(const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~ReadingsStream() override;

    const Clock &clock() const { return m_clock; }

    // Stamps the reading with clock().nowMs() and clock().monotonicMs() and
    // queues it for reading().
    void publish(Reading reading);

    // Emits every queued reading now (e.g. at shutdown, when no event loop
    // will run again). Harmless when nothing is queued.
    void flush();

    // Readings published since the stream was made; for diagnostics.
    quint64 published() const { return m_published; }

signals:
    void reading(const Reading &reading);

protected:
    void customEvent(QEvent *event) override;

private:
    const Clock &m_clock;
    QList<Reading> m_queue;
    bool m_flushPosted = false;
    bool m_flushing = false;
    quint64 m_published = 0;
};
