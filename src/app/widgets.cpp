#include "widgets.h"

#include <QApplication>
#include <QGlyphRun>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionGroupBox>

#include "style/fonts.h"
#include "readoutglyphs.h"

namespace {

constexpr const char *fitsTextProperty = "brelvonFitsText";

bool isMouseButtonEvent(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

// The group frame of the system the layout was drawn for. Fusion starts its
// frame below the caption, where it would cut through the first row of every
// group; here it runs through the caption's middle, as the layout expects.
class MonitorFrameStyle : public QProxyStyle
{
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override
    {
        const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        if (control != CC_GroupBox || !box || !widget)
            return moved(control, sub, option, QProxyStyle::subControlRect(control, option, sub, widget));
        // Fusion measures the caption's text for every part it is asked
        // for, several times per paint, and a box is painted again wherever
        // a component beneath it changes: the parts are remembered.
        const GroupRectKey key{widget, int(sub), box->rect, box->text, widget->font(), uint(box->state),
                               int(box->direction), uint(box->subControls), uint(box->features),
                               int(box->textAlignment), widget->logicalDpiY()};
        if (const auto found = m_groupRects.constFind(key); found != m_groupRects.cend())
            return *found;
        const QRect r = moved(control, sub, option, QProxyStyle::subControlRect(control, option, sub, widget));
        if (m_groupRects.size() >= maxRemembered)
            m_groupRects.clear();
        m_groupRects.insert(key, r);
        return r;
    }

    // The caption is the only text drawn with this style; it is shown as
    // written, an '&' included, never as a shortcut marker.
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette, bool enabled,
                      const QString &text, QPalette::ColorRole textRole) const override
    {
        QProxyStyle::drawItemText(painter, rect, flags & ~(Qt::TextShowMnemonic | Qt::TextHideMnemonic), palette,
                                  enabled, text, textRole);
    }

    // Nor does an '&' in the caption make a keyboard shortcut of the box.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Shortcut)
            return true;
        return QProxyStyle::eventFilter(watched, event);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        if (control != CC_GroupBox || !box) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QRect caption = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
        const bool titled = !box->text.isEmpty();
        const QRect frame = option->rect.adjusted(0, titled ? caption.center().y() : 0, -1, -1);
        painter->save();
        QRegion clip(option->rect);
        if (titled)
            clip -= caption.adjusted(-2, 0, 1, 0);
        painter->setClipRegion(clip);
        painter->setPen(option->palette.color(QPalette::Mid));
        painter->drawRect(frame.adjusted(0, 0, -1, -1));
        painter->setPen(option->palette.color(QPalette::Light));
        painter->drawRect(frame.adjusted(1, 1, 0, 0));
        painter->restore();

        QStyleOptionGroupBox title(*box);
        title.subControls &= ~SC_GroupBoxFrame;
        QProxyStyle::drawComplexControl(control, &title, painter, widget);
    }

private:
    static QRect moved(ComplexControl control, SubControl sub, const QStyleOptionComplex *option, QRect r)
    {
        const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        if (control == CC_GroupBox && sub == SC_GroupBoxLabel && box) {
            r.translate(captionIndent, 0);
            // Room for every '&' the base style took for a shortcut marker.
            const QFontMetrics &fm = box->fontMetrics;
            r.setWidth(r.width() + fm.size(0, box->text).width() - fm.size(Qt::TextShowMnemonic, box->text).width());
        }
        return r;
    }

    // Everything a group box part depends on; the widget only tells boxes
    // apart, a reused address with equal inputs has equal parts.
    struct GroupRectKey {
        const QWidget *widget;
        int sub;
        QRect rect;
        QString text;
        QFont font;
        uint state;
        int direction;
        uint subControls;
        uint features;
        int alignment;
        int dpi;
        bool operator==(const GroupRectKey &) const = default;
        friend size_t qHash(const GroupRectKey &k, size_t seed = 0)
        {
            return qHashMulti(seed, k.widget, k.sub, k.rect.width(), k.rect.height(), k.text);
        }
    };

    static constexpr int captionIndent = 6;
    static constexpr qsizetype maxRemembered = 4096;
    mutable QHash<GroupRectKey, QRect> m_groupRects;
};

} // namespace

void useMonitorFrame(QGroupBox *box)
{
    static QPointer<MonitorFrameStyle> style;
    if (!style) {
        style = new MonitorFrameStyle;
        style->setParent(qApp);
    }
    box->setStyle(style);
    box->installEventFilter(style);
}

