/*
 * Turns series points into runs of whole pixels cut to a rectangle, and draws those runs and
 * repeated straight lines fast. TPolylineBuilder fills a TPixelPolyline through Segment, Through
 * and Break; its destructor closes the last run and trims the points, so the polyline is ready
 * only once the builder is gone. DrawPolyline then writes the runs straight into the painter's
 * image when WritableImage and the transform allow it, and otherwise draws them with the painter.
 * TLineStamps makes a similar choice for many equal lines, copying the pixels of one line that a
 * painter drew once.
 */
#include "indicators/library/chartlines.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRegion>
#include <algorithm>
#include <cmath>

namespace dunel {

namespace {

// Liang-Barsky: cuts the segment aFrom-aTo to the box; false when no part
// of it lies inside.
bool ClipSegment(QPointF& aFrom, QPointF& aTo, double aLeft, double aTop, double aRight, double aBottom) {
    // A point on the segment is aFrom + t * (dx, dy) with t from 0 to 1; each box edge can narrow
    // t0..t1. From x -10 to 10 with the left edge at 0, p is -20 and q is -10, so t0 becomes 0.5
    // and the segment starts at x 0.
    const double dx = aTo.x() - aFrom.x(), dy = aTo.y() - aFrom.y();
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {aFrom.x() - aLeft, aRight - aFrom.x(), aFrom.y() - aTop, aBottom - aFrom.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
    }
    // aFrom is overwritten first, but the new aTo must still be computed from the old start.
    const QPointF from = aFrom;
    aFrom = QPointF(from.x() + t0 * dx, from.y() + t0 * dy);
    aTo = QPointF(from.x() + t1 * dx, from.y() + t1 * dy);
    return true;
}

// Floor, not a plain cast, which rounds towards zero and would put -0.5 in pixel 0 rather than -1.
QPoint Whole(const QPointF& aPoint) {
    return QPoint(static_cast<int>(std::floor(aPoint.x())), static_cast<int>(std::floor(aPoint.y())));
}

// Lines into a 32-bit image, thickened across their direction to the
// pen's width (offsets -(w-1)/2 .. w/2), inside the clip rectangle.
class TImageLines {
public:
    // The stride is in pixels, not bytes. A width of 1 gives offsets 0..0, 2 gives 0..1, 3 gives
    // -1..1 and 4 gives -1..2, so an even width has its extra pixel on the right or below.
    TImageLines(QImage& aImage, const QRect& aClip, QRgb aColour, int aWidth)
        : fBits(reinterpret_cast<QRgb*>(aImage.bits())), fStride(aImage.bytesPerLine() / 4), fClip(aClip),
          fColour(aColour), fFrom(-(aWidth - 1) / 2), fTo(aWidth / 2) {}

