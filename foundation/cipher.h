#pragma once
// Cipher and digest routines: the block cipher RC6 (32-bit words, 20 rounds,
// 128-bit block) in cipher-feedback mode over buffers in memory, SHA-256, and
// the MD5 digest of a file. Contexts are wiped with zeros when they go.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace dunel {

// Fills with zeros in a way the compiler may not leave out.
void SecureZero(void* aData, size_t aSize);

// ---- RC6 ----------------------------------------------------------------------

struct TRC6Context {
    uint8_t Feedback[16] = {}; // the CFB register; the initial vector is zero
    uint32_t RoundKeys[44] = {};
    ~TRC6Context() { SecureZero(this, sizeof *this); }
};
using PRC6Context = std::unique_ptr<TRC6Context>;

// Key schedule over at most the first 255 key bytes (little-endian words).
PRC6Context RC6Init(const void* aKey, size_t aKeySize);
// One block, as published (the test vectors are given this way).
void RC6EncryptBlock(const TRC6Context& aContext, const uint8_t aIn[16], uint8_t aOut[16]);
// Enciphers or deciphers in place with 128-bit feedback; the register stays
// in the context, so consecutive calls continue one stream. A final partial
// block uses the leading bytes of the enciphered register.
void RC6EncryptCFB(TRC6Context& aContext, void* aBuffer, size_t aCount);
void RC6DecryptCFB(TRC6Context& aContext, void* aBuffer, size_t aCount);
// Wipes and frees the context.
void RC6Done(PRC6Context& aContext);

// ---- SHA-256 ------------------------------------------------------------------

struct TSHA256Context {
    uint32_t State[8] = {};
    uint64_t Length = 0; // bytes hashed so far
    uint8_t Block[64] = {};
    ~TSHA256Context() { SecureZero(this, sizeof *this); }
};
using PSHA256Context = std::unique_ptr<TSHA256Context>;

PSHA256Context SHA256Init();
void SHA256Update(TSHA256Context& aContext, const void* aData, size_t aSize);
// Writes the 32-byte digest, then wipes and frees the context.
void SHA256Final(PSHA256Context& aContext, uint8_t aDigest[32]);
void SHA256Digest(const void* aData, size_t aSize, uint8_t aDigest[32]);

// ---- MD5 ----------------------------------------------------------------------

// The MD5 digest of the file's whole content as 32 lower-case hex digits.
// EFOpenError when the file cannot be opened.
QString FileMD5Hex(const QString& aFileName);

} // namespace dunel
