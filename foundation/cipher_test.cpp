/*
 * Checks the cipher and digest routines against published vectors and against independent
 * calculations. The block cipher is tested first with known blocks; the feedback mode is then
 * compared with a loop written out here over that block cipher. SHA-256 is compared with Qt and,
 * where it is installed, with Python, at lengths around the block edges where the padding changes.
 * Random input comes from fixed seeds, so a failure can be repeated.
 */
#include "foundation/cipher.h"

#include "foundation/streams.h"
#include "testing/exceptiontext.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace dunel;

namespace {

// QByteArray::fromHex skips characters that are not hex digits instead of reporting them, so a
// mistyped vector shows up as a wrong length or result, not as an error.
TBytes FromHex(const char* aHex) {
    const QByteArray b = QByteArray::fromHex(aHex);
    return TBytes(b.begin(), b.end());
}

QString ToHex(const uint8_t* aData, size_t aSize) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(aData), static_cast<qsizetype>(aSize)).toHex());
}

QString Sha256Hex(const TBytes& aData) {
    uint8_t digest[32];
    SHA256Digest(aData.data(), aData.size(), digest);
    return ToHex(digest, 32);
}

// The C++ standard fixes the output of mt19937 for a given seed, so the bytes are the same on
// every platform. The low byte of each number is used.
TBytes RandomBytes(size_t aSize, unsigned aSeed) {
    std::mt19937 gen(aSeed);
    TBytes b(aSize);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

} // namespace

TEST(RC6, PublishedVectors) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        // the cipher's paper
        {"00000000000000000000000000000000", "00000000000000000000000000000000", "8fc3a53656b1f778c129df4e9848a41e"},
        {"0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1", "524e192f4715c6231f51f6367ea43f18"},
        {"000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
         "6cd61bcb190b30384e8a3f168690ae82"},
        {"0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
         "688329d019e505041e52e92af95291d4"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
         "8f5fbd0510d15fa893fa3fda6e857ec2"},
        {"0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe", "02132435465768798a9bacbdcedfe0f1",
         "c8241816f0d7e48920ad16a1674e5d48"},
        // the reference implementation of the AES submission
        {"00000000000000000000000000000000", "80000000000000000000000000000000", "f71f65e7b80c0c6966fee607984b5cdf"},
        {"000000000000000000000000000000008000000000000000", "00000000000000000000000000000000",
         "dd04c176440bbc6686c90aee775bd368"},
        {"1000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
         "11395d4bfe4c8258979ee2bf2d24dff4"},
    };
    // The keys are 16, 24 and 32 bytes long, that is 4, 6 and 8 key words. The calls use the bare
    // block function, which neither reads nor changes the feedback register.
    for (const auto& v : vectors) {
        const TBytes key = FromHex(v.key);
        const TBytes plain = FromHex(v.plain);
        PRC6Context context = RC6Init(key.data(), key.size());
        uint8_t out[16];
        RC6EncryptBlock(*context, plain.data(), out);
        EXPECT_EQ(ToHex(out, 16), v.cipher) << v.key;
        RC6Done(context);
        // RC6Done must also leave the caller's pointer null, not just wipe the context.
        EXPECT_FALSE(context);
    }

    // Only the first 255 key bytes count.
    const TBytes longKey = RandomBytes(300, 1);
    PRC6Context full = RC6Init(longKey.data(), longKey.size());
    PRC6Context cut = RC6Init(longKey.data(), 255);
    // Comparing all the round keys proves more than one equal ciphertext would.
    EXPECT_TRUE(std::equal(std::begin(full->RoundKeys), std::end(full->RoundKeys), std::begin(cut->RoundKeys)));
}

TEST(RC6, CipherFeedbackOverTheBlockCipher) {
    const TBytes key = RandomBytes(32, 2);
    const TBytes plain = RandomBytes(40, 3); // two whole blocks and a partial one
    PRC6Context reference = RC6Init(key.data(), key.size());
    TBytes expected = plain;
    // The register starts at zero, like Feedback in a new context.
    uint8_t reg[16] = {}, keyStream[16];
    // The 40 bytes are taken as 16, 16 and 8. The block is enciphered from the register, never
    // from the data itself.
    for (size_t at = 0; at < expected.size(); at += 16) {
        RC6EncryptBlock(*reference, reg, keyStream);
        const size_t n = std::min<size_t>(16, expected.size() - at);
        for (size_t i = 0; i < n; ++i) expected[at + i] ^= keyStream[i];
        // In the last pass n is 8, so only the first half of the register changes and the second
        // half keeps ciphertext from the block before. The comparison with Feedback further down
        // checks that state as well.
        std::memcpy(reg, expected.data() + at, n); // the ciphertext becomes the register
    }

    PRC6Context context = RC6Init(key.data(), key.size());
    TBytes data = plain;
    RC6EncryptCFB(*context, data.data(), data.size());
    EXPECT_EQ(data, expected);
    EXPECT_EQ(std::memcmp(context->Feedback, reg, 16), 0);

    // Calls on block boundaries continue one stream.
    PRC6Context pieces = RC6Init(key.data(), key.size());
    TBytes split = plain;
    RC6EncryptCFB(*pieces, split.data(), 16);
    // The second call starts at byte 16, a block edge, and its 24 bytes are a whole block and the
    // final 8. Splitting inside a block would give other bytes, because the rest of a key stream
    // is not kept between calls.
    RC6EncryptCFB(*pieces, split.data() + 16, 24);
    EXPECT_EQ(split, expected);

    // Covers no data, less than a block, exactly one, one byte more, and the full 40 bytes.
    for (size_t size : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{40}}) {
        PRC6Context enc = RC6Init(key.data(), key.size());
        // Deciphering needs its own context: enciphering has already moved the register of enc
        // away from its zero start.
        PRC6Context dec = RC6Init(key.data(), key.size());
        TBytes round(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size));
        RC6EncryptCFB(*enc, round.data(), round.size());
        // A ciphertext byte depends only on the data up to it, so a shortened message must give
        // the start of the long ciphertext.
        EXPECT_EQ(round, TBytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(size)));
        RC6DecryptCFB(*dec, round.data(), round.size());
        EXPECT_EQ(round, TBytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size))) << size;
    }
}

