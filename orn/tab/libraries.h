#pragma once
// The start-up registration chain of the non-visual libraries, in library
// order: the data model (history provider, sensor kinds), the formula
// library (numeric and bound parameter kinds), the controller link (its
// sensor kinds), the rules (condition and action classes) and the firmware
// packages (file loaders and savers). The program runs it, extended by the
// visual libraries, once at start-up; tests hold it around each fixture
// that makes a tab (testing/modeltab.h). A non-visual library that gains a
// start-up registration adds itself here at its place.

#include "foundation/libraries.h"

namespace dunel {

TLibraryChain NonVisualLibraries();

} // namespace dunel
