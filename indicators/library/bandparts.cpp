/*
 * Turns style settings into drawing values for figures and texts in bands, and ties parameter
 * records to the redraw of their indicator. A figure goes through two steps: StyleFigureLook reads
 * the settings into a plain struct, and DrawFigure paints from that struct alone. The drawing
 * functions change pen, brush and font under TPainterState, so the caller's painter comes back as
 * it was.
 */
#include "indicators/library/bandparts.h"

#include "foundation/ui/drawing.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/library/paramprops.h"
#include "indicators/library/styleprops.h"

#include <QPainter>

namespace dunel {

TPainterState::TPainterState(QPainter& aCanvas) : fCanvas(aCanvas) { fCanvas.save(); }
TPainterState::~TPainterState() { fCanvas.restore(); }

ICustomXMLPropertyPtr NewSidesGroup(const ICustomXMLPropertiesPtr& aTree, const QString& aName, const QString& aXMLName,
                                    const QString& aCaption) {
    const ICustomXMLPropertyPtr group = aTree->NewProperty(aName, aXMLName, cpetPage, aCaption);
    const ICustomXMLPropertiesPtr sides = group->Properties();
    sides->NewProperty(QStringLiteral("l"), QStringLiteral("l"), cpetEditNumber, QStringLiteral("Слева"));
    sides->NewProperty(QStringLiteral("t"), QStringLiteral("t"), cpetEditNumber, QStringLiteral("Сверху"));
    sides->NewProperty(QStringLiteral("r"), QStringLiteral("r"), cpetEditNumber, QStringLiteral("Справа"));
    sides->NewProperty(QStringLiteral("b"), QStringLiteral("b"), cpetEditNumber, QStringLiteral("Снизу"));
    return group;
}

// Horizontal and vertical flags are read separately and joined with a bitwise or. Without a style
// the result is 0, which means left and top.
int StylePlaceFlags(const IIndicatorStylesPtr& aStyle, const QString& aAlignH, const QString& aAlignV) {
    if (!aStyle) return 0;
    // The text flags of the alignment lists are the placement flags.
    return aStyle->PropDTFlag_AlignH(StyleProp(aStyle, aAlignH)) | aStyle->PropDTFlag_AlignV(StyleProp(aStyle, aAlignV));
}

TFigureLook StyleFigureLook(const IIndicatorStylesPtr& aStyle, const QString& aGroup, const QString& aFill) {
    const QString prefix = aGroup + u'\\';
    const ICustomXMLPropertyPtr kind = StyleProp(aStyle, prefix + QStringLiteral("type"));
    const ICustomXMLPropertyPtr pen = StyleProp(aStyle, prefix + QStringLiteral("pc"));
    const ICustomXMLPropertyPtr width = StyleProp(aStyle, prefix + QStringLiteral("pw"));
    // Colour and width must both be filled in: a colour with an empty width gives clNone and width
    // 1, so no outline is drawn.
    const bool outline = pen && width && pen->HasAnyValue() && width->HasAnyValue();
    return {.Kind = kind ? kind->AsInt() : 0,
            .Fill = StyleColor(aStyle, prefix + aFill),
            .Pen = outline ? pen->AsColor() : clNone,
            .PenWidth = outline ? width->AsInt() : 1};
}

void DrawFigure(QPainter& aCanvas, const QRect& aSquare, const TFigureLook& aLook) {
    const TPainterState state(aCanvas);
    aCanvas.setBrush(IsPaintColor(aLook.Fill) ? QBrush(TColorToQColor(aLook.Fill)) : QBrush(Qt::NoBrush));
    // Qt draws a pen of width 0 as a one-pixel line at any scale, so the width is at least 1.
    const int width = std::max(1, aLook.PenWidth);
    const bool outline = IsPaintColor(aLook.Pen);
    if (outline) aCanvas.setPen(QPen(TColorToQColor(aLook.Pen), width));
    else aCanvas.setPen(Qt::NoPen);
    // The pen straddles the path, so the shape is drawn in by half the width, rounded up: 1 gives
    // 1, 3 gives 2, 4 gives 2. Without an outline it fills the square.
    DrawShape(aCanvas, aSquare, aLook.Kind, outline ? (width + 1) / 2 : 0);
}

// Acts on additions alone, so call it before the records are filled. The subscription runs under
// the indicator's own subscriber, and records whose properties are of another class are passed
// over.
void RedrawOnRecordChanges(TIndicatorCustomControl& aIndicator, const ICustomXMLPropertyRecordsPtr& aRecords) {
    aRecords->Events()->SubscribeDataFunc(aIndicator.Subscriber(), [&aIndicator](const auto& aEvent) {
        if (aEvent->Code() != EVENT_CODE_ADD) return;
        const auto data = aEvent->Data();
        const auto entry = data && data->Value() ? std::dynamic_pointer_cast<TCustomParamProps>(data->Value()->Props()) : nullptr;
        if (!entry) return;
        // In the parameter's thread: the indicator is held while it asks.
        entry->SetOnParamChange([&aIndicator, alive = std::weak_ptr<ISubscriberInfo>(aIndicator.Subscriber())](const auto&, const auto&) {
            if (const auto hold = alive.lock()) aIndicator.QueueRedraw();
        });
    });
}

void DrawBandText(QPainter& aCanvas, const TBandText& aText) {
    // The fill covers the whole band, while the text is placed in its own, possibly smaller,
    // rectangle.
    if (IsPaintColor(aText.Back)) aCanvas.fillRect(aText.Band, TColorToQColor(aText.Back));
    const TPainterState state(aCanvas);
    aCanvas.setFont(aText.Font);
    aCanvas.setPen(aText.Color);
    aCanvas.setBrush(Qt::NoBrush);
    aCanvas.drawText(aText.TextRect, aText.Flags, aText.Text);
}

} // namespace dunel
