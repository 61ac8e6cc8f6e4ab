#include "block/packetcrypt.h"
#include "block/packetreceiver.h"
#include "foundation/dataparts.h"
#include "testing/testbytes.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"
#include "testing/simcontroller.h"
#include "testing/simline.h"
#include "testing/watchdog.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sys/stat.h>

using namespace dunel;

namespace {

// Tables are made by the tests, never kept in the sources.
std::shared_ptr<TPacketCrypt> MakeCrypt(const TBytes& aTable, uint8_t aIndex, bool aEnabled = true) {
    auto crypt = std::make_shared<TPacketCrypt>();
    crypt->SetCodeTable(aTable);
    crypt->SetCodeIndex(aIndex);
    crypt->SetEnabled(aEnabled);
    return crypt;
}

// The frame of a reply from the controller, enciphered at aIndex.
TBytes Reply(const TBytes& aTable, uint8_t aIndex, uint8_t aREZ, const TBytes& aData, uint8_t aTo = 9) {
    return MakeCrypt(aTable, aIndex)->EncryptBytes(TPacketRec({.bAddrFrom = 0x01, .AddrTo = aTo, .bREZ = aREZ}, aData).ToBytes(), 2);
}

} // namespace

TEST(PacketCrypt, KeystreamRoundTripsAndWraps) {
    std::mt19937 rng(7);
    const TBytes table = RandomTable(1);
    TPacketCrypt crypt;
    crypt.SetCodeTable(table);
    // Against the simulated controller's own cipher, written independently;
    // odd indexes included, where the positions wrap at 256.
    TSimController sim(table);
    for (int index : {0, 2, 0x38, 254, 1, 255}) {
        crypt.SetCodeIndex(static_cast<uint8_t>(index));
        TBytes data(300);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        const TBytes enciphered = crypt.EncryptBytes(data, 2);
        EXPECT_EQ(enciphered[0], data[0]);
        EXPECT_EQ(enciphered[1], data[1]);
        EXPECT_EQ(crypt.DecryptBytes(enciphered, 2), data);
        EXPECT_EQ(enciphered, sim.Encipher(data, static_cast<uint8_t>(index))) << index;
    }
    // T[i] = i: at 254 the first byte uses 254 and 255, the second 0 and 1.
    TBytes identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
    crypt.SetCodeTable(identity);
    crypt.SetCodeIndex(254);
    EXPECT_EQ(crypt.EncryptBytes(H("00 00"), 0), H("01 01")); // (254+0)^255, (0+0)^1
    crypt.SetCodeIndex(255);
    EXPECT_EQ(crypt.EncryptBytes(H("00"), 0), H("FF")); // (255+0)^T[0]

    EXPECT_EQ(ExceptionText([&] { crypt.SetCodeTable(TBytes(255)); }),
              QStringLiteral("EArgumentException:Code table must hold 256 bytes, not 255!"));
}

