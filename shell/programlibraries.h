#pragma once
// The program's start-up registrations, in their order: the non-visual
// chain (history, the kinds of sensors, parameters, rule conditions and
// actions, the package file formats), then the visual libraries (the
// waiting window and the services the formulas, property editors,
// programming and rules ask the user through; the indicator framework's
// style-set class, then the indicator library's kinds; last the kinds of
// main tabs). The program and whatever starts the program's window in its
// own process (the demonstration's test, the start-up benchmark) use it.
//
// Main thread.

#include "orn/tab/libraries.h"

namespace dunel {

TLibraryChain ProgramLibraries();

} // namespace dunel
