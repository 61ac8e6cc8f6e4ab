/*
 * Checks that TLyxSettingsCipher turns text into hex digits and back under a key read from a file.
 * The fixture writes a key file into a temporary folder and names it through the static
 * SetKeyFile, so cipher objects share that path until TearDown clears it. One test builds the
 * stored form independently and lets the cipher read it, which pins the format and not just the
 * round trip. The others cover salts, length limits, malformed values and key files that must be
 * refused.
 */
#include "foundation/settingscipher.h"

#include "foundation/cipher.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "testing/exceptiontext.h"
#include "testing/watchdog.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace dunel;

namespace {

// 56 hex digits, so 28 bytes of key material. SetUp adds a line feed after them, which the cipher
// must tolerate.
const char* kKeyHex = "00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA98";

class SettingsCipher : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fDir.isValid());
        fKeyFile = WriteKeyFile("settings.key", QByteArray(kKeyHex) + "\n", 0600);
        TLyxSettingsCipher::SetKeyFile(fKeyFile);
    }
    // The path is static state: left set, it would still name a file in this test's removed folder
    // when the next test starts.
    void TearDown() override { TLyxSettingsCipher::SetKeyFile(QString()); }

    // The mode is set after the write because WriteFileAtomic gives a new file 0644 less the
    // umask, and a key file with such access is refused.
    QString WriteKeyFile(const QString& name, const QByteArray& content, mode_t mode) {
        const QString path = fDir.filePath(name);
        WriteFileAtomic(path, content);
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    QTemporaryDir fDir;
    // Made with mode 0600, so only the kind of file can be the reason for refusing it.
    QString Fifo(const QString& name) {
        const QString path = fDir.filePath(name);
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
        return path;
    }
    QString fKeyFile;
};

// The stored form built from its parts: salt, key from the salted key
// material through SHA-256, RC6/CFB of the CP1251 bytes.
QString EncipherByHand(uint32_t salt, const QString& text) {
    QByteArray material = QByteArray::fromHex(kKeyHex);
    // The four salt bytes repeat over the material, least significant first. With salt 0x01020304
    // byte 0 is XORed with 04, byte 1 with 03 (0x11 becomes 0x12) and byte 4 with 04 again; salt 0
    // leaves the material as it is.
    for (int i = 0; i < material.size(); ++i) material[i] = static_cast<char>(material[i] ^ ((salt >> (8 * (i % 4))) & 0xFF));
    uint8_t key[32];
    SHA256Digest(material.constData(), static_cast<size_t>(material.size()), key);
    TBytes bytes = EncodeText(text, kAnsiEncoding);
    PRC6Context context = RC6Init(key, sizeof key);
    RC6EncryptCFB(*context, bytes.data(), bytes.size());
    uint8_t saltBytes[4];
    qToLittleEndian(salt, saltBytes);
    // The salt goes in front after the enciphering, so it stays readable: the reader needs it
    // before it can derive the key.
    bytes.insert(bytes.begin(), saltBytes, saltBytes + 4);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

} // namespace

TEST_F(SettingsCipher, RoundTripsAndLengths) {
    QString everyByte; // every CP1251 character, the zero byte too
    for (int b = 0; b < 256; ++b) everyByte += DecodeText(TBytes{static_cast<uint8_t>(b)}, kAnsiEncoding);
    const QString texts[] = {"a", "0123456789abcdef", "0123456789abcdefX", QStringLiteral("Пароль №1 — «ок»"),
                             everyByte, QString(TLyxSettingsCipher::kMaxTextBytes, QChar(u'я'))};
    TLyxSettingsCipher cipher;
    for (const QString& text : texts) {
        const QString value = cipher.EncryptString(text);
        // Eight digits of salt, then two per character, since CP1251 takes one byte for each: "a"
        // gives 10 digits. There is no padding.
        EXPECT_EQ(value.size(), 8 + 2 * text.size());
        EXPECT_EQ(value, value.toUpper());
        // A new object reads the value, so nothing but the value and the key file may be needed.
        EXPECT_EQ(TLyxSettingsCipher().DecryptString(value), text) << text.left(20).toStdString();
        EXPECT_EQ(cipher.DecryptString(value.toLower()), text);
    }
    EXPECT_EQ(cipher.EncryptString("0123456789abcdefX").size(), 42); // a whole block and one byte
    // Empty text stays empty in both directions; it does not become a bare salt.
    EXPECT_EQ(cipher.EncryptString(QString()), QString());
    EXPECT_EQ(cipher.DecryptString(QString()), QString());
}

TEST_F(SettingsCipher, EachValueHasItsOwnSalt) {
    TLyxSettingsCipher cipher;
    std::set<QString> values;
    for (int i = 0; i < 20; ++i) {
        const QString value = cipher.EncryptString("secret");
        values.insert(value);
        bool ok = false;
        // For salt 0x01020304 the value begins with "04030201", which parses as 0x04030201; the
        // swap restores the number.
        const uint32_t salt = qbswap(value.left(8).toUInt(&ok, 16)); // stored least significant byte first
        EXPECT_TRUE(ok);
        EXPECT_LE(salt, 2147483646u);
    }
    // Two different values are enough, so a salt drawn twice by chance does not fail the test.
    EXPECT_GT(values.size(), 1u);
}

