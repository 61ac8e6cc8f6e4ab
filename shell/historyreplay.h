#pragma once
// Recorded values shown again: for one data index, every sensor and every
// parameter whose history is switched on takes the record of that index
// from its history (the last record not after it). An item that shows that
// record already is left alone; one without records is skipped with a
// warning; a sensor whose record cannot be read is logged and the rest go
// on. Log lines name the item as their module. An item shows no record
// while its history data index is -1 (as the tab leaves it after loading a
// package).
//
// Threads: the thread that changed the data index (the histories and the
// items lock themselves).

#include <cstdint>

namespace dunel {

class ISensorsList;
class IParametersList;

void ReplayHistory(ISensorsList& aSensors, IParametersList& aParameters, int32_t aDataIndex);

} // namespace dunel
