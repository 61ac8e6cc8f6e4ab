#pragma once
// TMultiChartIndcr ("mchrt", "Графики (от времени)"): the recorded history of
// parameters drawn as lines against a horizontal parameter (usually a
// time), in cages stacked on one TMultiChart2 (multichart.h). Each cage has
// its own vertical range and several series; all share the horizontal
// parameter and scale.
//
// What each chart object carries: a cage's Data is its record of the
// settings' "cages" list (TMultiChartIndcrCagesProps), a series' Data its
// record of that cage's "series" list (TMultiChartIndcrSeriesProps), and
// a point's tag the data index of the record it came from. Points are kept
// in data-index order; the last point's tag tells where a series goes on.
//
// The tab's data index drives the points:
//   - code 12 (records appended, or a recording's count set): every series
//     gets the records it does not have yet, the earlier ones from the
//     parameters' histories, the newest from their current values, and a
//     break before each of them that follows a pause; then the window
//     follows the current record;
//   - code 8 (reset): every series is emptied;
//   - code 1 (current record set): the window follows the current record.
// The horizontal window slides only as far as needed to keep the current
// record's X inside it (EVENT_CODE_CHART_SCROLL). After points came or
// went, EVENT_CODE_CHART_RELOAD tells followers (the tracker strip) that
// the whole range changed.
//
// Live recording appends one record at a time and reads almost nothing
// from the histories. A catch-up of many records (a recording loaded for
// replay, a million records or more) is read from the histories in a pool
// task and appended on the main thread when it is done, so the window
// stays responsive; a reset or the indicator's end drops a load in flight.
// The chart reduces what it draws to the pixel columns (chartpoints.h).
//
// On the archive tab (work mode wmView) a pointer line marks the current
// record. The user drags it with the left button (the current record
// follows at once) or moves it with keys: Left/Right one record (Shift
// ten), Page Up/Page Down ten (Shift a hundred), Home/End the first and
// last. Keys move only the line; the current record is set once, 300 ms
// after the last key (the timer "di-move" of the indicator's timer
// service: the tab's ILyxTimer when its registry has one, else one of its
// own). Up and Down choose the active cage in every mode.
//
// Threads: main thread, except the data index's events, which come in the
// thread that publishes them (the work processes' threads): they only mark
// what is to be done and queue at most one step to the main thread (a
// call on the main thread does it at once); the step does nothing once the
// indicator is being destroyed. The pool task of a catch-up touches
// parameters and its own buffers only.

#include "customprops/properties.h"
#include "generics/collections/sync.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/coalescedstep.h"
#include "indicators/library/multichart.h"
#include "indicators/library/paramprops.h"

#include <atomic>
#include <memory>
#include <vector>

class QKeyEvent;

namespace dunel {

class IDataIndexProvider;
class IHistoryEnabled;
class ILyxTimer;
class IParameter;
class IWorkMode;

// The time charts' events besides the indicator's own.
constexpr int32_t EVENT_CODE_CHART_SCROLL = 0x1301;      // the visible horizontal range changed
constexpr int32_t EVENT_CODE_CHART_ACTIVE_CAGE = 0x1302; // the active cage changed
constexpr int32_t EVENT_CODE_CHART_RELOAD = 0x1303;      // the points changed as a whole

class TMultiChartIndcr;

class TMultiChartIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TMultiChartIndcrStyles, "mchrt", "Графики (от времени)")

protected:
    void DoInitProps() override;
};

// One series of a cage: the parameter and the name of its colour among
// the style set's chart colours ("as_grc").
class TMultiChartIndcrSeriesProps : public TCustomParamProps {
public:
    using TCustomParamProps::TCustomParamProps;
    ICustomXMLPropertyPtr ColorProperty() { return FindPropertyByName(QStringLiteral("color")); }
    // The cage record whose "series" list holds this record; none outside one.
    ICustomXMLPropertyRecordItemPtr CageRecordItem();

protected:
    void DoCreate() override;
};

// One cage: its vertical range, its height (the user's, kept in the
// customisation) and its series.
class TMultiChartIndcrCagesProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;

    ICustomXMLPropertyPtr VertMax() { return FindPropertyByFullName(QStringLiteral("vert\\max")); }
    ICustomXMLPropertyPtr VertMin() { return FindPropertyByFullName(QStringLiteral("vert\\min")); }
    ICustomXMLPropertyPtr VertHeight() { return FindPropertyByFullName(QStringLiteral("vert\\height")); }
    ICustomXMLPropertyRecordsPtr SeriesRecords() { return FindPropertyByName(QStringLiteral("series"))->Records(); }

    // The owning indicator and what it reaches (none outside one).
    TMultiChartIndcr* Indicator();
    TMultiChart2* Chart();
    std::shared_ptr<IParameter> HorzParam();
    std::shared_ptr<IWorkMode> WorkMode();
    std::shared_ptr<IHistoryEnabled> HistoryEnabled();

    // The display texts of the series records joined by ", ".
    QString DisplayText() override;

protected:
    void DoCreate() override;

private:
    // vert/min or vert/max changed: every cage of this record takes the range.
    void VertRangeChanged();
};

