#include "indicators/library/scaleticks.h"

#include "foundation/formatsettings.h"

#include <algorithm>
#include <cmath>

namespace dunel {

namespace {

constexpr int kMaxScaleTicks = 1000;
constexpr double kTickSlack = 1e-9;

} // namespace

TScaleStep ScaleStep(double aSpan) {
    if (!(aSpan > 0) || !std::isfinite(aSpan)) return {};
    double d = aSpan;
    double f = 1;
    int e = 0;
    double base;
    if (d >= 1) {
        // "> 1", not ">= 1": a span of exactly 10 stops at decade 1 with
        // base 1 (the quirk the header names).
        while (d > 1) {
            d /= 10;
            f *= 10;
            ++e;
        }
        base = f / 10;
    } else {
        while (d < 1) {
            d *= 10;
            f *= 10;
            --e;
        }
        base = 1 / f;
    }
    for (const int m : {1, 2, 5})
        if (m * base >= aSpan) return {.Step = m * base, .Multiplier = m, .Decade = e};
    return {.Step = 5 * base, .Multiplier = 5, .Decade = e};
}

std::vector<double> ScaleTicks(double aMin, double aMax, double aStep, bool aEndAtMax) {
    std::vector<double> ticks;
    if (!(aStep > 0) || !std::isfinite(aStep) || !std::isfinite(aMin) || !std::isfinite(aMax)) return ticks;
    // Counted from r rather than added up, so that a long scale does not
    // drift; a range too large for its step is refused.
    const double r = std::nearbyint(aMin - aStep);
    const double first = std::ceil((aMin - kTickSlack - r) / aStep);
    if (!std::isfinite(first) || (aMax - aMin) / aStep > kMaxScaleTicks) return ticks;
    double n = std::max(first, 0.0);
    // The first value at or above the minimum (the division may land one short).
    while (r + n * aStep < aMin - kTickSlack) ++n;
    double v = r + n * aStep;
    while (v <= aMax + kTickSlack && static_cast<int>(ticks.size()) < kMaxScaleTicks) {
        // No "-0" for a zero reached through rounding.
        ticks.push_back(std::abs(v) < aStep * kTickSlack ? 0.0 : v);
        if (aEndAtMax && v >= aMax) break;
        ++n;
        const double next = r + n * aStep;
        if (!(next > v)) break;
        v = aEndAtMax ? std::min(next, aMax) : next;
    }
    return ticks;
}

int PixelRound(double aOffset) {
    if (std::isnan(aOffset)) return 0;
    return static_cast<int>(std::nearbyint(std::clamp(aOffset, -1e7, 1e7)));
}

QString ScaleLabel(double aValue, int aDecade, int aMoreDecimals) {
    const TFormatSettings& settings = DefaultFormatSettings();
    if (aDecade >= 0) return FloatToStr(aValue, settings);
    QString text = FloatToStrFixed(aValue, aMoreDecimals - aDecade, settings);
    while (text.size() > 1 && text.endsWith(u'0')) text.chop(1);
    if (text.size() > 1 && (text.endsWith(u'.') || text.endsWith(u','))) text.chop(1);
    return text;
}

} // namespace dunel