    // The vertical strokes of one column merge into one span, drawn once:
    // a reduced series goes down and up over the same pixels there.
    void Polyline(const QPoint* aPoints, int aCount) {
        if (aCount == 1) Span(aPoints[0].x(), aPoints[0].y(), aPoints[0].y());
        // Points (5,10), (5,2), (5,7), (6,7) become one span of rows 2 to 10 in column 5 and a row
        // from (5,7) to (6,7). The link starts from the column's last point, not from its
        // extremes, and the next round begins at the point it reached.
        for (int i = 0; i + 1 < aCount;) {
            // The points i..j of one column.
            const int x = aPoints[i].x();
            int j = i, lo = aPoints[i].y(), hi = lo;
            for (; j + 1 < aCount && aPoints[j + 1].x() == x; ++j) {
                lo = std::min(lo, aPoints[j + 1].y());
                hi = std::max(hi, aPoints[j + 1].y());
            }
            // A column with a single point needs no span, as the link into it or out of it covers
            // that pixel.
            if (j > i) Span(x, lo, hi);
            if (j + 1 == aCount) break;
            // On to the next column.
            const QPoint a = aPoints[j], b = aPoints[j + 1];
            if (a.y() == b.y()) Row(a.y(), std::min(a.x(), b.x()), std::max(a.x(), b.x()));
            else Line(a, b);
            i = j + 1;
        }
    }

private:
    // Rows aTop..aBottom of column aX, the pen's width across.
    void Span(int aX, int aTop, int aBottom) {
        Fill(std::max(aX + fFrom, fClip.left()), std::max(aTop, fClip.top()), std::min(aX + fTo, fClip.right()),
             std::min(aBottom, fClip.bottom()));
    }
    // Columns aLeft..aRight of row aY, the pen's width across.
    void Row(int aY, int aLeft, int aRight) {
        Fill(std::max(aLeft, fClip.left()), std::max(aY + fFrom, fClip.top()), std::min(aRight, fClip.right()),
             std::min(aY + fTo, fClip.bottom()));
    }
    // The rectangle aX0..aX1 by aY0..aY1 (nothing when empty).
    void Fill(int aX0, int aY0, int aX1, int aY1) {
        const int n = aX1 - aX0 + 1;
        if (n <= 0) return;
        QRgb* row = Pixel(aX0, aY0);
        for (int y = aY0; y <= aY1; ++y, row += fStride) Run(row, n, 1);
    }
    // aCount pixels from aAt, aStep apart. Written out for a pen's few
    // pixels across: a loop of three costs more than its stores.
    void Run(QRgb* aAt, int aCount, ptrdiff_t aStep) {
        switch (aCount) {
        case 3: aAt[2 * aStep] = fColour; [[fallthrough]];
        case 2: aAt[aStep] = fColour; [[fallthrough]];
        case 1: aAt[0] = fColour; break;
        default:
            for (int k = 0; k < aCount; ++k) aAt[k * aStep] = fColour;
        }
    }
    // Bresenham's line.
    void Line(QPoint aFrom, QPoint aTo) {
        int x = aFrom.x(), y = aFrom.y();
        const int dx = std::abs(aTo.x() - x), dy = -std::abs(aTo.y() - y);
        const int sx = x < aTo.x() ? 1 : -1, sy = y < aTo.y() ? 1 : -1;
        const bool steep = -dy > dx;
        // Widened across its direction: a steep line along its rows.
        const QRect reach(QPoint(std::min(aFrom.x(), aTo.x()) + (steep ? fFrom : 0), std::min(aFrom.y(), aTo.y()) + (steep ? 0 : fFrom)),
                          QPoint(std::max(aFrom.x(), aTo.x()) + (steep ? fTo : 0), std::max(aFrom.y(), aTo.y()) + (steep ? 0 : fTo)));
        if (reach.left() >= fClip.left() && reach.right() <= fClip.right() && reach.top() >= fClip.top() &&
            reach.bottom() <= fClip.bottom()) {
            // Nearly every line of a chart: no pixel to test.
            LineInside(x, y, aTo, dx, dy, sx, sy, steep);
            return;
        }
        // From (0,0) to (3,1) the error starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
        // Both ends are drawn, since the end is tested after drawing.
        int error = dx + dy;
        for (;;) {
            for (int k = fFrom; k <= fTo; ++k)
                if (steep) Put(x + k, y);
                else Put(x, y + k);
            if (x == aTo.x() && y == aTo.y()) break;
            const int e2 = 2 * error;
            if (e2 >= dy) {
                error += dy;
                x += sx;
            }
            if (e2 <= dx) {
                error += dx;
                y += sy;
            }
        }
    }
    // The same steps as Line, for a line whose widened pixels all lie in the clip.
    void LineInside(int aX, int aY, QPoint aTo, int aDx, int aDy, int aSx, int aSy, bool aSteep) {
        // The pointer walks along with aX and aY, which are kept only to find the end. The error
        // steps must stay equal to those in Line, or a line would change its shape when it touches
        // the clip's edge.
        int error = aDx + aDy;
        QRgb* at = Pixel(aX, aY);
        const ptrdiff_t across = aSteep ? 1 : fStride, stepX = aSx, stepY = aSy * fStride;
        const int width = fTo - fFrom + 1;
        for (;;) {
            Run(at + fFrom * across, width, across);
            if (aX == aTo.x() && aY == aTo.y()) break;
            const int e2 = 2 * error;
            if (e2 >= aDy) {
                error += aDy;
                aX += aSx;
                at += stepX;
            }
            if (e2 <= aDx) {
                error += aDx;
                aY += aSy;
                at += stepY;
            }
        }
    }
    QRgb* Pixel(int aX, int aY) { return fBits + static_cast<ptrdiff_t>(aY) * fStride + aX; }
    void Put(int aX, int aY) {
        if (aX >= fClip.left() && aX <= fClip.right() && aY >= fClip.top() && aY <= fClip.bottom())
            *Pixel(aX, aY) = fColour;
    }

