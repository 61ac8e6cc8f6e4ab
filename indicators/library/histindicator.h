#pragma once
// THistIndcr ("hstgr", "Гистограмма (новая)"): a buffer parameter of the
// controller (entries of three injection times, orn/model/injectionbuffers.h)
// as groups of bars: eight entries in two sections of four, captioned A1 ..
// D2, each entry as the bars Tb and Tbr in one column and Tg in the next,
// with their values below. A range scroll bar at the left (the gate)
// chooses the window of values shown; a value axis with ticks at a readable
// step stands between the gate and the bars; marker lines ("Линейки") stand
// at values across a section and are dragged with the mouse, lines of one
// group above 0 together. A release over the axis opens the customisation
// window. Widths and paddings are counted in cells of the parent grid
// panel (GridAlign of the style set); without one nothing has room.
//
// The window (cmin, cmax) and the lines' places are the user's: they live
// in the customisation layer. The full range is "min".."max".
//
// The buffer is the controller's: whole entries are shown (at most 16 are
// read); an entry cut short is left out, the places after the last whole
// entry keep the earlier reading, and the short length is logged once
// until a buffer of another length comes.
//
// Drawing: the buffer is read and the bars drawn into the indicator's
// buffer; the lines are drawn over it at each paint, so that dragging one
// repaints without reading the buffer again. Main thread.

#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"
#include "orn/model/injectionbuffers.h"

#include <QStringList>
#include <vector>

namespace dunel {

class TLyxVisScrollBar;

class THistIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(THistIndcrStyles, "hs", "Стиль гистограммы (новой)")

protected:
    void DoInitProps() override;
    // Every alias value of the line colours is a colour.
    void CreateAliasProperty(const ICustomXMLPropertyRecordItemPtr& aSender, const QString& aName,
                             const QString& aXMLName) override;
};

// One marker line: "group", "sect" (the section it spans), "pos" (the value
// it stands at; the user's) and "color" (an alias of the style's line
// colours).
class THistIndcrLinesProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;

    // The clickable area of its marker as last painted (right and bottom
    // edges included); empty before.
    const QRect& BoundsRect() const { return fBoundsRect; }
    void SetBoundsRect(const QRect& aValue) { fBoundsRect = aValue; }

protected:
    void DoCreate() override;

private:
    QRect fBoundsRect;
};

// One section as last drawn: its pixel edges, and the same counted in grid
// columns from the plot's left edge.
struct TH2_SectionInfo {
    int Left = 0;
    int Right = 0;
    int LeftIndex = 0;
    int RightIndex = 0;
};

class THistIndcr : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(THistIndcr, "hstgr")
    explicit THistIndcr(QWidget* aOwner);
    ~THistIndcr() override;

    int Count() const { return fCount; }
    void SetCount(int aValue);
    int SectionSize() const { return fSectionSize; }
    void SetSectionSize(int aValue);
    const QStringList& ValuesCaptions() const { return fValuesCaptions; }
    void SetValuesCaptions(const QStringList& aValue) { fValuesCaptions = aValue; }
    // The entry of aIndex as last read.
    const TH2_Rec& GetValue(int aIndex) const { return fData.at(static_cast<size_t>(aIndex)); }

    TLyxVisScrollBar* Gate() const { return fScrollBar; }
    // The last drawing's plot and axis areas (right edge = x + width), its
    // sections, the step and values of its ticks and their labels.
    const QRect& DrawingRect() const { return fDrawingRect; }
    const QRect& AxisRect() const { return fAxisRect; }
    const std::vector<TH2_SectionInfo>& SectionsDrawn() const { return fSections; }
    double TickStep() const { return fTickStep; }
    const std::vector<double>& Ticks() const { return fTicks; }
    const QStringList& TickLabels() const { return fTickLabels; }
    // The row of aValue in the last drawing's plot.
    int ValueRow(double aValue) const;

protected:
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;
    // The buffer, then the lines over it.
    void PaintBuffer(QPainter& aPainter) override;
    void IndicatorMouseDown(QMouseEvent* aEvent) override;
    void IndicatorMouseMove(QMouseEvent* aEvent) override;
    void IndicatorMouseUp(QMouseEvent* aEvent) override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;
    // The full range from "min" and "max", the window from the user's
    // cmin and cmax.
    void DoLoadComplete() override;

private:
    void ReadHistData();
    void DrawLines(QPainter& aPainter);
    void ScrollBarPosChange();
    void ApplyRange();
    ICustomXMLPropertyRecordsPtr Lines();
    // The first line record (list order) whose mark holds aPoint.
    ICustomXMLPropertyRecordItemPtr LineAt(const QPoint& aPoint);
    // Pixel helpers over the parent grid: aSize columns (rows) from the one
    // under aX (aY) of this indicator; 0 without a grid panel.
    int ColWidth(int aX, int aSize);
    int ColPos(int aX, int aSize);
    int RowHeight(int aY, int aSize);
    int RowPos(int aY, int aSize);

    TLyxVisScrollBar* fScrollBar;
    int fCount = 8;
    int fSectionSize = 4;
    TH2_Channel fData{};
    std::vector<TH2_SectionInfo> fSections;
    QRect fDrawingRect;
    QRect fAxisRect;
    QStringList fValuesCaptions;
    double fTickStep = 0;
    std::vector<double> fTicks;
    QStringList fTickLabels;
    // The window of the last drawing.
    double fPosMin = 0, fPosMax = 0;
    // -1 idle, 1 while a line is dragged.
    int fMouseDownType = -1;
    QPoint fMouseDownPoint;
    std::weak_ptr<ICustomXMLPropertyRecordItem> fMouseDownItem;
    // The length of the short buffer logged last (-1: none).
    int64_t fLoggedCut = -1;
};

} // namespace dunel
