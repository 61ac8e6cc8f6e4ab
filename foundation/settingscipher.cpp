/*
 * Enciphers single setting values to hex text and back. Each value gets its own RC6 key, the
 * SHA-256 digest of the key material combined with a salt, and the salt travels in front of the
 * enciphered bytes so that decryption can rebuild the key. The material is read from the key file
 * on first use and kept by the instance. FRndBuf must be set before PrepareKey, and both it and
 * the key are wiped after use, so one instance handles one value at a time.
 */
#include "foundation/settingscipher.h"

#include "foundation/cipher.h"
#include "foundation/dataparts.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/streamutils.h"
#include "foundation/strings.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace dunel {

namespace {

constexpr int kKeyMaterialBytes = 28;

// Guards gKeyFile, which all instances share.
QMutex gKeyFileLock;
QString gKeyFile;

// ---- key file ---------------------------------------------------------------------

[[noreturn]] void RaiseKeyFile(const QString& aFmt, const QString& aFileName, const QString& aDetail = QString()) {
    throw ESettingsKeyError(aDetail.isEmpty() ? Format(aFmt, {aFileName}) : Format(aFmt, {aFileName, aDetail}));
}

TBytes ReadKeyFile(const QString& aFileName) {
    if (aFileName.isEmpty()) throw ESettingsKeyError(QStringLiteral("Не задан файл ключа шифрования настроек"));
    // The limit leaves room for white space around the 56 digits, such as a final line break,
    // which Trim removes below.
    TSecretFile file = ReadSecretFile(aFileName, 255);
    struct TWipe {
        TBytes& Bytes;
        // Runs on every way out, including the exceptions below; declared after file, it is
        // destroyed while the bytes still exist.
        ~TWipe() { SecureZero(Bytes.data(), Bytes.size()); }
    } wipe{file.Bytes};
    const QString damaged = QStringLiteral("Файл ключа шифрования настроек \"%s\" повреждён: "
                                           "в нём должны быть 56 шестнадцатеричных цифр");
    switch (file.Fault) {
    case TSecretFileFault::sffMissing:
    case TSecretFileFault::sffOpen:
        RaiseKeyFile(QStringLiteral("Не удалось открыть файл ключа шифрования настроек \"%s\": %s"), aFileName,
                     file.SystemError);
    case TSecretFileFault::sffNotRegular:
        RaiseKeyFile(QStringLiteral("Файл ключа шифрования настроек \"%s\" не является обычным файлом"), aFileName);
    case TSecretFileFault::sffTooLarge:
    case TSecretFileFault::sffRead: RaiseKeyFile(damaged, aFileName);
    case TSecretFileFault::sffNone: break;
    }
    if (file.SharedAccess)
        RaiseKeyFile(QStringLiteral("Файл ключа шифрования настроек \"%s\" доступен другим пользователям: "
                                    "оставьте доступ только владельцу (chmod 600)"),
                     aFileName);
    // Latin-1 makes one character of each byte, so foreign bytes fail the digit test instead of a
    // decoding step.
    QString digits = Trim(QString::fromLatin1(reinterpret_cast<const char*>(file.Bytes.data()),
                                              static_cast<qsizetype>(file.Bytes.size())));
    bool valid = digits.size() == 2 * kKeyMaterialBytes;
    for (QChar c : digits) valid = valid && HexDigitValue(c) >= 0;
    TBytes key = valid ? HexToNewBuffer(digits) : TBytes();
    // Overwritten before the error is raised, so a damaged file's digits are cleared too.
    digits.fill(u'0');
    if (!valid) RaiseKeyFile(damaged, aFileName);
    return key;
}

uint32_t NewSalt() {
    std::random_device device;
    return std::uniform_int_distribution<uint32_t>(0, 2147483646)(device);
}

// Both directions: key from the salt, then RC6/CFB from a zero register.
void Cipher(const TBytes& aKey, uint8_t* aData, size_t aSize, bool aDecipher) {
    PRC6Context context = RC6Init(aKey.data(), aKey.size());
    if (aDecipher) RC6DecryptCFB(*context, aData, aSize);
    else RC6EncryptCFB(*context, aData, aSize);
    RC6Done(context);
}

} // namespace

