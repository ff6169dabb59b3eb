#include "tform2.h"

#include "loglayout.h"
#include "monitor/monitorcore.h"
#include "net/exceptionhook.h"
#include "widgets.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// A handler bound to a Qt signal, entered from the event loop.
template <typename F> auto guarded(F f)
{
    return [f]() { handOverExceptions(f); };
}
} // namespace

TForm2::TForm2(MonitorCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Brelvon"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(991, 713);
    buildFormWidgets(this, w);
    wireEvents();
    m_core.setView(this);
}

TForm2::~TForm2()
{
    m_core.setView(nullptr);
}

void TForm2::wireEvents()
{
    MonitorCore *core = &m_core;
    for (int slot : InverterSlot::all()) {
        const SlotWidgets &s = w.slot[slot];
        connect(s.GB, &ClickGroup::clicked, this, guarded([core, slot] { core->GBClick(slot); }));
        connect(s.SBP, &QPushButton::clicked, this, guarded([core, slot] { core->SBPClick(slot); }));
        connect(s.SBD, &QPushButton::clicked, this, guarded([core, slot] { core->SBDClick(slot); }));
        connect(s.SBT, &QPushButton::clicked, this, guarded([core, slot] { core->SBTClick(slot); }));
    }
    connect(w.CB1, &QCheckBox::toggled, this, guarded([this, core] { core->CB1Click(w.CB1->isChecked()); }));
    connect(w.Button1, &QPushButton::clicked, this, guarded([this] { Button1Click(); }));
    connect(w.Button2, &QPushButton::clicked, this, guarded([this] { Button2Click(); }));
    connect(w.Button3, &QPushButton::clicked, this, guarded([core] { core->Button3Click(); }));
}

void TForm2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return; // param.ini is read once per run, also when shown again
    m_shown = true;
    if (QScreen *s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    handOverExceptions([this] { m_core.FormShow(); });
}

void TForm2::closeEvent(QCloseEvent *event)
{
    handOverExceptions([this] { m_core.FormClose(); });
    event->accept();
}

void TForm2::Button1Click()
{
    close();
}

void TForm2::Button2Click()
{
    w.Memo1->clear();
#ifdef __GLIBC__
    // A long log is many small blocks; hand them back to the system, or a
    // monitor that runs for months keeps its largest log's memory for good.
    malloc_trim(0);
#endif
}

void TForm2::appendLog(const QString &line)
{
    // The log lays out and draws once per pass of the event loop: a failing
    // connection tick writes a dozen lines at once.
    if (EventLogLayout *log = EventLogLayout::of(w.Memo1))
        log->appendLine(line);
    else
        w.Memo1->appendPlainText(line);
}

// ---------------------------------------------------------------------------
// What the core tells

void TForm2::showCaption(int slot, const QString &text)
{
    w.slot[slot].GB->setTitle(text);
}

void TForm2::showPanelCaption(const QString &text)
{
    w.GB7->setTitle(text);
}

void TForm2::showHostLabel(int slot, const QString &text)
{
    w.slot[slot].LabelHost->setText(text); // the label sizes itself to its text
}

void TForm2::showLamp(int link, bool connected)
{
    Lamp *lamp = InverterSlot::isSlot(link) ? w.slot[link].Shape : w.Shape7;
    lamp->setColor(connected ? Lamp::connectedColor() : Lamp::disconnectedColor());
}

void TForm2::showRequestButtons(int slot, bool enabled)
{
    const SlotWidgets &s = w.slot[slot];
    s.SBP->setEnabled(enabled);
    s.SBD->setEnabled(enabled);
    s.SBT->setEnabled(enabled);
}

void TForm2::showAutoRead(bool ticked)
{
    // The core switched Auto-Read itself: the box follows without asking it again.
    const QSignalBlocker quiet(w.CB1);
    w.CB1->setChecked(ticked);
}

void TForm2::showStatus(int slot, const QString &text)
{
    w.slot[slot].LblStatus->setText(text);
}

void TForm2::showDailyEnergy(int slot, const QString &text)
{
    w.slot[slot].DailyEnergy->setText(text);
}

void TForm2::showTotalEnergy(int slot, const QString &text)
{
    w.slot[slot].ETotal->setText(text);
}

void TForm2::showPowerValues(int slot, const PowerTexts &texts)
{
    const SlotWidgets &s = w.slot[slot];
    for (int b = 0; b < int(texts.values.size()); ++b)
        for (int q = 0; q < 3; ++q)
            s.values[b][q]->setText(texts.values[b][q]);
    s.TPower->setText(texts.inverterPower);
}

void TForm2::showPlantPower(const QString &text)
{
    w.Power_Total->setText(text);
}

void TForm2::showPlantEnergy(const QString &energy, const QString &co2)
{
    w.ETotal_Total->setText(energy);
    w.CO2_Total->setText(co2);
}