TEST(SHA256, PublishedVectors) {
    // strlen leaves out the terminating zero, which must not be hashed.
    const auto text = [](const char* s) { return TBytes(s, s + std::strlen(s)); };
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(text("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This text is 56 bytes long, the shortest length at which the padding no longer fits into the
    // same block.
    EXPECT_EQ(Sha256Hex(text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    // A million 'a' fed in uneven pieces.
    PSHA256Context context = SHA256Init();
    const TBytes a(1000, 'a');
    size_t fed = 0;
    // The piece size runs from 1 to 997 and starts again at 1, so the calls begin at many
    // different positions within a block. The minimum below keeps the last piece from going beyond
    // a million bytes.
    for (size_t piece = 1; fed < 1000000; piece = piece % 997 + 1) {
        const size_t n = std::min({piece, a.size(), 1000000 - fed});
        SHA256Update(*context, a.data(), n);
        fed += n;
    }
    uint8_t digest[32];
    SHA256Final(context, digest);
    // SHA256Final frees the context and clears the caller's pointer.
    EXPECT_FALSE(context);
    EXPECT_EQ(ToHex(digest, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(SHA256, AgreesWithQtAcrossEveryPaddingCase) {
    const TBytes data = RandomBytes(300, 4);
    // The lengths 0 to 300 meet each remainder modulo 64 at least four times, so both the
    // one-block and the two-block endings occur after different numbers of full blocks.
    for (size_t n = 0; n <= data.size(); ++n) {
        const TBytes prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        const QByteArray qt = QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(prefix.data()), static_cast<qsizetype>(n)), QCryptographicHash::Sha256);
        EXPECT_EQ(Sha256Hex(prefix), QString::fromLatin1(qt.toHex())) << n;
    }
}

// The same file is rewritten for each case. The empty content matters because FileMD5Hex sizes its
// buffer from the file and still has to give the digest of no data.
TEST(MD5, FileDigests) {
    QTemporaryDir dir;
    const struct {
        const char* content;
        const char* md5;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                 {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}};
    for (const auto& c : cases) {
        const QString path = dir.filePath("file.bin");
        WriteFileAtomic(path, QByteArray(c.content));
        EXPECT_EQ(FileMD5Hex(path), c.md5) << c.content;
    }
    const QString missing = dir.filePath("нет.bin");
    // Only the start of the message is compared, and the name outside ASCII shows that it reaches
    // the text undamaged.
    EXPECT_TRUE(ExceptionText([&] { FileMD5Hex(missing); }).startsWith("EFOpenError:Не удалось открыть файл \"" + missing + "\". "));
}

// Python's hashlib as an independent implementation, where Python is installed.
TEST(Digests, AgreeWithPythonHashlib) {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    // FileMD5Hex reads at most 1 MiB at a time, so this length takes at least four reads and does
    // not end on a buffer edge.
    const TBytes data = RandomBytes(3 * 1024 * 1024 + 17, 5); // several read chunks
    WriteFileAtomic(path, data);

    QProcess p;
    p.start(python, {"-c",
                     "import hashlib, sys\n"
                     "d = open(sys.argv[1], 'rb').read()\n"
                     "print(hashlib.md5(d).hexdigest())\n"
                     "for n in (0, 55, 56, 63, 64, 65, 119, 1000, len(d)):\n"
                     "    print(hashlib.sha256(d[:n]).hexdigest())\n",
                     path});
    // The result is false on a timeout, and also when the process could not be started.
    ASSERT_TRUE(p.waitForFinished(120000));
    const QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // One line for the MD5 and nine for the SHA-256 lengths. The check also guards the indexing
    // below.
    ASSERT_EQ(lines.size(), 10) << p.readAllStandardError().constData();
    EXPECT_EQ(FileMD5Hex(path), lines[0]);
    // These must stay in the order of the tuple in the script, since line i + 1 belongs to length
    // i. 55 and 119 are the longest messages that fit their padding into one and two blocks; 56 is
    // the first that needs an extra one.
    const size_t lengths[] = {0, 55, 56, 63, 64, 65, 119, 1000, data.size()};
    for (size_t i = 0; i < std::size(lengths); ++i)
        EXPECT_EQ(Sha256Hex(TBytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(lengths[i]))), lines[int(i) + 1])
            << lengths[i];
}
