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
    constexpr TSet(std::initializer_list<E> items) {
        for (E e : items) fBits |= Bit(e);
    }
    static constexpr TSet FromBits(uint64_t bits) { TSet s; s.fBits = bits; return s; }

    constexpr bool Contains(E e) const { return (fBits & Bit(e)) != 0; }
    constexpr TSet& Include(E e) { fBits |= Bit(e); return *this; }
    constexpr TSet& Exclude(E e) { fBits &= ~Bit(e); return *this; }
    constexpr bool Empty() const { return fBits == 0; }
    constexpr uint64_t Bits() const { return fBits; }

    constexpr TSet operator|(TSet o) const { return FromBits(fBits | o.fBits); }
    constexpr TSet operator&(TSet o) const { return FromBits(fBits & o.fBits); }
    constexpr TSet operator-(TSet o) const { return FromBits(fBits & ~o.fBits); }
    constexpr TSet& operator|=(TSet o) { fBits |= o.fBits; return *this; }
    constexpr TSet& operator&=(TSet o) { fBits &= o.fBits; return *this; }
    constexpr TSet& operator-=(TSet o) { fBits &= ~o.fBits; return *this; }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr uint64_t Bit(E e) { return uint64_t{1} << static_cast<unsigned>(e); }
    uint64_t fBits = 0;
};

} // namespace dunel
