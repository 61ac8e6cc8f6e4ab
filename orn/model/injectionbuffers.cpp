/*
 * Converts between little-endian byte buffers and the records of the cyclogram and the injection
 * histogram. Decoding cuts the span into fixed-size pieces, builds each 16-bit value with Word and
 * reports bytes that do not fill a piece. Encoding writes the same fields back in the same order
 * through PutWord, so decoded pieces survive a round trip.
 */
#include "orn/model/injectionbuffers.h"

namespace dunel {

namespace {

// The caller must make sure that aAt + 1 lies inside aBytes; the bytes 34 12 (hex) give 0x1234.
uint16_t Word(std::span<const uint8_t> aBytes, size_t aAt) {
    return static_cast<uint16_t>(aBytes[aAt] | (aBytes[aAt + 1] << 8));
}

void PutWord(TBytes& aOut, uint16_t aValue) {
    aOut.push_back(static_cast<uint8_t>(aValue & 0xFF));
    aOut.push_back(static_cast<uint8_t>(aValue >> 8));
}

} // namespace

TDiagramItems DecodeDiagramItems(std::span<const uint8_t> aBytes) {
    TDiagramItems out;
    const size_t count = aBytes.size() / kDiagramItemSize;
    // A buffer of 10 bytes gives count 2 and Rest 2.
    out.Rest = static_cast<int32_t>(aBytes.size() % kDiagramItemSize);
    out.Items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * kDiagramItemSize;
        out.Items.push_back({.B = aBytes[at], .G = aBytes[at + 1], .T = Word(aBytes, at + 2)});
    }
    return out;
}

TBytes EncodeDiagramItems(std::span<const TDiagramItemRec> aItems) {
    TBytes out;
    out.reserve(aItems.size() * kDiagramItemSize);
    for (const TDiagramItemRec& item : aItems) {
        out.push_back(item.B);
        out.push_back(item.G);
        PutWord(out, item.T);
    }
    return out;
}

TH2_Rec H2Entry(uint16_t aTb, uint16_t aTbr, uint16_t aTg) {
    return {.wTb = aTb,
            .wTbr = aTbr,
            .wTg = aTg,
            .Tb = aTb / kInjectionTimeDivisor,
            .Tbr = aTbr / kInjectionTimeDivisor,
            .Tg = aTg / kInjectionTimeDivisor};
}

TH2_Read DecodeH2Entries(std::span<const uint8_t> aBytes, TH2_Channel& aChannel) {
    TH2_Read read;
    const size_t size = aBytes.size();
    for (size_t i = 0; i < static_cast<size_t>(kH2MaxEntries) && i * kH2EntrySize < size; ++i) {
        const size_t at = i * kH2EntrySize;
        // Must come before the Word calls, which read up to at + 5. With 14 bytes, two entries are
        // decoded, then at is 12 and Cut becomes 2.
        if (size - at < static_cast<size_t>(kH2EntrySize)) {
            read.Cut = static_cast<int32_t>(size - at);
            break;
        }
        aChannel[i] = H2Entry(Word(aBytes, at), Word(aBytes, at + 2), Word(aBytes, at + 4));
        read.Count = static_cast<int>(i + 1);
    }
    return read;
}

TBytes EncodeH2Entries(std::span<const TH2_Rec> aEntries) {
    TBytes out;
    out.reserve(aEntries.size() * kH2EntrySize);
    for (const TH2_Rec& entry : aEntries) {
        PutWord(out, entry.wTb);
        PutWord(out, entry.wTbr);
        PutWord(out, entry.wTg);
    }
    return out;
}

} // namespace dunel
