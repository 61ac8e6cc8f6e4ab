#pragma once
// The block of grid places a panel cell covers, for comparing cells with
// the places a test expects.

#include "controls/gridgeometry.h"
#include "controls/gridpanelintf.h"

#include <memory>

namespace dunel {

inline TGridBlock BlockOf(const std::shared_ptr<IGridPanelCell>& aCell) {
    return {aCell->Col(), aCell->Row(), aCell->ColSize(), aCell->RowSize()};
}

} // namespace dunel
