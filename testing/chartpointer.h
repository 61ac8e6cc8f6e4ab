#pragma once
// Where a time chart's pointer line stands, for tests that replay records:
// the pixel column of a record on the chart's lower cage, and how much of
// the pointer's olive lies near a column over the chart's height.

#include "foundation/ui/colors.h"
#include "indicators/library/chartaxis.h"
#include "indicators/library/multichart.h"
#include "indicators/library/timecharts.h"
#include "testing/charttests.h"

#include <cmath>

namespace dunel {

inline int PointerColumn(TMultiChartIndcr* aChart, int32_t aIndex) {
    const TChartAxis* axis = aChart->Chart()->CageList().Items(1)->HorizAxis();
    return static_cast<int>(std::floor(axis->ValueToPixel(aChart->GetValueForDataIndex(aIndex))));
}

inline int PointerInk(TMultiChartIndcr* aChart, int aX) {
    const QRect r = aChart->Chart()->ChartRect();
    return CountColour(aChart->Chart()->Picture(), QRect(aX - 1, r.top(), 3, r.height()), clOlive);
}

} // namespace dunel
