#pragma once

#include "history/historystatus.h"
#include "plantloader.h"

#include <QWidget>

#include <optional>

class QFormLayout;

namespace plant {

// The history store's state: the file, its size, whether the monitor
// records into it ("recording into …" or "not recording: <reason>"), when
// it last wrote, what the file holds (days of yields, raw answers kept) and
// how many of its rows the views left out as not understood.
class StoreView : public QWidget {
    Q_OBJECT
public:
    StoreView(PlantLoader &loader, QWidget *parent = nullptr);

    // The recorder's state; without one the view says the monitor does not
    // record in this process.
    void setStatus(const std::optional<HistoryStatus> &status);
    // Reads the file's summary again.
    void refresh();

    // The texts shown, by row title ("File", "Size", "Recording", ...).
    QString valueOf(const QString &title) const;

signals:
    void loaded();

private:
    void apply(const Loaded<history::StoreSummary> &result);
    void setValue(const QString &title, const QString &value);

    PlantLoader &m_loader;
    std::optional<HistoryStatus> m_status;
    int m_generation = 0;
    QFormLayout *m_form = nullptr;
};

} // namespace plant
