#pragma once

#include "plant/plantdata.h"
#include "web/webroutes.h"

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <memory>

namespace history {
class HistoryQueries;
}

// Reads of the history for the JSON API, on a thread of their own so that
// no read ever waits in the event loop that polls the inverters. One read
// at a time, in the order asked; each answer is the JSON body and its
// status. The file is opened read-only at the first read and kept open;
// a failed read closes it, the next one opens it again.
class HistoryReader : public QObject {
    Q_OBJECT
public:
    struct Request {
        quint64 id = 0;
        WebTarget target;
        QDate today;           // the local day now
        qint64 nowMs = 0;      // what "until now" means for today
        qint64 liveRunId = 0;  // the run recording now, 0 when none
        plant::LinkNames names; // the links' names as param.ini has them
    };

    explicit HistoryReader(const QString &path, QObject *parent = nullptr);
    ~HistoryReader() override;

    // Queued for the reading thread; answered() comes on this object's
    // thread.
    void read(const Request &request);

    // The body for one request, on the calling thread (for the tests and
    // the benchmark).
    static QByteArray answer(history::HistoryQueries &queries, const Request &request, int &status);

signals:
    void answered(quint64 id, int status, const QByteArray &body);

private:
    QThread m_thread;
    QObject *m_worker = nullptr;
};