TEST(PacketCrypt, DecodesPlainEncipheredAndSearchedFrames) {
    const TBytes table = RandomTable(2);
    const TBytes data = H("10 20 30");

    // A controller that answers in plain while the cipher is on.
    auto crypt = MakeCrypt(table, 0x38);
    EXPECT_EQ(DecodePacket(*crypt, TPacketRec({.bAddrFrom = 0x01, .AddrTo = 9}, data).ToBytes()).Data, data);
    EXPECT_TRUE(crypt->Enabled());
    EXPECT_EQ(ExceptionText([&] { DecodePacket(*crypt, TPacketRec({.bAddrFrom = 0x01, .AddrTo = 9, .bREZ = 2}, {}).ToBytes()); }),
              QStringLiteral("ENotEncrypted:Протокол не шифруется!"));
    EXPECT_FALSE(crypt->Enabled());

    // Off, and the reply fails its checksum in plain: the cipher goes on at
    // its index.
    int index = 0;
    TPacketRec plain;
    while (TPacketRec::TryFromBytes(Reply(table, static_cast<uint8_t>(index), 0, data), plain).Fault != TFrameCheck::fcCRC)
        index += 2;
    ASSERT_LT(index, 256);
    crypt = MakeCrypt(table, static_cast<uint8_t>(index), false);
    EXPECT_EQ(DecodePacket(*crypt, Reply(table, static_cast<uint8_t>(index), 0, data)).Data, data);
    EXPECT_TRUE(crypt->Enabled());
    EXPECT_EQ(crypt->CodeIndex(), index);
    // A whole frame that reads as too short in plain is tried enciphered too
    // (88 data bytes declared in plain); the cipher stays on when it fits.
    crypt = MakeCrypt(table, 0x38, false);
    EXPECT_EQ(DecodePacket(*crypt, Reply(table, 0x38, 0, data)).Data, data);
    EXPECT_TRUE(crypt->Enabled());
    // ...and goes off again when it does not; while the frame may be
    // incomplete it waits for a quiet line and nothing is tried.
    crypt = MakeCrypt(table, 0x38, false);
    EXPECT_THROW(DecodePacket(*crypt, H("01 09 13 00 00 04 01 02 03"), false), ECodeIndexSearchDeferred);
    EXPECT_FALSE(crypt->Enabled());
    EXPECT_EQ(ExceptionText([&] { DecodePacket(*crypt, H("01 09 13 00 00 04 01 02 03")); }),
              QStringLiteral("EDataLessThanExpected:Заявленный размер данных 4 больше фактического 3"));
    EXPECT_FALSE(crypt->Enabled());

    // Another even index is found, and kept, when the search is allowed or
    // the reply goes to everyone.
    crypt = MakeCrypt(table, 0x38);
    EXPECT_EQ(DecodePacket(*crypt, Reply(table, 0x90, 0, data)).Data, data);
    EXPECT_EQ(crypt->CodeIndex(), 0x90);
    crypt = MakeCrypt(table, 0x38);
    crypt->SetAutoDetectCodeIndex(false);
    EXPECT_EQ(DecodePacket(*crypt, Reply(table, 0x90, 0, data, 0)).Data, data);
    EXPECT_EQ(crypt->CodeIndex(), 0x90);

    // Not allowed for a reply to 9: its error, and the index stays.
    crypt = MakeCrypt(table, 0x38);
    crypt->SetAutoDetectCodeIndex(false);
    EXPECT_THROW(DecodePacket(*crypt, Reply(table, 0x90, 0, data)), EWrongDataFormat);
    EXPECT_EQ(crypt->CodeIndex(), 0x38);

    // A frame that fails everything leaves the index as it was.
    crypt = MakeCrypt(table, 0x38);
    TBytes broken = Reply(table, 0x90, 0, data);
    broken.back() ^= 0x5A;
    EXPECT_THROW(DecodePacket(*crypt, broken), EWrongDataFormat);
    EXPECT_EQ(crypt->CodeIndex(), 0x38);

    // A frame that may still be arriving is not searched.
    crypt = MakeCrypt(table, 0x38);
    EXPECT_THROW(DecodePacket(*crypt, Reply(table, 0x90, 0, data), false), ECodeIndexSearchDeferred);
    EXPECT_EQ(crypt->CodeIndex(), 0x38);
    EXPECT_EQ(DecodePacket(*crypt, Reply(table, 0x38, 0, data), false).Data, data);
}

namespace {

// A lenient look further: every even index, with the bytes after the
// declared length ignored (the decoder itself asks for the exact length).
std::optional<int> LenientSearch(const TBytes& aTable, const TBytes& aFrame) {
    for (int k = 0; k < 256; k += 2) {
        TPacketRec p;
        if (TPacketRec::TryFromBytes(MakeCrypt(aTable, static_cast<uint8_t>(k))->DecryptBytes(aFrame, 2), p)) return k;
    }
    return std::nullopt;
}

const TBytes kInfoReply = H("03 02 01 00 53 49 4D 31 4A 00 01 00 10 0E 00 00 03 07");

// The receive loop over line bytes that come in two pieces, 1 ms apart, on a
// virtual clock; returns the milliseconds it took.
int64_t ReceiveTwoPieces(IPacketCrypt& aCrypt, const TBytes& aFirst, const TBytes& aSecond, TPacketRecs& aPackets,
                         QStringList& aErrors) {
    TVirtualClock clock;
    const int64_t start = clock.NowMs();
    aErrors = TPacketReceiver::ReceivePackets(
        &aCrypt, {.ReceiveTimeout = 50, .SearchIdleMs = 50, .BudgetMs = 1000}, aPackets,
        [&]() -> TBytes {
            const int64_t t = clock.NowMs() - start;
            return t == 0 ? aFirst : t == 1 ? aSecond : TBytes();
        },
        clock);
    return clock.NowMs() - start;
}

} // namespace

