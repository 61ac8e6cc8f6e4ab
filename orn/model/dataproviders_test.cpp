/*
 * Checks the provider kinds through their public operations, mostly with tables whose rows pair an
 * input with the bytes, text or exception it must give. Bytes are written as hex text and turned
 * into arrays by H; ExceptionText yields the exception's class and message joined by a colon, or
 * "no exception". Holding builds a provider that already has bytes, and TCounting makes stored
 * writes countable, so that dropped ones show. Many steps reuse the provider left by the step
 * before, so their order matters.
 */
#include "orn/model/dataproviders.h"
#include "foundation/formatsettings.h"
#include "orn/model/orntypes.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

using namespace dunel;

namespace {

// The user's decimal separator: the suite also runs under a "," locale.
QString Sep() { return QString(DefaultFormatSettings().DecimalSeparator); }

// A provider of kind T that counts its stored writes.
template <typename T>
class TCounting : public T {
public:
    // Read by the tests from outside the provider's locks, hence atomic.
    std::atomic<int> Changes{0};

protected:
    // Clear, SetSize and dropped writes do not reach this hook, so the count covers just the
    // writes that stored bytes.
    void ValueChanged() override { ++Changes; }
};

// The size is set first because a provider without AutoSize starts with no bytes and would drop
// the write. The settings of T still have their defaults here, so a test that changes IsInteger or
// MaxSize does so after the bytes are in.
template <typename T>
std::shared_ptr<T> Holding(const TBytes& aBytes) {
    auto provider = std::make_shared<T>();
    provider->SetSize(static_cast<int32_t>(aBytes.size()));
    provider->SetValue(aBytes);
    return provider;
}

// Takes finished texts, because the value and the bounds can be formatted differently: a scaled
// value has two decimals in the user's locale, a bound has the general format.
QString RangeMessage(const QString& aValue, const QString& aMin, const QString& aMax) {
    return QStringLiteral("EDataIsNotValid:Невозможно установить значение ") + aValue +
           QStringLiteral(" - разрешенный диапазон значений от ") + aMin + QStringLiteral(" до ") + aMax + QStringLiteral(" !");
}

// Builds the expected double without using the provider: short input is padded with zeros to 8
// bytes, and the bits are then taken over unchanged.
double DoubleOf(const char* aHex) {
    TBytes bytes = H(aHex);
    bytes.resize(8, 0);
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

} // namespace

TEST(DataProviders, RawViewsReadLittleEndianAndNeverSignExtendShortValues) {
    struct Case {
        const char* bytes;
        uint32_t cardinal;
        int32_t integer;
        int64_t int64;
        QString text;
    };
    // The rows cover empty, short, exact and overlong data. FF FF FF FF is -1 as a 32-bit integer
    // but 4294967295 as a 64-bit one, as the four absent bytes count as 0. A fifth byte, as in 10
    // 00 00 00 7F, shows up in the 64-bit views alone.
    const Case cases[] = {
        {"", 0, 0, 0, ""},
        {"34 12", 0x1234, 0x1234, 0x1234, "4\x12"},
        {"FE FF", 0xFFFE, 0xFFFE, 0xFFFE, "\u044E"}, // 0xFE is "ю", 0xFF ends the text
        {"FF FF FF FF", 0xFFFFFFFFu, -1, 0xFFFFFFFFll, ""},
        {"10 00 00 00 7F", 16, 16, 0x7F00000010ll, "\x10"},
        {"61 00 62", 0x620061, 0x620061, 0x620061, "a"},
        {"01 02 03 04 05 06 07 C8", 0x04030201, 0x04030201, static_cast<int64_t>(0xC807060504030201ull), "\u044F\x02\x03\x04\x05\x06\x07\u0418"},
    };
    for (const Case& c : cases) {
        const auto provider = Holding<TDefaultDataProvider>(H(c.bytes));
        EXPECT_EQ(provider->AsCardinal(), c.cardinal) << c.bytes;
        EXPECT_EQ(provider->AsInteger(), c.integer) << c.bytes;
        EXPECT_EQ(provider->AsInt64(), c.int64) << c.bytes;
        const double expected = DoubleOf(c.bytes);
        // Compared as bits, since comparing doubles would treat 0.0 and -0.0 as equal and a NaN as
        // different from itself.
        EXPECT_EQ(std::bit_cast<uint64_t>(provider->AsFloat()), std::bit_cast<uint64_t>(expected)) << c.bytes;
        EXPECT_EQ(std::bit_cast<uint64_t>(provider->AsDateTime()), std::bit_cast<uint64_t>(expected)) << c.bytes;
        EXPECT_EQ(provider->AsString(), c.text) << c.bytes;
    }
}

TEST(DataProviders, RawWritesKeepTheProvidersSize) {
    // A new provider has no bytes and takes nothing.
    const auto provider = std::make_shared<TCounting<TDefaultDataProvider>>();
    EXPECT_TRUE(provider->IsUndefined());
    // With no bytes and AutoSize off, SetValue returns before it touches the undefined state or
    // calls the hook.
    provider->SetValue(H("01 02"));
    EXPECT_TRUE(provider->Value().empty());
    EXPECT_TRUE(provider->IsUndefined());
    EXPECT_EQ(provider->Changes, 0);

    provider->SetSize(4);
    // Five bytes meet a store of four, so the trailing 7F is lost.
    provider->SetValue(H("10 00 00 00 7F"));
    EXPECT_EQ(provider->Value(), H("10 00 00 00"));
    EXPECT_EQ(provider->AsCardinal(), 16u);
    EXPECT_FALSE(provider->IsUndefined());
    // A short write replaces the whole value: the three bytes after AA become 0 rather than
    // keeping what was there.
    provider->SetValue(H("AA"));
    EXPECT_EQ(provider->Value(), H("AA 00 00 00"));

    struct Case {
        std::function<void(IOrnDataProvider&)> write;
        const char* bytes; // as stored in a provider of 8 bytes
    };
    // The 32-bit setters leave zeros in the upper half, even for -2, while SetAsInt64 fills all
    // eight bytes. The eight-letter text fills the store, so its terminator is cut off.
    const Case cases[] = {
        {[](IOrnDataProvider& p) { p.SetAsCardinal(0xA1B2C3D4u); }, "D4 C3 B2 A1 00 00 00 00"},
        {[](IOrnDataProvider& p) { p.SetAsInteger(-2); }, "FE FF FF FF 00 00 00 00"},
        {[](IOrnDataProvider& p) { p.SetAsInt64(-2); }, "FE FF FF FF FF FF FF FF"},
        {[](IOrnDataProvider& p) { p.SetAsFloat(1.5); }, "00 00 00 00 00 00 F8 3F"},
        {[](IOrnDataProvider& p) { p.SetAsDateTime(1.5); }, "00 00 00 00 00 00 F8 3F"},
        {[](IOrnDataProvider& p) { p.SetAsString(QStringLiteral("Ёж")); }, "A8 E6 FF 00 00 00 00 00"},
        {[](IOrnDataProvider& p) { p.SetAsString(QStringLiteral("Дом-9")); }, "C4 EE EC 2D 39 FF 00 00"},
        {[](IOrnDataProvider& p) { p.SetAsString(QStringLiteral("сценарий")); }, "F1 F6 E5 ED E0 F0 E8 E9"}, // cut
        // "я" is 0xFF in CP1251 and is kept as 0x01, so it cannot end the text.
        {[](IOrnDataProvider& p) { p.SetAsString(QStringLiteral("Зя")); }, "C7 01 FF 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        // The EE filling exposes any byte that a setter fails to overwrite or clear.
        const auto target = Holding<TDefaultDataProvider>(H("EE EE EE EE EE EE EE EE"));
        c.write(*target);
        EXPECT_EQ(target->Value(), H(c.bytes)) << c.bytes;
    }
    // The way back: the stored 01 reads as "я" again, and the FF after it ends the text.
    const auto text = Holding<TDefaultDataProvider>(H("C7 01 FF 00"));
    EXPECT_EQ(text->AsString(), QStringLiteral("Зя"));
    // CP1251 has no such character. The conversion raises before SetValue runs, so the old bytes
    // must still be there. Comparing 14 characters takes in the class name and its colon but
    // leaves the message open.
    EXPECT_EQ(ExceptionText([&] { text->SetAsString(QStringLiteral("日")); }).left(14), QStringLiteral("EConvertError:"));
    EXPECT_EQ(text->Value(), H("C7 01 FF 00"));
}

TEST(DataProviders, TextProvidersHoldTheirNumbersAsText) {
    const auto text = std::make_shared<TStringDataProvider>();
    EXPECT_TRUE(text->AutoSize());
    text->SetAsString(QStringLiteral("abc"));
    EXPECT_EQ(text->Value(), H("61 62 63 FF"));
    EXPECT_EQ(text->AsString(), QStringLiteral("abc"));
    // An empty text still writes its terminator, so the provider holds one byte and the write is
    // not skipped as empty.
    text->SetAsString(QString());
    EXPECT_EQ(text->Value(), H("FF"));
    EXPECT_EQ(text->AsString(), QString());

    struct Case {
        std::function<void(IOrnDataProvider&)> write;
        QString text;
    };
    const Case writes[] = {
        {[](IOrnDataProvider& p) { p.SetAsFloat(12.5); }, "12.5"}, // "." in every locale
        {[](IOrnDataProvider& p) { p.SetAsFloat(1e20); }, "1E20"},
        {[](IOrnDataProvider& p) { p.SetAsDateTime(0.25); }, "0.25"},
        {[](IOrnDataProvider& p) { p.SetAsInteger(-5); }, "-5"},
        {[](IOrnDataProvider& p) { p.SetAsCardinal(4294967295u); }, "4294967295"},
    };
    // The same provider serves every row. AutoSize fits the length to each new text, so a shorter
    // one leaves nothing of a longer one behind.
    for (const Case& c : writes) {
        c.write(*text);
        EXPECT_EQ(text->AsString(), c.text) << c.text.toStdString();
    }

    struct Read {
        QString text;
        double number;
        int32_t integer;
    };
    // The two number rules differ: "12.5" is a number but no integer, and "$FF" is 255 as an
    // integer but no number. Whatever fails to parse reads as 0 without an exception.
    const Read reads[] = {
        {"12.5", 12.5, 0}, {"12,5", 12.5, 0}, {"$FF", 0, 255}, {" -7", -7, -7}, {"abc", 0, 0}, {"", 0, 0},
    };
    for (const Read& r : reads) {
        text->SetAsString(r.text);
        EXPECT_EQ(text->AsFloat(), r.number) << r.text.toStdString();
        EXPECT_EQ(text->AsDateTime(), r.number) << r.text.toStdString();
        EXPECT_EQ(text->AsInteger(), r.integer) << r.text.toStdString();
        // A negative integer wraps in the unsigned view, so " -7" must give 4294967289.
        EXPECT_EQ(text->AsCardinal(), static_cast<uint32_t>(r.integer)) << r.text.toStdString();
    }

    // Hex text: two digits per byte, joined by one blank.
    const auto hex = std::make_shared<THexStringDataParameter>();
    hex->SetValue(H("0A FF 10"));
    EXPECT_EQ(hex->AsString(), QStringLiteral("0A FF 10"));
    // Reading is looser than writing: a single digit and lower-case letters are accepted, while
    // AsString gives two upper-case digits per byte.
    hex->SetAsString(QStringLiteral("1 2b"));
    EXPECT_EQ(hex->Value(), H("01 2B"));
    // A doubled blank is refused, and the bytes of the earlier text must survive.
    EXPECT_EQ(ExceptionText([&] { hex->SetAsString(QStringLiteral("01  02")); }).left(14), QStringLiteral("EConvertError:"));
    EXPECT_EQ(hex->Value(), H("01 2B"));
}

TEST(DataProviders, CardinalValuesAreTakenFromThePartWidth) {
    struct Case {
        bool isInteger;
        int32_t maxSize;
        const char* written;
        const char* stored;
        QString text;
    };
    // MaxSize 2 makes the third byte, 33, irrelevant, and FF as the last counted byte decides the
    // sign. For 01 02 03 84 the raw value is 0x84030201, or 2214789633, which minus 2^32 is
    // -2080177663. The empty row checks that no last byte is looked up when none was written.
    const Case cases[] = {
        {true, 2, "FE FF 33", "FE FF FF FF", "-2"},
        {false, 2, "FE FF 33", "FE FF 00 00", "65534"},
        {true, 1, "80", "80 FF FF FF", "-128"},
        {true, 2, "FE 7F", "FE 7F 00 00", "32766"},
        {true, 0, "FE FF", "FE FF FF FF", "-2"}, // all that fit, extended from the last
        {true, 0, "01 02 03 84 55", "01 02 03 84", "-2080177663"},
        {false, 8, "01 02 03 04 05", "01 02 03 04", "67305985"},
        {true, 3, "", "00 00 00 00", "0"},
    };
    // IsInteger and MaxSize must be set before the write, since the sign extension happens while
    // storing and not while reading.
    for (const Case& c : cases) {
        const auto provider = std::make_shared<TCardinalDataProvider>();
        provider->SetIsInteger(c.isInteger);
        provider->SetMaxSize(c.maxSize);
        EXPECT_EQ(provider->Size(), 4);
        provider->SetValue(H(c.written));
        EXPECT_EQ(provider->Value(), H(c.stored)) << c.written;
        EXPECT_EQ(provider->AsString(), c.text) << c.written;
    }

    const auto provider = Holding<TCardinalDataProvider>(H("FE FF FF FF"));
    EXPECT_EQ(provider->AsCardinal(), 0xFFFFFFFEu);
    EXPECT_EQ(provider->AsInteger(), -2);
    EXPECT_EQ(provider->AsInt64(), -2); // whatever IsInteger says
    EXPECT_EQ(provider->AsFloat(), 4294967294.0);
    EXPECT_EQ(provider->AsDateTime(), 4294967294.0);
    // Changes only how the stored bytes are read: the same FE FF FF FF turns from 4294967294 into
    // -2 without a new write.
    provider->SetIsInteger(true);
    EXPECT_EQ(provider->AsFloat(), -2.0);

    // Numbers are rounded half to even and stored as their low 32 bits.
    struct Write {
        bool isInteger;
        double value;
        const char* stored;
    };
    // Halves go to the even neighbour, so 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The row with
    // 2^32 + 7 keeps 7, its low 32 bits.
    const Write writes[] = {
        {false, 2.5, "02 00 00 00"},  {false, 3.5, "04 00 00 00"}, {false, -1, "FF FF FF FF"},
        {true, -2.5, "FE FF FF FF"},  {false, 4294967296.0 + 7, "07 00 00 00"},
    };
    for (const Write& w : writes) {
        const auto target = std::make_shared<TCardinalDataProvider>();
        target->SetIsInteger(w.isInteger);
        target->SetAsFloat(w.value);
        EXPECT_EQ(target->Value(), H(w.stored)) << w.value;
    }
    // The low 32 bits of 0x1234500000007 are 7; the digits above them are dropped.
    provider->SetAsInt64(0x1234500000007ll);
    EXPECT_EQ(provider->AsInteger(), 7);
    // 1e19 is finite but lies beyond 2^63, about 9.22e18, so it fails the same test as infinity
    // and NaN. The 7 stored before must remain.
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan(""), 1e19})
        EXPECT_EQ(ExceptionText([&] { provider->SetAsFloat(bad); }).left(16), QStringLiteral("EDataIsNotValid:")) << bad;
    EXPECT_EQ(provider->AsInteger(), 7);

