/*
 * Gives the rest of the code a byte vector, a comparable pair of strings and a set type that fits
 * in one 64-bit word. The position of a set bit is the value of the enumerator it stands for, so
 * union, intersection and difference are single bit operations and can run at compile time. Sets
 * are small values: the binary operators return new ones, while Include, Exclude and the assigning
 * operators change the set in place and can be chained.
 */
#pragma once
// Small shared types: byte arrays, name-value pairs and sets of enumerations.

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace dunel {

using TBytes = std::vector<uint8_t>;

struct RNameValue {
    QString Name;
    QString Value;
    RNameValue() = default;
    RNameValue(QString aName, QString aValue) : Name(std::move(aName)), Value(std::move(aValue)) {}
    bool operator==(const RNameValue&) const = default;
};

// A set of an enumeration whose values lie in 0..63.
template <typename E>
class TSet {
    static_assert(std::is_enum_v<E>);

public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> aItems) {
        for (E e : aItems) fBits |= Bit(e);
    }
    // Takes the word as it stands, bits without an enumerator included; Bits() gives the same word
    // back.
    static constexpr TSet FromBits(uint64_t aBits) { TSet s; s.fBits = aBits; return s; }

    constexpr bool Contains(E aItem) const { return (fBits & Bit(aItem)) != 0; }
    constexpr TSet& Include(E aItem) { fBits |= Bit(aItem); return *this; }
    constexpr TSet& Exclude(E aItem) { fBits &= ~Bit(aItem); return *this; }
    constexpr bool Empty() const { return fBits == 0; }
    constexpr uint64_t Bits() const { return fBits; }

    constexpr TSet operator|(TSet aOther) const { return FromBits(fBits | aOther.fBits); }
    constexpr TSet operator&(TSet aOther) const { return FromBits(fBits & aOther.fBits); }
    constexpr TSet operator-(TSet aOther) const { return FromBits(fBits & ~aOther.fBits); }
    constexpr TSet& operator|=(TSet aOther) { fBits |= aOther.fBits; return *this; }
    constexpr TSet& operator&=(TSet aOther) { fBits &= aOther.fBits; return *this; }
    constexpr TSet& operator-=(TSet aOther) { fBits &= ~aOther.fBits; return *this; }
    constexpr bool operator==(const TSet&) const = default;

private:
    // The one is 64 bits wide before the shift, so values above 31 keep their bit; a value outside
    // 0..63 would make the shift undefined.
    static constexpr uint64_t Bit(E aItem) { return uint64_t{1} << static_cast<unsigned>(aItem); }
    uint64_t fBits = 0;
};

} // namespace dunel
