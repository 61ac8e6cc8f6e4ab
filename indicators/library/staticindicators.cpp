/*
 * Creates the settings of two decorative indicators, a marker shape and a static text, and paints
 * them. The style classes build the setting trees, and the DrawBackground methods read them back
 * by the same names through the style helpers, so a renamed setting has to change in both places.
 * Painting begins with the base background and goes further when the current style is of the
 * matching class. The text itself is a setting of the indicator, while its look comes from the
 * style.
 */
#include "indicators/library/staticindicators.h"

#include "customprops/propertyeditor.h"
#include "foundation/helpers.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/drawing.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/styleprops.h"

#include <QPainter>

namespace dunel {

namespace {

// The opacity of a disabled figure.
constexpr double kDisabledOpacity = 0.2;

} // namespace

void TStaticFigureIndicatorStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    props->SetCaption(QStringLiteral("Фигура"));
    NewShapeKindProperty(props);
    InitPropColor(nullptr, QStringLiteral("BackColor"), QStringLiteral("bc"), QStringLiteral("Цвет фона"));
    InitPropColor(nullptr, QStringLiteral("PenColor"), QStringLiteral("pc"), QStringLiteral("Цвет контура"));
    props->NewProperty(QStringLiteral("PenWidth"), QStringLiteral("pw"), cpetEditNumber, QStringLiteral("Толщина линии"));
    // Switched on at creation, so FigureRect gives a fresh style set the centred square.
    props->NewProperty(QStringLiteral("Square"), QStringLiteral("sq"), cpetCheckBox, QStringLiteral("Квадрат"))->SetAsBool(true);
}

void TStaticTextIndicatorStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertyPtr font = InitPropsFontDefault();
    // Created inside the font group, so the drawing finds it under the path f\color.
    InitPropColor(font, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет текста"));
    const ICustomXMLPropertyPtr align =
        Props()->NewProperty(QStringLiteral("align"), QStringLiteral("al"), cpetGroup, QStringLiteral("Размещение"));
    InitPropAlignH(align, QStringLiteral("h"), QStringLiteral("h"), QStringLiteral("По горизонтали"));
    InitPropAlignV(align, QStringLiteral("v"), QStringLiteral("v"), QStringLiteral("По вертикали"));
    align->Properties()->NewProperty(QStringLiteral("ww"), QStringLiteral("ww"), cpetCheckBox, QStringLiteral("Переносить по словам"));
}

// ---- static figure ------------------------------------------------------------------

TStaticFigureIndicator::TStaticFigureIndicator(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {
    fIndicatorStylesClass = &TStaticFigureIndicatorStyles::Class();
    CreateDrawBitmap();
}

QRect TStaticFigureIndicator::FigureRect() {
    const ICustomXMLPropertyPtr square = StyleProp(Style(), QStringLiteral("Square"));
    // A style without the setting counts as switched off and gets the whole drawing area.
    return square && square->AsBool() ? SquareInRect(DrawRect(), raHCenter | raVCenter) : DrawRect();
}

void TStaticFigureIndicator::DrawBackground(QPainter& aCanvas) {
    TIndicatorCustomControl::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    // The cast of an empty style pointer is empty too, so an indicator without a style also stops
    // here, before save() would need its restore().
    if (!std::dynamic_pointer_cast<TStaticFigureIndicatorStyles>(style)) return;
    aCanvas.save();
    const TColor pen = StyleColor(style, QStringLiteral("PenColor"));
    const ICustomXMLPropertyPtr penWidth = StyleProp(style, QStringLiteral("PenWidth"));
    // The setting is a size text, converted to pixels for this control. A missing setting or a
    // negative size gives 0, which a coloured outline below still draws 1 pixel thick.
    const int width = penWidth ? std::max(0, SizeTextToPixels(penWidth->Value(), this)) : 0;
    // Without a pen colour there is no outline, whatever the width says.
    if (IsPaintColor(pen)) aCanvas.setPen(QPen(TColorToQColor(pen), std::max(width, 1)));
    else aCanvas.setPen(Qt::NoPen);
    const TColor back = StyleColor(style, QStringLiteral("BackColor"));
    aCanvas.setBrush(IsPaintColor(back) ? QBrush(TColorToQColor(back)) : QBrush(Qt::NoBrush));
    // The opacity fades outline and filling together, and restore() takes it back for whatever is
    // painted next.
    if (!Enabled()) aCanvas.setOpacity(kDisabledOpacity);
    const ICustomXMLPropertyPtr kind = StyleProp(style, QStringLiteral("Kind"));
    // The outline stays inside the area, so no edge of it is cut.
    const int margin = IsPaintColor(pen) ? (std::max(width, 1) + 1) / 2 : 0;
    // The margin is half the pen width rounded up: a pen of 1 gives 1, a pen of 3 gives 2, a pen
    // of 4 gives 2. Without a shape setting the first entry of the shape list, index 0, is used.
    DrawShape(aCanvas, FigureRect(), kind ? kind->AsInt() : 0, margin);
    aCanvas.restore();
}

// ---- static text --------------------------------------------------------------------

TStaticTextIndicator::TStaticTextIndicator(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {
    fIndicatorStylesClass = &TStaticTextIndicatorStyles::Class();
    CreateDrawBitmap();
}

void TStaticTextIndicator::DoInitProps() {
    TIndicatorCustomControl::DoInitProps();
    Props()->NewProperty(QStringLiteral("text"), QStringLiteral("t"), cpetMemo, QStringLiteral("Текст"))->SetStoreType(TValueStoreType::CDataText);
}

QString TStaticTextIndicator::GetDisplayText() {
    const ICustomXMLPropertyPtr text = Props() ? Props()->FindPropertyByName(QStringLiteral("text")) : nullptr;
    // The tree may not exist yet when the text is asked for, hence the test of Props() above. A
    // null value falls back to the base's text.
    return text && text->IsNotNull() ? text->Value() : TIndicatorCustomControl::GetDisplayText();
}

void TStaticTextIndicator::DrawBackground(QPainter& aCanvas) {
    TIndicatorCustomControl::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    if (!std::dynamic_pointer_cast<TStaticTextIndicatorStyles>(style)) return;
    const int flags = StyleTextFlags(style, QStringLiteral("align\\h"), QStringLiteral("align\\v"), QStringLiteral("align\\ww"));
    QFont font = aCanvas.font();
    // The painter keeps its current font when the style has no font group.
    if (ApplyStyleFont(style, QStringLiteral("f"), font, this)) aCanvas.setFont(font);
    aCanvas.setPen(PaintColor(StyleColor(style, QStringLiteral("f\\color")), clWindowText));
    aCanvas.setBrush(Qt::NoBrush);
    // The drawing relies on DoInitProps having created the setting; it reads the value directly,
    // not through GetDisplayText, so the base's text is not painted here.
    aCanvas.drawText(DrawRect(), flags, Props()->FindPropertyByName(QStringLiteral("text"))->Value());
}

} // namespace dunel
