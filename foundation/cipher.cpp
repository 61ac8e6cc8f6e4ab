/*
 * Implements RC6 in cipher-feedback mode, SHA-256 and the MD5 of a file. RC6Init expands a key
 * into round keys that then stay fixed, while the feedback register in the same context moves on
 * with the data, so encryption and decryption each need a context of their own. SHA-256 runs as
 * one Init, then Updates, then one Final, which frees the context. MD5 is left to Qt and fed from
 * a file stream. Contexts carry no lock, so a stream must not be shared between threads.
 */
#include "foundation/cipher.h"

#include "foundation/streams.h"
#include "foundation/utils.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cstring>

namespace dunel {

void SecureZero(void* aData, size_t aSize) {
    // Writes through a volatile pointer count as observable, so they stay even when the memory is
    // about to go out of scope or be freed, as it is in the context destructors.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(aData);
    while (aSize--) *p++ = 0;
}

// ---- RC6 ----------------------------------------------------------------------

namespace {

constexpr int kRounds = 20;
// Two keys are used before the rounds, two in each round and two after them: 2 * 20 + 4 = 44,
// which must match the size of RoundKeys in TRC6Context.
constexpr int kRoundKeys = 2 * kRounds + 4;
constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;

// Only the low five bits of the count matter. Callers pass whole data words as counts, and the
// mask also keeps the cast to int from going negative.
uint32_t Rotl(uint32_t aValue, uint32_t aCount) { return std::rotl(aValue, static_cast<int>(aCount & 31)); }

// Both directions use the block encryption only: the enciphered register is
// XORed into the data and the ciphertext becomes the next register.
void Cfb(TRC6Context& aContext, void* aBuffer, size_t aCount, bool aDecipher) {
    auto* p = static_cast<uint8_t*>(aBuffer);
    uint8_t keyStream[16];
    while (aCount > 0) {
        // A fresh key stream is made for each block and its unused rest is dropped. Only the last
        // call of a stream may therefore have a count that is not a multiple of 16: 16 and then 24
        // bytes equal one call with 40, but 8 and then 32 do not.
        RC6EncryptBlock(aContext, aContext.Feedback, keyStream);
        const size_t n = std::min<size_t>(aCount, 16);
        for (size_t i = 0; i < n; ++i) {
            // The register needs the ciphertext in both directions. When deciphering, that is the
            // input byte, so it must be saved before the next line overwrites it.
            const uint8_t cipherByte = aDecipher ? p[i] : static_cast<uint8_t>(p[i] ^ keyStream[i]);
            p[i] ^= keyStream[i];
            aContext.Feedback[i] = cipherByte;
        }
        p += n;
        aCount -= n;
    }
    SecureZero(keyStream, sizeof keyStream);
}

} // namespace

PRC6Context RC6Init(const void* aKey, size_t aKeySize) {
    auto context = std::make_unique<TRC6Context>();
    // 255 bytes fill at most 64 words, the size of the array below; a longer key would run past
    // its end.
    aKeySize = std::min<size_t>(aKeySize, 255);
    uint32_t words[64] = {};
    const auto* k = static_cast<const uint8_t*>(aKey);
    for (size_t i = 0; i < aKeySize; ++i) words[i / 4] |= static_cast<uint32_t>(k[i]) << (8 * (i % 4));
    // The number of key words, rounded up: 16 bytes give 4, 17 give 5. An empty key counts as one
    // zero word, which keeps the modulo by c below valid.
    const int c = std::max<int>(1, static_cast<int>((aKeySize + 3) / 4));

    uint32_t* keys = context->RoundKeys;
    keys[0] = kP32;
    for (int i = 1; i < kRoundKeys; ++i) keys[i] = keys[i - 1] + kQ32;
    uint32_t a = 0, b = 0;
    int i = 0, j = 0;
    // Three passes over the longer of the two arrays: a 16-byte key takes 3 * 44 = 132 steps, a
    // 255-byte key 3 * 64 = 192. The second line of the step must see the new a, so the two cannot
    // be swapped.
    for (int s = 0; s < 3 * std::max(c, kRoundKeys); ++s) {
        a = keys[i] = Rotl(keys[i] + a + b, 3);
        b = words[j] = Rotl(words[j] + a + b, a + b);
        i = (i + 1) % kRoundKeys;
        j = (j + 1) % c;
    }
    SecureZero(words, sizeof words);
    return context;
}

void RC6EncryptBlock(const TRC6Context& aContext, const uint8_t aIn[16], uint8_t aOut[16]) {
    const uint32_t* keys = aContext.RoundKeys;
    // The input is read completely before anything is written, so aIn and aOut may be the same
    // buffer.
    uint32_t a = qFromLittleEndian<uint32_t>(aIn);
    uint32_t b = qFromLittleEndian<uint32_t>(aIn + 4);
    uint32_t c = qFromLittleEndian<uint32_t>(aIn + 8);
    uint32_t d = qFromLittleEndian<uint32_t>(aIn + 12);
    b += keys[0];
    d += keys[1];
    for (int r = 1; r <= kRounds; ++r) {
        const uint32_t t = Rotl(b * (2 * b + 1), 5);
        const uint32_t u = Rotl(d * (2 * d + 1), 5);
        a = Rotl(a ^ t, u) + keys[2 * r];
        c = Rotl(c ^ u, t) + keys[2 * r + 1];
        // The four registers move one place to the left, so the next round changes the two that
        // were only read in this one.
        const uint32_t first = a;
        a = b;
        b = c;
        c = d;
        d = first;
    }
    a += keys[2 * kRounds + 2];
    c += keys[2 * kRounds + 3];
    qToLittleEndian(a, aOut);
    qToLittleEndian(b, aOut + 4);
    qToLittleEndian(c, aOut + 8);
    qToLittleEndian(d, aOut + 12);
}

void RC6EncryptCFB(TRC6Context& aContext, void* aBuffer, size_t aCount) { Cfb(aContext, aBuffer, aCount, false); }
void RC6DecryptCFB(TRC6Context& aContext, void* aBuffer, size_t aCount) { Cfb(aContext, aBuffer, aCount, true); }

void RC6Done(PRC6Context& aContext) { aContext.reset(); }

// ---- SHA-256 ------------------------------------------------------------------

namespace {

constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotr(uint32_t aValue, int aCount) { return std::rotr(aValue, aCount); }

// Mixes one 64-byte block into the state. The first 16 schedule words are the block read as
// big-endian, and the other 48 are derived from earlier ones. The working variables are added to
// the old state at the end, not stored over it, so each block depends on those before it.
void Compress(uint32_t aState[8], const uint8_t aBlock[64]) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = qFromBigEndian<uint32_t>(aBlock + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = aState[0], b = aState[1], c = aState[2], d = aState[3];
    uint32_t e = aState[4], f = aState[5], g = aState[6], h = aState[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK256[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    aState[0] += a;
    aState[1] += b;
    aState[2] += c;
    aState[3] += d;
    aState[4] += e;
    aState[5] += f;
    aState[6] += g;
    aState[7] += h;
    // The schedule starts with a copy of the message block, so it is wiped before the stack is
    // reused.
    SecureZero(w, sizeof w);
}

} // namespace

PSHA256Context SHA256Init() {
    auto context = std::make_unique<TSHA256Context>();
    static constexpr uint32_t kInit[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                          0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    std::copy(std::begin(kInit), std::end(kInit), context->State);
    return context;
}

void SHA256Update(TSHA256Context& aContext, const void* aData, size_t aSize) {
    const auto* p = static_cast<const uint8_t*>(aData);
    // The fill level of Block is not stored but follows from Length, so it has to be taken before
    // Length grows.
    size_t used = static_cast<size_t>(aContext.Length % 64);
    aContext.Length += aSize;
    while (aSize > 0) {
        const size_t n = std::min(aSize, 64 - used);
        std::memcpy(aContext.Block + used, p, n);
        used += n;
        p += n;
        aSize -= n;
        // A full block is processed at once, so between calls Block holds at most 63 pending
        // bytes. SHA256Final relies on this for its first padding byte.
        if (used == 64) {
            Compress(aContext.State, aContext.Block);
            used = 0;
        }
    }
}

// Pads the message with 0x80, zeros and its length in bits, big-endian in the last eight bytes.
// The context must not be null and is null afterwards, so another message needs a new SHA256Init.
void SHA256Final(PSHA256Context& aContext, uint8_t aDigest[32]) {
    TSHA256Context& c = *aContext;
    const uint64_t bits = c.Length * 8;
    size_t used = static_cast<size_t>(c.Length % 64);
    c.Block[used++] = 0x80;
    // The length needs bytes 56 to 63. With 55 pending bytes, used becomes 56 and one block is
    // enough. With 56 it becomes 57, so this block is filled with zeros and processed, and the
    // length goes into a second one.
    if (used > 56) {
        std::memset(c.Block + used, 0, 64 - used);
        Compress(c.State, c.Block);
        used = 0;
    }
    std::memset(c.Block + used, 0, 56 - used);
    qToBigEndian(bits, c.Block + 56);
    Compress(c.State, c.Block);
    for (int i = 0; i < 8; ++i) qToBigEndian(c.State[i], aDigest + 4 * i);
    // The reference c is dead from here on, so the digest has to be written out first.
    aContext.reset();
}

void SHA256Digest(const void* aData, size_t aSize, uint8_t aDigest[32]) {
    PSHA256Context context = SHA256Init();
    SHA256Update(*context, aData, aSize);
    SHA256Final(context, aDigest);
}

// ---- MD5 ----------------------------------------------------------------------

QString FileMD5Hex(const QString& aFileName) {
    TFileStream file(aFileName, TFileMode::fmOpenRead);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The buffer is as large as the file, but at most 1 MiB, and at least one byte so that an
    // empty file still gets a valid read. The size only sets the buffer; the loop runs until a
    // read returns nothing.
    TBytes buffer(static_cast<size_t>(std::clamp<int64_t>(file.Size(), 1, 1 << 20)));
    for (;;) {
        const int64_t n = file.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
        if (n <= 0) break;
        hash.addData(QByteArrayView(buffer.data(), static_cast<qsizetype>(n)));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace dunel
