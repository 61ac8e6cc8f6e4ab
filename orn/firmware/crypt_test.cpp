/*
 * Checks the file cipher from three sides: round trips at lengths around the block size, the
 * keystream against known RC6 results, and the choice between a given key and the one in the
 * settings. The settings are shared by the whole program, so the test that changes them puts them
 * back.
 */
#include "orn/firmware/crypt.h"

#include "foundation/types.h"
#include "orn/firmware/firmwaresettings.h"
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

TBytes FromHex(const char* aHex) {
    const QByteArray bytes = QByteArray::fromHex(aHex);
    return TBytes(bytes.begin(), bytes.end());
}

} // namespace

TEST(FirmwareCrypt, RoundTripKeepsTheLengthAndPrefixes) {
    // 33 bytes make two full 16-byte blocks and one byte more, so the lengths below fall just
    // before, on and after a block boundary.
    TBytes plain(33);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    TBytes whole = plain;
    ASSERT_TRUE(TCrypt().EncryptMem(whole.data(), static_cast<int32_t>(whole.size())));
    for (int length : {0, 1, 15, 16, 17, 33}) {
        SCOPED_TRACE(length);
        TBytes buffer(plain.begin(), plain.begin() + length);
        TCrypt crypt;
        ASSERT_TRUE(crypt.EncryptMem(buffer.data(), length));
        // Every call starts from a zero register: a shorter block is a
        // prefix of a longer one.
        EXPECT_EQ(buffer, TBytes(whole.begin(), whole.begin() + length));
        // Two empty buffers are equal, so length 0 is left out of this check.
        if (length > 0) {
            EXPECT_NE(buffer, TBytes(plain.begin(), plain.begin() + length));
        }
        // The same instance is used on purpose: enciphering must leave nothing behind that alters
        // the next call.
        ASSERT_TRUE(crypt.DecryptMem(buffer.data(), length));
        EXPECT_EQ(buffer, TBytes(plain.begin(), plain.begin() + length));
    }
}

// In CFB mode the second block of a decipherment is the block cipher applied
// to the first cipher block, so deciphering (P, 0) yields E(P) there: the
// published RC6 vectors check the keystream.
TEST(FirmwareCrypt, KeystreamMatchesThePublishedRc6Vectors) {
    // One case in hex digits. The keys are 16, 24 and 32 bytes long, each with an all-zero and a
    // patterned block.
    struct Vector {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    };
    const char* zero16 = "00000000000000000000000000000000";
    const char* pt = "02132435465768798a9bacbdcedfe0f1";
    for (const Vector& v :
         {Vector{zero16, zero16, "8fc3a53656b1f778c129df4e9848a41e"},
          Vector{"0123456789abcdef0112233445566778", pt, "524e192f4715c6231f51f6367ea43f18"},
          Vector{"000000000000000000000000000000000000000000000000", zero16, "6cd61bcb190b30384e8a3f168690ae82"},
          Vector{"0123456789abcdef0112233445566778899aabbccddeeff0", pt, "688329d019e505041e52e92af95291d4"},
          Vector{"0000000000000000000000000000000000000000000000000000000000000000", zero16, "8f5fbd0510d15fa893fa3fda6e857ec2"},
          Vector{"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe", pt, "c8241816f0d7e48920ad16a1674e5d48"}}) {
        SCOPED_TRACE(v.Key);
        TBytes buffer = FromHex(v.Plain);
        buffer.resize(32, 0);
        TCrypt crypt{QString::fromLatin1(v.Key)};
        ASSERT_TRUE(crypt.DecryptMem(buffer.data(), 32));
        EXPECT_EQ(TBytes(buffer.begin() + 16, buffer.end()), FromHex(v.Cipher));
        // Enciphering zeros: the first block is E(0).
        if (QByteArray(v.Plain) == zero16) {
            TBytes zeros(16, 0);
            crypt.EncryptMem(zeros.data(), 16);
            EXPECT_EQ(zeros, FromHex(v.Cipher));
        }
    }
}

TEST(FirmwareCrypt, KeyComesFromTheSettings) {
    const TFirmwareSettings saved = FirmwareSettings();
    // 56 digits are a 28-byte key; only the length is checked.
    EXPECT_EQ(saved.CryptKeyHex.size(), 56);
    TBytes a(20, 0x11), b(20, 0x11);
    TCrypt(saved.CryptKeyHex).EncryptMem(a.data(), 20);
    TCrypt().EncryptMem(b.data(), 20);
    EXPECT_EQ(a, b);

    TFirmwareSettings broken = saved;
    // Even in length and within the limit, so it is the last two characters, not hex digits, that
    // cause the refusal.
    broken.CryptKeyHex = QStringLiteral("7E1B5C9A3D0F64E28B4A7C1E9D3F05B6A28E4C0D7B91F3A5E6C2D8ZZ");
    SetFirmwareSettings(broken);
    const QString error = ExceptionText([] {
        TBytes c(4);
        TCrypt().EncryptMem(c.data(), 4);
    });
    // Restored before the check below; ExceptionText has already caught the error, so this line is
    // reached.
    SetFirmwareSettings(saved);
    // The message names no piece of the key.
    EXPECT_EQ(error, QStringLiteral("ECryptKeyError:Ключ файлов прошивок не является шестнадцатеричным текстом!"));
}
