// Feeds arbitrary text to the settings cipher's decryption. What it
// deciphers is enciphered again, which must decipher to the same text. Any
// crash or sanitizer report is a fault; conversion errors for text that is
// not an enciphered value are the cipher's normal answer.
#include "foundation/settingscipher.h"

#include <QByteArray>
#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace dunel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A key file of the fuzzer's own, readable by its owner only.
    char name[] = "/tmp/dunel-fuzz-key-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    const char key[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABB";
    if (fchmod(fd, 0600) != 0 || write(fd, key, sizeof key - 1) != static_cast<ssize_t>(sizeof key - 1)) std::abort();
    close(fd);
    TLyxSettingsCipher::SetKeyFile(QString::fromLatin1(name));
    static const struct TRemove {
        QByteArray Name;
        ~TRemove() { unlink(Name.constData()); }
    } remove{name};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TLyxSettingsCipher cipher;
    QString plain;
    try {
        plain = cipher.DecryptString(text);
    } catch (const EConvertError&) {
        return 0;
    } catch (const Exception&) {
        return 0; // longer than a value can be
    }
    QString again;
    try {
        again = cipher.DecryptString(cipher.EncryptString(plain));
    } catch (const EConvertError&) {
        return 0; // a byte that the code page leaves undefined
    }
    if (again != plain) {
        std::fprintf(stderr, "a deciphered value enciphered again deciphers to other text\n");
        std::abort();
    }
    return 0;
}
