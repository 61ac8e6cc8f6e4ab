// TIndicatorCustomControl: drawing into the buffer, copying it to the
// screen, the error paint, the hatch of hidden indicators in developer mode
// and the coalesced redraw.

#include "indicators/framework/indicatorcontrol.h"

#include "controls/gfxgraphutils.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"
#include "indicators/framework/indicatordrawing.h"
#include "indicators/framework/indicatorpopup.h"
#include "indicators/framework/redrawqueue.h"
#include "indicators/framework/sizetext.h"

#include <QApplication>
#include <QPainter>
#include <QScopeGuard>

namespace dunel {

namespace {

ICustomXMLPropertyPtr FrameGroup(const IIndicatorStylesPtr& aStyle) {
    return aStyle ? aStyle->Props()->FindPropertyByName(QStringLiteral("Frame")) : nullptr;
}


QSize OwnerSizeOf(const QWidget* aControl) {
    const QWidget* owner = IndicatorOwner(aControl);
    return owner ? owner->size() : QSize();
}

} // namespace

QRect TIndicatorCustomControl::GetClientRect() {
    fOriginalClientRect = rect();
    const IIndicatorStylesPtr style = Style();
    TClientRectCache& c = fClientRectCache;
    // Size texts count in the owner's size: it is part of the key.
    const QSize ownerSize = OwnerSizeOf(this);
    if (c.Valid && c.Style == style.get() && c.Size == size() && c.OwnerSize == ownerSize) return c.Rect;
    const ICustomXMLPropertyPtr frame = FrameGroup(style);
    const QRect inside = frame ? DeflateRectByFrame(frame, fOriginalClientRect, this, true, true, true) : fOriginalClientRect;
    c = TClientRectCache{.Valid = true, .Style = style.get(), .Size = size(), .OwnerSize = ownerSize, .Rect = inside};
    return inside;
}

const QImage& TIndicatorCustomControl::FrameLayer(const IIndicatorStylesPtr& aStyle, const ICustomXMLPropertyPtr& aFrame,
                                                  TColor aBackground, bool& aOpaque) {
    TFrameLayerCache& c = fFrameLayerCache;
    const QSize ownerSize = OwnerSizeOf(this);
    const bool dataValid = IsDataValid();
    if (!(c.Valid && c.Style == aStyle.get() && c.Size == size() && c.OwnerSize == ownerSize && c.DataValid == dataValid &&
          c.Background == aBackground)) {
        c = TFrameLayerCache{.Valid = true, .Style = aStyle.get(), .Size = size(), .OwnerSize = ownerSize, .DataValid = dataValid,
                             .Background = aBackground, .Layer = QImage(size(), QImage::Format_ARGB32_Premultiplied), .Opaque = false};
        c.Layer.fill(Qt::transparent);
        {
            QPainter painter(&c.Layer);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            painter.setFont(font());
            aStyle->DrawFrameProp(painter, aFrame, rect(), this, dataValid, aBackground);
        }
        c.Opaque = !c.Layer.isNull();
        for (int y = 0; c.Opaque && y < c.Layer.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(c.Layer.constScanLine(y));
            for (int x = 0; x < c.Layer.width(); ++x)
                if (qAlpha(line[x]) != 255) {
                    c.Opaque = false;
                    break;
                }
        }
    }
    aOpaque = c.Opaque;
    return c.Layer;
}

void TIndicatorCustomControl::Redraw() {
    if (Destroying() || !fIsLoaded || fRedrawing) return;
    if (!IsVisibleForUser()) {
        // Hidden only because its window is: drawn when the window is shown.
        if (!window()->isVisible() && isVisibleTo(window())) HoldBackUntilShown();
        return;
    }
    // Nothing is painted that nobody can see (a minimised or unmapped window).
    if (!IsWindowShownToUser(this)) {
        HoldBackUntilShown();
        return;
    }
    // Cleared before the drawing reads anything: a change from now on asks
    // for a drawing of its own.
    fHeldBack = false;
    fRedrawing = true;
    const auto done = qScopeGuard([this] { fRedrawing = false; });
    // A style chosen here redraws through StyleApplied, which this guard
    // turns back; its event still goes out.
    RecalcStyles();
    if (fHasDrawBuffer && width() > 0 && height() > 0 && fDrawBmp.size() != size()) {
        fDrawBmp = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        fDrawBmp.fill(Qt::transparent);
    }
    UpdateFontSettings();
    QString error;
    fBufferOpaque = false;
    try {
        if (fHasDrawBuffer && !fDrawBmp.isNull()) {
            QPainter painter(&fDrawBmp);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            DrawBackground(painter);
        }
    } catch (const std::exception& e) {
        error = ExceptionMessage(e);
    } catch (...) {
        error = QStringLiteral("Неизвестная ошибка!");
    }
    if (!error.isNull()) {
        PaintError(error);
        GetLogger()->Error(QStringLiteral("Ошибка при отрисовке индикатора: %s"), {error}, {});
    }
    // A buffer that covers the whole control: Qt need not paint what lies
    // behind it.
    const bool opaque = BufferCoversControl();
    if (testAttribute(Qt::WA_OpaquePaintEvent) != opaque) setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    update();
    if (fIndicatorPopupForm) fIndicatorPopupForm->Redraw();
}

void TIndicatorCustomControl::PaintError(const QString& aMessage) {
    if (!fHasDrawBuffer || fDrawBmp.isNull()) return;
    QPainter painter(&fDrawBmp);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    QFont errorFont = font();
    errorFont.setPointSize(8);
    errorFont.setBold(false);
    errorFont.setItalic(false);
    errorFont.setUnderline(false);
    errorFont.setStrikeOut(false);
    painter.setFont(errorFont);
    // White text on the red of its own extent, at the top-left corner.
    const QFontMetrics metrics(errorFont);
    const QRect box(0, 0, metrics.horizontalAdvance(aMessage), metrics.height());
    painter.fillRect(box, TColorToQColor(clRed));
    painter.setPen(TColorToQColor(clWhite));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, aMessage);
}

