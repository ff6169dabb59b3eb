#include "formlayout.h"

#include <QPixmap>

#include <type_traits>

#include "style/fonts.h"
#include "loglayout.h"

namespace {

enum class Look {
    Default,       // the form's font, window-text colour
    RowCaption,    // "Voltage", "Current", "Power": Tahoma 13 px
    Status,        // Tahoma 11 px, blue
    AcValue,       // small readouts of the phase boxes
    AcPower,
    DcValue,       // small readouts of the DC input boxes
    DcPower,
    Large,         // per-inverter power and energies
    Total,         // plant totals over the LED panel picture
};

// How a row's component takes its size.
enum class Sizing {
    AsGiven,  // rect's size
    Fixed,    // rect's size, kept whatever the text: a new text asks the group for no new layout
    FitsText, // a label kept sized to its text: only rect's position counts
};

struct Item;
// Creates a row's component as a child of `parent` and stores it where the
// window finds it (in w, or w.slot[slot] for an inverter group's component).
using Make = QWidget *(*)(FormWidgets &w, int slot, QWidget *parent, const Item &item);

// One row of the layout table. "%1" in a text stands for the slot digit.
struct Item {
    Make make = nullptr;
    const char *name = nullptr;       // objectName; nullptr: unnamed
    QRect rect{};                     // place and size in the container; in group 1 for a group's component
    QRect rectLater{};                // in groups 2 to 6, where they differ from group 1
    QRect rectGroup2{};               // in group 2, where it differs from groups 3 to 6
    const char *text = "";
    Look look = Look::Default;
    Sizing sizing = Sizing::AsGiven;
    const char *accessibleName = nullptr;
    const char *description = nullptr; // accessible description
};

template <auto Member> QWidget *inGroup(FormWidgets &w, int slot, QWidget *parent, const Item &item);
template <auto Member> QWidget *inForm(FormWidgets &w, int slot, QWidget *parent, const Item &item);
QWidget *unnamedLabel(FormWidgets &w, int slot, QWidget *parent, const Item &item);
QWidget *picture(FormWidgets &w, int slot, QWidget *parent, const Item &item);

// The layout table: one inverter group, built for each of the six slots.
const Item groupItems[] = {
    {.make = inGroup<&SlotWidgets::LabelHost>, .name = "LabelHost%1", .rect = {8, 16, 0, 0},
     .sizing = Sizing::FitsText, .description = "Inverter %1 host and port"},
    {.make = unnamedLabel, .rect = {8, 32, 0, 0}, .text = "Satus:", .sizing = Sizing::FitsText},
    {.make = inGroup<&SlotWidgets::LblStatus>, .name = "LblStatus%1", .rect = {48, 32, 105, 17},
     .rectGroup2 = {48, 32, 113, 17}, .text = "Unknow", .look = Look::Status, .sizing = Sizing::Fixed,
     .description = "Inverter %1 status"},
    {.make = inGroup<&SlotWidgets::Shape>, .name = "Shape%1", .rect = {160, 32, 62, 14},
     .accessibleName = "Link lamp %1"},
    {.make = inGroup<&SlotWidgets::SBP>, .name = "SBP%1", .rect = {8, 277, 73, 22}, .text = "Total Power"},
    {.make = inGroup<&SlotWidgets::SBD>, .name = "SBD%1", .rect = {8, 298, 73, 22}, .text = "Daily Energy"},
    {.make = inGroup<&SlotWidgets::SBT>, .name = "SBT%1", .rect = {8, 319, 73, 22}, .text = "Total Energy"},
    {.make = inGroup<&SlotWidgets::TPower>, .name = "TPower_%1", .rect = {88, 277, 130, 22},
     .rectLater = {96, 277, 122, 22}, .text = "000.0", .look = Look::Large,
     .description = "Inverter %1 power in kW"},
    {.make = inGroup<&SlotWidgets::DailyEnergy>, .name = "DailyEnergy_%1", .rect = {88, 297, 130, 22},
     .rectLater = {96, 297, 122, 22}, .text = "000.0", .look = Look::Large,
     .description = "Inverter %1 daily energy"},
    {.make = inGroup<&SlotWidgets::ETotal>, .name = "ETotal_%1", .rect = {88, 317, 130, 22},
     .rectLater = {96, 317, 122, 22}, .rectGroup2 = {96, 317, 121, 22}, .text = "000.0", .look = Look::Large,
     .description = "Inverter %1 total energy in MWh"},
};

// The six boxes of a group, in the order of SlotWidgets::values.
struct Box {
    const char *caption;
    QPoint pos;
    bool ac;
    const char *names[3]; // voltage, current, power; "%1" stands for the slot digit
};
const Box boxes[6] = {
    {"Phase 1", {118, 47}, true, {"F1volt_%1", "F1Cur_%1", "F1Power_%1"}},
    {"Phase 2", {118, 123}, true, {"F2Volt_%1", "F2Cur_%1", "F2Power_%1"}},
    {"Phase 3", {118, 198}, true, {"F3Volt_%1", "F3cur_%1", "F3Power_%1"}},
    {"DC Input 1", {6, 47}, false, {"G1Volt_%1", "G1Cur_%1", "G1Power_%1"}},
    {"DC Input 2 ", {6, 123}, false, {"G2Volt_%1", "G2Cur_%1", "G2Power_%1"}},
    {"DC Input 3", {6, 199}, false, {"G3Volt_%1", "G3Cur_%1", "G3Power_%1"}},
};
const QSize boxSize(105, 76);

struct Row {
    const char *caption;
    QPoint captionPos;
    QRect readout;
};
const Row rows[3] = {
    {"Voltage", {3, 16}, {50, 16, 50, 17}},
    {"Current", {3, 36}, {50, 36, 50, 17}},
    {"Power", {3, 55}, {50, 56, 50, 17}},
};

const PerSlot<QRect> groupRects = {
    QRect(), {8, 8, 233, 345}, {256, 8, 233, 345}, {504, 8, 233, 345},
    {744, 8, 233, 345}, {8, 360, 233, 345}, {256, 360, 233, 345},
};
const QRect panelGroupRect(496, 360, 481, 345);

// The LED panel group. The picture comes first so that the totals readouts
// lie above it.
const Item panelItems[] = {
    {.make = picture, .name = "Image1", .rect = {24, 16, 421, 185}, .text = ":/ledpanel.png",
     .accessibleName = "LED panel"},
    {.make = inForm<&FormWidgets::Power_Total>, .name = "Power_Total", .rect = {351, 69, 85, 18}, .text = "000000",
     .look = Look::Total, .description = "Plant power in kW"},
    {.make = inForm<&FormWidgets::ETotal_Total>, .name = "ETotal_Total", .rect = {350, 95, 85, 18},
     .text = "000000", .look = Look::Total, .description = "Plant total production in MWh"},
    {.make = inForm<&FormWidgets::CO2_Total>, .name = "CO2_Total", .rect = {350, 121, 85, 18}, .text = "000000",
     .look = Look::Total, .description = "CO2 reduction in kg"},
    {.make = inForm<&FormWidgets::Shape7>, .name = "Shape7", .rect = {456, 16, 17, 65},
     .accessibleName = "LED panel link lamp"},
    {.make = inForm<&FormWidgets::Button3>, .name = "Button3", .rect = {448, 96, 25, 25}, .text = "Snd",
     .description = "Send the totals to the LED panel now"},
    {.make = inForm<&FormWidgets::Memo1>, .name = "Memo1", .rect = {24, 216, 425, 89},
     .accessibleName = "Event log"},
    {.make = inForm<&FormWidgets::CB1>, .name = "CB1", .rect = {8, 320, 121, 17}, .text = "Auto-Read",
     .description = "Read all inverters every 10 seconds"},
    {.make = inForm<&FormWidgets::Button2>, .name = "Button2", .rect = {176, 312, 129, 25}, .text = "Clear Log"},
    {.make = inForm<&FormWidgets::BtnHistory>, .name = "BtnHistory", .rect = {131, 312, 43, 25}, .text = "History",
     .description = "Opens the Plant window: power curves, yields and links from the history (Ctrl+H)"},
    {.make = inForm<&FormWidgets::Button1>, .name = "Button1", .rect = {320, 312, 129, 25}, .text = "Exit"},
};

// The system has no desktop colour of its own; black matches the power readouts.
const QColor desktopColor(Qt::black);
const QColor red(255, 0, 0), lime(0, 255, 0), yellow(255, 255, 0), blue(0, 0, 255);

QString withSlot(const char *pattern, int slot)
{
    QString s = QString::fromLatin1(pattern);
    return s.contains(QLatin1String("%1")) ? s.arg(slot) : s;
}

QRect rectIn(const Item &item, int slot)
{
    if (slot == 2 && !item.rectGroup2.isNull())
        return item.rectGroup2;
    if (slot >= 2 && !item.rectLater.isNull())
        return item.rectLater;
    return item.rect;
}

// The look of each kind of component. A text never comes in as markup: a
// host or caption from param.ini such as "<img src=...>" shows as written.

void setUp(QLabel *label, const Item &item)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromLatin1(item.text));
    // QLabel ignores presses; without this they would count as group clicks.
    label->setAttribute(Qt::WA_NoMousePropagation);
    if (item.look == Look::RowCaption) {
        label->setFont(monitorFont(13));
    } else if (item.look == Look::Status) {
        label->setFont(monitorFont(11));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, blue);
        label->setPalette(pal);
        // Filled with the window colour it is opaque: a new status repaints
        // the label alone, not the group frame and caption behind it.
        label->setAutoFillBackground(true);
    }
}

