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
// square as wide as the pen. Main thread only.

#include <QColor>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QRect>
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
    // Clears aOut; segments are cut to aClip (all four edges inside). Room
    // is made for aSegments segments at once (more grow it).
    TPolylineBuilder(TPixelPolyline& aOut, const QRect& aClip, size_t aSegments = 0);
    ~TPolylineBuilder();
    TPolylineBuilder(const TPolylineBuilder&) = delete;
    TPolylineBuilder& operator=(const TPolylineBuilder&) = delete;

    // Inline: a frame of a long series makes thousands of segments, nearly
    // all of them inside the clip.
    [[gnu::always_inline]] void Segment(QPointF aFrom, QPointF aTo) {
        if (!Inside(aFrom) || !Inside(aTo)) {
            ClippedSegment(aFrom, aTo);
            return;
        }
        // What the clipping gives for a segment inside: its end computed
        // the same way, to the last bit.
        Join(WholeInside(aFrom), WholeInside(QPointF(aFrom.x() + (aTo.x() - aFrom.x()), aFrom.y() + (aTo.y() - aFrom.y()))));
    }
    // Ends the current polyline.
    void Break();

private:
    bool Inside(const QPointF& aPoint) const {
        return aPoint.x() >= fLeft && aPoint.x() <= fRight && aPoint.y() >= fTop && aPoint.y() <= fBottom;
    }
    // The whole part of a coordinate inside the clip (far from the limits
    // of int), without a call.
    static int FloorInside(double aValue) {
        const int truncated = static_cast<int>(aValue);
        return truncated - (aValue < truncated ? 1 : 0);
    }
    static QPoint WholeInside(const QPointF& aPoint) { return QPoint(FloorInside(aPoint.x()), FloorInside(aPoint.y())); }
    void ClippedSegment(QPointF aFrom, QPointF aTo);
    [[gnu::always_inline]] void Join(const QPoint& aFrom, const QPoint& aTo) {
        if (fRunStart == fCount || fPoints[fCount - 1] != aFrom) {
            Break();
            Push(aFrom);
        }
        // Without a branch: whether two points of a reduced column fall on
        // one pixel is anyone's guess.
        if (fCount == fRoom) Grow();
        const bool moved = aTo != fPoints[fCount - 1];
        fPoints[fCount] = aTo;
        fCount += moved ? 1 : 0;
    }
    // The points are written into room made beforehand (the vector's size
    // is set to the count at the end), not appended one by one.
    [[gnu::always_inline]] void Push(const QPoint& aPoint) {
        if (fCount == fRoom) Grow();
        fPoints[fCount++] = aPoint;
    }
    void Grow();

    TPixelPolyline& fOut;
    double fLeft, fTop, fRight, fBottom;
    int fRunStart = 0;
    int fCount = 0;
    int fRoom = 0;
    QPoint* fPoints = nullptr;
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
    static constexpr size_t kKept = 16;
    std::vector<TLineStamp> fStamps;
};

// Draws the polyline with a pen aWidth pixels wide inside aClip.
void DrawPolyline(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour, int aWidth);
// The same through the painter alone.
void DrawPolylineWithPainter(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour,
                             int aWidth);

} // namespace dunel
