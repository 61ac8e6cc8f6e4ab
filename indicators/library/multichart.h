#pragma once
// The stacked-axis chart: horizontal bands ("cages") one above the other,
// each with a vertical and a horizontal axis of its own and the series
// drawn against that pair. Cage heights are percent of the chart
// rectangle and always add up to 100; the user changes them by dragging a
// cage's lower edge (not the last cage's). One cage is the active cage,
// marked by a bar at the left edge. Clicks on a cage's axes are reported
// per cage, so the owner can open its range dialogs; only the bottom
// visible cage shows horizontal labels and grid.
//
// Ownership: the chart owns its cage list, which owns the cages; a cage
// owns its two axes (custom axes of the chart) and names its series, which
// belong to the chart. Removing a cage removes its axes and its series
// from the chart; when it was the active cage, the chart has none after
// (and says so through OnActiveCageChange).
//
// Main thread only, like every control; nothing is queued.

#include "indicators/library/chart.h"

#include <functional>
#include <memory>
#include <vector>

namespace dunel {

class TChartAxesCageList;
class TMultiChart2;

// The axes of a cage are ordinary chart axes; BoundsRect is their
// rectangle for hit tests.
using TCageChartAxis = TChartAxis;

class TChartAxesCage {
public:
    using TNotifyEvent = std::function<void(TChartAxesCage* aSender)>;
    using TMouseMoveEvent =
        std::function<void(TChartAxesCage* aSender, Qt::KeyboardModifiers aShift, int aX, int aY)>;

    // Takes 100 / (cages already in the list + 1) percent; does not add
    // itself to the list (TChartAxesCageList::NewCage does).
    explicit TChartAxesCage(TChartAxesCageList* aCageList);
    ~TChartAxesCage();
    TChartAxesCage(const TChartAxesCage&) = delete;
    TChartAxesCage& operator=(const TChartAxesCage&) = delete;

    // A new fast-line series of the chart drawn in this cage, red, clipped
    // to the cage (3 pixels below its top, 2 above its bottom).
    TChartSeriesPtr NewSeries();
    // Drops entry aIndex from the cage's list only.
    void Delete(int aIndex);
    int SeriesCount() const { return static_cast<int>(fSeries.size()); }
    TChartSeries* Series(int aIndex) const { return fSeries.at(static_cast<size_t>(aIndex)); }
    int IndexOfSeries(const TChartSeries* aSeries) const;

    TCageChartAxis* VertAxis() const { return fVertAxis; }
    TCageChartAxis* HorizAxis() const { return fHorizAxis; }

    double VertSizePercent() const { return fVertSizePercent; }
    // Sets the size, then fires OnRepos.
    void SetVertSizePercent(double aValue);
    void SilentSetVertSizePercent(double aValue) { fVertSizePercent = aValue; }
    // Size := the vertical axis's EndPosition - StartPosition.
    void UpdateVertSizePercent();

    bool Visible() const { return fVisible; }
    // Hides (shows) both axes and every series of the cage, then OnRepos;
    // a hidden cage gets no room.
    void SetVisible(bool aValue);

    // The holder's object for this cage, held without a count.
    const std::weak_ptr<void>& Data() const { return fData; }
    void SetData(std::weak_ptr<void> aData) { fData = std::move(aData); }

    // The horizontal axis's BoundsRect left and right with the vertical
    // axis's top and bottom - 1.
    QRect CageRect() const;

    void SetOnRepos(TNotifyEvent aEvent) { fOnRepos = std::move(aEvent); }
    void SetOnVertAxisClick(TNotifyEvent aEvent) { fOnVertAxisClick = std::move(aEvent); }
    void SetOnVertAxisMouseLeave(TNotifyEvent aEvent) { fOnVertAxisMouseLeave = std::move(aEvent); }
    void SetOnVertAxisMouseMove(TMouseMoveEvent aEvent) { fOnVertAxisMouseMove = std::move(aEvent); }
    void SetOnHorzAxisClick(TNotifyEvent aEvent) { fOnHorzAxisClick = std::move(aEvent); }
    void SetOnHorzAxisMouseLeave(TNotifyEvent aEvent) { fOnHorzAxisMouseLeave = std::move(aEvent); }
    void SetOnHorzAxisMouseMove(TMouseMoveEvent aEvent) { fOnHorzAxisMouseMove = std::move(aEvent); }
    void SetOnClick(TNotifyEvent aEvent) { fOnClick = std::move(aEvent); }

    // Each fires its event when one is set (mouse moves with no modifiers).
    void Clicked();
    void VertAxisClicked();
    void HorzAxisClicked();
    void VertAxisMouseMove(int aX, int aY);
    void HorzAxisMouseMove(int aX, int aY);
    void VertAxisMouseLeave();
    void HorzAxisMouseLeave();

private:
    friend class TMultiChart2;
    friend class TChartAxesCageList;
    static void Fire(const TNotifyEvent& aEvent, TChartAxesCage* aSender) {
        if (aEvent) aEvent(aSender);
    }

    TChartAxesCageList* fCageList;
    std::vector<TChartSeries*> fSeries;
    TCageChartAxis* fVertAxis;
    TCageChartAxis* fHorizAxis;
    double fVertSizePercent;
    TNotifyEvent fOnRepos;
    bool fVisible = true;
    std::weak_ptr<void> fData;
    TNotifyEvent fOnVertAxisClick, fOnVertAxisMouseLeave;
    TMouseMoveEvent fOnVertAxisMouseMove, fOnHorzAxisMouseMove;
    TNotifyEvent fOnHorzAxisMouseLeave, fOnHorzAxisClick, fOnClick;
};

// The cages of one chart, in order from the top; owns them.
class TChartAxesCageList {
public:
    using TNotifyEvent = std::function<void(TChartAxesCage* aSender)>;

