#pragma once
// The value scales of the histogram and the gauges: a tick step of 1, 2 or
// 5 times a power of ten chosen for a smallest spacing of labels, the tick
// values, and label texts with as many decimals as the step's decade
// needs. Both kinds keep one quirk of the step: when the value the spacing
// covers is exactly a power of ten (10 units per 30 pixels), the decade
// below is taken and the step falls back to 5 of it (ticks every 5, half
// the spacing asked for); stored dashboards look so.
//
// Plain functions; main thread (the drawings use them).

#include <QString>
#include <vector>

namespace dunel {

struct TScaleStep {
    // 0 when no step fits (a span that is no positive finite number).
    double Step = 0;
    // 1, 2 or 5: Step is Multiplier times the decade's base.
    int Multiplier = 0;
    // The decade counted from 1: its base is 10^Decade / 10 for a span of
    // 1 or more, 10^Decade (Decade negative) below.
    int Decade = 0;
};

// The step for labels that need aSpan (the value the smallest spacing
// covers) between them: the first of 1, 2 and 5 times the decade's base
// that is not below aSpan, else 5 times it.
TScaleStep ScaleStep(double aSpan);

// The ticks from the first value r + n * aStep (r = aMin - aStep rounded to
// an integer, halves to even) at or above aMin up to aMax (1e-9 of slack at
// both ends). With aEndAtMax the last tick is aMax itself: a step that
// would pass it stops there. At most 1000 ticks; none for a step that is
// no positive number or a range that cannot be walked.
std::vector<double> ScaleTicks(double aMin, double aMax, double aStep, bool aEndAtMax);

// An offset in pixels rounded to the nearest integer, halves to even;
// offsets far off any picture (a value far outside the scale) stay far off
// instead of overflowing; 0 for no number.
int PixelRound(double aOffset);

// A label of aValue on a scale of aDecade: below decade 0 with -aDecade +
// aMoreDecimals decimals, trailing zeros and then a trailing separator
// removed; else the general float text. The user's decimal separator.
QString ScaleLabel(double aValue, int aDecade, int aMoreDecimals = 0);

} // namespace dunel
