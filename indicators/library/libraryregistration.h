#pragma once
// The start-up registration of the indicator library: each of its kinds
// with its style-set class first, then the indicator class with its menu
// caption and short name. Main thread, at start-up (and around test
// fixtures).

#include "foundation/libraries.h"

namespace dunel {

// A kind already registered stops it; the kinds registered before it are
// taken out again.
void RegisterIndicatorLibrary();
void UnregisterIndicatorLibrary();

// The library's entry of the program's registration chain, after the
// indicator framework's.
TLibraryRegistration IndicatorLibraryLibrary();

} // namespace dunel
