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
    const QPointF from = aFrom;
    aFrom = QPointF(from.x() + t0 * dx, from.y() + t0 * dy);
    aTo = QPointF(from.x() + t1 * dx, from.y() + t1 * dy);
    return true;
}

QPoint Whole(const QPointF& aPoint) {
    return QPoint(static_cast<int>(std::floor(aPoint.x())), static_cast<int>(std::floor(aPoint.y())));
}

// Lines into a 32-bit image, thickened across their direction to the
// pen's width (offsets -(w-1)/2 .. w/2), inside the clip rectangle.
class TImageLines {
public:
    TImageLines(QImage& aImage, const QRect& aClip, QRgb aColour, int aWidth)
        : fBits(reinterpret_cast<QRgb*>(aImage.bits())), fStride(aImage.bytesPerLine() / 4), fClip(aClip),
          fColour(aColour), fFrom(-(aWidth - 1) / 2), fTo(aWidth / 2) {}

    // The vertical strokes of one column merge into one span, drawn once:
    // a reduced series goes down and up over the same pixels there.
    void Polyline(const QPoint* aPoints, int aCount) {
        if (aCount == 1) Span(aPoints[0].x(), aPoints[0].y(), aPoints[0].y());
        bool open = false;
        int x = 0, lo = 0, hi = 0;
        for (int i = 1; i < aCount; ++i) {
            const QPoint a = aPoints[i - 1], b = aPoints[i];
            if (a.x() == b.x()) {
                if (open && x == a.x()) {
                    lo = std::min({lo, a.y(), b.y()});
                    hi = std::max({hi, a.y(), b.y()});
                } else {
                    if (open) Span(x, lo, hi);
                    open = true;
                    x = a.x();
                    lo = std::min(a.y(), b.y());
                    hi = std::max(a.y(), b.y());
                }
                continue;
            }
            if (open) Span(x, lo, hi);
            open = false;
            if (a.y() == b.y()) Row(a.y(), std::min(a.x(), b.x()), std::max(a.x(), b.x()));
            else Line(a, b);
        }
        if (open) Span(x, lo, hi);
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
        for (int y = aY0; y <= aY1; ++y, row += fStride)
            for (int k = 0; k < n; ++k) row[k] = fColour;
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
        if (fClip.contains(reach)) {
            // Nearly every line of a chart: no pixel to test.
            LineInside(x, y, aTo, dx, dy, sx, sy, steep);
            return;
        }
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
        int error = aDx + aDy;
        QRgb* at = Pixel(aX, aY);
        const ptrdiff_t across = aSteep ? 1 : fStride, stepX = aSx, stepY = aSy * fStride;
        for (;;) {
            for (int k = fFrom; k <= fTo; ++k) at[k * across] = fColour;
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

bool DrawIntoImage(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour, int aWidth) {
    QPaintDevice* device = aPainter.device();
    if (!device || device->devType() != QInternal::Image) return false;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QTransform t = aPainter.deviceTransform();
    if (aPainter.hasClipping() || t.type() > QTransform::TxScale || aPainter.opacity() < 1 ||
        aPainter.compositionMode() != QPainter::CompositionMode_SourceOver || aColour.alpha() != 255)
        return false;
    auto map = [&](const QPoint& aPoint) {
        return QPoint(static_cast<int>(std::lround(t.m11() * aPoint.x() + t.dx())),
                      static_cast<int>(std::lround(t.m22() * aPoint.y() + t.dy())));
    };
    const QRect clip =
        QRect(map(aClip.topLeft()), map(aClip.bottomRight() + QPoint(1, 1)) - QPoint(1, 1)).intersected(image->rect());
    if (clip.isEmpty()) return true;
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
    QPaintDevice* device = aPainter.device();
    if (!device || device->devType() != QInternal::Image) return {};
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return {};
    if (aPainter.hasClipping() || !aPainter.deviceTransform().isIdentity() || aPainter.opacity() < 1 ||
        aPainter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return {};
    TDirectTarget target{.Image = image, .Clip = {}};
    if (!aOnly) {
        target.Clip.push_back(image->rect());
    } else {
        for (const QRect& r : *aOnly)
            if (const QRect in = r.intersected(image->rect()); !in.isEmpty()) target.Clip.push_back(in);
    }
    return target;
}

TLineStamp::TLineStamp(const QPen& aPen, bool aVertical, int aLength)
    : fPen(aPen), fVertical(aVertical), fLength(aLength) {
    const QColor colour = aPen.color();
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

TPolylineBuilder::TPolylineBuilder(TPixelPolyline& aOut, const QRect& aClip, size_t aSegments)
    : fOut(aOut), fLeft(aClip.left()), fTop(aClip.top()), fRight(aClip.right()), fBottom(aClip.bottom()) {
    fOut.Runs.clear();
    // Each segment adds two points at most. Points kept from the last
    // polyline are overwritten, not set again first.
    if (fOut.Points.size() < 2 * aSegments + 2) fOut.Points.resize(2 * aSegments + 2);
    fRoom = static_cast<int>(fOut.Points.size());
    fPoints = fOut.Points.data();
}

TPolylineBuilder::~TPolylineBuilder() {
    Break();
    fOut.Points.resize(static_cast<size_t>(fCount));
}

void TPolylineBuilder::Grow() {
    fOut.Points.resize(fOut.Points.size() * 2 + 16);
    fRoom = static_cast<int>(fOut.Points.size());
    fPoints = fOut.Points.data();
}

void TPolylineBuilder::ClippedSegment(QPointF aFrom, QPointF aTo) {
    if (!ClipSegment(aFrom, aTo, fLeft, fTop, fRight, fBottom)) {
        Break();
        return;
    }
    Join(Whole(aFrom), Whole(aTo));
}

void TPolylineBuilder::Break() {
    if (fCount > fRunStart) fOut.Runs.push_back({fRunStart, fCount - fRunStart});
    fRunStart = fCount;
}

void DrawPolylineWithPainter(QPainter& aPainter, const TPixelPolyline& aLine, const QRect& aClip, QColor aColour,
                             int aWidth) {
    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing, false);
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
    if (!DrawIntoImage(aPainter, aLine, aClip, aColour, aWidth))
        DrawPolylineWithPainter(aPainter, aLine, aClip, aColour, aWidth);
}

} // namespace dunel
