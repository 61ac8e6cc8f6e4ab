// Feeds arbitrary bytes, as the controller could send them, to the decoders
// of the cyclogram and histogram buffers. Any crash, read past the bytes or
// sanitizer report is a fault, and so is a decoding that does not account
// for every byte or does not give back the bytes it decoded.
#include "orn/model/injectionbuffers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace dunel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    const TDiagramItems diagram = DecodeDiagramItems(bytes);
    if (diagram.Items.size() * kDiagramItemSize + static_cast<size_t>(diagram.Rest) != size) __builtin_trap();
    if (diagram.Rest < 0 || diagram.Rest >= kDiagramItemSize) __builtin_trap();
    const TBytes items = EncodeDiagramItems(diagram.Items);
    if (!std::equal(items.begin(), items.end(), data)) __builtin_trap();

    // Places after the decoded entries keep what they held.
    TH2_Channel channel;
    channel.fill(H2Entry(1, 2, 3));
    const TH2_Read read = DecodeH2Entries(bytes, channel);
    if (read.Count < 0 || read.Count > kH2MaxEntries) __builtin_trap();
    const size_t whole = static_cast<size_t>(read.Count) * kH2EntrySize;
    if (whole > size) __builtin_trap();
    const bool cutExpected = size < kH2MaxEntries * kH2EntrySize && size % kH2EntrySize != 0;
    if (read.Cut != (cutExpected ? static_cast<int32_t>(size % kH2EntrySize) : 0)) __builtin_trap();
    const TBytes entries = EncodeH2Entries(std::span<const TH2_Rec>(channel.data(), static_cast<size_t>(read.Count)));
    if (!std::equal(entries.begin(), entries.end(), data)) __builtin_trap();
    for (int i = read.Count; i < kH2MaxEntries; ++i)
        if (channel[static_cast<size_t>(i)].wTg != 3) __builtin_trap();
    for (int i = 0; i < read.Count; ++i)
        if (channel[static_cast<size_t>(i)].Tg * kInjectionTimeDivisor != channel[static_cast<size_t>(i)].wTg) __builtin_trap();
    return 0;
}