    // The integer text rule, whether signed or not.
    provider->SetIsInteger(false);
    // The parser yields a signed integer, whose bits an unsigned provider keeps: -1 is stored as
    // FF FF FF FF.
    provider->SetAsString(QStringLiteral("-1"));
    EXPECT_EQ(provider->AsCardinal(), 0xFFFFFFFFu);
    provider->SetAsString(QStringLiteral("$10"));
    EXPECT_EQ(provider->AsCardinal(), 16u);
    // Error positions count from 1, so an empty text fails at 1 and the letter in "12a" at 3.
    // Neither failure may disturb the 16 stored above.
    EXPECT_EQ(ExceptionText([&] { provider->SetAsString(QString()); }), QStringLiteral("Exception:Error at position: 1"));
    EXPECT_EQ(ExceptionText([&] { provider->SetAsString(QStringLiteral("12a")); }),
              QStringLiteral("Exception:Error at position: 3"));
    EXPECT_EQ(provider->AsCardinal(), 16u);

    // Fewer than four bytes are no raw value.
    provider->SetSize(2);
    EXPECT_EQ(ExceptionText([&] { provider->AsCardinal(); }), QStringLiteral("ERangeError:Range check error"));
}

TEST(DataProviders, RangeChecks) {
    struct Case {
        bool isInteger;
        std::optional<double> min;
        std::optional<double> max;
        int64_t value;
        QString error; // empty: accepted
    };
    const QString none = QStringLiteral("-нет-");
    // Each row leaves a bound out or sets it, so one-sided ranges are covered too. The value equal
    // to the maximum, 100, must pass, because the limits are inclusive.
    const Case cases[] = {
        {false, 0, 100, 101, RangeMessage("101", "0", "100")},
        {false, 0, 100, 100, {}},
        {true, 0, 100, -1, RangeMessage("-1", "0", "100")},
        {false, 0, 100, 4294967295, RangeMessage("-1", "0", "100")}, // the raw bits printed signed
        {false, 10, {}, 5, RangeMessage("5", "10", none)},
        {false, 10, {}, 1000, {}},
        {true, 10, {}, 1000, {}},
        {true, 0, {}, -5, RangeMessage("-5", "0", none)}, // one bound of 0 still applies
        {false, {}, 0, 5, RangeMessage("5", none, "0")},
        {true, 5, 5, -1000, {}},                           // equal bounds accept everything
        {true, 2.5, 7.25, 8, RangeMessage("8", "2.5", "7.25")},
        {true, {}, {}, -1000, {}},
    };
    for (const Case& c : cases) {
        // 2A is 42, the value that must still be there after a refused write.
        const auto provider = Holding<TCardinalDataProvider>(H("2A 00 00 00"));
        provider->SetIsInteger(c.isInteger);
        if (c.min) provider->SetMinValue(*c.min);
        if (c.max) provider->SetMaxValue(*c.max);
        // SetAsInt64 passes through SetAsInteger to SetAsCardinal, where the bounds are checked
        // before storing.
        const QString error = ExceptionText([&] { provider->SetAsInt64(c.value); });
        if (c.error.isEmpty()) {
            EXPECT_EQ(error, QStringLiteral("no exception")) << c.value;
            EXPECT_EQ(provider->AsInteger(), static_cast<int32_t>(c.value));
        } else {
            EXPECT_EQ(error, c.error) << c.value;
            EXPECT_EQ(provider->AsInteger(), 42) << c.value;
        }
        // The check alone, with and without raising.
        const TBytes bytes{static_cast<uint8_t>(c.value), static_cast<uint8_t>(c.value >> 8), static_cast<uint8_t>(c.value >> 16),
                           static_cast<uint8_t>(c.value >> 24)};
        // The same four bytes given directly to the check must lead to the same verdict as the
        // write did, but as false instead of an exception.
        EXPECT_EQ(provider->IsDataValid(bytes, false), c.error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_THROW(provider->IsDataValid(bytes, true), EDataIsNotValid);
        }
    }

    // A bound is removed by clearing its flag.
    const auto provider = Holding<TCardinalDataProvider>(H("00 00 00 00"));
    // Setting a bound does not examine the stored bytes. The 0 already held becomes invalid only
    // when IsDataValid is asked.
    provider->SetMinValue(10);
    EXPECT_FALSE(provider->IsDataValid(false));
    // The limit of 10 stays stored but no longer counts once its flag is off.
    provider->SetMinValueAssigned(false);
    EXPECT_TRUE(provider->IsDataValid(false));
}

