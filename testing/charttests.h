#pragma once
// Pixel counts for the chart and indicator tests: how much of a colour, of
// dark (antialiased text) pixels, or of ink on a background an area of a
// picture holds.

#include "testing/pictures.h"

#include <QImage>
#include <QRect>
#include <cstdlib>

namespace dunel {

inline int CountColour(const QImage& aImage, const QRect& aArea, TColor aColour) {
    int n = 0;
    const QRect area = aArea.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (PixelAt(aImage, x, y) == aColour) ++n;
    return n;
}

// True when a pixel of aColour lies within aRadius of aAt.
inline bool ColourNear(const QImage& aImage, QPoint aAt, TColor aColour, int aRadius = 1) {
    return CountColour(aImage, QRect(aAt - QPoint(aRadius, aRadius), aAt + QPoint(aRadius, aRadius)), aColour) > 0;
}

// Text is antialiased: its pixels are dark rather than exactly black.
inline int CountDark(const QImage& aImage, const QRect& aArea) {
    int n = 0;
    const QRect area = aArea.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (aImage.pixelColor(x, y).lightness() < 128) ++n;
    return n;
}

// Pixels of aArea far from aBackground (ink of any colour, antialiased
// text included).
inline int CountInk(const QImage& aImage, const QRect& aArea, TColor aBackground) {
    const QColor back = TColorToQColor(aBackground);
    int n = 0;
    const QRect area = aArea.intersected(aImage.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = aImage.pixelColor(x, y);
            if (std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) + std::abs(c.blue() - back.blue()) >= 200) ++n;
        }
    return n;
}

} // namespace dunel
