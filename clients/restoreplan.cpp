/*
 * Turns the sensor blocks stored in a restore point into the byte writes that put them back.
 * Include and exclude lists are clipped, sorted and merged into one form, the second is subtracted
 * from the first, and the ranges left cut their bytes out of the stored block. The overload that
 * takes a point only decodes its stream and passes the records on. An exception at any record
 * drops the plan built so far, so a caller gets every write or none.
 */
#include "clients/restoreplan.h"

#include "clients/restorepoints.h"
#include "foundation/dataparts.h"
#include "foundation/format.h"

#include <algorithm>

namespace dunel {

namespace {

const QString kCannotRestore = QStringLiteral("Восстановление данных из этой точки восстановления невозможно!");

// The parts as byte ranges inside a block of aBlockSize bytes, ascending,
// merged where they overlap or touch; a part of size 0 is the whole block.
TDataParts NormalizedRanges(const TDataParts& aParts, int32_t aBlockSize) {
    // Ends are exclusive here: "0-0x20" and "0x10-0x40" are 0 size 0x21 and 0x10 size 0x31, and
    // merge into 0 size 0x41.
    TDataParts ranges;
    for (const TDataPart& part : aParts) {
        const int64_t from = part.IsEmpty() ? 0 : std::max<int64_t>(part.Start, 0);
        // The sum is taken in 64 bits, since Start + Size may pass the 32-bit range before it is
        // cut to the block.
        const int64_t to = part.IsEmpty() ? aBlockSize : std::min<int64_t>(int64_t{part.Start} + part.Size, aBlockSize);
        if (from < to) ranges.emplace_back(static_cast<int32_t>(from), static_cast<int32_t>(to - from));
    }
    // The merge compares a range with the last merged one only, which needs ascending starts.
    std::sort(ranges.begin(), ranges.end(), [](const TDataPart& aA, const TDataPart& aB) { return aA.Start < aB.Start; });
    TDataParts merged;
    for (const TDataPart& range : ranges) {
        if (!merged.empty() && range.Start <= merged.back().Start + merged.back().Size) {
            TDataPart& last = merged.back();
            // max keeps the longer end when the range lies wholly inside the one before.
            last.Size = std::max(last.Size, range.Start + range.Size - last.Start);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

} // namespace

bool HoldsNoData(const TBytes& aBlock) { return IsBlankData(TDataPart(3, 127).Get(aBlock)); }

TDataParts RestoreRanges(const TRestoreInfo& aInfo, int32_t aBlockSize) {
    const TDataParts include =
        aInfo.IncludeBlocks.isEmpty() ? TDataParts{TDataPart(0, aBlockSize)} : StrToDataParts(aInfo.IncludeBlocks);
    TDataParts exclude = StrToDataParts(aInfo.ExcludeBlocks.isEmpty() ? QString::fromLatin1(kDefaultRestoreExclude)
                                                                      : aInfo.ExcludeBlocks);
    // Taken out here even if included, so that the range appended below is not written twice.
    exclude.emplace_back(kRestoreNeverStart, kRestoreNeverSize);
    exclude.emplace_back(kRestoreLastStart, kRestoreLastSize);
    TDataParts ranges =
        SubtractDataParts(NormalizedRanges(include, aBlockSize), NormalizedRanges(exclude, aBlockSize));
    // Clipped like the others: a block of 0x1C08 bytes gets 8 of the 18, one of 0x200 none.
    // Appended after the subtraction, it must stay last, so the result is not to be sorted again.
    const TDataParts last = NormalizedRanges({TDataPart(kRestoreLastStart, kRestoreLastSize)}, aBlockSize);
    ranges.insert(ranges.end(), last.begin(), last.end());
    return ranges;
}

std::vector<TRestoreSensorWrite> MakeRestorePlan(const std::vector<TNamedData>& aRecords, ISensorsList& aSensors) {
    std::vector<TRestoreSensorWrite> plan;
    for (const TNamedData& record : aRecords) {
        const ISensorPtr sensor = aSensors.FindByName(record.Name);
        if (!sensor) continue;
        const TRestoreInfo info = sensor->RestoreInfo();
        if (!info.Using) continue;
        // Comes after the settings check, so a blank block of a sensor that is not restored
        // refuses nothing.
        if (HoldsNoData(record.Data)) throw Exception(kCannotRestore);
        // A block of another length belongs to another layout of the sensor
        // (or the file is damaged): its ranges would land elsewhere.
        const int32_t size = static_cast<int32_t>(record.Data.size());
        if (size != sensor->DataSize())
            throw Exception(kCannotRestore + Format(QStringLiteral(" Данные датчика \"%s\": %d байт, а размер датчика %d байт."),
                                                    {record.Name, size, sensor->DataSize()}));
        TRestoreSensorWrite write{sensor, {}};
        for (const TDataPart& range : RestoreRanges(info, size)) write.Pairs.emplace_back(range, range.Get(record.Data));
        plan.push_back(std::move(write));
    }
    return plan;
}

std::vector<TRestoreSensorWrite> MakeRestorePlan(IRestorePoint& aPoint, ISensorsList& aSensors) {
    std::vector<TNamedData> records;
    // The plan is made outside the callback, so its own refusals do not pass through the stream
    // reader.
    ReadStorageStream(*aPoint.Storage(), QStringLiteral("sensors"), aPoint.FullFileName(),
                      [&](TStream& aStream) { records = ReadRestoreSensors(aStream); });
    return MakeRestorePlan(records, aSensors);
}

} // namespace dunel
