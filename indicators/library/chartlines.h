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
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <utility>
#include <vector>

class QPainter;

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
class TPolylineBuilder {
public:
    // Clears aOut; segments are cut to aClip (all four edges inside).
    TPolylineBuilder(TPixelPolyline& aOut, const QRect& aClip);
    ~TPolylineBuilder() { Break(); }
    TPolylineBuilder(const TPolylineBuilder&) = delete;
    TPolylineBuilder& operator=(const TPolylineBuilder&) = delete;

    void Segment(QPointF aFrom, QPointF aTo);
    // Ends the current polyline.
    void Break();

private:
    TPixelPolyline& fOut;
    double fLeft, fTop, fRight, fBottom;
    int fRunStart = 0;
};

// Draws the polyline with a pen aWidth pixels wide inside aClip.
void DrawPolyline(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour, int aWidth);
// The same through the painter alone.
void DrawPolylineWithPainter(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour,
                             int aWidth);

} // namespace dunel