void setUp(Readout *readout, const Item &item)
{
    readout->setText(QString::fromLatin1(item.text));
    switch (item.look) {
    case Look::Large:
        readout->setFont(readoutFont(19));
        readout->setColors(yellow, desktopColor);
        break;
    case Look::Total:
        readout->setFont(readoutFont(19));
        readout->setColors(red, desktopColor);
        break;
    default: { // the small readouts of the six boxes
        const bool ac = item.look == Look::AcValue || item.look == Look::AcPower;
        const bool power = item.look == Look::AcPower || item.look == Look::DcPower;
        readout->setFont(readoutFont(12));
        readout->setColors(ac ? red : lime, power ? QColor(Qt::black) : desktopColor);
        break;
    }
    }
}

void setUp(Lamp *, const Item &) {}

void setUp(QPushButton *button, const Item &item)
{
    button->setText(QString::fromLatin1(item.text));
    button->setAutoDefault(false);
    button->setDefault(false);
}

void setUp(RequestButton *button, const Item &item)
{
    button->setText(QString::fromLatin1(item.text));
    button->setEnabled(false);
}

void setUp(QCheckBox *box, const Item &item)
{
    box->setText(QString::fromLatin1(item.text));
}

void setUp(QPlainTextEdit *memo, const Item &)
{
    EventLogLayout::install(memo);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setMaximumBlockCount(100000);
    // Tab moves on through the focus chain instead of typing a tab.
    memo->setTabChangesFocus(true);
}