    explicit TChartAxesCageList(TMultiChart2* aChart) : fChart(aChart) {}
    ~TChartAxesCageList();

    TMultiChart2* Chart() const { return fChart; }
    int Count() const { return static_cast<int>(fItems.size()); }
    TChartAxesCage* Items(int aIndex) const { return fItems.at(static_cast<size_t>(aIndex)).get(); }
    int IndexOf(const TChartAxesCage* aCage) const;

    // Creates a cage, appends it and rescales the sizes.
    TChartAxesCage* NewCage();
    // Frees the cage and rescales the rest.
    void Delete(int aIndex);
    void Remove(const TChartAxesCage* aCage);
    // Frees every cage, then rescales once.
    void Clear();

    // Every size := size * 100 / total (each 100 / count when the total is
    // not positive), silently; then OnRepos fires with no sender.
    void RecalcVerSizes();
    // While updating, a cage's own OnRepos is not passed on.
    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate() { fUpdateCount = std::max(fUpdateCount - 1, 0); }
    int UpdateCount() const { return fUpdateCount; }

    void SetOnRepos(TNotifyEvent aEvent) { fOnRepos = std::move(aEvent); }

private:
    void CageRepos(TChartAxesCage* aCage);

    TMultiChart2* fChart;
    std::vector<std::unique_ptr<TChartAxesCage>> fItems;
    int fUpdateCount = 0;
    TNotifyEvent fOnRepos;
};

class TMultiChart2 : public TChart {
public:
    explicit TMultiChart2(QWidget* aParent = nullptr);
    ~TMultiChart2() override;

    TChartAxesCageList& CageList() { return *fCageList; }
    const TChartAxesCageList& CageList() const { return *fCageList; }

    // A new cage at the bottom; it becomes the active cage without
    // OnActiveCageChange.
    TChartAxesCage* NewCage();
    // Active cage none (silently), every series and custom axis removed,
    // the cage list cleared.
    void ClearAll();

    TChartAxesCage* ActiveCage() const { return fActiveCage; }
    // Stores it, redraws, fires OnActiveCageChange.
    void SetActiveCage(TChartAxesCage* aValue);
    // The cage after (before) the active one, wrapping around; the first
    // when the active cage is not in the list. Nothing without cages.
    void ActivateNextCage();
    void ActivatePrevCage();
    // None when out of range.
    void ActivateCageByIndex(int aIndex);

    // Without cages all 0. Else the first cage's horizontal range
    // (aHAxisMin, aHAxisMax), and that range widened to the X extent of its
    // first series (aMin, aMax).
    void GetHRange(double& aMin, double& aMax, double& aHAxisMin, double& aHAxisMax) const;

    // Label size round(height * 0.015) points (at least 8) on every cage
    // axis, pen width size / 5 + 1 on every series; only while
    // UpdateSizeEnabled. Runs on every resize.
    void UpdateSize();
    bool UpdateSizeEnabled() const { return fUpdateSizeEnabled; }
    void SetUpdateSizeEnabled(bool aValue) { fUpdateSizeEnabled = aValue; }

    TColor HighlightColor() const { return fHighlightColor; }
    void SetHighlightColor(TColor aValue);
    bool InFocus() const { return fInFocus; }
    void SetInFocus(bool aValue);

    void SetOnActiveCageChange(TNotifyEvent aEvent) { fOnActiveCageChange = std::move(aEvent); }
    // After the cages were laid out again, and after a drag changed them.
    void SetOnCagesRepos(TNotifyEvent aEvent) { fOnCagesRepos = std::move(aEvent); }
    const TNotifyEvent& OnCagesRepos() const { return fOnCagesRepos; }

    // The cage whose horizontal axis is aAxis, or none.
    TChartAxesCage* CageOfHorizAxis(const TChartAxis* aAxis) const;
    // The horizontal axis under the mouse that a press would drag (none).
    TChartAxis* SizingAxis() const { return fHSizingAxis; }

protected:
    void BeforeDrawAxes(QPainter& aPainter) override;
    void AddStaticKey(QDataStream& aKey) const override;
    void AfterDraw(QPainter& aPainter) override;
    void MouseDown(const TChartMouseEvent& aEvent) override;
    void MouseMove(const TChartMouseEvent& aEvent) override;
    void MouseUp(const TChartMouseEvent& aEvent) override;
    void SeriesRemoving(TChartSeries* aSeries) override;
    void ChartResized() override;

private:
    friend class TChartAxesCage;
    friend class TChartAxesCageList;
    void ReposCages();
    void CageRemoving(TChartAxesCage* aCage);
    // Percent of the chart rectangle's height from its bottom to row aY.
    double PercentFromBottom(int aY) const;
    void SetCursorShape(Qt::CursorShape aShape);

    bool fHSizing = false;
    bool fVSizing = false;
    TChartAxis* fHSizingAxis = nullptr;
    double fHSizingDelta = 0;
    std::unique_ptr<TChartAxesCageList> fCageList;
    bool fUpdateSizeEnabled = true;
    TChartAxesCage* fActiveCage = nullptr;
    bool fInFocus = false;
    TNotifyEvent fOnActiveCageChange;
    TColor fHighlightColor = clHighlight;
    TNotifyEvent fOnCagesRepos;
    Qt::CursorShape fCursor = Qt::ArrowCursor;
    bool fClearing = false;
};

} // namespace dunel
