#pragma once
// Writing a restore point back into a controller: which byte ranges of which
// sensors are written, in which order, and with which bytes. The plan is
// made whole before anything is written, so a point that cannot be
// restored refuses before the first write; whoever restores then hands each
// sensor its pairs (ISensor::WriteData), in the plan's order.
//
// The ranges of a sensor whose restore settings are on:
//   - its include list (TRestoreInfo::IncludeBlocks), or its whole data
//     block when the list is empty;
//   - less its exclude list, or kDefaultRestoreExclude when that is empty;
//   - less the 16 bytes at 0x1C0, which are never written, and the 18 bytes
//     at 0x1C00, which are written apart: always, as the sensor's last
//     range, whatever the lists say;
//   - each within the stored block, in ascending order without overlaps.
// Records of sensors that the package does not have, or whose restore
// settings are off, are skipped.
//
// Main thread only, like the client records; the sensors are only read.

#include "clients/clientfiles.h"
#include "clients/clientsintf.h"
#include "orn/model/props.h"
#include "orn/model/sensorintf.h"

#include <vector>

namespace dunel {

inline constexpr const char* kDefaultRestoreExclude = "0-2,0x80-0x81,0xA0-0xA1,0x1F0-0x1FA";
// Written last, whatever the lists say.
inline constexpr int32_t kRestoreLastStart = 0x1C00;
inline constexpr int32_t kRestoreLastSize = 18;
// Never written.
inline constexpr int32_t kRestoreNeverStart = 0x1C0;
inline constexpr int32_t kRestoreNeverSize = 16;

// The writes of one sensor: its pairs in the order they are written.
struct TRestoreSensorWrite {
    ISensorPtr Sensor;
    TDataPartValuePairs Pairs;
};

// The 127 bytes after the first 3 (fewer in a shorter block) hold nothing
// but 0x00 or 0xFF: the point was taken before the data arrived.
bool HoldsNoData(const TBytes& aBlock);

// The ranges of a stored block of aBlockSize bytes that a restore writes,
// in the order they are written (the rules above).
TDataParts RestoreRanges(const TRestoreInfo& aInfo, int32_t aBlockSize);

// The writes for the records of a point's "sensors" stream over the
// package's sensors, in record order. Refused, before anything is
// written, with "Восстановление данных из этой точки восстановления
// невозможно!" when a block to write holds no data (its 127 bytes after the
// first 3 all 0x00 or 0xFF), and with that text and the reason when a
// block's length is not its sensor's data size.
std::vector<TRestoreSensorWrite> MakeRestorePlan(const std::vector<TNamedData>& aRecords, ISensorsList& aSensors);
// The same from the point's own "sensors" stream; a stream that is missing
// or damaged gives EReadError "Файл повреждён: <path>...".
std::vector<TRestoreSensorWrite> MakeRestorePlan(IRestorePoint& aPoint, ISensorsList& aSensors);

} // namespace dunel
