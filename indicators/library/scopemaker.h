#pragma once
// Scope makers: the curves of the tracker strip (trackerscope.h). A maker
// hands out X-sorted points and draws them into a rectangle with point
// decimation: when more than four points fall on one pixel column, the
// curve steps a column at a time and draws the column's lowest to highest
// point as one vertical line, so a curve of a whole recording costs about
// one line per column.
//
// TScopeMaker keeps its own points; other makers (the tracker indicator's
// series maker) hand out points they read elsewhere. Main thread only.

#include <QPoint>
#include <QRect>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace dunel {

struct TScopePoint {
    double X = 0;
    double Y = 0;
};

class TAbstractScopeMaker {
public:
    virtual ~TAbstractScopeMaker() = default;

    // Point aIndex, for 0 <= aIndex < GetPointCount(); aPoint unchanged
    // otherwise.
    virtual void GetPoint(int aIndex, TScopePoint& aPoint) const = 0;
    virtual int GetPointCount() const = 0;
    int Count() const { return GetPointCount(); }

    // Point aIndex, or (0, 0) outside the points.
    void GetPoints(int aIndex, TScopePoint& aPoint) const;
    // -1 without points; 0 below the first X, the last index above the last
    // X; else (by bisection) the point at aX or the last one below it.
    virtual int FindPointIndex(double aX) const;

    // Draws the points from aMinimum to aMaximum (X and Y) into aScopeRect
    // with the painter's pen: X grows to the right from the rectangle's
    // left edge, Y upwards from its bottom edge (x() + width(), y() +
    // height() are the right and bottom edges). Starts from *aFirstPoint
    // when given. Returns the last pen position; stores the bounds as
    // LastMinimum and LastMaximum.
    QPoint CreateScopeDebug(QPainter& aPainter, const QRect& aScopeRect, const QPoint* aFirstPoint,
                            const TScopePoint& aMaximum, const TScopePoint& aMinimum);
    const TScopePoint& LastMinimum() const { return fLastMinimum; }
    const TScopePoint& LastMaximum() const { return fLastMaximum; }

private:
    TScopePoint PointAt(int aIndex) const;

    TScopePoint fLastMaximum, fLastMinimum;
};

using TScopeCtrlPoint = TScopePoint;

// Points with their running bounds (all 0 while empty).
class TScopeCtrlPoints {
public:
    void AddPoint(double aX, double aY);
    int Count() const { return static_cast<int>(fItems.size()); }
    const TScopeCtrlPoint& Items(int aIndex) const { return fItems.at(static_cast<size_t>(aIndex)); }
    double MinX() const { return fMinX; }
    double MaxX() const { return fMaxX; }
    double MinY() const { return fMinY; }
    double MaxY() const { return fMaxY; }

private:
    std::vector<TScopeCtrlPoint> fItems;
    double fMaxX = 0, fMaxY = 0, fMinX = 0, fMinY = 0;
};

class TScopeMaker : public TAbstractScopeMaker {
public:
    void GetPoint(int aIndex, TScopePoint& aPoint) const override;
    int GetPointCount() const override { return fScopeCtrlPoints.Count(); }
    TScopeCtrlPoints& ScopeCtrlPoints() { return fScopeCtrlPoints; }
    const TScopeCtrlPoints& ScopeCtrlPoints() const { return fScopeCtrlPoints; }

private:
    TScopeCtrlPoints fScopeCtrlPoints;
};

// Owns its makers; NewItem makes one of the kind its factory makes.
class TScopeMakerList {
public:
    using TScopeMakerClass = std::function<std::unique_ptr<TAbstractScopeMaker>()>;

    explicit TScopeMakerList(TScopeMakerClass aScopeMakerClass) : fScopeMakerClass(std::move(aScopeMakerClass)) {}

    TAbstractScopeMaker* NewItem();
    TAbstractScopeMaker* Get(int aIndex) const { return fItems.at(static_cast<size_t>(aIndex)).get(); }
    int Count() const { return static_cast<int>(fItems.size()); }
    void Delete(int aIndex);
    void Clear() { fItems.clear(); }

private:
    TScopeMakerClass fScopeMakerClass;
    std::vector<std::unique_ptr<TAbstractScopeMaker>> fItems;
};

} // namespace dunel
