#pragma once
// The program's start-up registrations of the non-visual libraries (history
// provider, kinds of sensors and parameters, rule classes, package formats)
// for the life of a test, made through the same chain as the program's.
// Scopes nest, so a fixture may hold one beside a tab that holds its own.

#include "orn/tab/libraries.h"

namespace dunel {

class TScopedLibraries : public TRegisteredLibraries {
public:
    TScopedLibraries() : TRegisteredLibraries(NonVisualLibraries()) {}
};

} // namespace dunel
