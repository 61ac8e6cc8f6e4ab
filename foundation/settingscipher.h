#pragma once
// Single setting values (the mail-report account, for one) kept as hex text
// enciphered with RC6/CFB under a key derived from the key material and a
// fresh random salt per value:
//   hex of [salt: 4 bytes, least significant first][text in CP1251, enciphered]
// The key material is not part of the program: it is read from a key file
// (56 hex digits, readable by its owner only) whose path the shell sets.

#include "foundation/exceptions.h"
#include "foundation/types.h"

#include <QString>
#include <cstdint>

namespace dunel {

// The key file is not set, cannot be read, is open to others or damaged.
DUNEL_DECLARE_EXCEPTION(ESettingsKeyError, Exception);

class TLyxSettingsCipher {
public:
    static constexpr int kMaxTextBytes = 32764;
    static constexpr int kMaxHexDigits = 2 * (kMaxTextBytes + 4);

    TLyxSettingsCipher() = default;
    virtual ~TLyxSettingsCipher();
    TLyxSettingsCipher(const TLyxSettingsCipher&) = delete;
    TLyxSettingsCipher& operator=(const TLyxSettingsCipher&) = delete;

    // The key file of the process, read by each instance at its first use.
    static void SetKeyFile(const QString& aFileName);
    static QString KeyFile();

    // The empty text stays empty. "Max length is %d" above kMaxTextBytes bytes;
    // EConvertError for characters outside CP1251.
    QString EncryptString(const QString& aStr);
    // Upper- or lower-case digits; a lone last digit is a byte of its own.
    // EConvertError for a character that is not a hex digit or a value too
    // short to hold its salt. A value made with another key reads as wrong
    // text without an error.
    QString DecryptString(const QString& aStr);

protected:
    // Makes bk, the RC6 key, from the key material and FRndBuf.
    virtual void PrepareKey();

    // NOLINTBEGIN(readability-identifier-naming): the fields as the
    // cipher's description names them, which its key steps follow.
    uint32_t FRndBuf = 0; // the salt of the value being processed
    TBytes bk;            // the key bytes
    // NOLINTEND(readability-identifier-naming)

private:
    const TBytes& KeyMaterial();
    void Wipe();

    TBytes fKeyMaterial;
};

} // namespace dunel