TLyxSettingsCipher::~TLyxSettingsCipher() {
    Wipe();
    SecureZero(fKeyMaterial.data(), fKeyMaterial.size());
}

void TLyxSettingsCipher::SetKeyFile(const QString& aFileName) {
    QMutexLocker lock(&gKeyFileLock);
    gKeyFile = aFileName;
}

QString TLyxSettingsCipher::KeyFile() {
    QMutexLocker lock(&gKeyFileLock);
    return gKeyFile;
}

// Read once per instance: a later SetKeyFile does not change an instance that already has its
// material. If reading throws, the field stays empty and the next call tries again.
const TBytes& TLyxSettingsCipher::KeyMaterial() {
    if (fKeyMaterial.empty()) fKeyMaterial = ReadKeyFile(KeyFile());
    return fKeyMaterial;
}

void TLyxSettingsCipher::Wipe() {
    SecureZero(bk.data(), bk.size());
    bk.clear();
    FRndBuf = 0;
}

// Works on a copy, as the material is changed in place and the next value needs it unchanged. The
// salt is used in its stored byte order, so 1 is 01 00 00 00 on any machine. The 32 bytes of bk
// are the size of a SHA-256 digest.
void TLyxSettingsCipher::PrepareKey() {
    TBytes material = KeyMaterial();
    uint8_t salt[4];
    qToLittleEndian(FRndBuf, salt);
    XorBuffer(material.data(), static_cast<int64_t>(material.size()), salt, sizeof salt);
    bk.assign(32, 0);
    SHA256Digest(material.data(), material.size(), bk.data());
    SecureZero(material.data(), material.size());
}

QString TLyxSettingsCipher::EncryptString(const QString& aStr) {
    if (aStr.isEmpty()) return QString();
    TBytes buffer = EncodeText(aStr, kAnsiEncoding);
    // The limit counts encoded bytes, which are known only after EncodeText.
    if (buffer.size() > static_cast<size_t>(kMaxTextBytes)) {
        SecureZero(buffer.data(), buffer.size());
        throw Exception(Format(QStringLiteral("Max length is %d"), {kMaxTextBytes}));
    }
    // Room for the salt, which stays readable. A text of 5 bytes gives 9 bytes and so 18 hex
    // digits.
    buffer.insert(buffer.begin(), 4, 0);
    FRndBuf = NewSalt();
    qToLittleEndian(FRndBuf, buffer.data());
    try {
        PrepareKey();
    } catch (...) {
        SecureZero(buffer.data(), buffer.size());
        Wipe();
        throw;
    }
    Cipher(bk, buffer.data() + 4, buffer.size() - 4, false);
    Wipe();
    return BufferToHex(buffer.data(), static_cast<int64_t>(buffer.size()));
}

QString TLyxSettingsCipher::DecryptString(const QString& aStr) {
    if (aStr.isEmpty()) return QString();
    if (aStr.size() > kMaxHexDigits) throw Exception(Format(QStringLiteral("Max length is %d"), {kMaxHexDigits}));
    // Rounded up for a lone last digit: 9 digits need 5 bytes.
    TBytes buffer(static_cast<size_t>((aStr.size() + 1) / 2));
    int count = 0;
    HexToBuffer(aStr, buffer, count);
    // Fewer than 4 bytes hold no whole salt, and the size minus 4 used below would wrap around to
    // a huge number.
    if (count < 4) throw EConvertError(QStringLiteral("Enciphered value is too short!"));
    FRndBuf = qFromLittleEndian<uint32_t>(buffer.data());
    PrepareKey();
    Cipher(bk, buffer.data() + 4, buffer.size() - 4, true);
    Wipe();
    const QString text = DecodeText(buffer.data() + 4, buffer.size() - 4, kAnsiEncoding);
    SecureZero(buffer.data(), buffer.size());
    return text;
}

} // namespace dunel
