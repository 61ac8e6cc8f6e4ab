#pragma once
// The lines of chart series as polylines of whole pixels, and their
// drawing. A series builds its polyline from its reduced points (clipped
// to its rectangle) and keeps it while nothing changes, so a frame that
// only moves a pointer line just draws it again.
//
// Drawing writes straight into the painter's image when the painter draws
// into a 32-bit image without clipping, turning or transparency (the
// charts' buffers): the raster engine needs some 90 ns for each short line
// even with a one-pixel pen, and a wide pen takes its path stroker (5 ms
// for a few thousand points); written here, a line costs a few ns, and the
// vertical strokes of one pixel column are drawn once. Otherwise the
// painter draws it, a wide pen as the one-pixel line at every offset of a
// square as wide as the pen.
//
// The straight lines of axes (grids, ticks, the axis line) are drawn by the
// painter once per pen and length into a small image; the pixels it set are
// then written for each line of that pen and length, so every grid line
// looks as the painter draws it, dashes and caps included, at the cost of
// a copy. Main thread only.

#include "indicators/library/chartpoints.h"

#include <QColor>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <span>
#include <utility>
#include <vector>

class QImage;
class QPainter;
class QRegion;

namespace dunel {

struct TPixelPolyline {
    std::vector<QPoint> Points;
    std::vector<std::pair<int, int>> Runs; // start and count of each polyline

    void Clear() {
        Points.clear();
        Runs.clear();
    }
};

// Appends clipped segments to a polyline, joining them where they meet.
// A point's pixel is the whole part of its coordinates.
class TPolylineBuilder {
public:
    // Clears aOut; segments are cut to aClip (all four edges inside).
    TPolylineBuilder(TPixelPolyline& aOut, const QRect& aClip);
    ~TPolylineBuilder();
    TPolylineBuilder(const TPolylineBuilder&) = delete;
    TPolylineBuilder& operator=(const TPolylineBuilder&) = delete;

    void Segment(QPointF aFrom, QPointF aTo);
    // Ends the current polyline.
    void Break();
    // The line through the points that aKept picks of aXs and aYs, broken
    // at each kReducedBreak: the values mapped to pixels by aX and aY (and
    // held within +-aLimit), joined straight or as stairs (along, then up
    // or down). The same as a Segment for each pair, with the builder's
    // state held at hand meanwhile.
    void Through(std::span<const int32_t> aKept, const double* aXs, const double* aYs, const TAxisMap& aX,
                 const TAxisMap& aY, double aLimit, bool aStairs);

private:
    // Both ends inside the clip, in one test: a branch for each of the
    // eight bounds would cost more.
    bool Inside(double aX0, double aY0, double aX1, double aY1) const {
        return (aX0 >= fLeft) & (aX0 <= fRight) & (aY0 >= fTop) & (aY0 <= fBottom) & (aX1 >= fLeft) & (aX1 <= fRight) &
               (aY1 >= fTop) & (aY1 <= fBottom);
    }
    // The whole part of a coordinate inside the clip (far from the limits
    // of int), without a call.
    static int FloorInside(double aValue) {
        const int truncated = static_cast<int>(aValue);
        return truncated - (aValue < truncated ? 1 : 0);
    }
    void ClippedSegment(QPointF aFrom, QPointF aTo);
    [[gnu::always_inline]] void Join(int aFromX, int aFromY, int aToX, int aToY) {
        if (fRunStart == fCount || fBackX != aFromX || fBackY != aFromY) [[unlikely]] {
            Break();
            Push(aFromX, aFromY);
        }
        // Without a branch: whether two points of a reduced column fall on
        // one pixel is anyone's guess.
        if (fCount == fRoom) [[unlikely]] Grow();
        const bool moved = aToX != fBackX || aToY != fBackY;
        fPoints[fCount] = QPoint(aToX, aToY);
        fCount += moved ? 1 : 0;
        fBackX = aToX;
        fBackY = aToY;
    }
    // The points are written into room made beforehand (the vector's size
    // is set to the count at the end), not appended one by one.
    [[gnu::always_inline]] void Push(int aX, int aY) {
        if (fCount == fRoom) Grow();
        fPoints[fCount++] = QPoint(aX, aY);
        fBackX = aX;
        fBackY = aY;
    }
    void Grow();

    TPixelPolyline& fOut;
    double fLeft, fTop, fRight, fBottom;
    int fRunStart = 0;
    int fCount = 0;
    int fRoom = 0;
    QPoint* fPoints = nullptr;
    // The last point written, kept at hand.
    int fBackX = 0, fBackY = 0;
};

// Where lines may be written straight into a painter's image: the image,
// and the rectangles they must keep to. Null when the painter must draw
// (not a 32-bit image, a transform, transparency, a clip of its own).
struct TDirectTarget {
    QImage* Image = nullptr;
    std::vector<QRect> Clip;
};
// aOnly: the pixels the caller draws (the painter's clip is not looked at
// for it: the caller sets it after asking).
TDirectTarget DirectTarget(QPainter& aPainter, const QRegion* aOnly);

// A straight line along the rows or columns of one pen and length, as
// the painter draws it (its dashes and caps), kept as the pixels it sets:
// a grid or the ticks of an axis are many such lines, each written
// straight into the image from it.
class TLineStamp {
public:
    // Drawn once with the painter; Valid is false when the pen does not
    // set whole pixels of its own colour (then the painter draws).
    TLineStamp(const QPen& aPen, bool aVertical, int aLength);
    bool Valid() const { return fValid; }
    bool Is(const QPen& aPen, bool aVertical, int aLength) const {
        return fVertical == aVertical && fLength == aLength && fPen == aPen;
    }
    // The line from aFrom (down or right by the length), as the painter
    // would draw it there, inside aTarget's rectangles.
    void Draw(const TDirectTarget& aTarget, QPoint aFrom) const;

private:
    QPen fPen;
    bool fVertical;
    int fLength;
    bool fValid = false;
    QRgb fColour = 0;
    // The pixels in each row (column) along the line: how far it lies
    // across from the line's first pixel, and how far along each pixel is,
    // in order.
    struct TLane {
        int Across = 0;
        std::vector<int> Along;
    };
    std::vector<TLane> fLanes;
};

// The lines of one pen that a chart draws again and again (grids, ticks),
// kept while the pens and lengths stay.
class TLineStamps {
public:
    // Lines from each of aFrom, aLength long (aLength 0: a point); through
    // the painter when they cannot be stamped.
    void Draw(QPainter& aPainter, const TDirectTarget& aTarget, const QPen& aPen, bool aVertical, int aLength,
              const std::vector<QPoint>& aFrom);

private:
    static constexpr size_t kKept = 32;
    std::vector<TLineStamp> fStamps;
};

// Draws the polyline with a pen aWidth pixels wide inside aClip.
void DrawPolyline(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour, int aWidth);
// The same through the painter alone.
void DrawPolylineWithPainter(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour,
                             int aWidth);

} // namespace dunel
