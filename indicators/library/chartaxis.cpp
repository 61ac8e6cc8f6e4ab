/*
 * Finds readable tick values and label texts for a range, and holds the settings and layout
 * results of one axis. AxisTicks takes its step from ReadableStep, and AxisLabelText takes its
 * decimals from that same step. The setters store a value and then tell the host, saying whether a
 * new layout is needed or only a redraw. Getters that depend on the layout first ask the host for
 * EnsureLayout and then return the stored fields, so the fields themselves may be out of date
 * until such a call.
 */
#include "indicators/library/chartaxis.h"

#include "foundation/formatsettings.h"

#include <cmath>

namespace dunel {

namespace {

// More ticks than any screen can show: the range or the step is absurd.
constexpr double kMaxTicks = 10000;

} // namespace

double ReadableStep(double aRaw) {
    // Written as !(aRaw > 0) so that NaN is refused too; log10 below needs a positive finite
    // number.
    if (!(aRaw > 0) || !std::isfinite(aRaw)) return 0;
    // aRaw is split into a power of ten and a factor m from 1 up to 10: 37 gives power 10 and m
    // 3.7, which rounds up to 5, so the step is 50.
    const double power = std::pow(10.0, std::floor(std::log10(aRaw)));
    const double m = aRaw / power;
    // A little slack, so that a raw step of exactly 2 (computed as
    // 2.0000000001) stays 2.
    constexpr double kSlack = 1e-9;
    const double nice = m <= 1 + kSlack ? 1 : m <= 2 + kSlack ? 2 : m <= 5 + kSlack ? 5 : 10;
    return nice * power;
}

TAxisTicks AxisTicks(double aMin, double aMax, double aPixels, double aMinSpacing) {
    TAxisTicks ticks;
    if (!std::isfinite(aMin) || !std::isfinite(aMax)) return ticks;
    if (aMax <= aMin) {
        ticks.Values.push_back(aMin);
        return ticks;
    }
    if (!(aPixels > 0)) return ticks;
    // 0..100 over 400 pixels with 50 pixels between ticks asks for 12.5 per tick, which becomes
    // 20. A spacing under 1 counts as 1.
    const double step = ReadableStep((aMax - aMin) * std::max(aMinSpacing, 1.0) / aPixels);
    if (step <= 0) return ticks;
    // Ticks are counted in whole steps. The slack keeps a tick on an end of the range when the
    // division lands just beside a whole number, as 2.9999999999 for 3.
    const double first = std::ceil(aMin / step - 1e-9), last = std::floor(aMax / step + 1e-9);
    if (!(last - first < kMaxTicks)) return ticks;
    // Set only now: an early return leaves Step at 0, for which AxisLabelText uses the general
    // format.
    ticks.Step = step;
    for (double k = first; k <= last; ++k) {
        // Multiplied anew for each tick, as adding the step up would gather rounding errors.
        double v = k * step;
        // No "-0", and no 1e-17 for a zero reached by rounding.
        if (std::abs(v) < step * 1e-9) v = 0;
        ticks.Values.push_back(v);
    }
    return ticks;
}

QString AxisLabelText(double aValue, double aStep) {
    if (aStep >= 1 || aStep <= 0) return FloatToStrGeneral(aValue, 15, FixedFormatSettings());
    // A step of 0.05 gives 1.3 and so 2 decimals; the slack keeps 0.01 at 2 if its logarithm comes
    // out a hair above.
    const int decimals = static_cast<int>(std::ceil(-std::log10(aStep) - 1e-9));
    return FloatToStrFixed(aValue, decimals, FixedFormatSettings());
}

TChartAxis::TChartAxis(IChartHost* aHost, bool aHorizontal) : fHost(aHost), fHorizontal(aHorizontal) {}

void TChartAxis::SetVisible(bool aValue) {
    fVisible = aValue;
    Changed();
}
void TChartAxis::SetInverted(bool aValue) {
    fInverted = aValue;
    Changed();
}
void TChartAxis::SetStartPosition(double aValue) {
    fStartPosition = aValue;
    Changed();
}
void TChartAxis::SetEndPosition(double aValue) {
    fEndPosition = aValue;
    Changed();
}
void TChartAxis::SetPositionPercent(double aValue) {
    fPositionPercent = aValue;
    Changed();
}
void TChartAxis::SetAutomatic(bool aValue) {
    fAutomatic = fAutomaticMinimum = fAutomaticMaximum = aValue;
    Changed();
}
void TChartAxis::SetAutomaticMinimum(bool aValue) {
    fAutomaticMinimum = aValue;
    fAutomatic = fAutomaticMinimum && fAutomaticMaximum;
    Changed();
}
void TChartAxis::SetAutomaticMaximum(bool aValue) {
    fAutomaticMaximum = aValue;
    fAutomatic = fAutomaticMinimum && fAutomaticMaximum;
    Changed();
}

double TChartAxis::Minimum() const {
    // Only an automatic end depends on the layout; a fixed one is returned as stored.
    if (fAutomaticMinimum) fHost->EnsureLayout();
    return fMinimum;
}
double TChartAxis::Maximum() const {
    if (fAutomaticMaximum) fHost->EnsureLayout();
    return fMaximum;
}

void TChartAxis::SetMinMax(double aMin, double aMax) {
    fMinimum = aMin;
    fMaximum = aMax;
    Changed();
}
void TChartAxis::SetMinimumOffset(int aPixels) {
    fMinimumOffset = aPixels;
    Changed();
}
void TChartAxis::SetMaximumOffset(int aPixels) {
    fMaximumOffset = aPixels;
    Changed();
}
void TChartAxis::SetAxisPen(const TChartPen& aPen) {
    fAxisPen = aPen;
    // A pen changes only the look, so the chart is drawn again without a new layout.
    Changed(false);
}
void TChartAxis::SetGridPen(const TChartPen& aPen) {
    fGridPen = aPen;
    Changed(false);
}
void TChartAxis::SetTicksPen(const TChartPen& aPen) {
    fTicksPen = aPen;
    Changed(false);
}
void TChartAxis::SetMinorTicksPen(const TChartPen& aPen) {
    fMinorTicksPen = aPen;
    Changed(false);
}
void TChartAxis::SetMinorTickCount(int aValue) {
    fMinorTickCount = std::max(aValue, 0);
    Changed(false);
}
void TChartAxis::SetLabelsVisible(bool aValue) {
    fLabelsVisible = aValue;
    Changed();
}
void TChartAxis::SetLabelsSeparation(int aPercent) {
    fLabelsSeparation = std::max(aPercent, 0);
    Changed();
}
void TChartAxis::SetLabelFont(const TChartFont& aFont) {
    fLabelFont = aFont;
    Changed();
}
void TChartAxis::SetLabelFormat(TAxisLabelFormat aFormat) {
    fLabelFormat = std::move(aFormat);
    Changed();
}
void TChartAxis::SetTitle(const QString& aText) {
    fTitle = aText;
    Changed();
}
void TChartAxis::SetTitleFont(const TChartFont& aFont) {
    fTitleFont = aFont;
    Changed();
}

QString TChartAxis::LabelOf(double aValue, double aStep) const {
    return fLabelFormat ? fLabelFormat(aValue, aStep) : AxisLabelText(aValue, aStep);
}

int TChartAxis::StartPixel() const {
    fHost->EnsureLayout();
    return fStartPixel;
}
int TChartAxis::EndPixel() const {
    fHost->EnsureLayout();
    return fEndPixel;
}
int TChartAxis::PositionPixel() const {
    fHost->EnsureLayout();
    return fPositionPixel;
}
QRect TChartAxis::BoundsRect() const {
    fHost->EnsureLayout();
    return fBounds;
}
bool TChartAxis::Clicked(const QPoint& aPoint) const { return BoundsRect().contains(aPoint); }
const TAxisMap& TChartAxis::Map() const {
    fHost->EnsureLayout();
    return fMap;
}
const TAxisTicks& TChartAxis::Ticks() const {
    fHost->EnsureLayout();
    return fTicks;
}
const std::vector<QString>& TChartAxis::Labels() const {
    fHost->EnsureLayout();
    return fLabels;
}

} // namespace dunel
