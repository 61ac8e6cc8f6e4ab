#pragma once
// How grid cells and places read in a test's failure message.

#include "controls/gridpanelintf.h"

#include <ostream>

namespace dunel {

inline void PrintTo(const TGridCell& aCell, std::ostream* aOut) {
    *aOut << "{Col " << aCell.Col << ", Row " << aCell.Row << ", " << aCell.ColSize << " x " << aCell.RowSize << "}";
}

inline void PrintTo(const TGridPos& aPos, std::ostream* aOut) {
    *aOut << "{Col " << aPos.Col << ", Row " << aPos.Row << "}";
}

} // namespace dunel
