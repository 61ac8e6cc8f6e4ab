#pragma once
// The formula library's start-up registration: the numeric and the bound
// parameter kinds in the program-wide parameter class registry. Called once
// at start-up through the library chain (orn/tab/libraries.h); the
// pair takes them out again.

namespace dunel {

void RegisterFormula();
void UnregisterFormula();

} // namespace dunel
