#pragma once
// The file cipher of firmware packages: RC6 in cipher-feedback mode over a
// memory block, in place, under the package key (a setting, see
// firmwaresettings.h). Every call starts from a zero feedback register, so
// each enciphered block of a file stands alone.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"

#include <QString>
#include <array>
#include <cstdint>

namespace dunel {

// The key text is not 2 to 510 hex digits in pairs.
DUNEL_DECLARE_EXCEPTION(ECryptKeyError, Exception);

class ICrypt {
public:
    virtual ~ICrypt() = default;
    // In place; the length is kept. True when done.
    virtual bool DecryptMem(void* aMem, int32_t aSize) = 0;
    virtual bool EncryptMem(void* aMem, int32_t aSize) = 0;
};

// Not thread-safe: one reader or writer uses its own instance. The key is
// read on first use and wiped when the object goes.
class TCrypt final : public ICrypt, public TInterfacedObject {
public:
    // The key of the settings in force at first use.
    TCrypt() = default;
    // A key given as hex digits (for tools and tests).
    explicit TCrypt(QString aKeyHex) : fKeyHex(std::move(aKeyHex)), fOwnKey(true) {}
    ~TCrypt() override;
    TCrypt(const TCrypt&) = delete;
    TCrypt& operator=(const TCrypt&) = delete;

    bool DecryptMem(void* aMem, int32_t aSize) override { return Run(aMem, aSize, true); }
    bool EncryptMem(void* aMem, int32_t aSize) override { return Run(aMem, aSize, false); }

private:
    void PrepareKey();
    bool Run(void* aMem, int32_t aSize, bool aDecipher);

    QString fKeyHex;
    bool fOwnKey = false;
    std::array<uint8_t, 256> fKey{};
    int fKeyLength = 0;
    bool fKeyReady = false;
};

} // namespace dunel
