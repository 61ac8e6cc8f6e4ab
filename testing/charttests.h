#pragma once
// Pixel counts for the chart tests: how much of a colour, or of dark
// (antialiased text) pixels, an area of a picture holds.

#include "testing/pictures.h"

#include <QImage>
#include <QRect>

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

} // namespace dunel
