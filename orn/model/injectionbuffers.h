#pragma once
// The byte layouts of two buffer parameters that the controller fills about
// its injectors, for the indicators that show them:
//   - the injection cyclogram: items of 4 bytes (petrol injectors, gas
//     injectors, one bit per cylinder; a 16-bit time stamp);
//   - the histogram of injection times: entries of 6 bytes (three 16-bit
//     times Tb, Tbr, Tg), at most 16 of them.
// Both are little-endian; a time in controller units divided by 80 gives
// what the indicators show.
//
// The bytes come from the controller, so nothing in them is trusted: the
// decoders take as many whole items or entries as the bytes present hold,
// and say how many bytes were left over (a buffer cut short or of a length
// the layout does not have). They never read beyond the bytes given.
//
// Plain functions on values; any thread.

#include "foundation/types.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dunel {

// Controller time units per shown unit.
constexpr double kInjectionTimeDivisor = 80.0;

// ---- cyclogram ----------------------------------------------------------------------

// One item: bit k of B (G) set = the petrol (gas) injector of cylinder k + 1
// open from time T on.
struct TDiagramItemRec {
    uint8_t B = 0;
    uint8_t G = 0;
    uint16_t T = 0;

    double X() const { return T / kInjectionTimeDivisor; }
    bool operator==(const TDiagramItemRec&) const = default;
};

constexpr int kDiagramItemSize = 4;

struct TDiagramItems {
    std::vector<TDiagramItemRec> Items;
    // Bytes after the last whole item (0 for a well-formed buffer).
    int32_t Rest = 0;
};

// The whole items at the start of aBytes.
TDiagramItems DecodeDiagramItems(std::span<const uint8_t> aBytes);
// The bytes of aItems, as the controller writes them.
TBytes EncodeDiagramItems(std::span<const TDiagramItemRec> aItems);

// ---- histogram ----------------------------------------------------------------------

// One entry: the three times as read and divided by 80.
struct TH2_Rec {
    uint16_t wTb = 0;
    uint16_t wTbr = 0;
    uint16_t wTg = 0;
    double Tb = 0;
    double Tbr = 0;
    double Tg = 0;
};

constexpr int kH2EntrySize = 6;
constexpr int kH2MaxEntries = 16;
using TH2_Channel = std::array<TH2_Rec, kH2MaxEntries>;

struct TH2_Read {
    // Entries decoded (0..16).
    int Count = 0;
    // Bytes of an entry cut short among the first 16 (0 when none): the
    // buffer ended inside it.
    int32_t Cut = 0;
};

// Decodes the whole entries at the start of aBytes, at most 16, into the
// first places of aChannel; the places after them keep what they held
// (the indicator shows the earlier reading there). Bytes beyond the 16th
// entry are not looked at.
TH2_Read DecodeH2Entries(std::span<const uint8_t> aBytes, TH2_Channel& aChannel);
// One entry from its three words.
TH2_Rec H2Entry(uint16_t aTb, uint16_t aTbr, uint16_t aTg);
// The bytes of the words of aEntries.
TBytes EncodeH2Entries(std::span<const TH2_Rec> aEntries);

} // namespace dunel