TEST_F(SettingsCipher, ReadsTheStoredFormBuiltFromItsParts) {
    TLyxSettingsCipher cipher;
    // The lowest and highest salts of the tested range, and one with four different bytes that
    // would show a wrong byte order.
    for (uint32_t salt : {0u, 0x01020304u, 2147483646u}) {
        const QString value = EncipherByHand(salt, QStringLiteral("smtp.example.ru Почта"));
        EXPECT_EQ(cipher.DecryptString(value), QStringLiteral("smtp.example.ru Почта")) << salt;
    }
    // A lone last digit is a byte of its own; the bytes before it read as before.
    const QString value = cipher.EncryptString("abc");
    // "abc" gives 14 digits, so the added one makes 15: four salt bytes, three text bytes and the
    // lone digit as a fourth.
    const QString longer = cipher.DecryptString(value + "7");
    EXPECT_EQ(longer.size(), 4);
    EXPECT_EQ(longer.left(3), "abc");

    // Another key reads as other text, without an error.
    const QString other = WriteKeyFile("other.key", QByteArray(56, 'A'), 0600);
    TLyxSettingsCipher::SetKeyFile(other);
    EXPECT_NE(TLyxSettingsCipher().DecryptString(value), "abc");
}

TEST_F(SettingsCipher, RefusesWhatItCannotHoldOrRead) {
    TLyxSettingsCipher cipher;
    const QString tooLong(TLyxSettingsCipher::kMaxTextBytes + 1, QChar(u'x'));
    EXPECT_EQ(ExceptionText([&] { cipher.EncryptString(tooLong); }), "Exception:Max length is 32764");
    // The two limits agree: 8 + 2 * 32764 = 65536 digits, so the longest text still gives a
    // readable value.
    EXPECT_EQ(ExceptionText([&] { cipher.DecryptString(QString(65537, QChar(u'0'))); }), "Exception:Max length is 65536");
    EXPECT_EQ(ExceptionText([&] { cipher.EncryptString(QStringLiteral("日本")); }),
              "EConvertError:Text has characters that windows-1251 cannot represent!");
    // The bad pair is the last of the salt here and the first after it in the next case; the
    // message quotes the pair.
    EXPECT_EQ(ExceptionText([&] { cipher.DecryptString("0102030G"); }), "EConvertError:Значение '0G' не является целым числом!");
    EXPECT_EQ(ExceptionText([&] { cipher.DecryptString(QStringLiteral("01020304Я0")); }),
              QStringLiteral("EConvertError:Значение 'Я0' не является целым числом!"));
    // Six digits are three bytes, fewer than the salt alone takes.
    EXPECT_EQ(ExceptionText([&] { cipher.DecryptString("010203"); }), "EConvertError:Enciphered value is too short!");
}

TEST_F(SettingsCipher, KeyFileMustBeSetPrivateAndWellFormed) {
    // Opening a FIFO can wait for a writer forever and /dev/zero has no end, so a mistake there
    // would hang the test instead of failing it.
    TDeadlockWatchdog watchdog("reading key files");
    const QString prefix = QStringLiteral("ESettingsKeyError:Файл ключа шифрования настроек \"");
    const QString damaged = QStringLiteral("\" повреждён: в нём должны быть 56 шестнадцатеричных цифр");
    // Each file is wrong in one respect: the readable ones hold a good key, and the damaged ones
    // have mode 0600.
    const struct {
        QString file;
        QString message;
    } cases[] = {
        {QString(), QStringLiteral("ESettingsKeyError:Не задан файл ключа шифрования настроек")},
        {WriteKeyFile("open.key", kKeyHex, 0644),
         prefix + fDir.filePath("open.key") +
             QStringLiteral("\" доступен другим пользователям: оставьте доступ только владельцу (chmod 600)")},
        {WriteKeyFile("group.key", kKeyHex, 0640),
         prefix + fDir.filePath("group.key") +
             QStringLiteral("\" доступен другим пользователям: оставьте доступ только владельцу (chmod 600)")},
        {WriteKeyFile("short.key", QByteArray(kKeyHex).left(54), 0600), prefix + fDir.filePath("short.key") + damaged},
        {WriteKeyFile("text.key", QByteArray(kKeyHex).left(55) + "Z", 0600), prefix + fDir.filePath("text.key") + damaged},
        {WriteKeyFile("big.key", QByteArray(4096, '0'), 0600), prefix + fDir.filePath("big.key") + damaged},
        {fDir.path(), prefix + fDir.path() + QStringLiteral("\" не является обычным файлом")},
        // Neither waited on nor read.
        {Fifo("fifo.key"), prefix + fDir.filePath("fifo.key") + QStringLiteral("\" не является обычным файлом")},
        {QStringLiteral("/dev/zero"), prefix + QStringLiteral("/dev/zero\" не является обычным файлом")},
    };
    for (const auto& c : cases) {
        TLyxSettingsCipher::SetKeyFile(c.file);
        // Constructed outside ExceptionText: a bad key file must raise from the calls below, not
        // from the constructor.
        TLyxSettingsCipher cipher;
        EXPECT_EQ(ExceptionText([&] { cipher.EncryptString("x"); }), c.message);
        // A well-formed value, a zero salt and one byte, so only the key file can be at fault.
        EXPECT_EQ(ExceptionText([&] { cipher.DecryptString("0000000000"); }), c.message);
        EXPECT_FALSE(c.message.contains(QLatin1String(kKeyHex, 8))); // key material is never shown
    }
    TLyxSettingsCipher::SetKeyFile(fDir.filePath("missing.key"));
    EXPECT_TRUE(ExceptionText([] { TLyxSettingsCipher().EncryptString("x"); })
                    .startsWith(QStringLiteral("ESettingsKeyError:Не удалось открыть файл ключа шифрования настроек \"") +
                                fDir.filePath("missing.key") + "\": "));
}
