// TDunelGridPanel: the rectangles that divide the panel (frame, header,
// footer, drawing area, cells) and its painting: background, frame, header
// and footer bands, the developer grid and the developer-mode state labels.

#include "indicators/framework/gridpanel.h"

#include "controls/gridgeometry.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"
#include "indicators/framework/gridpanelstyles.h"
#include "indicators/framework/sizetext.h"

#include <QPainter>

namespace dunel {

namespace {

// Both values mean that no colour is set. Callers then skip a fill or a text, and the developer
// grid falls back to the button face colour.
bool IsPanelNullColor(TColor aColor) { return aColor == clNone || aColor == clDefault; }

// A missing group gives a null property instead of a failure, so lookups can be chained. Callers
// must test the result before reading it.
ICustomXMLPropertyPtr PanelSubProp(const ICustomXMLPropertyPtr& aGroup, const QString& aName) {
    return aGroup ? aGroup->Properties()->FindPropertyByName(aName) : nullptr;
}

// A band counts as visible only when its group exists, has a "Visible" property and that property
// is true.
bool PanelBandVisible(const ICustomXMLPropertyPtr& aBand) {
    const ICustomXMLPropertyPtr visible = PanelSubProp(aBand, QStringLiteral("Visible"));
    return visible && visible->AsBool();
}

// A missing property gives clNone, so callers treat it exactly like a colour that was left unset.
TColor PanelColorOf(const ICustomXMLPropertyPtr& aGroup, const QString& aName) {
    const ICustomXMLPropertyPtr prop = PanelSubProp(aGroup, aName);
    return prop ? prop->AsColor() : clNone;
}

// The frame group of a grid-panel style set; none for other style sets.
ICustomXMLPropertyPtr PanelFrameOf(const IIndicatorStylesPtr& aStyle) {
    return aStyle ? aStyle->Props()->FindPropertyByName(QStringLiteral("Frame")) : nullptr;
}

// Qt alignment of a band's "hal": 1 centred, 2 right, else left.
Qt::Alignment BandAlignment(int aHal) {
    switch (aHal) {
    case 1: return Qt::AlignHCenter;
    case 2: return Qt::AlignRight;
    default: return Qt::AlignLeft;
    }
}

} // namespace

// The rectangle r shrinks in a fixed order: margin, frame widths, header, footer, padding. Each
// area is a copy of r or of its edges at one stage, so moving a step changes every area taken
// after it.
TGridPanelRects TDunelGridPanel::Rects() const {
    TGridPanelRects result;
    QRect r = rect();
    result.OrgClient = result.Frame = result.Draw = result.Cells = r;
    // The cast gives null when the style set is gone or is of another kind. All areas then stay
    // the whole widget and both bands stay empty.
    const auto styles = std::dynamic_pointer_cast<TDunelGridPanelStyles>(fStyle.lock());
    if (!styles) return result;
    const ICustomXMLPropertiesPtr props = styles->Props();
    const ICustomXMLPropertyPtr frame = props->FindPropertyByName(QStringLiteral("Frame"));
    if (frame) {
        DeflateRectByProps(r, PanelSubProp(frame, QStringLiteral("Margin")), this);
        result.Frame = r;
        // All four widths, negative ones enlarging the cells.
        DeflateRectByProps(r, PanelSubProp(frame, QStringLiteral("Widths")), this);
    }
    // Bands are as high as that many rows of the parent's grid where the
    // panel stands; a panel that is no grid panel's child has none.
    const auto* parentGrid = dynamic_cast<const TDunelGridPanel*>(parentWidget());
    // Reads parentGrid without a check, so it may be called only after parentGrid was tested, as
    // both bands below do. A band without a "Height" property is one row high.
    const auto bandHeight = [&](const ICustomXMLPropertyPtr& aBand) {
        const ICustomXMLPropertyPtr rows = PanelSubProp(aBand, QStringLiteral("Height"));
        try {
            return parentGrid->GetRowHeightForY(y(), rows ? rows->AsInt() : 1);
        } catch (const EArgumentOutOfRangeException&) {
            return 0; // the parent has not been laid out yet
        }
    };
    const ICustomXMLPropertyPtr header = props->FindPropertyByName(QStringLiteral("Header"));
    if (parentGrid && PanelBandVisible(header)) {
        const int h = bandHeight(header);
        // The band height is measured from the top of the panel, not of the frame. With a margin
        // of 2 and a height of 20, the header runs from y 2 to 20 and is 18 high.
        result.Header = RectLTRB(result.Frame.x(), result.Frame.y(), RightOf(result.Frame), h);
        // The top of r is replaced, not moved down: with a margin of 2 and a top width of 1 it
        // goes from 3 to 20, so the content starts exactly where the header ends.
        r = RectLTRB(r.x(), h, RightOf(r), BottomOf(r));
    }
    const ICustomXMLPropertyPtr footer = props->FindPropertyByName(QStringLiteral("Footer"));
    if (parentGrid && PanelBandVisible(footer)) {
        // Measured from the panel's bottom edge in the same way: in a panel 100 high with a margin
        // of 2 and a height of 20, the footer runs from 80 to 98.
        const int bottom = BottomOf(result.OrgClient) - bandHeight(footer);
        result.Footer = RectLTRB(result.Frame.x(), bottom, RightOf(result.Frame), BottomOf(result.Frame));
        r = RectLTRB(r.x(), r.y(), RightOf(r), bottom);
    }
    result.Draw = r;
    if (frame) DeflateRectByProps(r, PanelSubProp(frame, QStringLiteral("Padding")), this);
    result.Cells = r;
    return result;
}

void TDunelGridPanel::Redraw() {
    if (Destroying()) return;
    // The rendered buffer shows only with the developer grid; otherwise
    // the panel paints itself straight onto the screen.
    if (GridVisible()) TLyxGridPanel::Redraw();
    else update();
}

// The only caller that lets DrawPanel draw the developer grid. paintEvent passes false, so the
// grid reaches the screen through GridBuffer alone.
void TDunelGridPanel::DrawGrid(QPainter& aCanvas, const QRect& aRect) { DrawPanel(aCanvas, aRect, true); }

void TDunelGridPanel::paintEvent(QPaintEvent*) {
    // An exception must not travel out of an event handler into Qt, so the whole painting runs
    // inside the guard.
    RunGuarded(
        [this] {
            QPainter painter(this);
            // While there is no buffer yet, the panel is painted directly, without the grid,
            // instead of staying blank.
            if (GridVisible() && !GridBuffer().isNull()) painter.drawImage(QPoint(0, 0), GridBuffer());
            else DrawPanel(painter, Rects().Draw, false);
        },
        {}, TGuardShow::LogOnly);
}

// Paints from back to front: background, frame, bands, grid, state labels. The areas are computed
// anew by Rects on each call, and aRect is not used.
void TDunelGridPanel::DrawPanel(QPainter& aCanvas, const QRect& aRect, bool aDrawGrid) {
    (void)aRect;
    const TGridPanelRects rects = Rects();
    const IIndicatorStylesPtr style = Style();
    const bool styled = std::dynamic_pointer_cast<TDunelGridPanelStyles>(style) != nullptr;
    aCanvas.setRenderHint(QPainter::TextAntialiasing);
    if (!styled) {
        aCanvas.fillRect(rects.OrgClient, TColorToQColor(clBtnFace));
    } else {
        TColor parentColor = clNone;
        if (auto* parent = dynamic_cast<TDunelGridPanel*>(parentWidget()))
            parentColor = PanelColorOf(PanelFrameOf(parent->Style()), QStringLiteral("bc"));
        // Without a colour of its parent's frame the parent shows through.
        if (!IsPanelNullColor(parentColor)) aCanvas.fillRect(rects.OrgClient, TColorToQColor(parentColor));
        const ICustomXMLPropertiesPtr props = style->Props();
        const ICustomXMLPropertyPtr header = props->FindPropertyByName(QStringLiteral("Header"));
        const ICustomXMLPropertyPtr footer = props->FindPropertyByName(QStringLiteral("Footer"));
        QRect base = rects.OrgClient;
        // The frame is drawn between the bands: in a panel 100 high with bands of 20 and 15, base
        // runs from 20 to 85. Where Rects made no band, its height is 0 and base keeps its size
        // even if the style shows the band.
        if (PanelBandVisible(header)) base = RectLTRB(base.x(), base.y() + rects.Header.height(), RightOf(base), BottomOf(base));
        if (PanelBandVisible(footer)) base = RectLTRB(base.x(), base.y(), RightOf(base), BottomOf(base) - rects.Footer.height());
        if (const ICustomXMLPropertyPtr frame = PanelFrameOf(style))
            style->DrawFrameProp(aCanvas, frame, base, this, true, parentColor);
        // The look of a band comes from the style set but its text from the panel's own settings,
        // so panels sharing a style can carry different captions.
        if (PanelBandVisible(header)) DrawBand(aCanvas, header, rects.Header, Prop(QStringLiteral("Header\\Text"))->Value());
        if (PanelBandVisible(footer)) DrawBand(aCanvas, footer, rects.Footer, Prop(QStringLiteral("Footer\\Text"))->Value());
    }
    if (aDrawGrid && GridVisible()) {
        DrawDeveloperGrid(aCanvas, rects.Cells, styled);
        if (style && !styled) {
            QFont warning = font();
            warning.setPointSize(8);
            aCanvas.setFont(warning);
            aCanvas.setPen(TColorToQColor(clRed));
            aCanvas.setBrush(Qt::NoBrush);
            aCanvas.drawText(rects.Cells, Qt::AlignCenter | Qt::TextSingleLine,
                             QStringLiteral("Заданный стиль должен иметь следующий тип: ") + TDunelGridPanelStyles::Class().Caption);
        }
    }
    // Developer mode keeps hidden and unavailable panels on screen and usable, so these labels
    // show the real state. They come last to lie on top of everything else.
    if ((!Visible() || !Enabled()) && DevMode()) DrawStateLabels(aCanvas, rects.OrgClient);
}

void TDunelGridPanel::DrawBand(QPainter& aCanvas, const ICustomXMLPropertyPtr& aGroup, const QRect& aBand, const QString& aText) {
    if (aBand.width() <= 0 || aBand.height() <= 0) return;
    QFont bandFont = font();
    if (const ICustomXMLPropertyPtr fontGroup = PanelSubProp(aGroup, QStringLiteral("f"))) ApplyFontProps(fontGroup, bandFont, this);
    aCanvas.setFont(bandFont);
    const TColor back = PanelColorOf(aGroup, QStringLiteral("BackColor"));
    const TColor text = PanelColorOf(aGroup, QStringLiteral("FontColor"));
    const ICustomXMLPropertyPtr hal = PanelSubProp(aGroup, QStringLiteral("hal"));
    const int align = hal ? hal->AsInt() : 0;
    const ICustomXMLPropertyPtr fullSize = PanelSubProp(aGroup, QStringLiteral("FullSize"));
    QRect box = aBand;
    Qt::Alignment textAlign = Qt::AlignCenter;
    // At full size the box stays the whole band and "hal" only moves the text. Otherwise "hal"
    // places the box, and the text is centred inside it.
    if (fullSize && fullSize->AsBool()) {
        textAlign = Qt::AlignVCenter | BandAlignment(align);
    } else {
        // A box around the text, 3 pixels wider on each side.
        const int w = QFontMetrics(bandFont).horizontalAdvance(aText);
        // In a band from 0 to 200 with a text 40 wide, the box runs from 77 to 123 when centred,
        // 154 to 200 at the right and 0 to 46 at the left. Adding the full w after taking off w /
        // 2 keeps an odd width whole.
        const int cx = (aBand.x() + RightOf(aBand)) / 2;
        switch (align) {
        case 1: box = RectLTRB(cx - w / 2 - 3, aBand.y(), cx - w / 2 + w + 3, BottomOf(aBand)); break;
        case 2: box = RectLTRB(RightOf(aBand) - w - 6, aBand.y(), RightOf(aBand), BottomOf(aBand)); break;
        default: box = RectLTRB(aBand.x(), aBand.y(), aBand.x() + w + 6, BottomOf(aBand)); break;
        }
    }
    if (!IsPanelNullColor(back)) aCanvas.fillRect(box, TColorToQColor(back));
    // The background is already filled here, so a band without a text colour still shows as a
    // plain strip.
    if (IsPanelNullColor(text)) return;
    aCanvas.setPen(TColorToQColor(text));
    aCanvas.drawText(box, textAlign | Qt::TextSingleLine, aText);
}

void TDunelGridPanel::DrawDeveloperGrid(QPainter& aCanvas, const QRect& aCells, bool aStyled) {
    TColor base = aStyled ? PanelColorOf(PanelFrameOf(Style()), QStringLiteral("bc")) : clBtnFace;
    if (IsPanelNullColor(base)) base = clBtnFace;
    // A colour such as clBtnFace names a system colour, so it is turned into real components
    // before the contrast is computed.
    base = ColorToRGB(base);
    const QColor light = TColorToQColor(ContrastColor(base, 9));
    const QColor strong = TColorToQColor(ContrastColor(base, 18));
    QFont numbers = font();
    numbers.setPointSize(6);
    aCanvas.setFont(numbers);
    aCanvas.setBrush(Qt::NoBrush);
    const QFontMetrics metrics(numbers);
    // Every fifth line is stronger, so rows and columns can be counted.
    for (int32_t i = 1; i < RowCount(); ++i) {
        const QColor color = i % 5 == 0 ? strong : light;
        const int y = GetYByRow(i);
        const QString text = QString::number(i);
        aCanvas.setPen(QPen(color, 1));
        aCanvas.drawLine(aCells.x(), y, RightOf(aCells) - 1, y);
        // The number stands at the left edge, centred between its line and the next. For the last
        // line, i + 1 equals RowCount, so GetYByRow must accept that value too.
        aCanvas.drawText(RectLTRB(aCells.x() + 1, y, aCells.x() + 1 + metrics.horizontalAdvance(text), GetYByRow(i + 1)),
                         Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    for (int32_t j = 1; j < ColCount(); ++j) {
        const QColor color = j % 5 == 0 ? strong : light;
        const int x = GetXByCol(j);
        aCanvas.setPen(QPen(color, 1));
        aCanvas.drawLine(x, aCells.y(), x, BottomOf(aCells) - 1);
        aCanvas.drawText(RectLTRB(x, aCells.y() + 1, GetXByCol(j + 1), aCells.y() + 1 + metrics.height()),
                         Qt::AlignCenter | Qt::TextSingleLine, QString::number(j));
    }
}

void TDunelGridPanel::DrawStateLabels(QPainter& aCanvas, const QRect& aClient) {
    // Starts from a fresh font and takes over only the family, so a bold or italic panel font does
    // not change the labels.
    QFont labels;
    labels.setFamily(font().family());
    labels.setPointSize(8);
    aCanvas.setFont(labels);
    const QFontMetrics metrics(labels);
    int right = RightOf(aClient);
    const auto label = [&](const QString& aCaption, TColor aBack, TColor aFore) {
        // The box ends at right, which each label then moves to its own left edge, so the second
        // label stands left of the first. In a panel 90 wide, a caption of 50 needs 54 and is cut
        // to 30, from 60 to 90.
        QRect box = RectLTRB(right - metrics.horizontalAdvance(aCaption) - 4, aClient.y(), right, aClient.y() + metrics.height() + 2);
        // A narrow panel keeps room for its content: a label takes a third at most.
        if (box.width() >= width() / 3) box = RectLTRB(right - width() / 3, box.y(), right, BottomOf(box));
        aCanvas.fillRect(box, TColorToQColor(aBack));
        aCanvas.setPen(TColorToQColor(aFore));
        // Aligned left so that a caption cut by the narrow box still shows its beginning.
        aCanvas.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, aCaption);
        right = box.x();
    };
    if (!Visible()) label(QStringLiteral("невидим"), clRed, clWhite);
    if (!Enabled()) label(QStringLiteral("блокирован"), RGBColor(255, 102, 0), clBlack);
}

} // namespace dunel
