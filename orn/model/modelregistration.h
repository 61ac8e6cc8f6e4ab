#pragma once
// The data model's start-up registration: the history provider in the
// global registry and the sensor kinds this library defines. Called once at
// start-up through the library chain (orn/tab/libraries.h); the pair
// takes both out again.

namespace dunel {

void RegisterOrnModel();
void UnregisterOrnModel();

} // namespace dunel
