/*
 * Pins down the stored layout of the length-prefixed fields, their length limits and the errors
 * for bad input. The tests run on memory streams, so exact bytes can be compared, and they set the
 * position back before reading what they have just written. Failures are compared as text of the
 * form class:message, and several tests also check a stream's size to show that a refused call
 * left nothing behind.
 */
#include "foundation/streamutils.h"

#include "testing/exceptiontext.h"

#include <functional>
#include <gtest/gtest.h>

using namespace dunel;

TEST(StreamFields, LayoutsByteForByte) {
    TMemoryStream s;
    WriteStr8(s, QStringLiteral("Ой"));
    WriteStr16(s, QStringLiteral("Ой"), kAnsiEncoding);
    WriteStr8(s, QString());
    WriteBytes16(s, {1, 2, 3});
    WriteStr16(s, QStringLiteral("ab"));
    // Field by field: 4 and two UTF-8 letters of two bytes each; 2, 0 and the same letters as one
    // byte each in windows-1251; a lone 0 for the empty short string; 3, 0 and the byte array; 2,
    // 0 and "ab".
    EXPECT_EQ(s.Bytes(), (TBytes{4, 0xD0, 0x9E, 0xD0, 0xB9, 2, 0, 0xCE, 0xE9, 0, 3, 0, 1, 2, 3, 2, 0, 'a', 'b'}));

    s.SetPosition(0);
    EXPECT_EQ(ReadStr8(s), QStringLiteral("Ой"));
    EXPECT_EQ(ReadStr16(s, kAnsiEncoding), QStringLiteral("Ой"));
    EXPECT_EQ(ReadStr8(s), QString());
    EXPECT_EQ(ReadBytes16(s), (TBytes{1, 2, 3}));
    EXPECT_EQ(ReadStr16(s), QStringLiteral("ab"));
    EXPECT_EQ(s.Remaining(), 0);
}

TEST(StreamFields, LengthLimitsRaiseBeforeWritingAnything) {
    // 127 Cyrillic letters are 254 UTF-8 bytes: with one more byte the short
    // string is full, with two it overflows.
    const QString cyr127(127, QChar(u'Ж'));
    TMemoryStream s;
    WriteStr8(s, cyr127 + "a");
    // One length byte, 254 bytes of Cyrillic and one for "a".
    EXPECT_EQ(s.Size(), 256);
    s.SetPosition(0);
    EXPECT_EQ(ReadStr8(s), cyr127 + "a");

    TMemoryStream untouched;
    EXPECT_EQ(ExceptionText([&] { WriteStr8(untouched, cyr127 + "ab"); }), "Exception:Max length is 255");
    // Only 128 characters, but 256 bytes: the limit counts encoded bytes, not letters.
    EXPECT_EQ(ExceptionText([&] { WriteStr8(untouched, QString(128, QChar(u'Ж'))); }), "Exception:Max length is 255");
    EXPECT_EQ(ExceptionText([&] { WriteStr16(untouched, QString(65536, QChar(u'x'))); }), "Exception:Max length is 65535");
    EXPECT_EQ(ExceptionText([&] { WriteBytes16(untouched, TBytes(65536, 7)); }), "Exception:Max length is 65535");
    // The refused calls share this stream, so a length written ahead of the check in any of them
    // would show here.
    EXPECT_EQ(untouched.Size(), 0);

    // Reading the short string left s at its end, position 256, so the two longest possible fields
    // are appended there and read back from there.
    WriteStr16(s, QString(65535, QChar(u'x')));
    WriteBytes16(s, TBytes(65535, 7));
    s.SetPosition(256);
    EXPECT_EQ(ReadStr16(s).size(), 65535);
    EXPECT_EQ(ReadBytes16(s), TBytes(65535, 7));
}

TEST(StreamFields, TextThatTheEncodingCannotHoldIsRefused) {
    TMemoryStream s;
    EXPECT_EQ(ExceptionText([&] { WriteStr8(s, QStringLiteral("日本"), kAnsiEncoding); }),
              "EConvertError:Text has characters that windows-1251 cannot represent!");
    EXPECT_EQ(ExceptionText([&] { WriteStr8(s, QStringLiteral("x"), "no-such-encoding"); }),
              "EConvertError:Unknown text encoding \"no-such-encoding\"!");
    // Encoding fails before the length is written, so not even a prefix is left.
    EXPECT_EQ(s.Size(), 0);
}

TEST(StreamFields, DamagedFieldsRaiseReadErrors) {
    // Each case must end in this same error, whether the prefix is cut, the content is cut, or
    // ReadStream finds the length larger than what remains.
    const char* readError = "EReadError:Ошибка чтения данных: данные неполны";
    const struct {
        const char* what;
        TBytes image;
        std::function<void(TStream&)> read;
    } cases[] = {
        {"short string cut", {5, 'a', 'b'}, [](TStream& s) { ReadStr8(s); }},
        {"long string prefix cut", {1}, [](TStream& s) { ReadStr16(s); }},
        {"empty stream", {}, [](TStream& s) { ReadStr8(s); }},
        // A damaged length must not allocate 64 KiB or more for three bytes.
        {"byte array cut", {0xFF, 0xFF, 1, 2, 3}, [](TStream& s) { ReadBytes16(s); }},
        {"nested stream cut", {10, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, [](TStream& s) {
             TMemoryStream target;
             try {
                 ReadStream(s, &target);
             } catch (...) {
                 // The target is local to the reader, so it is checked here, and the rethrow lets
                 // ExceptionText still see the error.
                 EXPECT_EQ(target.Size(), 0);
                 throw;
             }
         }},
        {"nested length cut", {1, 0, 0}, [](TStream& s) {
             TMemoryStream target;
             ReadStream(s, &target);
         }},
    };
    for (const auto& c : cases) {
        TMemoryStream s(c.image);
        EXPECT_EQ(ExceptionText([&] { c.read(s); }), readError) << c.what;
    }
}

TEST(StreamFields, NestedStreams) {
    TMemoryStream source(TBytes{1, 2, 3, 4, 5});
    source.SetPosition(3); // the whole source is written wherever it stands
    TMemoryStream s;
    WriteStream(s, &source);
    TMemoryStream empty;
    WriteStream(s, &empty);
    // Each length takes eight bytes, low byte first; the empty stream is just eight zeros.
    EXPECT_EQ(s.Bytes(), (TBytes{5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0}));

    s.SetPosition(0);
    TMemoryStream target(TBytes{9});
    target.SetPosition(1); // appended at the target's position
    ReadStream(s, &target);
    EXPECT_EQ(target.Bytes(), (TBytes{9, 1, 2, 3, 4, 5}));
    ReadStream(s, &target); // length 0 leaves the target unchanged
    EXPECT_EQ(target.Bytes(), (TBytes{9, 1, 2, 3, 4, 5}));
    EXPECT_EQ(s.Remaining(), 0);

    // Eight 0xFF bytes are -1 as a signed length. The byte after them must not be copied, so the
    // target keeps its 6 bytes.
    TMemoryStream negative(TBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1});
    ReadStream(negative, &target);
    EXPECT_EQ(target.Size(), 6);

    EXPECT_EQ(ExceptionText([&] { WriteStream(s, nullptr); }),
              "ENotAssigned:TMemoryStream.WriteStream: \"aStream\" not assigned!");
    EXPECT_EQ(ExceptionText([&] { ReadStream(s, nullptr); }),
              "ENotAssigned:TMemoryStream.ReadStream: \"aStream\" not assigned!");
}