// Searched while it arrives, the front part of a reply enciphered under
// another index can pass the 8-bit checksum under a wrong index and be taken
// for a whole packet. Such a case is found, then the receive loop is shown to
// take the real reply from the same bytes arriving in two pieces.
TEST(PacketCrypt, SearchWaitsUntilTheLineIsQuiet) {
    bool found = false;
    for (unsigned seed = 1; seed < 5000 && !found; ++seed) {
        const TBytes table = RandomTable(seed);
        const TBytes frame = Reply(table, 0x90, 0, kInfoReply);
        if (LenientSearch(table, frame) != 0x90) continue; // the whole frame is the next test's case
        for (size_t cut = 6; cut < frame.size() && !found; ++cut) {
            const TBytes front(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut));
            if (!LenientSearch(table, front)) continue;
            found = true;

            TBytes part{kPacketStartByte};
            const TBytes frontLine = EscapeBytes(front);
            part.insert(part.end(), frontLine.begin(), frontLine.end());
            const TBytes rest = EscapeBytes(TBytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()));
            auto crypt = MakeCrypt(table, 0x38);
            TPacketRecs packets;
            QStringList errors;
            const int64_t took = ReceiveTwoPieces(*crypt, part, rest, packets, errors);
            EXPECT_TRUE(errors.isEmpty());
            ASSERT_EQ(packets.size(), 1u) << "seed " << seed << ", cut " << cut;
            EXPECT_EQ(packets[0].Data, kInfoReply);
            EXPECT_EQ(crypt->CodeIndex(), 0x90);
            // The search ran once the line had been quiet for 50 ms.
            EXPECT_EQ(took, 51);
        }
    }
    EXPECT_TRUE(found);
}

// A frame followed by the next start byte is whole, though the line is still
// busy: it is searched at once, never dropped as malformed.
TEST(PacketCrypt, AFrameFollowedByAStartByteIsWhole) {
    const TBytes table = RandomTable(4);
    TBytes first{kPacketStartByte};
    const TBytes reply = EscapeBytes(Reply(table, 0x90, 0, kInfoReply));
    first.insert(first.end(), reply.begin(), reply.end());
    first.push_back(kPacketStartByte);
    const TBytes notice = MakeCrypt(table, 0x90)->EncryptBytes(TPacketRec({.bAddrFrom = 0x01, .bCommand = 0x30}, {}).ToBytes(), 2);
    auto crypt = MakeCrypt(table, 0x38);
    TPacketRecs packets;
    QStringList errors;
    ReceiveTwoPieces(*crypt, first, EscapeBytes(notice), packets, errors);
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Data, kInfoReply);
    EXPECT_TRUE(packets[1].IsInit());
    EXPECT_EQ(crypt->CodeIndex(), 0x90);
}

// A whole reply can pass the checksum under a wrong index too, when its
// declared length falls short of the frame (about one reply in fifty here).
// Asking for the exact length leaves a small rest: both the length and the
// checksum byte must then match by chance.
TEST(PacketCrypt, SearchAsksForTheExactLength) {
    int lenientWrong = 0;
    int decoderWrong = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const TBytes table = RandomTable(seed);
        const TBytes frame = Reply(table, 0xF0, 0, kInfoReply);
        if (LenientSearch(table, frame) != 0xF0) ++lenientWrong;
        auto crypt = MakeCrypt(table, 0x38);
        const TPacketRec packet = DecodePacket(*crypt, frame);
        if (crypt->CodeIndex() != 0xF0 || packet.Data != kInfoReply) ++decoderWrong;
    }
    EXPECT_GT(lenientWrong, 30);
    EXPECT_LT(decoderWrong * 10, lenientWrong);
}

