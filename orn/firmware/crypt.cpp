/*
 * Turns the key text into bytes on first use and then runs each block through RC6 in place, with a
 * new cipher context per call.
 */
#include "orn/firmware/crypt.h"

#include "foundation/cipher.h"
#include "foundation/dataparts.h"
#include "orn/firmware/firmwaresettings.h"

namespace dunel {

TCrypt::~TCrypt() { SecureZero(fKey.data(), fKey.size()); }

void TCrypt::PrepareKey() {
    const QString hex = fOwnKey ? fKeyHex : FirmwareSettings().CryptKeyHex;
    // Checked here, so that no conversion error can quote a piece of the key.
    bool valid = !hex.isEmpty() && hex.size() % 2 == 0 && hex.size() <= 2 * static_cast<qsizetype>(fKey.size()) - 2;
    for (QChar c : hex) valid = valid && HexDigitValue(c) >= 0;
    if (!valid) throw ECryptKeyError(QStringLiteral("Ключ файлов прошивок не является шестнадцатеричным текстом!"));
    // The length check above allows at most 510 digits, thus 255 bytes in the 256-byte array.
    HexToBuffer(hex, fKey, fKeyLength);
    fKeyReady = true;
}

bool TCrypt::Run(void* aMem, int32_t aSize, bool aDecipher) {
    // Comes before the size check, so a bad key is reported even for an empty block.
    if (!fKeyReady) PrepareKey();
    if (aSize <= 0) return true;
    PRC6Context context = RC6Init(fKey.data(), static_cast<size_t>(fKeyLength));
    if (aDecipher) RC6DecryptCFB(*context, aMem, static_cast<size_t>(aSize));
    else RC6EncryptCFB(*context, aMem, static_cast<size_t>(aSize));
    RC6Done(context);
    return true;
}

} // namespace dunel
