#pragma once
// Byte helpers shared by the protocol tests.

#include "foundation/dataparts.h"
#include "foundation/types.h"

#include <initializer_list>
#include <random>

namespace dunel {

// Bytes from hex text such as "55 AA 01".
inline TBytes H(const char* aHex) { return HexStrToBytes(QString::fromLatin1(aHex)); }

// The parts one after the other.
inline TBytes Cat(std::initializer_list<TBytes> aParts) {
    TBytes out;
    for (const TBytes& p : aParts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A packet code table made from a seed; tests never use a real one.
inline TBytes RandomTable(unsigned aSeed) {
    std::mt19937 rng(aSeed);
    TBytes t(256);
    for (uint8_t& b : t) b = static_cast<uint8_t>(rng() & 0xFF);
    return t;
}

} // namespace dunel