TEST(PacketCrypt, CodeTableFromATextFile) {
    const TBytes table = RandomTable(3);
    TSimController sim(table);
    const QString text = TSimController::CodeTableToText(table);
    EXPECT_EQ(ParsePacketCodeTable(text), table);
    EXPECT_EQ(ParsePacketCodeTable(QStringLiteral("\r\n") + text + QStringLiteral("\r\n")), table);
    EXPECT_EQ(ExceptionText([] { ParsePacketCodeTable(QStringLiteral("00 01")); }),
              QStringLiteral("EConvertError:Таблица кодов должна содержать 256 чисел, а содержит 2"));
    // A bad number is named by its place, not by the table's contents.
    QString bad = text;
    bad.replace(3, 2, QStringLiteral("G1"));
    EXPECT_EQ(ExceptionText([&] { ParsePacketCodeTable(bad); }),
              QStringLiteral("EConvertError:Таблица кодов: неверное число в позиции 2"));

}

// The table file is read as a secret file: what cannot be a table file is
// refused without waiting on it or reading it whole, and every refusal
// leaves the all-zero table with its reason, which the program's sessions
// carry.
TEST(PacketCrypt, CodeTableFileIsReadWithCare) {
    TDeadlockWatchdog watchdog("reading code table files");
    const TBytes table = RandomTable(3);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const QString& aName, const QByteArray& aBytes, mode_t aMode) {
        const QString path = dir.filePath(aName);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(aBytes);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), aMode);
        return path;
    };
    const QByteArray text = TSimController::CodeTableToText(table).toLatin1();
    const QString fifo = dir.filePath(QStringLiteral("fifo.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The table is the process's: the tests after this one expect none.
    struct TRestore {
        ~TRestore() { SetDefaultPacketCodeTable(TBytes(256, 0)); }
    } restore;
    const QString tail = QStringLiteral(". Блок, который шифрует обмен, не будет отвечать.");
    struct TCase {
        QString File;
        QString Problem; // empty: loaded
        bool Warned;
    };
    const TCase cases[] = {
        {write(QStringLiteral("codes.txt"), text, 0600), QString(), false},
        {write(QStringLiteral("shared.txt"), text, 0644), QString(), true},
        {dir.filePath(QStringLiteral("missing.txt")), QStringLiteral("файл \"%1\" не найден").arg(dir.filePath(QStringLiteral("missing.txt"))), false},
        {fifo, QStringLiteral("\"%1\" не является обычным файлом").arg(fifo), false},
        {QStringLiteral("/dev/zero"), QStringLiteral("\"/dev/zero\" не является обычным файлом"), false},
        {write(QStringLiteral("big.txt"), QByteArray(kMaxCodeTableFileBytes + 1, ' ') + text, 0600),
         QStringLiteral("файл \"%1\" длиннее 16384 байт").arg(dir.filePath(QStringLiteral("big.txt"))), false},
        {write(QStringLiteral("short.txt"), text.left(30), 0600),
         QStringLiteral("файл \"%1\" повреждён (Таблица кодов должна содержать 256 чисел, а содержит 10)")
             .arg(dir.filePath(QStringLiteral("short.txt"))),
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        SetDefaultPacketCodeTable(RandomTable(9)); // what an earlier file left
        const TPacketCodeTableState state = InstallPacketCodeTable(c.File);
        EXPECT_EQ(state.Loaded, c.Problem.isEmpty());
        const QString problem = c.Problem.isEmpty() ? QString() : QStringLiteral("Таблица шифра пакетов не загружена: ") + c.Problem + tail;
        EXPECT_EQ(state.Problem, problem);
        EXPECT_EQ(PacketCodeTableProblem(), problem);
        EXPECT_EQ(TPacketCrypt::GetDefaultCodeTable(), c.Problem.isEmpty() ? table : TBytes(256, 0));
        EXPECT_EQ(state.Warning.contains(QStringLiteral("доступен другим пользователям")), c.Warned);
        EXPECT_EQ(TNewBlockOperate().PacketCrypt()->TableProblem(), problem);
    }
}