void TIndicatorCustomControl::HoldBackUntilShown() {
    fHeldBack = true;
    RedrawWhenWindowShown(this, fLife.Alive());
}

void TIndicatorCustomControl::QueueRedraw() {
    // While its window cannot be seen the drawing waits for the window to be
    // shown, which draws what is current then: nothing to hand over now.
    if (Destroying() || fHeldBack.load() || fQueueRedrawing.exchange(true)) return;
    if (MainThread().IsMainThread()) RedrawStep();
    else QueueIndicatorRedraw(this, fLife.Alive());
}

void TIndicatorCustomControl::RedrawStep() {
    if (Destroying()) return;
    // Cleared before the drawing reads the value: a change that comes while
    // it draws asks for one more drawing instead of being lost.
    fQueueRedrawing = false;
    Redraw();
}

void TIndicatorCustomControl::DrawBackground(QPainter& aCanvas) {
    const IIndicatorStylesPtr style = Style();
    if (!fHasDrawBuffer || !style) return;
    fDrawRect = GetClientRect();
    aCanvas.setFont(font());
    const ICustomXMLPropertyPtr frame = FrameGroup(style);
    if (!frame) return;
    TColor background = clNone;
    if (auto* parent = dynamic_cast<IIndicator*>(parentWidget()))
        if (const ICustomXMLPropertyPtr parentFrame = FrameGroup(parent->Style()))
            if (const ICustomXMLPropertyPtr bc = parentFrame->Properties()->FindPropertyByName(QStringLiteral("bc")))
                background = bc->AsColor();
    bool opaque = false;
    const QImage& layer = FrameLayer(style, frame, background, opaque);
    // Without a background of its parent's style the indicator shows what
    // its parent paints, unless its frame covers all of it.
    if ((background == clNone || background == clDefault) && !opaque) PaintParentBackground(this, aCanvas);
    if (opaque) {
        // Every pixel is the layer's: a copy, no blending.
        aCanvas.setCompositionMode(QPainter::CompositionMode_Source);
        aCanvas.drawImage(QPoint(0, 0), layer);
        aCanvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        aCanvas.drawImage(QPoint(0, 0), layer);
    }
    fBufferOpaque = opaque && layer.size() == fDrawBmp.size();
}

