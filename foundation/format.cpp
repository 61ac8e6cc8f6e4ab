#include "foundation/format.h"

#include "foundation/formatsettings.h"

namespace dunel {

namespace {

[[noreturn]] void Invalid(const QString& fmt) {
    throw EConvertError(QStringLiteral("Format '") + fmt + QStringLiteral("' invalid or incompatible with argument"));
}

[[noreturn]] void NoArgument(const QString& fmt) {
    throw EConvertError(QStringLiteral("No argument for format '") + fmt + u'\'');
}

QString Digits(uint64_t magnitude, int base, int precision) {
    QString s = QString::number(magnitude, base).toUpper();
    if (precision > s.size()) s = QString(precision - s.size(), u'0') + s;
    return s;
}

} // namespace

QString FormatV(const QString& fmt, const FormatArg* args, int count, const FormatSettings& settings) {
    QString out;
    out.reserve(fmt.size() + 16 * count);
    int next = 0;
    const int n = fmt.size();
    int i = 0;
    auto takeArg = [&]() -> const FormatArg& {
        if (next >= count) NoArgument(fmt);
        return args[next++];
    };
    auto readNumber = [&](int& value) -> bool {
        if (i < n && fmt[i] == u'*') {
            const FormatArg& a = takeArg();
            if (!a.isInteger()) Invalid(fmt);
            value = static_cast<int>(a.isSigned() ? a.i() : static_cast<int64_t>(a.u()));
            ++i;
            return true;
        }
        bool any = false;
        value = 0;
        while (i < n && fmt[i] >= u'0' && fmt[i] <= u'9') {
            value = value * 10 + (fmt[i].unicode() - u'0');
            if (value > 100000) Invalid(fmt);
            ++i;
            any = true;
        }
        return any;
    };

    while (i < n) {
        const QChar c = fmt[i];
        if (c != u'%') {
            const int start = i;
            while (i < n && fmt[i] != u'%') ++i;
            out += QStringView(fmt).mid(start, i - start);
            continue;
        }
        ++i;
        if (i >= n) Invalid(fmt);
        if (fmt[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // [index:] [-] [width] [.precision] type
        int number = -1;
        bool haveNumber = readNumber(number);
        if (haveNumber && i < n && fmt[i] == u':') {
            if (number < 0) Invalid(fmt);
            next = number;
            ++i;
            haveNumber = false;
        }
        bool left = false;
        int width = -1;
        if (!haveNumber) {
            if (i < n && fmt[i] == u'-') {
                left = true;
                ++i;
            }
            int w;
            if (readNumber(w)) width = w;
        } else {
            width = number;
        }
        int precision = -1;
        if (i < n && fmt[i] == u'.') {
            ++i;
            int p;
            if (!readNumber(p)) p = 0;
            precision = p;
        }
        if (i >= n) Invalid(fmt);
        const char16_t type = fmt[i].toLower().unicode();
        ++i;
        const FormatArg& a = takeArg();
        QString piece;
        switch (type) {
        case u'd':
            if (!a.isInteger()) Invalid(fmt);
            if (a.isSigned()) {
                const int64_t v = a.i();
                const uint64_t mag = v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                piece = (v < 0 ? QStringLiteral("-") : QString()) + Digits(mag, 10, precision);
            } else {
                piece = Digits(a.u(), 10, precision);
            }
            break;
        case u'u':
            if (!a.isInteger()) Invalid(fmt);
            if (a.kind() == FormatArg::Kind::Int32) piece = Digits(static_cast<uint32_t>(a.i()), 10, precision);
            else if (a.isSigned()) piece = Digits(static_cast<uint64_t>(a.i()), 10, precision);
            else piece = Digits(a.u(), 10, precision);
            break;
        case u'x':
            if (!a.isInteger()) Invalid(fmt);
            if (a.kind() == FormatArg::Kind::Int32) piece = Digits(static_cast<uint32_t>(a.i()), 16, precision);
            else if (a.isSigned()) piece = Digits(static_cast<uint64_t>(a.i()), 16, precision);
            else piece = Digits(a.u(), 16, precision);
            break;
        case u's':
            if (a.kind() != FormatArg::Kind::String && a.kind() != FormatArg::Kind::Char) Invalid(fmt);
            piece = precision >= 0 ? a.s().left(precision) : a.s();
            break;
        case u'f':
        case u'n':
        case u'e':
        case u'g': {
            if (a.kind() != FormatArg::Kind::Double) Invalid(fmt);
            if (type == u'f') piece = FloatToStrFixed(a.d(), precision < 0 ? 2 : precision, settings);
            else if (type == u'n') piece = FloatToStrFixed(a.d(), precision < 0 ? 2 : precision, settings, true);
            else if (type == u'e') piece = FloatToStrExponent(a.d(), precision < 0 ? 15 : precision, 3, settings);
            else piece = FloatToStrGeneral(a.d(), precision < 0 ? 15 : precision, settings);
            break;
        }
        case u'p':
            if (a.kind() != FormatArg::Kind::Pointer) Invalid(fmt);
            piece = Digits(a.u(), 16, 16);
            break;
        default:
            Invalid(fmt);
        }
        if (width > piece.size()) {
            const QString pad(width - piece.size(), u' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
    }
    return out;
}

QString Format(const QString& fmt, FormatArgs args, const FormatSettings& settings) {
    return FormatV(fmt, args.begin(), static_cast<int>(args.size()), settings);
}

QString Format(const QString& fmt, FormatArgs args) { return Format(fmt, args, DefaultFormatSettings()); }

} // namespace dunel
