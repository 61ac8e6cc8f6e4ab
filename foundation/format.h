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

struct FormatSettings;

class FormatArg {
public:
    enum class Kind { Int32, Int64, UInt32, UInt64, Double, String, Char, Pointer };

    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                               !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>,
                                           int> = 0>
    FormatArg(T v) {
        if constexpr (std::is_signed_v<T>) {
            if constexpr (sizeof(T) <= 4) { fKind = Kind::Int32; fI = v; }
            else { fKind = Kind::Int64; fI = static_cast<int64_t>(v); }
        } else {
            if constexpr (sizeof(T) <= 4) { fKind = Kind::UInt32; fU = v; }
            else { fKind = Kind::UInt64; fU = static_cast<uint64_t>(v); }
        }
    }
    FormatArg(bool) = delete; // Delphi's Format refuses booleans too
    FormatArg(double v) : fKind(Kind::Double), fD(v) {}
    FormatArg(float v) : fKind(Kind::Double), fD(v) {}
    FormatArg(const QString& v) : fKind(Kind::String), fS(v) {}
    FormatArg(const char* utf8) : fKind(Kind::String), fS(QString::fromUtf8(utf8)) {}
    FormatArg(QChar c) : fKind(Kind::Char), fS(c) {}
    FormatArg(char16_t c) : fKind(Kind::Char), fS(QChar(c)) {}
    FormatArg(char c) : fKind(Kind::Char), fS(QChar::fromLatin1(c)) {}
    FormatArg(const void* p) : fKind(Kind::Pointer), fU(reinterpret_cast<uintptr_t>(p)) {}

    Kind kind() const { return fKind; }
    bool isInteger() const { return fKind == Kind::Int32 || fKind == Kind::Int64 || fKind == Kind::UInt32 || fKind == Kind::UInt64; }
    bool isSigned() const { return fKind == Kind::Int32 || fKind == Kind::Int64; }
    int64_t i() const { return fI; }
    uint64_t u() const { return fU; }
    double d() const { return fD; }
    const QString& s() const { return fS; }

private:
    Kind fKind;
    int64_t fI = 0;
    uint64_t fU = 0;
    double fD = 0;
    QString fS;
};

using FormatArgs = std::initializer_list<FormatArg>;

// Formats with the user's locale settings (decimal separator of %f, %n …).
QString Format(const QString& fmt, FormatArgs args = {});
// Formats with the given settings (e.g. FixedFormatSettings()).
QString Format(const QString& fmt, FormatArgs args, const FormatSettings& settings);
// Variants over an argument array built at run time.
QString FormatV(const QString& fmt, const FormatArg* args, int count, const FormatSettings& settings);

} // namespace dunel