TEST(DataProviders, FloatValuesOnALinearScale) {
    const auto provider = std::make_shared<TFloatDataProvider>();
    EXPECT_EQ(provider->Mul(), 1);
    EXPECT_EQ(provider->Divider(), 1);
    EXPECT_EQ(provider->Shift(), 0);
    // From here on a value is raw * 0.5 - 40, so one raw step is worth 0.5.
    provider->SetMul(0.5);
    provider->SetShift(-40);
    struct Case {
        double value;
        uint32_t raw;
    };
    // 11.3 gives 51.3 / 0.5 = 102.6, rounded to 103. 10.25 and 10.75 fall on the halves 100.5 and
    // 101.5 and go to the even 100 and 102. -40.5 gives -1, stored as its 32 bits.
    const Case cases[] = {{10, 100}, {11.3, 103}, {10.25, 100}, {10.75, 102}, {-40, 0}, {-40.5, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        provider->SetAsFloat(c.value);
        EXPECT_EQ(provider->AsCardinal(), c.raw) << c.value;
    }
    // SetAsCardinal takes the raw value and bypasses the scale; 100 then reads as 100 * 0.5 - 40 =
    // 10.
    provider->SetAsCardinal(100);
    EXPECT_EQ(provider->AsFloat(), 10);
    EXPECT_EQ(provider->AsDateTime(), 10);
    EXPECT_EQ(provider->AsInteger(), 100); // the other views are raw

    // Texts: the display format in the user's locale, "." without one.
    provider->SetStrFmt(QStringLiteral("%.3f"));
    EXPECT_EQ(provider->AsString(), "10" + Sep() + "000");
    // The format asks for a second argument that a single number cannot supply. SetStrFmt accepts
    // it, and the exception comes when the text is read.
    provider->SetStrFmt(QStringLiteral("%.3f %s"));
    EXPECT_EQ(ExceptionText([&] { provider->AsString(); }).left(14), QStringLiteral("EConvertError:"));
    provider->SetStrFmt(QString());
    EXPECT_EQ(provider->AsString(), QStringLiteral("10"));
    provider->SetAsCardinal(101);
    EXPECT_EQ(provider->AsString(), QStringLiteral("10.5"));
    // Both separators are read whatever the locale: 12.5 gives 52.5 / 0.5 = 105, and -39.5 below
    // gives 0.5 / 0.5 = 1.
    provider->SetAsString(QStringLiteral("12,5"));
    EXPECT_EQ(provider->AsCardinal(), 105u);
    provider->SetAsString(QStringLiteral("-39.5"));
    EXPECT_EQ(provider->AsCardinal(), 1u);
    EXPECT_EQ(ExceptionText([&] { provider->SetAsString(QStringLiteral("12.5x")); }),
              QStringLiteral("EConvertError:Значение '12.5x' не является числом!"));

    // Signed raw values, and a range that judges the scaled value.
    provider->SetIsInteger(true);
    provider->SetMul(0.1);
    provider->SetShift(0);
    // A direct byte write skips the scale as well. With IsInteger on, these bytes are raw -1,
    // hence -0.1 with Mul 0.1.
    provider->SetValue(H("FF FF FF FF"));
    EXPECT_DOUBLE_EQ(provider->AsFloat(), -0.1);
    provider->SetMinValue(0);
    provider->SetMaxValue(10);
    // 10.2 becomes raw 102, which scales back to 10.2 and exceeds 10. The raw number is far above
    // the maximum even for valid values, as 99 for 9.9 below shows, so the bounds cannot refer to
    // it.
    EXPECT_EQ(ExceptionText([&] { provider->SetAsFloat(10.2); }), RangeMessage("10" + Sep() + "20", "0", "10"));
    provider->SetAsFloat(9.9);
    EXPECT_EQ(provider->AsInteger(), 99);

    // A zero multiplier cannot be written, a zero divider reads as infinite.
    provider->SetMinValueAssigned(false);
    provider->SetMaxValueAssigned(false);
    provider->SetMul(0);
    provider->SetDivider(2);
    // Reading works with a zero Mul: 99 * 0 / 2 is 0, whatever the raw value is.
    EXPECT_EQ(provider->AsFloat(), 0);
    EXPECT_EQ(ExceptionText([&] { provider->SetAsFloat(1); }).left(16), QStringLiteral("EDataIsNotValid:"));
    EXPECT_EQ(provider->AsInteger(), 99);
    provider->SetMul(1);
    provider->SetDivider(0);
    // 99 * 1 / 0 is infinite in floating-point arithmetic and raises nothing on reading.
    EXPECT_TRUE(std::isinf(provider->AsFloat()));
    EXPECT_EQ(provider->AsString(), QStringLiteral("INF"));
}

TEST(DataProviders, WritesDroppedOnlyInsideTheOwnersBracket) {
    const auto provider = std::make_shared<TCounting<TDefaultDataProvider>>();
    provider->SetSize(4);
    // Several parts: each is a write of its own.
    provider->SetValue(TDataPartValuePairs{{TDataPart(0, 1), H("11")}, {TDataPart(2, 1, {0, 7}), H("03")}});
    // The second part maps the value's bits 0 and 1 onto bits 0 and 7 of byte 2, so 03 becomes 81.
    // Byte 0 keeps the 11 from the first part.
    EXPECT_EQ(provider->Value(), H("11 00 81 00"));
    EXPECT_EQ(provider->Changes, 2);
    // An empty part means the whole value, so the 81 in byte 2 is cleared as well.
    provider->SetValue(H("AA BB"), TDataPart::Empty());
    EXPECT_EQ(provider->Value(), H("AA BB 00 00"));

    provider->BeginUpdate();
    provider->SetValue(H("01 02 03 04"));
    provider->SetValue(H("05"), TDataPart(1, 1));
    provider->SetValue(TDataPartValuePairs{{TDataPart(0, 1), H("11")}});
    provider->SetAsCardinal(7);
    // Resizing is dropped inside the bracket like the writes before it, so the length stays 4.
    provider->SetSize(8);
    EXPECT_EQ(provider->Value(), H("AA BB 00 00"));
    // Clearing works inside the bracket.
    provider->Clear();
    EXPECT_TRUE(provider->IsNull());
    provider->EndUpdate();
    provider->EndUpdate(); // never below 0
    // Two part writes and one whole write were stored; the dropped writes and Clear added nothing.
    EXPECT_EQ(provider->Changes, 3);
    // Succeeds only if the surplus EndUpdate left the bracket properly closed.
    provider->SetAsCardinal(7);
    EXPECT_EQ(provider->AsCardinal(), 7u);

    // Clear on a new provider defines it; an empty write to a growing one
    // stores nothing and changes no state.
    const auto fresh = std::make_shared<TCounting<TStringDataProvider>>();
    // AutoSize takes over the length 0, and SetValue then returns before it marks the value as
    // defined.
    fresh->SetValue(TBytes{});
    EXPECT_TRUE(fresh->IsUndefined());
    EXPECT_TRUE(fresh->Value().empty());
    EXPECT_EQ(fresh->Changes, 0);
    fresh->Clear();
    EXPECT_FALSE(fresh->IsUndefined());
    // A provider without bytes counts as null, so this holds although Clear had nothing to set to
    // 0.
    EXPECT_TRUE(fresh->IsNull());
    EXPECT_EQ(fresh->Changes, 0);
}

TEST(DataProviders, WritesFromSeveralThreadsAreAllCarriedOut) {
    // Two threads write their own byte of one value as part writes; neither
    // write is dropped nor lost in the other's read-modify-write.
    const auto provider = std::make_shared<TCounting<TDefaultDataProvider>>();
    // One byte per thread, so that a lost update of either thread would show in the final value.
    provider->SetSize(2);
    constexpr int kWrites = 2000;
    auto writer = [&](int32_t aByte) {
        // Each part write reads both bytes, replaces one and stores both again. Without the writer
        // lock around that sequence, one thread could put back an old value of the other's byte.
        for (int i = 1; i <= kWrites; ++i) provider->SetValue(TBytes{static_cast<uint8_t>(i + aByte)}, TDataPart(aByte, 1));
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    // Both threads must have ended before the results are compared, since the final bytes are
    // certain only then.
    first.join();
    second.join();
    // 2000 writes from each thread make 4000 hook calls; a dropped write would lower the count.
    EXPECT_EQ(provider->Changes, 2 * kWrites);
    // The last writes carry 2000 and 2001, cut to their low bytes: 2000 - 7 * 256 = 208, so the
    // bytes are D0 and D1.
    EXPECT_EQ(provider->Value(), (TBytes{static_cast<uint8_t>(kWrites), static_cast<uint8_t>(kWrites + 1)}));
}
