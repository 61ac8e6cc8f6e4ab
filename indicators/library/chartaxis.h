#pragma once
// One axis of a chart (chart.h): where it lies in the chart rectangle, in
// percent, its range (fixed or taken from its series), the conversion
// between values and pixels, and how it is drawn (line, ticks, grid,
// labels at readable steps, a title beside a vertical axis).
//
// Positions are percent of the chart rectangle. Along the axis it spans
// StartPosition..EndPosition: from the top for a vertical axis, from the
// left for a horizontal one. Across, it lies at PositionPercent: from the
// left for a vertical axis, from the bottom for a horizontal one (its line
// is then the last pixel row above that edge). A vertical axis writes its
// labels and title to its left, a horizontal one its labels below; an axis
// on the chart rectangle's left (bottom) edge gets room for them outside
// the rectangle.
//
// Minimum is at the bottom (left) unless Inverted. MinimumOffset and
// MaximumOffset keep that many pixels free inside the ends.
//
// The chart owns its axes; the geometry (pixels, bounds, ticks) is that of
// the chart's last layout, which any reading of it brings up to date.
// Setters change the chart at its next drawing. Main thread only.

#include "foundation/ui/colors.h"
#include "indicators/library/chartpoints.h"

#include <QFont>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dunel {

enum class TChartPenStyle {
    Solid,
    Dot,      // dash pattern 1 on, 2 off
    SmallDots // every other pixel
};

struct TChartPen {
    TColor Color = clBlack;
    int Width = 1;
    TChartPenStyle Style = TChartPenStyle::Solid;
    bool Visible = true;
};

// Size in points; an empty family is the chart's own.
struct TChartFont {
    double Size = 8;
    TColor Color = clBlack;
    QString Family;
    bool Bold = false;
    bool Italic = false;
};

// What axes and series ask of the chart that owns them.
class IChartHost {
public:
    virtual ~IChartHost() = default;
    // Something changed: draw again, and lay out first when aLayout.
    virtual void ChartChanged(bool aLayout) = 0;
    // Lays the chart out now when something changed since the last layout.
    virtual void EnsureLayout() const = 0;
};

// Tick values at a readable step (1, 2 or 5 times a power of ten).
struct TAxisTicks {
    double Step = 0;
    std::vector<double> Values;
};

// The multiples of the smallest readable step that lie aMinSpacing pixels
// or more apart when aMin..aMax spans aPixels pixels, from aMin to aMax.
// An empty range has one tick at aMin.
TAxisTicks AxisTicks(double aMin, double aMax, double aPixels, double aMinSpacing);
// The smallest readable step not below aRaw (0 for no positive finite aRaw).
double ReadableStep(double aRaw);
// A tick label with as many decimals as the step needs.
QString AxisLabelText(double aValue, double aStep);

// Turns a tick value into its label; the step is given for the decimals.
using TAxisLabelFormat = std::function<QString(double aValue, double aStep)>;

class TChartAxis {
public:
    TChartAxis(IChartHost* aHost, bool aHorizontal);

    bool Horizontal() const { return fHorizontal; }
    bool Visible() const { return fVisible; }
    void SetVisible(bool aValue);
    bool Inverted() const { return fInverted; }
    void SetInverted(bool aValue);

    double StartPosition() const { return fStartPosition; }
    double EndPosition() const { return fEndPosition; }
    double PositionPercent() const { return fPositionPercent; }
    void SetStartPosition(double aValue);
    void SetEndPosition(double aValue);
    void SetPositionPercent(double aValue);

    // The range: an automatic end is taken from the series drawn against
    // this axis (the end stays as it was while they have no point).
    // Automatic sets both ends automatic or fixed; it reads true while both
    // are automatic. Minimum and Maximum return the range in force.
    bool Automatic() const { return fAutomatic; }
    bool AutomaticMinimum() const { return fAutomaticMinimum; }
    bool AutomaticMaximum() const { return fAutomaticMaximum; }
    void SetAutomatic(bool aValue);
    void SetAutomaticMinimum(bool aValue);
    void SetAutomaticMaximum(bool aValue);
    double Minimum() const;
    double Maximum() const;
    // Sets the ends; an automatic end is taken again at the next layout.
    void SetMinMax(double aMin, double aMax);
    void SetMinimum(double aValue) { SetMinMax(aValue, fMaximum); }
    void SetMaximum(double aValue) { SetMinMax(fMinimum, aValue); }
    int MinimumOffset() const { return fMinimumOffset; }
    int MaximumOffset() const { return fMaximumOffset; }
    void SetMinimumOffset(int aPixels);
    void SetMaximumOffset(int aPixels);

