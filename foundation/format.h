#pragma once
// Delphi-style message formatting over typed arguments.
//
//   Format("%s: \"%s\" not assigned!", {context, name})
//   Format("%.2X", {byteValue})
//
// Placeholders: %[index:][-][width][.precision]type with type d u x s f e g n p
// (and %% for a percent sign); '*' takes width or precision from the
// arguments. A placeholder that does not fit its argument, or a missing
// argument, raises EConvertError. The arguments are values, never formats:
// text from outside is only ever substituted, so it cannot steer formatting.

#include "foundation/exceptions.h"

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace dunel {

struct TFormatSettings;

class TFormatArg {
public:
    enum class TKind { Int32, Int64, UInt32, UInt64, Double, String, Char, Pointer };

    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                               !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>,
                                           int> = 0>
    TFormatArg(T aValue) {
        if constexpr (std::is_signed_v<T>) {
            if constexpr (sizeof(T) <= 4) { fKind = TKind::Int32; fI = aValue; }
            else { fKind = TKind::Int64; fI = static_cast<int64_t>(aValue); }
        } else {
            if constexpr (sizeof(T) <= 4) { fKind = TKind::UInt32; fU = aValue; }
            else { fKind = TKind::UInt64; fU = static_cast<uint64_t>(aValue); }
        }
    }
    TFormatArg(bool) = delete; // Delphi's Format refuses booleans too
    TFormatArg(double aValue) : fKind(TKind::Double), fD(aValue) {}
    TFormatArg(float aValue) : fKind(TKind::Double), fD(aValue) {}
    TFormatArg(const QString& aValue) : fKind(TKind::String), fS(aValue) {}
    TFormatArg(const char* aUtf8) : fKind(TKind::String), fS(QString::fromUtf8(aUtf8)) {}
    TFormatArg(QChar aChar) : fKind(TKind::Char), fS(aChar) {}
    TFormatArg(char16_t aChar) : fKind(TKind::Char), fS(QChar(aChar)) {}
    TFormatArg(char aChar) : fKind(TKind::Char), fS(QChar::fromLatin1(aChar)) {}
    TFormatArg(const void* aPointer) : fKind(TKind::Pointer), fU(reinterpret_cast<uintptr_t>(aPointer)) {}

    TKind kind() const { return fKind; }
    bool isInteger() const { return fKind == TKind::Int32 || fKind == TKind::Int64 || fKind == TKind::UInt32 || fKind == TKind::UInt64; }
    bool isSigned() const { return fKind == TKind::Int32 || fKind == TKind::Int64; }
    int64_t i() const { return fI; }
    uint64_t u() const { return fU; }
    double d() const { return fD; }
    const QString& s() const { return fS; }

private:
    TKind fKind;
    int64_t fI = 0;
    uint64_t fU = 0;
    double fD = 0;
    QString fS;
};

using FormatArgs = std::initializer_list<TFormatArg>;

// Formats with the user's locale settings (decimal separator of %f, %n …).
QString Format(const QString& aFormat, FormatArgs aArgs = {});
// Formats with the given settings (e.g. FixedFormatSettings()).
QString Format(const QString& aFormat, FormatArgs aArgs, const TFormatSettings& aSettings);
// Variants over an argument array built at run time.
QString FormatV(const QString& aFormat, const TFormatArg* aArgs, int aCount, const TFormatSettings& aSettings);

} // namespace dunel