    QRgb* fBits;
    ptrdiff_t fStride;
    QRect fClip;
    QRgb fColour;
    int fFrom, fTo;
};

// The painter's image when pixels may be written straight into it: a
// 32-bit image, drawn over opaquely, without a clip of the painter's own.
QImage* WritableImage(QPainter& aPainter) {
    QPaintDevice* device = aPainter.device();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    // These three formats hold an opaque colour as the same 32-bit value, so one QRgb can be
    // stored in each of them.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    if (aPainter.hasClipping() || aPainter.opacity() < 1 || aPainter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return image;
}

bool DrawIntoImage(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour, int aWidth) {
    QImage* image = WritableImage(aPainter);
    const QTransform t = aPainter.deviceTransform();
    // False means that nothing was written and the painter has to draw. Moving and scaling are
    // handled here; rotation and shear are not, nor is a colour that needs blending.
    if (!image || t.type() > QTransform::TxScale || aColour.alpha() != 255) return false;
    auto map = [&](const QPoint& aPoint) {
        return QPoint(static_cast<int>(std::lround(t.m11() * aPoint.x() + t.dx())),
                      static_cast<int>(std::lround(t.m22() * aPoint.y() + t.dy())));
    };
    // The corner just past the clip is mapped, then taken back by one: at scale 2 columns 0..9
    // become 0..19, while mapping 9 itself would stop at 18.
    const QRect clip =
        QRect(map(aClip.topLeft()), map(aClip.bottomRight() + QPoint(1, 1)) - QPoint(1, 1)).intersected(image->rect());
    if (clip.isEmpty()) return true;
    // The width follows the horizontal scale and never falls below one pixel: 1 at scale 1.5
    // rounds to 2.
    TImageLines lines(*image, clip, aColour.rgb(), std::max(1, static_cast<int>(std::lround(aWidth * t.m11()))));
    const bool plain = t.type() <= QTransform::TxTranslate && t.dx() == 0 && t.dy() == 0;
    std::vector<QPoint> mapped;
    for (const auto& [start, count] : aLine.Runs) {
        const QPoint* p = aLine.Points.data() + start;
        if (!plain) {
            mapped.assign(p, p + count);
            for (QPoint& m : mapped) m = map(m);
            p = mapped.data();
        }
        lines.Polyline(p, count);
    }
    return true;
}

} // namespace

TDirectTarget DirectTarget(QPainter& aPainter, const QRegion* aOnly) {
    QImage* image = WritableImage(aPainter);
    // TLineStamp::Draw writes device pixels without mapping them, so even a shift rules direct
    // drawing out. The empty target has no image, which sends TLineStamps::Draw to the painter.
    if (!image || !aPainter.deviceTransform().isIdentity()) return {};
    TDirectTarget target{.Image = image, .Clip = {}};
    if (!aOnly) {
        target.Clip.push_back(image->rect());
    } else {
        // Cut to the image, because TLineStamp::Draw checks nothing but these rectangles before it
        // writes. A region wholly outside leaves no rectangle, and then nothing is drawn.
        for (const QRect& r : *aOnly)
            if (const QRect in = r.intersected(image->rect()); !in.isEmpty()) target.Clip.push_back(in);
    }
    return target;
}

TLineStamp::TLineStamp(const QPen& aPen, bool aVertical, int aLength)
    : fPen(aPen), fVertical(aVertical), fLength(aLength) {
    const QColor colour = aPen.color();
    // An early return doesn't reach the line that sets fValid, and without it TLineStamps::Draw
    // uses the painter. The stamp copies one opaque colour, so gradients, patterns and translucent
    // pens are refused.
    if (aPen.brush().style() != Qt::SolidPattern || colour.alpha() != 255 || aLength < 0) return;
    // Room around the line for its caps and width.
    const int margin = static_cast<int>(std::ceil(aPen.widthF())) + 2;
    const QSize size = aVertical ? QSize(2 * margin + 1, aLength + 2 * margin + 1)
                                 : QSize(aLength + 2 * margin + 1, 2 * margin + 1);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(aPen);
        p.drawLine(margin, margin, aVertical ? margin : margin + aLength, aVertical ? margin + aLength : margin);
    }
    fColour = colour.rgb();
    const int along = aVertical ? size.height() : size.width(), across = aVertical ? size.width() : size.height();
    for (int a = 0; a < across; ++a) {
        // Offsets count from the line's start, which was drawn at margin. Along fills in rising
        // order, which the binary searches in Draw rely on.
        TLane lane{.Across = a - margin, .Along = {}};
        for (int t = 0; t < along; ++t) {
            const QRgb pixel = aVertical ? image.pixel(a, t) : image.pixel(t, a);
            if (pixel != 0 && pixel != fColour) return; // whole pixels of its own colour only
            if (pixel == fColour) lane.Along.push_back(t - margin);
        }
        if (!lane.Along.empty()) fLanes.push_back(std::move(lane));
    }
    fValid = true;
}