void fix(QWidget *widget, const QRect &rect)
{
    widget->move(rect.topLeft());
    widget->setFixedSize(rect.size());
}

void place(QWidget *widget, const Item &item, const QRect &rect)
{
    Q_ASSERT_X(item.sizing != Sizing::FitsText, item.name, "only a label is sized to its text");
    if (item.sizing == Sizing::Fixed)
        fix(widget, rect);
    else
        widget->setGeometry(rect);
}

// A readout keeps its size whatever its text.
void place(Readout *readout, const Item &, const QRect &rect)
{
    fix(readout, rect);
}

void place(QLabel *label, const Item &item, const QRect &rect)
{
    switch (item.sizing) {
    case Sizing::AsGiven:
        label->setGeometry(rect);
        break;
    case Sizing::Fixed:
        fix(label, rect);
        break;
    case Sizing::FitsText:
        label->move(rect.topLeft());
        ClickGroup::setFitsText(label);
        break;
    }
}

template <typename W>
W *made(QWidget *parent, int slot, const Item &item)
{
    auto *widget = new W(parent);
    if (item.name)
        widget->setObjectName(withSlot(item.name, slot));
    if (item.accessibleName)
        widget->setAccessibleName(withSlot(item.accessibleName, slot));
    if (item.description)
        widget->setAccessibleDescription(withSlot(item.description, slot));
    setUp(widget, item);
    place(widget, item, rectIn(item, slot));
    return widget;
}

template <auto Member>
QWidget *inGroup(FormWidgets &w, int slot, QWidget *parent, const Item &item)
{
    auto &field = w.slot[slot].*Member;
    field = made<std::remove_pointer_t<std::remove_reference_t<decltype(field)>>>(parent, slot, item);
    return field;
}

