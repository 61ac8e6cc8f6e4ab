// Feeds arbitrary bytes to the reader of recording journals as a journal
// left behind, and folds what it reads into a new data file and into one
// that holds a recording already, as a listing of the visit would. Refusing
// the input is fine; reading out of range, a huge allocation, a hang, or a
// result that is not a whole recording is a fault: every history must read
// back whole, its data indexes in order, and the count of records must be
// the count of indexes the histories hold.

#include "clients/journalformat.h"
#include "orn/model/historystream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace dunel;

namespace {

// Small bounds, so a run explores the reader rather than large inputs, and
// small read steps, so frames and damage lie across them.
const TJournalLimits kLimits{
    .MaxBytes = 1 << 20, .MaxHeaderBytes = 1 << 16, .MaxFrameBytes = 1 << 18, .MaxItems = 64, .ReadStepBytes = 61};

TBytes HistoryOf(bool aVariable, int32_t aRecords) {
    THistoryStream history;
    history.SetDataSizeVariable(aVariable);
    for (int32_t i = 0; i < aRecords; ++i) history.Append(i, TBytes(aVariable ? 1 + i % 3 : 4, static_cast<uint8_t>(i)));
    return history.GetStream()->TakeBytes();
}

// A data file as a recording saved whole leaves it.
TRecordingContent Base() {
    TRecordingContent base;
    base.Props.FirmwareID = QStringLiteral("FW1");
    base.Props.TotalCount = 3;
    base.Sensors.push_back({QStringLiteral("Датчик"), THistoryBytes(HistoryOf(false, 3))});
    base.Params.push_back({QStringLiteral("p"), THistoryBytes(HistoryOf(true, 3))});
    return base;
}

void CheckRecording(const TRecordingContent& aContent, const TFoldReport& aReport) {
    std::vector<int32_t> indexes;
    for (const auto* list : {&aContent.Sensors, &aContent.Params})
        for (const TFoldedHistory& record : *list) {
            if (record.Data.Empty()) continue;
            const TBytes data = record.Data.ToBytes();
            THistoryStream history;
            // The header's flag: records that carry their own size.
            const size_t flag = 1u + data[0];
            history.SetDataSizeVariable(flag < data.size() && data[flag] == 1);
            TMemoryStream bytes(data);
            history.LoadFromStream(bytes);
            if (history.GetStream()->Size() != static_cast<int64_t>(data.size()) || history.Count() == 0) __builtin_trap();
            int32_t previous = -1;
            for (int32_t i = 0; i < history.Count(); ++i) {
                const int32_t index = history.GetDataIndex(i);
                if (index < previous) __builtin_trap();
                previous = index;
                indexes.push_back(index);
            }
        }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    const auto count = static_cast<int32_t>(indexes.size());
    const int32_t total = aContent.Props.TotalCount;
    if (aReport.Records != count || total < count || total - count != aReport.GapRecords) __builtin_trap();
    // Numbered up to the count less one; a gap stays only where a loss
    // accounts for it.
    if (count > 0 && (indexes.front() < 0 || indexes.back() != total - 1)) __builtin_trap();
    if (count == 0 && total != 0) __builtin_trap();
    if (!aReport.Lost() && total != count) __builtin_trap();
    if (aReport.LostRecords < aReport.GapRecords || aReport.LostValues < 0 || aReport.CutRecords < 0) __builtin_trap();
    if (aReport.CutLost && aReport.LostRecords < aReport.CutRecords) __builtin_trap();
    if (aReport.GainedBytes < 0 || aReport.GapBytes < 0 || aReport.RefusedBytes < 0 || aReport.DroppedBytes < 0) __builtin_trap();
}

void Fold(const TBytes& aBytes, TRecordingContent* aBase) {
    TMemoryStream in(aBytes);
    TJournalHeader header;
    try {
        header = ReadJournalHeader(in, kLimits);
    } catch (const EJournalRefused&) {
        return;
    }
    if (header.Items.size() > static_cast<size_t>(kLimits.MaxItems)) __builtin_trap();
    TJournalFold fold(header, aBase);
    const int64_t start = in.Position();
    const TJournalScan scan = ReadJournalFrames(in, header, kLimits, [&](const TJournalFrame& aFrame) {
        if (aFrame.Pieces.size() > header.Items.size() || aFrame.UnknownBefore < 0) __builtin_trap();
        for (const TJournalPiece& piece : aFrame.Pieces)
            if (piece.Item < 0 || static_cast<size_t>(piece.Item) >= header.Items.size() || piece.Size < 0 || piece.Missing < 0 ||
                (piece.Missing > 0 && !aFrame.Cut))
                __builtin_trap();
        fold.Apply(aFrame);
    });
    // What was read, damaged, cut or left unread never exceeds the bytes.
    if (scan.DamagedBytes < 0 || scan.CutBytes < 0 || scan.UnreadBytes < 0 || scan.UnknownAtEnd > scan.DamagedAtEnd ||
        scan.DamagedAtEnd > scan.DamagedBytes || scan.DamagedBytes + scan.CutBytes > static_cast<int64_t>(aBytes.size()) - start)
        __builtin_trap();
    const TRecordingContent content = fold.Finish(scan);
    CheckRecording(content, fold.Report());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    const TBytes bytes(aData, aData + aSize);
    Fold(bytes, nullptr);
    TRecordingContent base = Base();
    Fold(bytes, &base);
    return 0;
}