void TLineStamp::Draw(const TDirectTarget& aTarget, QPoint aFrom) const {
    QImage& image = *aTarget.Image;
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    const ptrdiff_t stride = image.bytesPerLine() / 4;
    // Along the line: y of a vertical one, x of a horizontal one.
    const int start = fVertical ? aFrom.y() : aFrom.x(), side = fVertical ? aFrom.x() : aFrom.y();
    for (const QRect& clip : aTarget.Clip) {
        const int acrossLow = fVertical ? clip.left() : clip.top(), acrossHigh = fVertical ? clip.right() : clip.bottom();
        // The clip is moved into the line's own offsets: with the clip's top at 20 and a start at
        // y 50, alongLow is -30.
        const int alongLow = (fVertical ? clip.top() : clip.left()) - start;
        const int alongHigh = (fVertical ? clip.bottom() : clip.right()) - start;
        for (const TLane& lane : fLanes) {
            const int c = side + lane.Across;
            if (c < acrossLow || c > acrossHigh) continue;
            const auto end = std::upper_bound(lane.Along.begin(), lane.Along.end(), alongHigh);
            for (auto t = std::lower_bound(lane.Along.begin(), end, alongLow); t != end; ++t) {
                const int u = start + *t;
                bits[fVertical ? u * stride + c : c * stride + u] = fColour;
            }
        }
    }
}

void TLineStamps::Draw(QPainter& aPainter, const TDirectTarget& aTarget, const QPen& aPen, bool aVertical, int aLength,
                       const std::vector<QPoint>& aFrom) {
    if (aFrom.empty()) return;
    const TLineStamp* stamp = nullptr;
    if (aTarget.Image) {
        auto it = std::find_if(fStamps.begin(), fStamps.end(),
                               [&](const TLineStamp& aStamp) { return aStamp.Is(aPen, aVertical, aLength); });
        if (it == fStamps.end()) {
            if (fStamps.size() >= kKept) fStamps.erase(fStamps.begin());
            fStamps.emplace_back(aPen, aVertical, aLength);
            it = fStamps.end() - 1;
        }
        // An invalid stamp stays in the list too, so the same line isn't rendered for nothing on
        // the next call.
        if (it->Valid()) stamp = &*it;
    }
    if (stamp) {
        for (const QPoint& from : aFrom) stamp->Draw(aTarget, from);
        return;
    }
    aPainter.setPen(aPen);
    for (const QPoint& from : aFrom)
        aPainter.drawLine(from, aVertical ? from + QPoint(0, aLength) : from + QPoint(aLength, 0));
}

