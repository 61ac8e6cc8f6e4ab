/*
 * Draws X-sorted points as a curve clipped to a rectangle, and holds the points and the list of
 * makers that supply them. CreateScopeDebug picks its range with FindPointIndex and reads points
 * through PointAt and GetPoints, which end in the subclass's GetPoint. Bisection and drawing both
 * rely on the points being sorted by X.
 */
#include "indicators/library/scopemaker.h"

#include "controls/gfxgraphutils.h"

#include <QLine>
#include <QPainter>
#include <algorithm>

namespace dunel {

namespace {

// Above this many points per pixel column a curve is drawn a column at a
// time.
constexpr int kDecimateAbove = 4;

// Linear interpolation at aX between two points.
double YAt(const TScopePoint& aA, const TScopePoint& aB, double aX) {
    // Two points at the same X would divide by zero, so the first one's Y is taken. Between (0,
    // 10) and (4, 30), X = 1 gives 10 + 20 * 1 / 4 = 15.
    if (aB.X == aA.X) return aA.Y;
    return aA.Y + (aB.Y - aA.Y) * (aX - aA.X) / (aB.X - aA.X);
}

} // namespace

void TAbstractScopeMaker::GetPoints(int aIndex, TScopePoint& aPoint) const {
    // GetPoint may leave aPoint alone for an index outside the points, so it is cleared first to
    // give (0, 0).
    aPoint = {};
    GetPoint(aIndex, aPoint);
}

TScopePoint TAbstractScopeMaker::PointAt(int aIndex) const {
    TScopePoint p;
    GetPoints(aIndex, p);
    return p;
}

int TAbstractScopeMaker::FindPointIndex(double aX) const {
    const int n = Count();
    if (n == 0) return -1;
    if (aX < PointAt(0).X) return 0;
    if (aX > PointAt(n - 1).X) return n - 1;
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        // Rounded up: with lo 2 and hi 3, a mid of 2 could set lo to 2 again and the loop would
        // not end. For X of 0, 10, 20, 30 and aX 15, mid is 2, then 1, and the result is 1.
        const int mid = lo + (hi - lo + 1) / 2;
        if (PointAt(mid).X <= aX) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

QPoint TAbstractScopeMaker::CreateScopeDebug(QPainter& aPainter, const QRect& aScopeRect, const QPoint* aFirstPoint,
                                             const TScopePoint& aMaximum, const TScopePoint& aMinimum) {
    fLastMinimum = aMinimum;
    fLastMaximum = aMaximum;
    QPoint pen = aFirstPoint ? *aFirstPoint : QPoint();
    const int width = aScopeRect.width(), height = aScopeRect.height();
    const int n = Count();
    if (width <= 0 || height <= 0 || n == 0) return pen;
    bool havePen = aFirstPoint != nullptr;

    int first = FindPointIndex(aMinimum.X);
    if (first > 0 && PointAt(first).X > aMinimum.X) --first;
    int last = FindPointIndex(aMaximum.X);
    // One more point is taken so that the line leaving at the right edge is drawn. last may then
    // equal n, which is why the loops also test n.
    if (aMaximum.X > PointAt(last).X) ++last;

    double xs = (aMaximum.X - aMinimum.X) / width, ys = (aMaximum.Y - aMinimum.Y) / height;
    // A range of no width or height would divide by zero below.
    if (xs == 0) xs = 1;
    if (ys == 0) ys = 1;
    const int perColumn = std::max(RoundEven(static_cast<double>(last - first) / width), 1);
    const int left = aScopeRect.x(), bottom = aScopeRect.y() + height;
    auto row = [&](double aY) { return bottom - RoundEven((aY - aMinimum.Y) / ys); };

    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing, false);
    // The rectangle with its right and bottom edges, as the clipping counts it.
    aPainter.setClipRect(aScopeRect.adjusted(0, 0, 1, 1));
    for (int u = first; u <= last && u < n;) {
        // A point left or right of the range is moved onto the edge along the line to its
        // neighbour, so the curve crosses the edge at its interpolated height.
        TScopePoint p = PointAt(u);
        if (p.X < aMinimum.X && u + 1 <= last && u + 1 < n) p = {aMinimum.X, YAt(p, PointAt(u + 1), aMinimum.X)};
        else if (p.X > aMaximum.X && u > 0) p = {aMaximum.X, YAt(PointAt(u - 1), p, aMaximum.X)};
        const QPoint at(left + RoundEven((p.X - aMinimum.X) / xs), row(p.Y));
        if (havePen) {
            QLine line(pen, at);
            if (GfxClipLine(line, aScopeRect) != 0) aPainter.drawLine(line);
        }
        // The pen goes on from the point itself, not from where its line
        // left the rectangle, so the next line keeps its true direction.
        pen = at;
        havePen = true;
        if (perColumn > kDecimateAbove) {
            // The rows of the lowest and highest Y are the column's ends (a
            // row falls as Y grows), so only those two are rounded.
            double low = 0, high = 0, lastY = 0;
            // The first point read sets low and high; starting from 0 would stretch the column to
            // Y = 0.
            bool any = false;
            for (int k = u + 1; k <= u + perColumn && k <= last && k < n; ++k) {
                lastY = PointAt(k).Y;
                low = any ? std::min(low, lastY) : lastY;
                high = any ? std::max(high, lastY) : lastY;
                any = true;
            }
            const int lowest = row(low), highest = row(high), lastRow = row(lastY);
            if (any && lowest != highest) {
                QLine column(at.x(), highest, at.x(), lowest);
                if (GfxClipLine(column, aScopeRect) != 0) aPainter.drawLine(column);
                pen = QPoint(at.x(), lastRow);
            }
            // The column's last point also starts the next step: with 10 per column, u = 0 reads
            // points 1 to 10 and goes on at 10.
            u += perColumn;
        } else {
            ++u;
        }
    }
    aPainter.restore();
    return pen;
}

void TScopeCtrlPoints::AddPoint(double aX, double aY) {
    // The first point sets the bounds, or the initial zeros would count as a point.
    if (fItems.empty()) {
        fMinX = fMaxX = aX;
        fMinY = fMaxY = aY;
    } else {
        fMinX = std::min(fMinX, aX);
        fMaxX = std::max(fMaxX, aX);
        fMinY = std::min(fMinY, aY);
        fMaxY = std::max(fMaxY, aY);
    }
    fItems.push_back({aX, aY});
}

void TScopeMaker::GetPoint(int aIndex, TScopePoint& aPoint) const {
    if (aIndex >= 0 && aIndex < fScopeCtrlPoints.Count()) aPoint = fScopeCtrlPoints.Items(aIndex);
}

TAbstractScopeMaker* TScopeMakerList::NewItem() {
    // The list keeps ownership. The returned pointer survives growth of the vector and ends with
    // Delete, Clear or the list itself.
    fItems.push_back(fScopeMakerClass());
    return fItems.back().get();
}

void TScopeMakerList::Delete(int aIndex) {
    if (aIndex >= 0 && aIndex < Count()) fItems.erase(fItems.begin() + aIndex);
}

} // namespace dunel
