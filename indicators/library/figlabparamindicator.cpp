/*
 * Paints one parameter as a row of up to three bands: a figure, a caption and the value. The style
 * set declares a group of settings for each band, and DrawBackground reads them back by path, so
 * the names in both places must agree. It works band by band from the same starting font and keeps
 * the resulting rectangles in fields. The value itself is painted by DrawContent, inside the frame
 * of its band.
 */
#include "indicators/library/figlabparamindicator.h"

#include "customprops/propertyeditor.h"
#include "foundation/helpers.h"
#include "foundation/ui/drawing.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/bandparts.h"
#include "indicators/library/styleprops.h"

#include <QPainter>

namespace dunel {

void TFigLabParamIndicatorStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    // The figure, the caption and the value all get the same position and width, counted in cells,
    // so the three bands are placed by the same rule.
    const auto columns = [](const ICustomXMLPropertyPtr& aGroup) {
        aGroup->Properties()->NewProperty(QStringLiteral("x"), QStringLiteral("x"), cpetEdit, QStringLiteral("Позиция (в ячейках)"));
        aGroup->Properties()->NewProperty(QStringLiteral("width"), QStringLiteral("w"), cpetEdit, QStringLiteral("Ширина (в ячейках)"));
    };
    // Only the two bands with text get this one; the figure has nothing to wrap.
    const auto wordWrap = [](const ICustomXMLPropertyPtr& aGroup) {
        aGroup->Properties()->NewProperty(QStringLiteral("ww"), QStringLiteral("ww"), cpetCheckBox, QStringLiteral("Переносить по словам"));
    };