TPolylineBuilder::TPolylineBuilder(TPixelPolyline& aOut, const QRect& aClip)
    : fOut(aOut), fLeft(aClip.left()), fTop(aClip.top()), fRight(aClip.right()), fBottom(aClip.bottom()) {
    fOut.Runs.clear();
    // Points kept from the last polyline are overwritten, not set again first.
    fRoom = static_cast<int>(fOut.Points.size());
    fPoints = fOut.Points.data();
}

TPolylineBuilder::~TPolylineBuilder() {
    Break();
    fOut.Points.resize(static_cast<size_t>(fCount));
}

void TPolylineBuilder::Grow() {
    // The 16 lets an empty vector grow: 0, 16, 48, 112. The data may move, so fPoints is taken
    // again.
    fOut.Points.resize(fOut.Points.size() * 2 + 16);
    fRoom = static_cast<int>(fOut.Points.size());
    fPoints = fOut.Points.data();
}

void TPolylineBuilder::Segment(QPointF aFrom, QPointF aTo) {
    if (!Inside(aFrom.x(), aFrom.y(), aTo.x(), aTo.y())) {
        ClippedSegment(aFrom, aTo);
        return;
    }
    // What the clipping gives for a segment inside: its end computed the
    // same way, to the last bit.
    Join(FloorInside(aFrom.x()), FloorInside(aFrom.y()), FloorInside(aFrom.x() + (aTo.x() - aFrom.x())),
         FloorInside(aFrom.y() + (aTo.y() - aFrom.y())));
}

void TPolylineBuilder::ClippedSegment(QPointF aFrom, QPointF aTo) {
    if (!ClipSegment(aFrom, aTo, fLeft, fTop, fRight, fBottom)) {
        // With no part inside, the run ends here, so no stroke joins the places where the line
        // left and came back.
        Break();
        return;
    }
    const QPoint from = Whole(aFrom), to = Whole(aTo);
    Join(from.x(), from.y(), to.x(), to.y());
}

void TPolylineBuilder::Break() {
    // An empty run is not stored, so breaking twice in a row adds nothing.
    if (fCount > fRunStart) fOut.Runs.push_back({fRunStart, fCount - fRunStart});
    fRunStart = fCount;
}