    // The look. The ticks are drawn at each label value, outwards; the
    // minor ticks between them; the grid across the chart rectangle.
    const TChartPen& AxisPen() const { return fAxisPen; }
    const TChartPen& GridPen() const { return fGridPen; }
    const TChartPen& TicksPen() const { return fTicksPen; }
    const TChartPen& MinorTicksPen() const { return fMinorTicksPen; }
    void SetAxisPen(const TChartPen& aPen);
    void SetGridPen(const TChartPen& aPen);
    void SetTicksPen(const TChartPen& aPen);
    void SetMinorTicksPen(const TChartPen& aPen);
    int MinorTickCount() const { return fMinorTickCount; }
    void SetMinorTickCount(int aValue);

    bool LabelsVisible() const { return fLabelsVisible; }
    void SetLabelsVisible(bool aValue);
    // Free room between two labels, in percent of a label's size.
    int LabelsSeparation() const { return fLabelsSeparation; }
    void SetLabelsSeparation(int aPercent);
    const TChartFont& LabelFont() const { return fLabelFont; }
    void SetLabelFont(const TChartFont& aFont);
    // None: AxisLabelText.
    void SetLabelFormat(TAxisLabelFormat aFormat);
    // Written turned upwards left of a vertical axis's labels.
    const QString& Title() const { return fTitle; }
    void SetTitle(const QString& aText);
    const TChartFont& TitleFont() const { return fTitleFont; }
    void SetTitleFont(const TChartFont& aFont);

    // ---- geometry of the chart's last layout ----------------------------------
    // First and last pixel along the axis (rows of a vertical axis, columns
    // of a horizontal one), and the column (row) of its line.
    int StartPixel() const;
    int EndPixel() const;
    int PositionPixel() const;
    // The axis's line, ticks, labels and title; empty while it is hidden.
    QRect BoundsRect() const;
    // The point lies in BoundsRect.
    bool Clicked(const QPoint& aPoint) const;
    const TAxisMap& Map() const;
    double ValueToPixel(double aValue) const { return Map().Pixel(aValue); }
    double PixelToValue(double aPixel) const { return Map().Value(aPixel); }
    const TAxisTicks& Ticks() const;
    const std::vector<QString>& Labels() const;

private:
    friend class TChart; // lays the axis out and draws it

    void Changed(bool aLayout = true) { fHost->ChartChanged(aLayout); }
    QString LabelOf(double aValue, double aStep) const;

    IChartHost* fHost;
    bool fHorizontal;
    bool fVisible = true;
    bool fInverted = false;
    double fStartPosition = 0, fEndPosition = 100, fPositionPercent = 0;
    bool fAutomatic = true, fAutomaticMinimum = true, fAutomaticMaximum = true;
    double fMinimum = 0, fMaximum = 100;
    int fMinimumOffset = 0, fMaximumOffset = 0;
    TChartPen fAxisPen;
    TChartPen fGridPen{.Color = clGray, .Style = TChartPenStyle::Dot};
    TChartPen fTicksPen;
    TChartPen fMinorTicksPen;
    int fMinorTickCount = 3;
    bool fLabelsVisible = true;
    int fLabelsSeparation = 10;
    TChartFont fLabelFont;
    TAxisLabelFormat fLabelFormat;
    QString fTitle;
    TChartFont fTitleFont;

    // Layout results.
    int fStartPixel = 0, fEndPixel = -1, fPositionPixel = 0;
    QRect fBounds;
    TAxisMap fMap;
    TAxisTicks fTicks;
    std::vector<QString> fLabels;
    int fLabelWidth = 0;

    // Kept between layouts, as a moving window shows mostly the same
    // labels: the default texts of tick values (by value and step, on
    // which alone they depend) and the widths of texts in the font (and
    // resolution) they were measured in.
    struct TLabelCache {
        struct TKeyHash {
            size_t operator()(const std::pair<double, double>& aKey) const {
                return std::hash<double>()(aKey.first) * 31 + std::hash<double>()(aKey.second);
            }
        };
        std::unordered_map<std::pair<double, double>, QString, TKeyHash> Texts;
        QFont Font;
        int Dpi = 0;
        QHash<QString, int> Widths;
    };
    TLabelCache fLabelCache;
};

} // namespace dunel
