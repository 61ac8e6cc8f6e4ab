/*
 * Shows sensors and then parameters as they were at a given data index, by finding each item's
 * history record for it and handing the bytes over. The index of the record last shown is kept in
 * the item itself, so a repeated replay skips work already done.
 */
#include "shell/historyreplay.h"

#include "foundation/logger.h"
#include "orn/model/history.h"
#include "orn/model/logtext.h"
#include "orn/model/parameterintf.h"
#include "orn/model/sensorintf.h"

namespace dunel {

namespace {

// One item: its history, the record it shows, and how it shows a record.
template <typename T, typename F>
void ReplayItem(T& aItem, int32_t aDataIndex, F&& aShow) {
    if (!aItem.NeedHistory()) return;
    const IHistoryPtr history = aItem.History();
    const QStringList module{LogModuleName(aItem.Name())};
    int32_t position = -1;
    if (!history->Find(aDataIndex, position)) {
        GetLogger()->Warn(QStringLiteral("Для индекса %d не найдена ни одна запись в истории"), {aDataIndex}, module);
        return;
    }
    // The record found may carry another index than the one asked for. If 120 and 121 both lead to
    // record 118, the second call ends at the comparison below without reading.
    const int32_t recordIndex = history->GetDataIndex(position);
    GetLogger()->Trace(QStringLiteral("Для индекса %d найден индекс в истории: %d"), {aDataIndex, recordIndex}, module);
    if (aItem.HistoryDataIndex() == recordIndex) {
        GetLogger()->Debug(QStringLiteral("Обновление для индекса %d - не требуется"), {aDataIndex}, module);
        return;
    }
    int32_t readIndex = 0;
    TBytes bytes;
    if (!history->Read(position, readIndex, bytes)) {
        GetLogger()->Warn(QStringLiteral("Для индекса %d не найдены данные для чтения"), {aDataIndex}, module);
        return;
    }
    aShow(bytes);
    // Set only after aShow returns: if it throws, the old index stays and the next replay tries
    // this record again.
    aItem.SetHistoryDataIndex(recordIndex);
    GetLogger()->Debug(QStringLiteral("Обновление для индекса %d - успешно"), {aDataIndex}, module);
}

} // namespace

void ReplayHistory(ISensorsList& aSensors, IParametersList& aParameters, int32_t aDataIndex) {
    for (const ISensorPtr& sensor : aSensors.ToArray()) {
        // Caught per sensor, so one with unreadable data is logged and the rest still get their
        // turn.
        try {
            ReplayItem(*sensor, aDataIndex, [&](const TBytes& aBytes) { sensor->UpdateData(aBytes); });
        } catch (const std::exception& e) {
            GetLogger()->Error(QStringLiteral("Ошибка чтения архивных данных для индекса %d: %s"), {aDataIndex, ExceptionMessage(e)},
                               {LogModuleName(sensor->Name())});
        }
    }
    for (const IParameterPtr& parameter : aParameters.ToArray())
        ReplayItem(*parameter, aDataIndex, [&](const TBytes& aBytes) { parameter->Data()->SetHistoryData(aBytes); });
}

} // namespace dunel
