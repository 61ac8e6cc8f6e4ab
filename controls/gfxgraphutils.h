#pragma once
// Drawing routines of the program's windows: the banded gradient fill,
// colour lightening and a luminance-based contrast shift, and the rectangle,
// point and line routines that charts and list drawing use.
//
// Colours are TColor values (system colours are resolved first). Rectangles
// follow foundation/helpers.h: the right and bottom edges are x() + width()
// and y() + height(). Rounding to the nearest integer takes halves to the
// even neighbour unless a routine says otherwise.

#include "foundation/ui/colors.h"

#include <QLine>
#include <QRect>
#include <vector>

class QPainter;

namespace dunel {

enum class TGradientDirection {
    gdVertical,  // colour changes from top to bottom
    gdHorizontal // from left to right
};
using enum TGradientDirection;

struct TGradientBand {
    QRect Rect;
    TColor Color;
    bool operator==(const TGradientBand&) const = default;
};

// The aSteps bands of a gradient over aRect: band k (1..aSteps) has each
// channel start + Round(k * (end - start) / aSteps) and covers the rows
// (columns) from Round((k - 1) * size) to Round(k * size), size being the
// extent / aSteps; so the first band is one step away from aStart and the
// last one is aEnd. None for fewer than 1 step.
std::vector<TGradientBand> GfxGradientBands(const QRect& aRect, int aSteps, TGradientDirection aDirection,
                                            TColor aStart, TColor aEnd);
void GfxGradientFill(QPainter& aPainter, const QRect& aRect, int aSteps, TGradientDirection aDirection,
                     TColor aStart, TColor aEnd);
// A pixel position from a computed one: halves go to the even neighbour.
int RoundEven(double aValue);

// The steps the splitter and the gradient panel use: 255, or the extent in
// the gradient's direction when that is smaller.
int GfxGradientSteps(const QRect& aRect, TGradientDirection aDirection);

// Each channel c becomes c + (255 - c) * aPercent / 100, halves away from 0.
TColor GfxLightenColor(TColor aColor, int aPercent);
// r/255 * 0.299 + g/255 * 0.587 + b/255 * 0.114.
double GfxLuminance(int aRed, int aGreen, int aBlue);
// Lighter (c + Round(p * (255 - c) / 100)) when the luminance is at most
// 0.7, darker (c - Round(c * p / 100)) above; clamped to 0..255.
TColor GfxContrastColorRGB(TColor aColor, int aRedPercent, int aGreenPercent, int aBluePercent);
TColor GfxContrastColor(TColor aColor, int aPercent);

QRect GfxInflateRect(const QRect& aRect, int aDx, int aDy);
// All four edges included.
bool GfxPtInRect(const QPoint& aPoint, const QRect& aRect);
// From the top-left corner to the bottom-right one.
void GfxDrawLine(QPainter& aPainter, const QRect& aRect);
// Clips aLine to aClip: 2 when it lies wholly inside (unchanged), 1 when an
// end was moved onto an edge, 0 when nothing could be clipped.
int GfxClipLine(QLine& aLine, const QRect& aClip);

} // namespace dunel