bool TIndicatorCustomControl::BufferCoversControl() const {
    return fBufferOpaque && fInternalVisible.load() && fHasDrawBuffer && fDrawBmp.size() == size();
}

void TIndicatorCustomControl::PaintBuffer(QPainter& aPainter) {
    // Blended even when opaque: a plain copy into a window of another pixel
    // format is a conversion that Qt spreads over threads of its own.
    if (fHasDrawBuffer && !fDrawBmp.isNull()) aPainter.drawImage(QPoint(0, 0), fDrawBmp);
}

void TIndicatorCustomControl::paintEvent(QPaintEvent*) {
    RunGuarded(
        [this] {
            QPainter painter(this);
            if (fInternalVisible.load()) PaintBuffer(painter);
            else if (DevMode()) PaintHatch(painter);
        },
        {}, TGuardShow::LogOnly);
}

void TIndicatorCustomControl::PaintHatch(QPainter& aPainter) {
    QString text;
    if (const IRuleItemPtr rule = CondVisibleRule()) {
        text = rule->DisplayText();
        if (const ICustomXMLPropertyPtr negated = CommonProp(QStringLiteral("NotRuleVisibled")); negated && negated->AsBool())
            text = u'^' + text;
    }
    aPainter.setPen(QPen(TColorToQColor(0x999999), 1));
    aPainter.setBrush(QBrush(TColorToQColor(0xCCCCCC), Qt::DiagCrossPattern));
    aPainter.drawRect(rect().adjusted(0, 0, -1, -1));
    aPainter.setBrush(Qt::NoBrush);
    QFont hatchFont = font();
    hatchFont.setPointSize(7);
    aPainter.setFont(hatchFont);
    aPainter.setPen(TColorToQColor(0x666666));
    aPainter.setRenderHint(QPainter::TextAntialiasing);
    aPainter.drawText(QRect(2, 2, width() - 4, height() - 4), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void TIndicatorCustomControl::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded([this] { Redraw(); }, {}, TGuardShow::LogOnly);
}

void TIndicatorCustomControl::UpdateFontSettings() {
    const IIndicatorStylesPtr style = Style();
    const ICustomXMLPropertyPtr group = style ? style->Props()->FindPropertyByName(QStringLiteral("Font")) : nullptr;
    if (!group) return;
    const ICustomXMLPropertiesPtr props = group->Properties();
    const QWidget* parent = parentWidget();
    const QFont parentFont = parent ? parent->font() : QApplication::font();
    QFont next = font();
    const ICustomXMLPropertyPtr name = props->FindPropertyByName(QStringLiteral("Name"));
    const QString family = name && !name->Value().isEmpty() ? name->Value() : parentFont.family();
    if (next.family() != family) next.setFamily(family);
    const ICustomXMLPropertyPtr fontStyle = props->FindPropertyByName(QStringLiteral("Style"));
    if (fontStyle && fontStyle->HasAnyValue()) {
        const TFontStyles styles = fontStyle->AsFontStyle();
        next.setBold(styles.Contains(fsBold));
        next.setItalic(styles.Contains(fsItalic));
        next.setUnderline(styles.Contains(fsUnderline));
        next.setStrikeOut(styles.Contains(fsStrikeOut));
    } else {
        next.setBold(parentFont.bold());
        next.setItalic(parentFont.italic());
        next.setUnderline(parentFont.underline());
        next.setStrikeOut(parentFont.strikeOut());
    }
    const ICustomXMLPropertyPtr koeff = props->FindPropertyByName(QStringLiteral("SizeKoeff"));
    if (koeff && koeff->HasAnyValue() && parent)
        next.setPointSize(std::max(1, RoundEven(koeff->AsFloat() * 96.0 / logicalDpiY() * parent->height())));
    else
        if (parentFont.pointSize() > 0) next.setPointSize(parentFont.pointSize());
    if (next != font()) setFont(next);
}

} // namespace dunel