Readout::Readout(QWidget *parent)
    : QLabel(parent)
{
    // QLabel paints a right-aligned text that is too wide so that it runs out
    // past the left edge, where the widget clips it: exactly the cut wanted,
    // and the cut paintEvent keeps.
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAutoFillBackground(true);
    fillsOwnBackground();
    setFont(readoutFont(12));
    // QLabel ignores presses, which would let them bubble up to the group.
    setAttribute(Qt::WA_NoMousePropagation);
}

Readout::~Readout() = default;

void Readout::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QBrush background = palette().brush(backgroundRole());
    const bool fill = testAttribute(Qt::WA_OpaquePaintEvent);
    // QLabel lays the text out anew at every paint, shaping included: most
    // of what a changed value costs. The readout's characters are laid out
    // once per font instead and placed exactly where QLabel places them.
    if (isEnabled() && textFormat() == Qt::PlainText && alignment() == (Qt::AlignRight | Qt::AlignVCenter)
        && contentsRect() == rect() && p.deviceTransform().type() <= QTransform::TxTranslate) {
        if (!m_glyphs)
            m_glyphs = ReadoutGlyphs::forFont(font(), this);
        if (fill)
            p.fillRect(rect(), background);
        QGlyphRun run;
        if (text().isEmpty())
            return;
        if (m_glyphs->place(text(), rect(), run)) {
            p.setPen(palette().color(foregroundRole()));
            p.drawGlyphRun(QPointF(0, 0), run);
            return;
        }
    } else if (fill) {
        p.fillRect(rect(), background);
    }
    p.end();
    QLabel::paintEvent(event);
}

void Readout::fillsOwnBackground()
{
    // An opaque background is filled by paintEvent, with the painter that
    // draws the text, instead of by Qt with a painter of its own before
    // every paint. A see-through one is left to Qt, which paints what lies
    // beneath first.
    bool opaque = true;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        opaque = opaque && palette().brush(group, backgroundRole()).isOpaque();
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

void Readout::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_glyphs.reset();
    if (event->type() == QEvent::PaletteChange)
        fillsOwnBackground();
    QLabel::changeEvent(event);
}

void Readout::setColors(const QColor &text, const QColor &background)
{
    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::WindowText, text);
        pal.setColor(group, QPalette::Window, background);
    }
    setPalette(pal);
}

Lamp::Lamp(QWidget *parent)
    : QWidget(parent)
    , m_color(disconnectedColor())
{
    setAttribute(Qt::WA_NoMousePropagation);
    setAttribute(Qt::WA_OpaquePaintEvent);
    describe();
}

void Lamp::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    describe();
    update();
}

void Lamp::describe()
{
    setAccessibleDescription(m_color == connectedColor() ? QStringLiteral("connected")
                                                         : QStringLiteral("not connected"));
}

void Lamp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_color);
    p.setPen(QPen(Qt::black, 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

ClickGroup::ClickGroup(const QString &title, QWidget *parent)
    : QGroupBox(title, parent)
{
}

void ClickGroup::setFitsText(QLabel *label)
{
    label->setProperty(fitsTextProperty, true);
    label->resize(label->sizeHint());
}

bool ClickGroup::event(QEvent *event)
{
    // A label that changes its text asks its parent for a new layout (the
    // group has no layout of its own), and a text set while the group was
    // hidden is caught when the group is shown.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        fitLabels();
    return QGroupBox::event(event);
}

void ClickGroup::fitLabels()
{
    const auto labels = findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    for (QLabel *label : labels) {
        if (label->property(fitsTextProperty).toBool() && label->size() != label->sizeHint())
            label->resize(label->sizeHint());
    }
}

void ClickGroup::mousePressEvent(QMouseEvent *event)
{
    // QGroupBox ignores presses unless it is checkable; take them here so the
    // release comes back to us.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    event->accept();
}

void ClickGroup::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    if (wasPressed && rect().contains(event->position().toPoint()))
        emit clicked();
}

RequestButton::RequestButton(QWidget *parent)
    : QPushButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
    setDefault(false);
}

bool RequestButton::event(QEvent *event)
{
    // QAbstractButton swallows mouse clicks while disabled (to avoid click-
    // through). A switched-off request button must let the click through to
    // its group: answering "not handled" makes QApplication hand the press and
    // the release on to the parent.
    if (!isEnabled() && isMouseButtonEvent(event)) {
        event->ignore();
        return false;
    }
    return QPushButton::event(event);
}
