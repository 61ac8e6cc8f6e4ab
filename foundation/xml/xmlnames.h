#pragma once
// Element and attribute names come from the small vocabulary of the
// program's files, repeated in every document. Each is kept once for the
// whole process, in storage that is never freed, as a string that refers
// to that storage as a string literal does: copying and dropping such a
// string touches no reference count. Long names, and any name once the
// table is full, stay ordinary strings. Safe on any thread.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <utility>

namespace dunel {

// The kept string of the name, or null when the table does not keep it
// (empty, longer than 64 characters, or the table is full).
const QString* InternXmlName(QStringView aName);
// Short values that repeat in documents ("true", "0", a class name) are kept
// the same way in a table of their own, so that their many copies touch no
// reference count either; null when not kept (empty, longer than
// kMaxKeptXmlValue characters, or the table is full).
constexpr qsizetype kMaxKeptXmlValue = 16;
const QString* InternXmlValue(QStringView aValue);

// An attribute name in one word: a kept name, or a string of its own on
// the heap.
class TXmlName {
public:
    TXmlName() noexcept = default;
    TXmlName(const QString& aName) : TXmlName(InternXmlName(aName), aName) {} // NOLINT: stands for the string
    // aKept from InternXmlName, or null for a name of its own.
    TXmlName(const QString* aKept, const QString& aName)
        : fBits(aKept ? reinterpret_cast<uintptr_t>(aKept) : aName.isEmpty() ? 0 : Own(aName)) {}
    TXmlName(const TXmlName& aOther) : fBits(aOther.Owned() ? Own(aOther.Ref()) : aOther.fBits) {}
    TXmlName(TXmlName&& aOther) noexcept : fBits(std::exchange(aOther.fBits, 0)) {}
    TXmlName& operator=(TXmlName aOther) noexcept {
        std::swap(fBits, aOther.fBits);
        return *this;
    }
    ~TXmlName() {
        if (Owned()) delete &Ref();
    }

    const QString& Ref() const noexcept {
        static const QString kEmpty;
        return fBits == 0 ? kEmpty : *reinterpret_cast<const QString*>(fBits & ~uintptr_t(1));
    }
    operator const QString&() const noexcept { return Ref(); } // NOLINT: stands for the string

private:
    bool Owned() const noexcept { return (fBits & 1) != 0; }
    static uintptr_t Own(const QString& aName) { return reinterpret_cast<uintptr_t>(new QString(aName)) | 1; }

    uintptr_t fBits = 0; // 0: empty; low bit set: a string of its own
};

} // namespace dunel