    const ICustomXMLPropertyPtr fig = props->NewProperty(QStringLiteral("fig"), QStringLiteral("fig"), cpetPage, QStringLiteral("Фигура"));
    fig->Properties()->NewProperty(QStringLiteral("visible"), QStringLiteral("v"), cpetCheckBox, QStringLiteral("Показывать"));
    InitPropColor(fig, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона "));
    // "fc" is the figure's own colour here but the text colour in the caption's group; the group
    // in the path keeps them apart.
    InitPropColor(fig, QStringLiteral("fc"), QStringLiteral("fc"), QStringLiteral("Цвет фигуры"));
    InitPropColor(fig, QStringLiteral("pc"), QStringLiteral("pc"), QStringLiteral("Цвет контура фигуры"));
    fig->Properties()->NewProperty(QStringLiteral("pw"), QStringLiteral("pw"), cpetEditNumber, QStringLiteral("Толщина контура фигуры"));
    columns(fig);
    // The stored value is an index into the shape names, so the order of that list matters to
    // saved styles.
    NewIndexComboProperty(fig->Properties(), QStringLiteral("type"), QStringLiteral("t"), GetShapeNames(), QStringLiteral("Вид"));
    InitPropAlignV(fig, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    NewSidesGroup(fig->Properties(), QStringLiteral("Padding"), QStringLiteral("pd"), QStringLiteral("Внутренние отступы"));

    const ICustomXMLPropertyPtr label = props->NewProperty(QStringLiteral("label"), QStringLiteral("l"), cpetPage, QStringLiteral("Подпись"));
    InitPropsFont(label, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    // The caption starts as black on white, while the colours of the figure and the value get no
    // starting value here.
    InitPropColor(label, QStringLiteral("fc"), QStringLiteral("fc"), QStringLiteral("Цвет текста"))->SetValue(QStringLiteral("black"));
    InitPropColor(label, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона"))->SetValue(QStringLiteral("white"));
    InitPropAlignH(label, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
    InitPropAlignV(label, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    columns(label);
    wordWrap(label);
    NewSidesGroup(label->Properties(), QStringLiteral("Padding"), QStringLiteral("pd"), QStringLiteral("Внутренние отступы"));

    const ICustomXMLPropertyPtr param = props->NewProperty(QStringLiteral("param"), QStringLiteral("p"), cpetPage, QStringLiteral("Параметр"));
    InitPropsFont(param, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    InitPropColor(param, QStringLiteral("FGColor"), QStringLiteral("fg"), QStringLiteral("Цвет текста"));
    InitPropColor(param, QStringLiteral("FGColorErr"), QStringLiteral("fgr"), QStringLiteral("Цвет ошибки"));
    InitPropAlignH(param, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
    InitPropAlignV(param, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    columns(param);
    wordWrap(param);
    // Only the value's group has frame settings, which is why DrawBackground draws and subtracts a
    // frame for that band alone.
    DoInitPropsFrame(param);
}

TFigLabParamIndicator::TFigLabParamIndicator(QWidget* aOwner) : TCustomParamIndicator(aOwner) {
    fIndicatorStylesClass = &TFigLabParamIndicatorStyles::Class();
    CreateDrawBitmap();
}

void TFigLabParamIndicator::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    // Stored as CDATA, in which characters such as < and & need no escaping in XML.
    Props()->NewProperty(QStringLiteral("text"), QStringLiteral("t"), cpetEdit, QStringLiteral("Подпись"))->SetStoreType(TValueStoreType::CDataText);
}

void TFigLabParamIndicator::DrawBackground(QPainter& aCanvas) {
    TCustomParamIndicator::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    // The paths below exist only in this kind of style set; with another kind, just the base
    // class's background is painted.
    if (!std::dynamic_pointer_cast<TFigLabParamIndicatorStyles>(style)) return;
    // Taken before any band changes its font. Caption and value each start from a copy, so the
    // caption's font settings do not carry over into the value.
    const QFont base = aCanvas.font();

    const ICustomXMLPropertyPtr figVisible = StyleProp(style, QStringLiteral("fig\\visible"));
    // Cleared on each draw, so a figure that has been switched off leaves an empty rectangle
    // instead of its last place.
    fFigure = QRect();
    if (figVisible && figVisible->AsBool()) {
        const QRect r = GetDeflatedRect(GetPropRect(StyleProp(style, QStringLiteral("fig"))), StyleProp(style, QStringLiteral("fig\\Padding")), this);
        // At the left; up and down by its setting.
        fFigure = SquareInRect(r, StylePlaceFlags(style, QString(), QStringLiteral("fig\\va")));
        // The strip takes its x and width from the figure but its y and height from the padded
        // band: a figure 20 wide in a band 60 high gets a strip of 20 by 60. It is filled first so
        // that the figure lies on top.
        if (const TColor back = StyleColor(style, QStringLiteral("fig\\bc")); IsPaintColor(back))
            aCanvas.fillRect(QRect(fFigure.x(), r.y(), fFigure.width(), r.height()), TColorToQColor(back));
        DrawFigure(aCanvas, fFigure, StyleFigureLook(style, QStringLiteral("fig"), QStringLiteral("fc")));
    }

    TBandText label;
    // The band is the whole area of the caption and TextRect the part inside the padding. Band has
    // to be set before TextRect, which is computed from it, and the base font before
    // ApplyStyleFont, which changes it in place.
    label.Band = GetPropRect(StyleProp(style, QStringLiteral("label")));
    label.Back = StyleColor(style, QStringLiteral("label\\bc"));
    label.Flags = StyleTextFlags(style, QStringLiteral("label\\ha"), QStringLiteral("label\\va"), QStringLiteral("label\\ww"));
    label.Font = base;
    label.Color = PaintColor(StyleColor(style, QStringLiteral("label\\fc")), clWindowText);
    label.Text = Prop(QStringLiteral("text"))->Value();
    ApplyStyleFont(style, QStringLiteral("label\\f"), label.Font, this);
    label.TextRect = GetDeflatedRect(label.Band, StyleProp(style, QStringLiteral("label\\Padding")), this);
    // Keeps the full band including the padding, unlike fValue below, which is the area inside the
    // frame.
    fLabel = label.Band;
    DrawBandText(aCanvas, label);

    const ICustomXMLPropertyPtr param = StyleProp(style, QStringLiteral("param"));
    QFont font = base;
    ApplyStyleFont(style, QStringLiteral("param\\f"), font, this);
    // Invalid data asks for the error colour first. If that is not set, the normal text colour is
    // used, and if that is missing too, the window text colour.
    TColor color = IsDataValid() ? clNone : StyleColor(style, QStringLiteral("param\\FGColorErr"));
    if (!IsPaintColor(color)) color = StyleColor(style, QStringLiteral("param\\FGColor"));
    const QRect band = GetPropRect(param);
    // The frame is drawn on the full band and then subtracted from it, so the value is laid out
    // inside the frame and does not cover it.
    style->DrawFrameProp(aCanvas, param, band, this, IsDataValid(), clNone);
    fValue = DeflateRectByFrame(param, band, this, true, true, true);
    // Declared before the font, pen and brush are changed, so that its scope covers all three
    // changes and the call to DrawContent.
    const TPainterState state(aCanvas);
    aCanvas.setFont(font);
    aCanvas.setPen(PaintColor(color, clWindowText));
    aCanvas.setBrush(Qt::NoBrush);
    DrawContent(aCanvas, fValue, StyleTextFlags(style, QStringLiteral("param\\ha"), QStringLiteral("param\\va"), QStringLiteral("param\\ww")));
}

} // namespace dunel
