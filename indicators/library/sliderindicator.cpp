/*
 * Shows a value as a pointer on a vertical ruler with ticks, labels and coloured sections, and
 * lets the mouse and the wheel change it; when not vertical, it shows little more than the labels.
 * Each drawing rebuilds fGeometry from the style, the limits and the drawing area, and everything
 * else converts between values and pixels through it. The ruler must be drawn before the pointer,
 * whose text uses the step found there. Mouse presses and drags use the geometry of the last
 * drawing, so they match what is on the screen.
 */
#include "indicators/library/sliderindicator.h"

#include "customprops/propertyeditor.h"
#include "foundation/helpers.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/scaleticks.h"
#include "indicators/library/styleprops.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

namespace dunel {

namespace {

// These are the indexes of the choices in the two align lists of TSliderIndcrStyles::DoInitProps,
// so their order must not change. The choices without a constant, 2 for the sections and 1 for the
// pointer, are the default branches in LayOutBands.
constexpr int kSectLeft = 0;
constexpr int kSectUnder = 1;
constexpr int kPointerLeft = 0;
constexpr int kPointerRight = 2;

// A setting the style does not have gives 0, which leaves its band without width.
int StyleSize(const IIndicatorStylesPtr& aStyle, const QString& aPath, const QWidget* aControl) {
    const ICustomXMLPropertyPtr prop = StyleProp(aStyle, aPath);
    return prop ? SizeTextToPixels(prop->Value(), aControl) : 0;
}

// An unset value needs a default of its own, because 0 is a real choice here (left of the axis).
int StyleInt(const IIndicatorStylesPtr& aStyle, const QString& aPath, int aDefault) {
    const ICustomXMLPropertyPtr prop = StyleProp(aStyle, aPath);
    return prop && prop->HasAnyValue() ? prop->AsInt() : aDefault;
}

// A size text setting with its default.
void NewSizeProperty(const ICustomXMLPropertiesPtr& aTree, const QString& aName, const QString& aXMLName, const QString& aCaption,
                     const QString& aDefault) {
    // The default is stored as size text and becomes pixels only at drawing, through StyleSize.
    aTree->NewProperty(aName, aXMLName, cpetEditNumber, aCaption)->SetValue(aDefault);
}

} // namespace

// The drawing code finds these settings by paths made of their names, such as axis\font\color or
// ruler\vert, so the names and the nesting must stay in step with it.
void TSliderIndcrStyles::DoInitProps() {
    TCustomGaugeIndcrStyles::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    const ICustomXMLPropertiesPtr ruler = props->NewProperty(QStringLiteral("ruler"), QStringLiteral("r"), cpetPage, QStringLiteral("Линейка"))->Properties();
    ruler->NewProperty(QStringLiteral("vert"), QStringLiteral("v"), cpetCheckBox, QStringLiteral("Вертикально"))->SetAsBool(true);
    ruler->NewProperty(QStringLiteral("invert"), QStringLiteral("i"), cpetCheckBox, QStringLiteral("Максимум снизу/справа"))->SetAsBool(false);

    const ICustomXMLPropertyPtr axis = props->NewProperty(QStringLiteral("axis"), QStringLiteral("a"), cpetPage, QStringLiteral("Ось"));
    const ICustomXMLPropertiesPtr axisTree = axis->Properties();
    // Stored and offered, without effect on the drawing.
    axisTree->NewProperty(QStringLiteral("onright"), QStringLiteral("or"), cpetCheckBox, QStringLiteral("Подписи справа"))->SetAsBool(false);
    NewSizeProperty(axisTree, QStringLiteral("size"), QStringLiteral("sz"), QStringLiteral("Ширина/высота оси"), QStringLiteral("20"));
    NewSizeProperty(axisTree, QStringLiteral("tick_size"), QStringLiteral("tksz"), QStringLiteral("Размер риски"), QStringLiteral("2"));
    NewSizeProperty(axisTree, QStringLiteral("pen_width"), QStringLiteral("pw"), QStringLiteral("Толщина линии"), QStringLiteral("1d"));
    InitPropColor(axis, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет"));
    const ICustomXMLPropertyPtr axisFont = InitPropsFont(axis, QStringLiteral("font"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    InitPropColor(axisFont, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет текста"));

    const ICustomXMLPropertiesPtr sect = props->NewProperty(QStringLiteral("sect"), QStringLiteral("s"), cpetPage, QStringLiteral("Секции"))->Properties();
    NewSizeProperty(sect, QStringLiteral("size"), QStringLiteral("sz"), QStringLiteral("Ширина/высота секции"), QStringLiteral("5"));
    // The combo stores the index of the chosen text. The default of 2 is also the fallback
    // LayOutBands passes to StyleInt, and the two should change together.
    NewIndexComboPropertyFromText(sect, QStringLiteral("align"), QStringLiteral("al"),
                                  QStringLiteral("\"Слева от оси\",\"Под осью\",\"Справа от оси\""), QStringLiteral("Положение"))
        ->SetAsInt(2);

    const ICustomXMLPropertyPtr pointer = props->NewProperty(QStringLiteral("pointer"), QStringLiteral("pt"), cpetPage, QStringLiteral("Указатель"));
    const ICustomXMLPropertiesPtr pointerTree = pointer->Properties();
    NewSizeProperty(pointerTree, QStringLiteral("size"), QStringLiteral("sz"), QStringLiteral("Ширина/высота"), QStringLiteral("5"));
    // The default of 1, over the axis, is likewise repeated in LayOutBands.
    NewIndexComboPropertyFromText(pointerTree, QStringLiteral("align"), QStringLiteral("al"),
                                  QStringLiteral("\"Слева от оси\",\"Поверх оси\",\"Справа от оси\""), QStringLiteral("Положение"))
        ->SetAsInt(1);
    InitPropColor(pointer, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет указателя"));
    InitPropColor(pointer, QStringLiteral("bar_color"), QStringLiteral("barc"), QStringLiteral("Цвет столба"));
    InitPropColor(pointer, QStringLiteral("bg"), QStringLiteral("bg"), QStringLiteral("Цвет фона подписи"));
    const ICustomXMLPropertyPtr pointerFont = InitPropsFont(pointer, QStringLiteral("font"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    InitPropColor(pointerFont, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет"));
}

TSliderIndcr::TSliderIndcr(QWidget* aOwner) : TCustomGaugeIndcr(aOwner) {
    fIndicatorStylesClass = &TSliderIndcrStyles::Class();
    CreateDrawBitmap();
}

// A style set of another class counts as not vertical. DrawBackground accepts other gauge styles
// as well, and those get the layout with labels only.
bool TSliderIndcr::IsVertical() {
    const IIndicatorStylesPtr style = Style();
    if (!std::dynamic_pointer_cast<TSliderIndcrStyles>(style)) return false;
    const ICustomXMLPropertyPtr vert = StyleProp(style, QStringLiteral("ruler\\vert"));
    return vert && vert->AsBool();
}

bool TSliderIndcr::IsInverted() {
    const IIndicatorStylesPtr style = Style();
    if (!std::dynamic_pointer_cast<TSliderIndcrStyles>(style)) return false;
    const ICustomXMLPropertyPtr invert = StyleProp(style, QStringLiteral("ruler\\invert"));
    return invert && invert->AsBool();
}

// Turns a value into a y, or into an x when not vertical. With limits 0 to 100 on 200 pixels K is
// 2; for Top 10 and Bottom 210 the value 30 lies at 210 - 60 = 150, or at 10 + 60 = 70 when
// inverted. Values outside the limits are not clamped and land outside the ruler.
int TSliderIndcr::ValuePixel(double aValue) const {
    const TSliderGeometry& g = fGeometry;
    const int offset = PixelRound((aValue - g.Minimum) * g.K);
    if (!g.Vertical) return g.Inverted ? g.AxisBand.x() + g.AxisBand.width() - offset : g.AxisBand.x() + offset;
    return g.Inverted ? g.Top + offset : g.Bottom - offset;
}

// Places the axis, section and pointer bands side by side or over each other, for the vertical
// ruler only. With sizes of 20, 5 and 5 pixels from x = 0 and the default choices, the axis takes
// 0 to 20, the sections 20 to 25, and the pointer lies over the axis at 0 to 5. Right edges are
// exclusive.
void TSliderIndcr::LayOutBands(const IIndicatorStylesPtr& aStyle) {
    TSliderGeometry& g = fGeometry;
    const QRect r = DrawRect();
    const int left = r.x();
    const int a = StyleSize(aStyle, QStringLiteral("axis\\size"), this);
    const int s = StyleSize(aStyle, QStringLiteral("sect\\size"), this);
    const int p = StyleSize(aStyle, QStringLiteral("pointer\\size"), this);
    // Left and right edges of the three bands.
    int axisL = left, axisR = left + a;
    int sectL = left + a, sectR = left + a + s;
    int ptrL = sectR, ptrR = sectR + p;
    switch (StyleInt(aStyle, QStringLiteral("sect\\align"), 2)) {
    case kSectLeft:
        axisL += a;
        axisR += a;
        sectL -= a;
        sectR -= a;
        break;
    case kSectUnder:
        // The ticks run across the sections.
        axisL = sectL;
        axisR = sectR;
        break;
    default: break;
    }
    // Taken after the sections are placed, since that choice may have moved the axis's right edge.
    int axisLine = axisR;
    switch (StyleInt(aStyle, QStringLiteral("pointer\\align"), 1)) {
    // The pointer takes the left edge and everything else moves right by its width, the ruler's
    // line included. In the example above the axis becomes 5 to 25 and the sections 25 to 30.
    case kPointerLeft:
        ptrL = left;
        ptrR = left + p;
        axisL += p;
        axisR += p;
        sectL += p;
        sectR += p;
        axisLine += p;
        break;
    case kPointerRight:
        // Starts at the axis's right edge and not behind the sections, so it covers sections lying
        // on that side; it is drawn after them.
        ptrL = axisR;
        ptrR = axisR + p;
        break;
    default:
        // Over the axis.
        ptrL = axisL;
        ptrR = axisL + p;
        break;
    }
    g.Top = r.y();
    // One past the last row, unlike QRect::bottom(), so that Bottom - Top is the full height that
    // K is based on.
    g.Bottom = r.y() + r.height();
    g.AxisBand = QRect(axisL, g.Top, axisR - axisL, r.height());
    g.SectBand = QRect(sectL, g.Top, sectR - sectL, r.height());
    g.PointerBand = QRect(ptrL, g.Top, ptrR - ptrL, r.height());
    g.AxisLine = axisLine;
}

void TSliderIndcr::DrawBackground(QPainter& aCanvas) {
    TCustomGaugeIndcr::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    // Starting afresh matters because DrawRuler appends to Labels, which would otherwise grow with
    // every drawing, and because DrawPointer may leave the value's text unset.
    fGeometry = TSliderGeometry{};
    if (!std::dynamic_pointer_cast<TCustomGaugeIndcrStyles>(style)) return;
    TSliderGeometry& g = fGeometry;
    g.Vertical = IsVertical();
    g.Inverted = IsInverted();
    g.Minimum = Minimum();
    const double range = Maximum() - g.Minimum;
    const QRect r = DrawRect();
    if (g.Vertical) {
        LayOutBands(style);
        // K is pixels per unit: 200 pixels over a range of 50 give 4. Equal limits would divide by
        // zero, so K then treats the range as 1.
        g.K = range != 0 ? r.height() / range : r.height();
    } else {
        // Only the labels along a top band of the axis's height.
        g.AxisBand = QRect(r.x(), r.y(), r.width(), StyleSize(style, QStringLiteral("axis\\size"), this));
        g.AxisLine = r.y();
        g.Top = r.y();
        g.Bottom = r.y() + g.AxisBand.height();
        g.K = range != 0 ? r.width() / range : r.width();
    }
    aCanvas.save();
    // Crisp lines and areas on whole pixels; text stays smooth.
    aCanvas.setRenderHint(QPainter::Antialiasing, false);
    // Later parts lie over earlier ones: sections, then ticks and labels, then the pointer.
    // DrawPointer also reads Step and Decade, which DrawRuler sets.
    if (g.Vertical) DrawSections(aCanvas, style);
    DrawRuler(aCanvas, style);
    if (g.Vertical) DrawPointer(aCanvas, style);
    aCanvas.restore();
}

void TSliderIndcr::DrawSections(QPainter& aCanvas, const IIndicatorStylesPtr& aStyle) {
    const ICustomXMLPropertyRecordsPtr sections = Sections();
    if (!sections) return;
    const TSliderGeometry& g = fGeometry;
    for (const ICustomXMLPropertyRecordItemPtr& item : sections->ToArray()) {
        const ICustomXMLPropertiesPtr props = item->Props();
        const ICustomXMLPropertyPtr min = props->FindPropertyByName(QStringLiteral("min"));
        const ICustomXMLPropertyPtr max = props->FindPropertyByName(QStringLiteral("max"));
        // A section needs both limits; one with an empty limit is skipped rather than drawn from
        // 0.
        if (!min || !max || !min->HasAnyValue() || !max->HasAnyValue()) continue;
        // Purple stays when the style's colour table has no entry with a colour for the section's
        // colour name.
        TColor color = clPurple;
        if (const ICustomXMLPropertyPtr alias =
                aStyle->FindAliasProperty(QStringLiteral("asc"), props->FindPropertyByName(QStringLiteral("color"))->Value(), QStringLiteral("value"));
            alias && alias->HasAnyColorValue())
            color = alias->AsColor();
        // The lower limit has the larger y unless the slider is inverted, so the two are sorted
        // below.
        const int y1 = ValuePixel(min->AsFloat()), y2 = ValuePixel(max->AsFloat());
        // A QRect made of two points includes both, hence the - 1 on the right and at the bottom.
        // With K = 2 and Bottom 210, a section from 0 to 10 fills rows 190 to 209 and the next, to
        // 20, rows 170 to 189, without overlap. Equal limits give an empty rectangle.
        aCanvas.fillRect(QRect(QPoint(g.SectBand.x(), std::min(y1, y2)), QPoint(g.SectBand.x() + g.SectBand.width() - 1, std::max(y1, y2) - 1)),
                         TColorToQColor(LightenColor(color, 50)));
    }
}

// Besides drawing, this records the step, decade, ticks and labels in fGeometry.
void TSliderIndcr::DrawRuler(QPainter& aCanvas, const IIndicatorStylesPtr& aStyle) {
    TSliderGeometry& g = fGeometry;
    QFont font = aCanvas.font();
    ApplyStyleFont(aStyle, QStringLiteral("axis\\font"), font, this);
    aCanvas.setFont(font);
    const QFontMetrics metrics(font);
    const QColor textColor = PaintColor(StyleColor(aStyle, QStringLiteral("axis\\font\\color")), clWindowText);
    const int penWidth = std::max(1, StyleSize(aStyle, QStringLiteral("axis\\pen_width"), this));
    // Flat caps end a line at its end points; Qt's default square cap would lengthen each end by
    // half the pen's width.
    const QPen pen(PaintColor(StyleColor(aStyle, QStringLiteral("axis\\color")), clWindowText), penWidth, Qt::SolidLine, Qt::FlatCap);
    // K is negative when the maximum is below the minimum, but the step needs a positive scale.
    const double k = std::abs(g.K);
    const int t = StyleSize(aStyle, QStringLiteral("axis\\tick_size"), this);
    // Twice a label's height between two labels (the text's own width, not
    // vertical).
    const int spacing = g.Vertical ? 2 * metrics.height() : 2 * metrics.horizontalAdvance(QStringLiteral("1,09"));
    // The pixel spacing is turned into units: labels 14 high need 28 pixels, which at 2 pixels a
    // unit asks for a step based on 14 units. A scale of 0 would divide by zero and gets a default
    // step instead.
    const TScaleStep step = k > 0 ? ScaleStep(spacing / k) : TScaleStep{};
    g.Step = step.Step;
    g.Decade = step.Decade;
    g.Ticks = ScaleTicks(g.Minimum, Maximum(), step.Step, true);
    const int h = metrics.height();
    // A label at an end of the ruler is moved inside rather than cut.
    for (size_t i = 0; i < g.Ticks.size(); ++i) {
        const double v = g.Ticks[i];
        const QString label = ScaleLabel(v, step.Decade);
        g.Labels << label;
        const int at = ValuePixel(v);
        if (!g.Vertical) {
            const int w = metrics.horizontalAdvance(label);
            aCanvas.setPen(textColor);
            // The label is centred on its tick and then kept inside the control: 30 wide at x =
            // 300 of 300, it starts at 270 and not 285. The inner max keeps the upper bound from
            // falling below 0, where std::clamp would be undefined.
            const int left = std::clamp(at - w / 2, 0, std::max(0, width() - w));
            aCanvas.drawText(QRect(left, g.Top, w, g.AxisBand.height()), Qt::AlignCenter | Qt::TextSingleLine, label);
            continue;
        }
        aCanvas.setPen(pen);
        aCanvas.drawLine(g.AxisLine - t, at, g.AxisBand.x() + g.AxisBand.width() - 1, at);
        // The first tick has no predecessor to count minor ticks from.
        if (i > 0) {
            // Minor ticks from the previous tick on, every step / m.
            const double minor = step.Step / step.Multiplier;
            const double from = g.Ticks[i - 1];
            // The count starts on the previous tick and stops short of the current one, with 1e-9
            // to absorb rounding. A step of 10 with a multiplier of 5 gives minor ticks every 2;
            // if the last tick is only 7 further on, those at 0, 2, 4 and 6 are drawn.
            for (int n = 0; n < step.Multiplier && from + n * minor < v - 1e-9; ++n) {
                const int y = ValuePixel(from + n * minor);
                aCanvas.drawLine(g.AxisLine - t / 2, y, g.AxisLine - 1, y);
            }
        }
        // Labels are aligned to the right and end just before the major tick, so they use all the
        // room from the control's left edge.
        const int right = g.AxisLine - t - 1;
        const int top = std::clamp(at - h / 2, 0, std::max(0, height() - h));
        aCanvas.setPen(textColor);
        aCanvas.drawText(QRect(0, top, std::max(right, 0), h), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, label);
    }
    // The labels left their text pen on the canvas, and the ruler's line needs the axis pen again.
    aCanvas.setPen(pen);
    if (g.Vertical) aCanvas.drawLine(g.AxisLine, g.Top, g.AxisLine, g.Bottom);
    else aCanvas.drawLine(g.AxisBand.x(), g.Top, g.AxisBand.x(), g.Bottom);
}

// Draws up to three things at the value's height: a bar, a triangle and the value's text. The bar
// and the triangle appear only when the style gives them a colour.
void TSliderIndcr::DrawPointer(QPainter& aCanvas, const IIndicatorStylesPtr& aStyle) {
    TSliderGeometry& g = fGeometry;
    const int y = ValuePixel(Position());
    const QRect& band = g.PointerBand;
    const int bandRight = band.x() + band.width();
    if (const TColor bar = StyleColor(aStyle, QStringLiteral("pointer\\bar_color")); IsPaintColor(bar)) {
        // The bar runs from the value to the minimum's end, which is the top of an inverted slider
        // and the bottom otherwise.
        const int end = g.Inverted ? g.Top : g.Bottom;
        aCanvas.fillRect(QRect(QPoint(band.x(), std::min(y, end)), QPoint(bandRight - 1, std::max(y, end) - 1)), TColorToQColor(bar));
    }
    if (const TColor color = StyleColor(aStyle, QStringLiteral("pointer\\color")); IsPaintColor(color)) {
        const int half = band.width() / 2;
        aCanvas.setPen(TColorToQColor(color));
        aCanvas.setBrush(TColorToQColor(color));
        // The tip touches the band's left edge and the base stands on its right: a band from 0 to
        // 10 at y = 150 gives (0, 150), (10, 145) and (10, 155).
        aCanvas.drawPolygon(QPolygon({QPoint(band.x(), y), QPoint(bandRight, y - half), QPoint(bandRight, y + half)}));
        aCanvas.setBrush(Qt::NoBrush);
    }
    // A PIN's value is never shown.
    if (IsSecretParameter()) return;
    QFont font = aCanvas.font();
    ApplyStyleFont(aStyle, QStringLiteral("pointer\\font"), font, this);
    aCanvas.setFont(font);
    const QFontMetrics metrics(font);
    // The decade of the ruler's step goes into the text as it does into the labels; without a
    // step, 0 is used.
    g.ValueText = ScaleLabel(Position(), g.Step > 0 ? g.Decade : 0, 1);
    const int th = metrics.height();
    // The box stands one pixel right of the band, centred on the value, with 2 pixels above and
    // below the text: a height of 14 at y = 150 gives a box from 141, 18 high.
    g.ValueBox = QRect(bandRight + 1, y - th / 2 - 2, metrics.horizontalAdvance(g.ValueText) + 7, th + 4);
    if (const TColor bg = StyleColor(aStyle, QStringLiteral("pointer\\bg")); IsPaintColor(bg))
        aCanvas.fillRect(g.ValueBox, TColorToQColor(bg));
    aCanvas.setPen(PaintColor(StyleColor(aStyle, QStringLiteral("pointer\\font\\color")), clWindowText));
    aCanvas.drawText(g.ValueBox, Qt::AlignCenter | Qt::TextSingleLine, g.ValueText);
}

void TSliderIndcr::WheelStep(int aDelta, Qt::KeyboardModifiers aShift) {
    (void)aShift;
    // Only the sign of the delta counts, so a large one still makes a single step.
    if (aDelta == 0) return;
    // A notch is 0.1 whatever the range; an inverted slider turns the other way.
    double step = aDelta > 0 ? 0.1 : -0.1;
    // The maximum of an inverted slider is at the bottom, so a positive delta lowers the value,
    // from 5.0 to 4.9, and the pointer still moves up.
    if (IsInverted()) step = -step;
    SetPosition(Position() + step);
}

// The reverse of ValuePixel for a vertical ruler: with Bottom 210, K = 2 and a minimum of 0, y =
// 150 gives 30. A y past the ruler's ends gives a value beyond the limits, which goes to
// SetPosition as it is.
void TSliderIndcr::PositionFromMouse(int aY) {
    const TSliderGeometry& g = fGeometry;
    // A drawing area without height makes K 0, and the next line divides by it.
    if (g.K == 0) return;
    SetPosition(g.Inverted ? g.Minimum + (aY - g.Top) / g.K : g.Minimum + (g.Bottom - aY) / g.K);
}

void TSliderIndcr::IndicatorMouseDown(QMouseEvent* aEvent) {
    TCustomGaugeIndcr::IndicatorMouseDown(aEvent);
    // Only the vertical layout has a pointer to move, so presses on the other are left to the base
    // class.
    if (ReadOnly() || !fGeometry.Vertical || aEvent->button() != Qt::LeftButton) return;
    const QPoint at = aEvent->position().toPoint();
    if (!DrawRect().contains(at)) return;
    // Starts a drag; the value jumps to the pressed point at once, without waiting for a move.
    fMouseDown = true;
    PositionFromMouse(at.y());
}

// Unlike the press, a move is not tested against the drawing area, so a drag goes on when the
// mouse leaves it. ReadOnly is asked again because it may change during the drag.
void TSliderIndcr::IndicatorMouseMove(QMouseEvent* aEvent) {
    TCustomGaugeIndcr::IndicatorMouseMove(aEvent);
    if (fMouseDown && !ReadOnly()) PositionFromMouse(aEvent->position().toPoint().y());
}

void TSliderIndcr::IndicatorMouseUp(QMouseEvent* aEvent) {
    TCustomGaugeIndcr::IndicatorMouseUp(aEvent);
    // Releasing another button does not end a drag made with the left one.
    if (aEvent->button() == Qt::LeftButton) fMouseDown = false;
}

// A new size runs StyleApplied again, under the guard because Qt does not support exceptions
// leaving an event handler.
void TSliderIndcr::resizeEvent(QResizeEvent* aEvent) {
    TCustomGaugeIndcr::resizeEvent(aEvent);
    RunGuarded([this] { StyleApplied(); }, {}, TGuardShow::LogOnly);
}

} // namespace dunel
