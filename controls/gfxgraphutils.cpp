/*
 * Computes gradient bands, colour shifts and clipped lines as plain values; the painting routines
 * draw with the painter they are given. GfxGradientFill paints what GfxGradientBands returns, and
 * GfxContrastColor passes one percentage for the three channels to GfxContrastColorRGB, which
 * picks its direction by GfxLuminance. GfxClipLine tries ClipPass on the line as given and, if
 * nothing moved, once more with the ends swapped. No state is kept between calls.
 */
#include "controls/gfxgraphutils.h"

#include "foundation/helpers.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace dunel {

// nearbyint follows the current floating-point rounding mode; the default one takes halves to the
// even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double aValue) { return static_cast<int>(std::nearbyint(aValue)); }

namespace {

// One pass of the four edge tests; true when a point moved.
bool ClipPass(QPoint& aP1, QPoint& aP2, const QRect& aClip) {
    const int left = aClip.x(), top = aClip.y();
    // These edges are one more than QRect::right() and bottom(), to match the inclusive test in
    // GfxPtInRect.
    const int right = aClip.x() + aClip.width(), bottom = aClip.y() + aClip.height();
    // The divisions cannot be by zero: the tests below first require one end strictly before the
    // edge and the other strictly beyond it. Both lambdas read the points by reference, so a later
    // test works with ends already moved.
    auto yAt = [&](int aX) {
        return RoundEven(double(aX - aP1.x()) * (aP2.y() - aP1.y()) / (aP2.x() - aP1.x()) + aP1.y());
    };
    auto xAt = [&](int aY) {
        return RoundEven(double(aY - aP1.y()) * (aP2.x() - aP1.x()) / (aP2.y() - aP1.y()) + aP1.x());
    };
    bool moved = false;
    if (aP1.x() < left && left < aP2.x()) {
        const int y = yAt(left);
        if (y >= top && y <= bottom) aP1 = QPoint(left, y), moved = true;
    }
    if (aP1.y() < top && top < aP2.y()) {
        const int x = xAt(top);
        if (x >= left && x <= right) aP1 = QPoint(x, top), moved = true;
    }
    if (aP1.x() < right && right < aP2.x()) {
        const int y = yAt(right);
        if (y >= top && y <= bottom) aP2 = QPoint(right, y), moved = true;
    }
    if (aP1.y() < bottom && bottom < aP2.y()) {
        const int x = xAt(bottom);
        if (x >= left && x <= right) aP2 = QPoint(x, bottom), moved = true;
    }
    return moved;
}

} // namespace

std::vector<TGradientBand> GfxGradientBands(const QRect& aRect, int aSteps, TGradientDirection aDirection,
                                            TColor aStart, TColor aEnd) {
    std::vector<TGradientBand> bands;
    if (aSteps < 1) return bands;
    const TColor s = ColorToRGB(aStart), e = ColorToRGB(aEnd);
    const double stepR = double(RedOf(e) - RedOf(s)) / aSteps;
    const double stepG = double(GreenOf(e) - GreenOf(s)) / aSteps;
    const double stepB = double(BlueOf(e) - BlueOf(s)) / aSteps;
    const double size = double(aDirection == gdVertical ? aRect.height() : aRect.width()) / aSteps;
    bands.reserve(static_cast<size_t>(aSteps));
    for (int k = 1; k <= aSteps; ++k) {
        const TColor color = RGBColor(RedOf(s) + RoundEven(k * stepR), GreenOf(s) + RoundEven(k * stepG),
                                      BlueOf(s) + RoundEven(k * stepB));
        // Neighbouring bands share a rounded edge, so they neither overlap nor leave a gap: height
        // 10 in 4 steps has size 2.5 and edges 0, 2, 5, 8, 10.
        const int from = RoundEven((k - 1) * size), to = RoundEven(k * size);
        const QRect band = aDirection == gdVertical ? QRect(aRect.x(), aRect.y() + from, aRect.width(), to - from)
                                                    : QRect(aRect.x() + from, aRect.y(), to - from, aRect.height());
        bands.push_back({band, color});
    }
    return bands;
}

void GfxGradientFill(QPainter& aPainter, const QRect& aRect, int aSteps, TGradientDirection aDirection, TColor aStart,
                     TColor aEnd) {
    // With more steps than pixels some bands round to no extent and are skipped.
    for (const TGradientBand& b : GfxGradientBands(aRect, aSteps, aDirection, aStart, aEnd))
        if (!b.Rect.isEmpty()) aPainter.fillRect(b.Rect, TColorToQColor(b.Color));
}

int GfxGradientSteps(const QRect& aRect, TGradientDirection aDirection) {
    return std::min(255, aDirection == gdVertical ? aRect.height() : aRect.width());
}

TColor GfxLightenColor(TColor aColor, int aPercent) { return LightenColor(aColor, aPercent); }

double GfxLuminance(int aRed, int aGreen, int aBlue) {
    return aRed / 255.0 * 0.299 + aGreen / 255.0 * 0.587 + aBlue / 255.0 * 0.114;
}

TColor GfxContrastColorRGB(TColor aColor, int aRedPercent, int aGreenPercent, int aBluePercent) {
    const TColor c = ColorToRGB(aColor);
    const bool lighter = GfxLuminance(RedOf(c), GreenOf(c), BlueOf(c)) <= 0.7;
    auto shift = [lighter](int aChannel, int aPercent) {
        const int v = lighter ? aChannel + RoundEven(aPercent * (255 - aChannel) / 100.0)
                              : aChannel - RoundEven(aChannel * aPercent / 100.0);
        return std::clamp(v, 0, 255);
    };
    return RGBColor(shift(RedOf(c), aRedPercent), shift(GreenOf(c), aGreenPercent), shift(BlueOf(c), aBluePercent));
}

TColor GfxContrastColor(TColor aColor, int aPercent) {
    return GfxContrastColorRGB(aColor, aPercent, aPercent, aPercent);
}

QRect GfxInflateRect(const QRect& aRect, int aDx, int aDy) { return InflateRectBy(aRect, aDx, aDy); }

bool GfxPtInRect(const QPoint& aPoint, const QRect& aRect) { return PtInRectInclusive(aPoint, aRect); }

void GfxDrawLine(QPainter& aPainter, const QRect& aRect) {
    // QRect::bottomRight() would end one pixel short of this corner in both directions.
    aPainter.drawLine(aRect.topLeft(), QPoint(aRect.x() + aRect.width(), aRect.y() + aRect.height()));
}

int GfxClipLine(QLine& aLine, const QRect& aClip) {
    QPoint p1 = aLine.p1(), p2 = aLine.p2();
    if (GfxPtInRect(p1, aClip) && GfxPtInRect(p2, aClip)) return 2;
    bool moved = ClipPass(p1, p2, aClip);
    if (!moved) {
        // ClipPass looks for ends that run left to right or top to bottom. For (10,2)-(-10,2)
        // against 0..5 the first pass moves nothing; swapped it gives (0,2)-(5,2), and swapping
        // back restores the caller's order as (5,2)-(0,2).
        std::swap(p1, p2);
        moved = ClipPass(p1, p2, aClip);
        std::swap(p1, p2);
    }
    aLine = QLine(p1, p2);
    return moved ? 1 : 0;
}

} // namespace dunel
