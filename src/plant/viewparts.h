#pragma once

#include <QLabel>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>

#include <functional>

class QHBoxLayout;
class QPushButton;

namespace plant {

// The table under or beside each chart: the same numbers as text, for
// reading, screen readers and copying. Ctrl+C (or the context menu) copies
// the selected cells, or the whole table when nothing is selected, as
// tab-separated lines with the header first, ready for a spreadsheet.
class NumbersTable : public QTableView {
    Q_OBJECT
public:
    explicit NumbersTable(const QString &accessibleName, QWidget *parent = nullptr);

    // The text Ctrl+C puts on the clipboard.
    QString copiedText() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void fitColumns();
};

// A view's content, or in its place the reason there is none ("… does not
// exist", "… is not a Brelvon history file"): what every view shows when
// the history cannot be read.
class ContentOrReason : public QStackedWidget {
    Q_OBJECT
public:
    explicit ContentOrReason(QWidget *content, QWidget *parent = nullptr);

    void showContent();
    void showReason(const QString &reason);
    // Empty while the content shows.
    QString reason() const;

private:
    QLabel *m_reason;
};

// An arrow button that steps a view back or forward (a day, a month, a year).
// Left and right arrows answer Alt+Left and Alt+Right while visible.
QToolButton *stepButton(Qt::ArrowType arrow, const QString &toolTip, QWidget *parent);
// A push button that never becomes a default button.
QPushButton *plainButton(const QString &text, QWidget *parent);
// The bold summary under a view's navigation (wraps when long).
QLabel *summaryLabel(QWidget *parent);

// Asks where to save, without a nested event loop: the dialog is shown
// window-modal and chosen() is called once a file is chosen.
void askSaveFile(QWidget *parent, const QString &title, const QString &suggestedName, const QString &filter,
                 const std::function<void(const QString &)> &chosen);

} // namespace plant