class TMultiChartIndcr : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TMultiChartIndcr, "mchrt")
    explicit TMultiChartIndcr(QWidget* aOwner);
    ~TMultiChartIndcr() override;

    // Catch-ups that read more history values than this go to a pool task.
    static constexpr int kBackgroundReads = 20000;
    // The pause after the last key before the current record is set.
    static constexpr int kDataIndexMoveDelay = 300;

    TMultiChart2* Chart() const { return fChart; }
    std::shared_ptr<IParameter> HorzParam() { return fHorzParam.Value().lock(); }
    // Follows aValue's deletion (it is forgotten and horz/param cleared)
    // and replacement instead of the old parameter's.
    void SetHorzParam(const std::shared_ptr<IParameter>& aValue);
    // The records at which the horizontal step jumped to more than three
    // times the step before (a pause in the recording), in order: every
    // series breaks before each (a point without a value, at the X and with
    // the data index of the record before), and a dotted line marks it.
    const std::vector<int32_t>& XLines() const { return fXLines; }

    // The X of aDataIndex on the first series of the first cage: 0 without
    // one or without points; the last point's X beyond the last point;
    // else the X of the first point of that index (0 when none has it).
    double GetValueForDataIndex(int32_t aDataIndex) const;
    // The data index of the point nearest aValue on that series (a tie
    // goes to the later point), the last point's beyond the last X; -1
    // without a point.
    int32_t GetDataIndexForValue(double aValue) const;

    // The tab's history switch (DataIndex and WorkMode: the base's); none
    // when the tab has none.
    std::shared_ptr<IHistoryEnabled> HistoryEnabled();

    // The pointer line is shown (the archive tab's work mode).
    bool XPosVisible() const { return fXPosVisible; }
    // A record chosen with keys and not made current yet; -1 when none.
    int32_t NewDataIndexCurrent() const { return fNewDataIndexCurrent; }
    // A catch-up is being read in a pool task.
    bool Loading() const { return fLoad != nullptr; }

    // Sets the range of every cage made for aRecord.
    void SetCageVertRange(const ICustomXMLPropertyRecordItemPtr& aRecord, double aMin, double aMax);

    void Init() override;

protected:
    void WorkModeChanged() override;
    void DoInitProps() override;
    void DoIndicatorUpdate() override;
    // The chart takes the style's colours again; no style event is raised.
    void StyleApplied() override;
    void DoLoadCustomize() override;
    void DoLoad() override;
    void DoCreate() override;
    void DoDestroy() override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;

    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusInEvent(QFocusEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    struct TLoad;
    enum TPending : unsigned { kPendingFollow = 1, kPendingReset = 2, kPendingPoints = 4 };

    ICustomXMLPropertyPtr Prop(const QString& aFullName) { return Props()->FindPropertyByFullName(aFullName); }
    ICustomXMLPropertyRecordsPtr CagesRecords();
    TChartAxesCage* FindCage(const ICustomXMLPropertyRecordItemPtr& aRecord) const;
    void RebuildCages();
    void ApplyStyle();
    void SaveCageHeights();
    void ScaleChanged();
    void HorzParamEvent(const IEventPtr<IParameter>& aEvent);
    void CagesRecordsEvent(int32_t aCode, const ICustomXMLPropertyRecordItemPtr& aRecord);
    void VertAxisClick(TChartAxesCage* aCage);
    void HorzAxisClick(TChartAxesCage* aCage);

    // ---- the data index (any thread marks, the main thread does)
    void DataIndexEvent(const IEventPtr<IDataIndexProvider>& aEvent);
    void Mark(unsigned aPending);
    void DoPending();
    void ClearPoints();
    // Brings every series up to the newest record; true when points came.
    bool UpdatePoints();
    // The points of a load that has been read, appended (after a check
    // that each series is still where the load began).
    void AppendLoad(const TLoad& aLoad, bool aLogPoints);
    void LoadRead(const std::shared_ptr<TLoad>& aLoad);
    void FollowDataIndex();
    void Scrolled();

    // ---- the pointer line
    void ChartAfterDraw(QPainter& aPainter);
    void ChartMouseDown(const TChartMouseEvent& aEvent);
    void ChartMouseMove(const TChartMouseEvent& aEvent);
    void ChartMouseUp(const TChartMouseEvent& aEvent);
    void SetDataIndexFromX(int aX);
    void MoveDataIndex(int32_t aTo);
    void CommitDataIndexMove();
    ILyxTimer& Timer();

    TMultiChart2* fChart;
    TSync<std::weak_ptr<IParameter>> fHorzParam;
    TSync<ISubscriptionPtr<IParameter>> fHorzParamSub;
    bool fChartPointerMoving = false;
    bool fXPosVisible = false;
    std::vector<int32_t> fXLines;
    int32_t fNewDataIndexCurrent = -1;
    bool fRebuilding = false;
    std::shared_ptr<ILyxTimer> fTimer;

    // Marks of the data index's events, taken by one queued step.
    std::atomic<unsigned> fPending{0};
    TCoalescedStep fPendingStep;
    bool fDoingPending = false;
    // Points came or went since the last EVENT_CODE_CHART_RELOAD.
    bool fPointsChanged = false;
    // The catch-up being read in a pool task; a further one waits for it.
    std::shared_ptr<TLoad> fLoad;
    bool fLoadAgain = false;
};

} // namespace dunel