void TPolylineBuilder::Through(std::span<const int32_t> aKept, const double* aXs, const double* aYs, const TAxisMap& aX,
                               const TAxisMap& aY, double aLimit, bool aStairs) {
    // Room for every segment's two points: no growing on the way.
    if (const size_t need = static_cast<size_t>(fCount) + aKept.size() * (aStairs ? 4 : 2) + 2; need > fOut.Points.size()) {
        // Each kept index adds at most one segment with two points, or two segments with four on
        // stairs, so the stores below need no check for room.
        fOut.Points.resize(need);
        fRoom = static_cast<int>(need);
        fPoints = fOut.Points.data();
    }
    // The builder's state in locals, written back around the rare calls.
    QPoint* points = fPoints;
    int count = fCount, runStart = fRunStart, backX = fBackX, backY = fBackY;
    // save must run before and load after any member call that uses the state; load takes points
    // again too, since such a call may move the vector.
    const auto save = [&] {
        fCount = count;
        fRunStart = runStart;
        fBackX = backX;
        fBackY = backY;
    };
    const auto load = [&] {
        points = fPoints;
        count = fCount;
        runStart = fRunStart;
        backX = fBackX;
        backY = fBackY;
    };
    const auto segment = [&](double aX0, double aY0, double aX1, double aY1) __attribute__((always_inline)) {
        if (!Inside(aX0, aY0, aX1, aY1)) [[unlikely]] {
            save();
            ClippedSegment(QPointF(aX0, aY0), QPointF(aX1, aY1));
            load();
            return;
        }
        // As Segment, and Join with the state at hand.
        const int fromX = FloorInside(aX0), fromY = FloorInside(aY0);
        // The end is recomputed as ClipSegment does it, because aX0 + (aX1 - aX0) can differ from
        // aX1 in the last bit and fall in the neighbouring pixel.
        const int toX = FloorInside(aX0 + (aX1 - aX0)), toY = FloorInside(aY0 + (aY1 - aY0));
        // A new run starts when none is open or when this segment doesn't begin at the pixel where
        // the last one ended.
        if (runStart == count || backX != fromX || backY != fromY) [[unlikely]] {
            if (count > runStart) fOut.Runs.push_back({runStart, count - runStart});
            runStart = count;
            points[count++] = QPoint(fromX, fromY);
        }
        const bool moved = toX != fromX || toY != fromY;
        // Stored in any case but counted only if the pixel changed: a move from x 5.2 to 5.7 in
        // one row adds no point, and the next store overwrites the slot.
        points[count] = QPoint(toX, toY);
        count += moved ? 1 : 0;
        backX = toX;
        backY = toY;
    };
    // The extremes of a long recording's columns lie far apart in memory:
    // each is asked for a few points ahead of its use.
    constexpr size_t kAhead = 16;
    double previousX = 0, previousY = 0;
    bool havePrevious = false;
    for (size_t k = 0; k < aKept.size(); ++k) {
        if (k + kAhead < aKept.size() && aKept[k + kAhead] != kReducedBreak) {
            __builtin_prefetch(aXs + aKept[k + kAhead]);
            __builtin_prefetch(aYs + aKept[k + kAhead]);
        }
        const int32_t i = aKept[k];
        if (i == kReducedBreak) {
            save();
            Break();
            load();
            havePrevious = false;
            continue;
        }
        // With a finite aLimit, the clamp makes even an infinite pixel position finite, so that
        // the differences taken in clipping don't turn into NaN.
        const double x = std::clamp(aX.Pixel(aXs[i]), -aLimit, aLimit), y = std::clamp(aY.Pixel(aYs[i]), -aLimit, aLimit);
        if (havePrevious) {
            if (aStairs) {
                // Stairs go across at the old height, then up or down at the new x: (10,5) to
                // (14,9) passes (14,5).
                segment(previousX, previousY, x, previousY);
                segment(x, previousY, x, y);
            } else {
                segment(previousX, previousY, x, y);
            }
        }
        previousX = x;
        previousY = y;
        havePrevious = true;
    }
    // The destructor and later calls work on the fields, so the locals go back last.
    save();
}

void DrawPolylineWithPainter(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour,
                             int aWidth) {
    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing, false);
    // Set before the shifts below, so the clip stays in place while the lines move.
    aPainter.setClipRect(aClip, Qt::IntersectClip);
    QPen pen(aColour, 1);
    pen.setCosmetic(true);
    aPainter.setPen(pen);
    const int from = -(aWidth - 1) / 2, to = aWidth / 2;
    for (int dy = from; dy <= to; ++dy)
        for (int dx = from; dx <= to; ++dx) {
            aPainter.translate(dx, dy);
            for (const auto& [start, count] : aLine.Runs) {
                if (count >= 2) aPainter.drawPolyline(aLine.Points.data() + start, count);
                else aPainter.drawPoint(aLine.Points[static_cast<size_t>(start)]);
            }
            aPainter.translate(-dx, -dy);
        }
    aPainter.restore();
}

void DrawPolyline(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour, int aWidth) {
    if (aLine.Runs.empty()) return;
    // DrawIntoImage refuses before its first pixel, so the painter never draws over a
    // half-finished line.
    if (!DrawIntoImage(aPainter, aLine, aClip, aColour, aWidth))
        DrawPolylineWithPainter(aPainter, aLine, aClip, aColour, aWidth);
}

} // namespace dunel