template <auto Member>
QWidget *inForm(FormWidgets &w, int slot, QWidget *parent, const Item &item)
{
    auto &field = w.*Member;
    field = made<std::remove_pointer_t<std::remove_reference_t<decltype(field)>>>(parent, slot, item);
    return field;
}

QWidget *unnamedLabel(FormWidgets &, int slot, QWidget *parent, const Item &item)
{
    return made<QLabel>(parent, slot, item);
}

QWidget *picture(FormWidgets &w, int, QWidget *parent, const Item &item)
{
    w.Image1 = new QLabel(parent);
    w.Image1->setObjectName(QString::fromLatin1(item.name));
    w.Image1->setAccessibleName(QString::fromLatin1(item.accessibleName));
    w.Image1->setPixmap(QPixmap(QString::fromLatin1(item.text)));
    w.Image1->setGeometry(item.rect);
    return w.Image1;
}

void buildBox(const Box &box, int block, ClickGroup *group, int slot, SlotWidgets &s)
{
    auto *frame = new QGroupBox(QString::fromLatin1(box.caption), group);
    frame->setGeometry(QRect(box.pos, boxSize));
    useMonitorFrame(frame);
    // The boxes are no part of the group's click surface.
    frame->setAttribute(Qt::WA_NoMousePropagation);
    for (int q = 0; q < 3; ++q) {
        const Row &row = rows[q];
        made<QLabel>(frame, slot,
                     {.rect = QRect(row.captionPos, QSize()), .text = row.caption, .look = Look::RowCaption,
                      .sizing = Sizing::FitsText});
        const Look look = box.ac ? (q == 2 ? Look::AcPower : Look::AcValue)
                                 : (q == 2 ? Look::DcPower : Look::DcValue);
        Readout *readout =
            made<Readout>(frame, slot, {.name = box.names[q], .rect = row.readout, .text = "000.0", .look = look});
        readout->setAccessibleDescription(QStringLiteral("Inverter %1 %2 %3")
                                              .arg(slot)
                                              .arg(frame->title().trimmed(), QString::fromLatin1(row.caption)));
        s.values[block][q] = readout;
    }
}

// The status label reaches two pixels into the top boxes, which lie above
// it and draw nothing there (their frame line runs lower, through the
// caption). Each new status would still paint those boxes again, frame and
// caption, for that strip: the boxes leave it to the label instead, so the
// label alone is drawn. The boxes keep their place in the group's order.
void leaveOverlapTo(QWidget *label, const SlotWidgets &s)
{
    for (const auto &block : s.values) {
        QWidget *box = block[0]->parentWidget();
        const QRect overlap = box->geometry() & label->geometry();
        if (!overlap.isEmpty())
            box->setMask(QRegion(box->rect()) - overlap.translated(-box->pos()));
    }
}

void buildGroup(QWidget *form, int slot, FormWidgets &w)
{
    SlotWidgets &s = w.slot[slot];
    s.GB = new ClickGroup(QStringLiteral("Inverter 1"), form);
    s.GB->setObjectName(QStringLiteral("GB%1").arg(slot));
    s.GB->setGeometry(groupRects[slot]);
    useMonitorFrame(s.GB);
    for (const Item &item : groupItems)
        item.make(w, slot, s.GB, item);
    for (int block = 0; block < 6; ++block)
        buildBox(boxes[block], block, s.GB, slot, s);
    leaveOverlapTo(s.LblStatus, s);
}

void buildPanelGroup(QWidget *form, FormWidgets &w)
{
    w.GB7 = new QGroupBox(QStringLiteral("LED Panel "), form);
    w.GB7->setObjectName(QStringLiteral("GB7"));
    w.GB7->setGeometry(panelGroupRect);
    useMonitorFrame(w.GB7);
    for (const Item &item : panelItems)
        item.make(w, 0, w.GB7, item);
    for (QWidget *readout : {w.Power_Total, w.ETotal_Total, w.CO2_Total})
        readout->raise();
    QWidget::setTabOrder(w.CB1, w.Memo1);
    QWidget::setTabOrder(w.Memo1, w.Button2);
    QWidget::setTabOrder(w.Button2, w.Button1);
    QWidget::setTabOrder(w.Button1, w.Button3);
}

} // namespace

void buildFormWidgets(QWidget *form, FormWidgets &w)
{
    form->setFont(monitorFont(11));
    for (int slot : InverterSlot::all())
        buildGroup(form, slot, w);
    buildPanelGroup(form, w);
}
