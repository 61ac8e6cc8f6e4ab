#include "testing/simcontroller.h"
#include "testing/simpty.h"
#include "testing/timescale.h"

#include "foundation/exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <termios.h>
#include <unistd.h>

using namespace dunel;

// Present only when the program runs under that sanitizer's runtime.
extern "C" void __asan_init() __attribute__((weak));
extern "C" void __tsan_init() __attribute__((weak));

namespace {

// "55 09 01 0A" -> bytes
TBytes H(const char* aHex) {
    TBytes out;
    for (const QString& item : QString::fromLatin1(aHex).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.push_back(static_cast<uint8_t>(item.toUInt(nullptr, 16)));
    return out;
}

// Tables made here, never kept in the sources: T[i] = i, whose keystream can
// be followed by hand, and a pseudo-random one.
TBytes IdentityTable() {
    TBytes t(256);
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    return t;
}

TBytes RandomTable(unsigned aSeed) {
    std::mt19937 rng(aSeed);
    TBytes t(256);
    for (auto& b : t) b = static_cast<uint8_t>(rng() & 0xFF);
    return t;
}

// The PC's side, as plainly as the frame and cipher descriptions put it, for
// the tests that cannot spell every byte out.
TBytes PcLine(const TBytes& aTable, int aIndex, uint8_t aCommand, const TBytes& aData) {
    TBytes f{9, 1, 0, aCommand, 0, static_cast<uint8_t>(aData.size())};
    f.insert(f.end(), aData.begin(), aData.end());
    uint32_t sum = 0;
    for (size_t i = 0; i < f.size(); ++i) if (i != 2) sum += f[i];
    f[2] = static_cast<uint8_t>(sum);
    for (size_t i = 2, j = aIndex; !aTable.empty() && i < f.size(); ++i, j += 2)
        f[i] = static_cast<uint8_t>(aTable[j % 256] + f[i]) ^ aTable[(j + 1) % 256];
    TBytes line{0x55};
    for (uint8_t b : f) {
        if (b == 0x55 || b == 0xAA) line.push_back(0xAA);
        line.push_back(b);
    }
    return line;
}

// Splits a line into frames, deciphers and checks them.
std::vector<TSimPacket> PcParse(const TBytes& aTable, int aIndex, const TBytes& aLine) {
    std::vector<TBytes> frames;
    bool escaped = false;
    for (uint8_t b : aLine) {
        if (!escaped && b == 0x55) { frames.emplace_back(); continue; }
        if (!escaped && b == 0xAA) { escaped = true; continue; }
        escaped = false;
        if (!frames.empty()) frames.back().push_back(b);
    }
    std::vector<TSimPacket> out;
    for (TBytes f : frames) {
        for (size_t i = 2, j = aIndex; !aTable.empty() && i < f.size(); ++i, j += 2)
            f[i] = static_cast<uint8_t>((aTable[(j + 1) % 256] ^ f[i]) - aTable[j % 256]);
        EXPECT_GE(f.size(), 6u);
        if (f.size() < 6) continue;
        uint32_t sum = 0;
        for (size_t i = 0; i < f.size(); ++i) if (i != 2) sum += f[i];
        EXPECT_EQ(static_cast<uint8_t>(sum), f[2]);
        EXPECT_EQ(f[5] + 6u, f.size());
        out.push_back({f[0], f[1], f[3], f[4], TBytes(f.begin() + 6, f.end())});
    }
    return out;
}

TBytes Range(size_t aCount) {
    TBytes out(aCount);
    for (size_t i = 0; i < aCount; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

// The controller of the information examples: ID 1.2.3.4, serial "AB_DJ_*_"
// of 2024-03-15 number 42, clock one hour after the epoch.
TSimController ExampleController(TBytes aTable = {}) {
    TSimController sim(std::move(aTable));
    sim.SetBlockID(H("01 02 03 04"));
    sim.SetSerialNumber(H("41 42 00 44 4A 00 2A 00"));
    sim.SetClock(0x0E10);
    return sim;
}

} // namespace

TEST(SimController, AnswersThePlainExamplesByteForByte) {
    TSimController sim = ExampleController();
    sim.Feed(H("55 09 01 0A 00 00 00"));
    EXPECT_EQ(sim.TakeOutputBytes(),
              H("55 01 09 7F 00 00 12 01 02 03 04 41 42 00 44 4A 00 2A 00 10 0E 00 00 00 00"));

    // EEPROM write of 55 00 AA: address 0x0055, one byte 0xAA, escaped both ways.
    sim.Feed(H("55 09 01 19 0D 00 03 AA 55 00 AA AA"));
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 01 09 17 0D 00 00"));
    EXPECT_EQ(sim.Memory(TSimArea::smaEEPROM)[0x55], 0xAA);
    // The EEPROM shows through the flash space at 0x1E00: read 0x1E55, one byte.
    sim.Feed(H("55 09 01 8B 0A 00 03 AA 55 1E 01"));
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 01 09 BF 0A 00 01 AA AA"));

    const TSimCounters& c = sim.Counters();
    EXPECT_EQ(c.Frames, 3);
    EXPECT_EQ(c.Replies, 3);
    EXPECT_EQ(c.Complaints, 0);
    ASSERT_EQ(sim.Received().size(), 3u);
    EXPECT_EQ(sim.Received()[1].Data, H("55 00 AA"));
}

TEST(SimController, SwitchesBetweenLoaderAndWorkWithNotices) {
    TSimController sim = ExampleController();
    sim.SetSessionID(5);
    // Command 0x19: the loader announces the restart the PC asked for (code 28).
    sim.Feed(H("55 09 01 23 19 00 00"));
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 81 00 CD 30 1C 00"));
    EXPECT_EQ(sim.Mode(), TSimMode::smLoader);
    EXPECT_EQ(sim.SessionID(), 0);

    // In the loader every packet carries bit 7 of the source byte; sensor and
    // service commands of the work program are unknown there.
    sim.Feed(H("55 09 01 22 18 00 00"));
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 81 09 A6 18 04 00"));

    // Command 5: the work program starts and sends its initialisation notice.
    sim.Feed(H("55 09 01 0F 05 00 00"));
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 01 00 31 30 00 00"));
    EXPECT_EQ(sim.Mode(), TSimMode::smWork);
    // Boot and programming errors show in bits 6 and 5 of the source byte.
    sim.SetBootError(true);
    sim.SetProgError(true);
    sim.Feed(H("55 09 01 0A 00 00 00"));
    EXPECT_EQ(sim.TakeOutputBytes()[1], 0x61);
    sim.SetBootError(false);
    sim.SetProgError(false);

    // A loader without a working firmware stays where it is and says why (29).
    sim.SetMode(TSimMode::smLoader);
    sim.SetHasFirmware(false);
    sim.Feed(H("55 09 01 0F 05 00 00"));
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 81 00 CE 30 1D 00"));
    EXPECT_EQ(sim.Mode(), TSimMode::smLoader);
}

TEST(SimController, ComplainsAboutBrokenFramesAndIgnoresOthers) {
    struct Case {
        const char* Name;
        const char* In;
        bool Idle;
        const char* Out;
        int Complaints;
    };
    const Case cases[] = {
        {"wrong checksum", "55 09 01 0B 00 00 00", false, "55 01 09 0C 00 02 00", 1},
        {"fewer data than declared, line quiet", "55 09 01 4A 0A 00 03 11 22", true, "55 01 09 17 0A 03 00", 1},
        {"fewer data than declared, next frame", "55 09 01 4A 0A 00 03 11 22 55", false, "55 01 09 17 0A 03 00", 1},
        {"unknown command", "55 09 01 49 3F 00 00", false, "55 01 09 4D 3F 04 00", 0},
        {"firmware command in the work program", "55 09 01 0B 01 00 00", false, "55 01 09 0F 01 04 00", 0},
        {"flash read without a count", "55 09 01 16 0A 00 02 00 00", false, "55 01 09 19 0A 05 00", 0},
        {"for another address", "55 09 02 0B 00 00 00", false, "", 0},
        {"to everyone", "55 09 00 09 00 00 00", false, "55 01 09 7F 00 00 12", 0},
        {"shorter than a header", "55 09 01 0A", true, "", 0},
        {"noise before the start byte", "00 13 AA 55 09 01 0A 00 00 00", false, "55 01 09 7F 00 00 12", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimController sim = ExampleController();
        sim.Feed(H(c.In));
        if (c.Idle) sim.LineIdle();
        const TBytes out = sim.TakeOutputBytes();
        const TBytes expected = H(c.Out);
        // The info reply is checked by its head only.
        EXPECT_EQ(TBytes(out.begin(), out.begin() + std::min(out.size(), expected.size())), expected);
        EXPECT_EQ(out.empty(), expected.empty());
        EXPECT_EQ(sim.Counters().Complaints, c.Complaints);
        EXPECT_FALSE(sim.HasPartialFrame());
    }
}

TEST(SimController, CipherFollowsTheSessionStartAndWraps) {
    TSimController sim = ExampleController(IdentityTable());
    ASSERT_TRUE(sim.CryptEnabled());

    // Session start 09 01 9C 06 00 06 00 00 00 00 03 83 enciphered at index 0.
    // The reply still uses index 0 and says "ready" (bit 7); then the index is
    // twice the checksum: 0x9C * 2 = 0x138 -> 0x38.
    sim.Feed(H("55 09 01 9D 0B 01 0B 01 01 01 01 02 86"));
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 01 09 91 0B 81 01"));
    EXPECT_EQ(sim.CodeIndex(), 0x38);
    EXPECT_EQ(sim.DunelVersion(), 3);
    EXPECT_EQ(sim.SessionID(), 0x83);
    EXPECT_EQ(sim.Clock(), 0u);

    // The info request at index 0x38.
    sim.Feed(H("55 09 01 7B 01 01 01"));
    auto replies = PcParse(IdentityTable(), 0x38, sim.TakeOutputBytes());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Data, sim.InfoReply());
    EXPECT_EQ(replies[0].Data[17], 0x83);

    // An odd index from outside: at 255 the first byte uses T[255] and T[0].
    sim.SetCodeIndex(255);
    sim.Feed(H("55 09 01 09 03 07 03"));
    replies = PcParse(IdentityTable(), 255, sim.TakeOutputBytes());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Command(), 0);
    EXPECT_EQ(replies[0].REZ(), 0);
    EXPECT_EQ(sim.Counters().Complaints, 0);

    // A frame enciphered with another index gets a complaint in this index.
    sim.Feed(H("55 09 01 0B 01 01 01"));
    sim.LineIdle();
    replies = PcParse(IdentityTable(), 255, sim.TakeOutputBytes());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].REZ(), 2);
}

// After a time-out the PC falls back to index 0. A controller that accepts
// that serves the request, answers under index 0 and stays there with its
// session; one that does not complains under its own index.
TEST(SimController, AcceptsTheFallBackToIndexZeroWhenAskedTo) {
    for (const bool accepts : {false, true}) {
        SCOPED_TRACE(accepts ? "accepts" : "does not accept");
        const TBytes table = RandomTable(77);
        TSimController sim = ExampleController(table);
        sim.SetAcceptsIndexZero(accepts);
        sim.SetCodeIndex(0x38);
        sim.SetSessionID(5);
        // The info request at index 0, and the line quiet after it.
        sim.Feed(PcLine(table, 0, 0, {}));
        sim.LineIdle();
        const std::vector<TSimPacket> replies = PcParse(table, accepts ? 0 : 0x38, sim.TakeOutputBytes());
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].REZ(), accepts ? 0 : 2);
        EXPECT_EQ(sim.CodeIndex(), accepts ? 0 : 0x38);
        EXPECT_EQ(sim.SessionID(), 5);
        if (accepts) {
            EXPECT_EQ(replies[0].Data, sim.InfoReply());
        }
    }
}

TEST(SimController, PlainControllerComplainsInPlainAboutEncipheredFrames) {
    // The enciphered info request read in plain declares one data byte and
    // fails its checksum: the checksum complaint (2) is what the PC needs to
    // learn that this controller does not encipher.
    TSimController sim = ExampleController();
    sim.Feed(H("55 09 01 0B 01 01 01"));
    EXPECT_TRUE(sim.TakeOutputBytes().empty());
    sim.LineIdle();
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 01 09 0D 01 02 00"));
}

TEST(SimController, RoundTripsWithAGeneratedTable) {
    const TBytes table = RandomTable(20240101);
    TSimController sim = ExampleController(table);
    sim.SetCodeIndex(0x2A);
    const TBytes id = H("4B 4C 2D 30 30 31 00 FF 55 AA");
    TBytes write{0x00, 0x3A};
    write.insert(write.end(), id.begin(), id.end());
    sim.Feed(PcLine(table, 0x2A, 11, write));
    auto replies = PcParse(table, 0x2A, sim.TakeOutputBytes());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].REZ(), 0);
    EXPECT_EQ(sim.ReadArea(TSimArea::smaFlash, kSimClientIdAddress, id.size()), id);

    sim.Feed(PcLine(table, 0x2A, 10, {0x00, 0x3A, static_cast<uint8_t>(id.size())}));
    replies = PcParse(table, 0x2A, sim.TakeOutputBytes());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Data, id);
    EXPECT_EQ(replies[0].bAddrFrom, 0x01);
    EXPECT_EQ(replies[0].AddrTo, 0x09);

    // Channels sit in the flash space at 0x103D.
    sim.Feed(PcLine(table, 0x2A, 10, {0x3D, 0x10, 1}));
    replies = PcParse(table, 0x2A, sim.TakeOutputBytes());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Data, TBytes{4});
}

TEST(SimController, LoaderTakesFirmwareBlocksPageByPage) {
    TSimController sim;
    sim.SetMode(TSimMode::smLoader);
    auto rez = [&](uint8_t aCommand, const TBytes& aData) {
        sim.Feed(PcLine({}, 0, aCommand, aData));
        auto replies = PcParse({}, 0, sim.TakeOutputBytes());
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? -1 : replies[0].REZ();
    };
    EXPECT_EQ(rez(2, {1, 2}), 10); // data before a header
    EXPECT_EQ(rez(3, {}), 13);     // page done without a block
    EXPECT_EQ(rez(1, H("07 AA BB")), 0);
    EXPECT_EQ(rez(2, H("01 02")), 0);
    EXPECT_EQ(rez(2, H("03")), 0);
    EXPECT_EQ(rez(1, H("07 AA BB")), 0); // the same header again: the block starts over
    EXPECT_EQ(rez(2, H("01 02 03")), 0);
    EXPECT_EQ(rez(1, H("08 CC")), 0);
    EXPECT_EQ(rez(2, H("04")), 0);
    EXPECT_EQ(rez(3, {}), 0);
    EXPECT_EQ(rez(1, H("09 DD")), 0);
    EXPECT_EQ(rez(2, H("05")), 0);
    EXPECT_EQ(rez(3, {}), 0);
    EXPECT_EQ(rez(4, {}), 0);

    const auto& blocks = sim.FirmwareBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].CodeIndex, 7);
    EXPECT_EQ(blocks[0].Header, H("AA BB"));
    EXPECT_EQ(blocks[0].Data, H("01 02 03"));
    EXPECT_EQ(blocks[0].Page, 0);
    EXPECT_EQ(blocks[1].Data, H("04"));
    EXPECT_EQ(blocks[1].Page, 0);
    EXPECT_EQ(blocks[2].Page, 1);
    EXPECT_EQ(sim.PagesDone(), 2);
    EXPECT_EQ(sim.AllDoneCount(), 1);
}

TEST(SimController, ServesDataBlocksInChunks) {
    TSimController sim;
    const TBytes big = Range(500);
    sim.DefineBlock(0x20, 0x21, big);
    auto ask = [&](uint8_t aCommand, const TBytes& aData) {
        sim.Feed(PcLine({}, 0, aCommand, aData));
        auto replies = PcParse({}, 0, sim.TakeOutputBytes());
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? TBytes{} : replies[0].Data;
    };
    // 500 bytes: 0x20 with 00 F0, then 0x21 with F0 F0 and E0 14 (only the
    // offset's low byte is sent).
    TBytes got = ask(0x20, H("00 F0"));
    for (const TBytes& more : {ask(0x21, H("F0 F0")), ask(0x21, H("E0 14"))}) got.insert(got.end(), more.begin(), more.end());
    EXPECT_EQ(got, big);

    // A block with its own length in front, read with exact offsets.
    TBytes var = H("0A 00 01 02 03 04 05 06 07 08 09 09 09");
    sim.DefineBlock(0x22, 0x23, var);
    EXPECT_EQ(ask(0x22, H("00 00 10")), H("0A 00 01 02 03 04 05 06 07 08 09 09 09 00 00 00"));
    EXPECT_EQ(ask(0x23, H("04 00 03")), H("03 04 05"));
    // Read whole without request data.
    sim.Block(0x22) = H("10 20 30");
    EXPECT_EQ(ask(0x22, {}), H("10 20 30"));
    // The work program's addressed commands reach the RAM when a test says so.
    sim.DefineAddressed(0x28, TSimArea::smaRAM, TSimAccess::sacRead);
    sim.WriteArea(TSimArea::smaRAM, 0x0100, H("AB CD"));
    EXPECT_EQ(ask(0x28, H("00 01 02")), H("AB CD"));
    EXPECT_THROW(sim.Block(0x2F), EKeyNotFoundException);
}

TEST(SimController, InjectsPlannedFaults) {
    const TBytes request = H("55 09 01 0A 00 00 00");
    TSimController clean = ExampleController();
    clean.Feed(request);
    const TBytes reply = clean.TakeOutputBytes();
    ASSERT_EQ(reply.size(), 25u);
    auto without = [&](size_t aPos) {
        TBytes r = reply;
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(aPos));
        return r;
    };
    auto flipped = [&](size_t aPos, uint8_t aMask) {
        TBytes r = reply;
        r[aPos] ^= aMask;
        return r;
    };

    struct Case {
        const char* Name;
        TSimFault Fault;
        TBytes Out;
        int Frames;
    };
    using K = TSimFaultKind;
    const Case cases[] = {
        {"request lost", {K::sfLoseRequest}, {}, 0},
        {"request corrupted", {K::sfCorruptRequest, -1, 2, 0x01}, H("55 01 09 0C 00 02 00"), 1},
        {"reply lost", {K::sfDropReply}, {}, 1},
        {"byte lost", {K::sfDropByte, -1, 3}, without(3), 1},
        {"last byte corrupted", {K::sfCorruptByte, -1, -1, 0x01}, flipped(24, 0x01), 1},
        {"refused", {K::sfResultCode, -1, 0, 0xFF, 0, 5}, H("55 01 09 0F 00 05 00"), 1},
        {"waiting for another command", {K::sfDropReply, 6}, reply, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimController sim = ExampleController();
        sim.InjectFault(c.Fault);
        sim.Feed(request);
        EXPECT_EQ(sim.TakeOutputBytes(), c.Out);
        EXPECT_EQ(sim.Counters().Frames, c.Frames);
        // Each fault hits once; the next request is served normally.
        if (c.Fault.Command < 0) {
            EXPECT_EQ(sim.PendingFaults(), 0u);
            sim.Feed(request);
            EXPECT_EQ(sim.TakeOutputBytes(), reply);
        }
    }

    // A late tail comes as a second chunk after its delay; Count repeats a fault.
    TSimController sim = ExampleController();
    sim.InjectFault({K::sfDelay, 0, 5, 0xFF, 40, 0, 2});
    for (int i = 0; i < 2; ++i) {
        sim.Feed(request);
        const auto chunks = sim.TakeOutput();
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].DelayMs, 0);
        EXPECT_EQ(chunks[0].Bytes, TBytes(reply.begin(), reply.begin() + 5));
        EXPECT_EQ(chunks[1].DelayMs, 40);
        EXPECT_EQ(chunks[1].Bytes, TBytes(reply.begin() + 5, reply.end()));
    }
    EXPECT_EQ(sim.PendingFaults(), 0u);

    // A restart that meets the request: the notices first, then the answer
    // of the restarted controller (without its session) after the delay.
    TSimController restarting = ExampleController();
    restarting.SetSessionID(5);
    restarting.InjectFault({.Kind = K::sfRestartFirst, .Command = 0, .DelayMs = 30, .Code = 28});
    restarting.Feed(request);
    TSimController notices = ExampleController();
    notices.Restart(28);
    std::vector<TSimChunk> expected = notices.TakeOutput();
    expected.push_back({30, reply});
    const std::vector<TSimChunk> chunks = restarting.TakeOutput();
    ASSERT_EQ(chunks.size(), expected.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].DelayMs, expected[i].DelayMs) << i;
        EXPECT_EQ(chunks[i].Bytes, expected[i].Bytes) << i;
    }
    EXPECT_EQ(restarting.SessionID(), 0);
    EXPECT_EQ(restarting.Mode(), TSimMode::smWork);

    // Silent: nothing is heard, nothing answered; the echo is the cable's.
    sim.SetSilent(true);
    sim.SetEcho(true);
    sim.Feed(request);
    EXPECT_EQ(sim.TakeOutputBytes(), request);
    sim.SetSilent(false);
    sim.Feed(request);
    TBytes echoAndReply = request;
    echoAndReply.insert(echoAndReply.end(), reply.begin(), reply.end());
    EXPECT_EQ(sim.TakeOutputBytes(), echoAndReply);
}

TEST(SimController, SendsNoticesAndDataUnasked) {
    TSimController sim(IdentityTable());
    sim.SetCryptEnabled(false);
    sim.PushUnasked(0x31, H("01 02"));
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 01 00 37 31 00 02 01 02"));

    // A restart forgets the session and the code index; the loader's notice
    // (code 27) comes first, then the work program's initialisation notice.
    sim.SetSessionID(7);
    sim.SetCodeIndex(0x38);
    sim.Restart(27);
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 81 00 CC 30 1B 00 55 01 00 31 30 00 00"));
    EXPECT_EQ(sim.CodeIndex(), 0);
    EXPECT_EQ(sim.SessionID(), 0);
    EXPECT_EQ(sim.Mode(), TSimMode::smWork);
    EXPECT_EQ(sim.Counters().Unasked, 3);

    sim.Restart(29, H("AA"), false);
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 81 00 79 30 1D 01 AA AA"));
    EXPECT_EQ(sim.Mode(), TSimMode::smLoader);

    // "Not ready" (bit 7 clear) for the next session start only.
    sim.SetNotReadySessionStarts(1);
    const TBytes start = H("55 09 01 9C 06 00 06 00 00 00 00 03 83");
    sim.Feed(start);
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 81 09 90 06 00 00"));
    sim.Feed(start);
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 81 09 10 06 80 00"));
}

TEST(SimController, RecordsTheWritesItCarriesOut) {
    TSimController sim;
    sim.DefineAddressed(0x22, TSimArea::smaRAM, TSimAccess::sacWrite);
    sim.Feed(PcLine({}, 0, 11, H("10 1E 01 02 03")));       // flash space, the EEPROM window
    sim.Feed(PcLine({}, 0, 10, H("10 1E 03")));             // a read
    sim.Feed(PcLine({}, 0, 13, H("00 1C 41 42")));          // the EEPROM
    sim.Feed(PcLine({}, 0, 13, H("FF 1F 01 02")));          // past the EEPROM's end: refused
    sim.Feed(PcLine({}, 0, 0x22, H("34 12 AA")));
    sim.TakeOutput();
    EXPECT_EQ(sim.Writes(), (std::vector<TSimWrite>{{11, TSimArea::smaFlash, 0x1E10, H("01 02 03")},
                                                    {13, TSimArea::smaEEPROM, 0x1C00, H("41 42")},
                                                    {0x22, TSimArea::smaRAM, 0x1234, H("AA")}}));
    EXPECT_EQ(sim.ReadArea(TSimArea::smaEEPROM, 0x10, 3), H("01 02 03"));
    sim.ClearWrites();
    EXPECT_TRUE(sim.Writes().empty());

    // The identity texts live in flash; the client identifier is the
    // EEPROM's first bytes at 0x1C00.
    EXPECT_EQ(sim.ClientID(), QStringLiteral("AB"));
    sim.SetClientID(QStringLiteral("Клиент-7"));
    EXPECT_EQ(sim.ReadArea(TSimArea::smaFlash, kSimClientIdAddress, 18),
              H("CA EB E8 E5 ED F2 2D 37 00 00 00 00 00 00 00 00 00 00"));
    sim.SetFirmwareID(QStringLiteral("FW-1"));
    EXPECT_EQ(sim.FirmwareID(), QStringLiteral("FW-1"));
    EXPECT_EQ(sim.ReadArea(TSimArea::smaEEPROM, kSimFirmwareIdEeprom, 5), H("46 57 2D 31 00"));
    EXPECT_THROW(sim.SetClientID(QStringLiteral("1234567890123456789")), EArgumentException);
    EXPECT_EQ(sim.ClientID(), QStringLiteral("Клиент-7"));

    // A controller that restarts to take a new identifier does so after the
    // write that completes its field, once it has answered.
    sim.SetRestartAfterClientID(27);
    TBytes id = H("00 3A");
    for (const uint8_t b : H("4B 2D 39 00 00 00 00 00 00 00 00 00 00 00 00 00")) id.push_back(b);
    const int unasked = sim.Counters().Unasked;
    sim.Feed(PcLine({}, 0, 11, id));
    sim.TakeOutput();
    EXPECT_EQ(sim.Counters().Unasked, unasked) << "a part of the field: no restart";
    sim.Feed(PcLine({}, 0, 11, H("10 3A 00 00")));
    const TBytes restart = H("55 81 00 CC 30 1B 00 55 01 00 31 30 00 00");
    const TBytes restarted = sim.TakeOutputBytes();
    ASSERT_GT(restarted.size(), restart.size());
    EXPECT_EQ(TBytes(restarted.end() - static_cast<std::ptrdiff_t>(restart.size()), restarted.end()), restart);
    EXPECT_EQ(sim.ClientID(), QStringLiteral("K-9"));
}

TEST(SimController, SendsDataPeriodicallyOnTheCallersClock) {
    TSimController sim;
    EXPECT_EQ(sim.RunPeriodic(0), -1);
    sim.SetPeriodicPush(0x31, H("01 02"), 100);
    EXPECT_EQ(sim.RunPeriodic(1000), 100); // the first one period later
    EXPECT_EQ(sim.RunPeriodic(1099), 1);
    EXPECT_TRUE(sim.TakeOutputBytes().empty());
    EXPECT_EQ(sim.RunPeriodic(1100), 100);
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 01 00 37 31 00 02 01 02"));

    // The bytes held when it is due; late by several periods it goes once.
    sim.PeriodicData(0x31) = H("03");
    EXPECT_EQ(sim.RunPeriodic(1450), 100);
    EXPECT_EQ(sim.TakeOutputBytes(), H("55 01 00 36 31 00 01 03"));

    // A controller in its loader or one that hears nothing sends nothing.
    sim.SetMode(TSimMode::smLoader);
    sim.RunPeriodic(1550);
    sim.SetMode(TSimMode::smWork);
    sim.SetSilent(true);
    sim.RunPeriodic(1650);
    EXPECT_TRUE(sim.TakeOutputBytes().empty());
    EXPECT_EQ(sim.Counters().Unasked, 2);

    sim.SetPeriodicPush(0x31, {}, 0);
    EXPECT_EQ(sim.RunPeriodic(2000), -1);
    EXPECT_THROW(sim.PeriodicData(0x31), EKeyNotFoundException);
}

TEST(SimController, ValuesChangeByThemselvesOnTheCallersClock) {
    TSimController sim;
    sim.DefineBlock(0x20, 0x21, H("00 00 00 00 00 00"));
    sim.WriteArea(TSimArea::smaRAM, 0x100, H("FE FF FF FF"));
    sim.WriteArea(TSimArea::smaEEPROM, 0x10, H("07"));
    // A wave of 2 bytes at offset 1 of the block, one of a signed byte in
    // the EEPROM through its window in the flash space, a 4-byte counter.
    sim.AddVariation({.BlockCommand = 0x20, .Address = 1, .Bytes = 2, .From = 800, .To = 3200, .PeriodMs = 1000});
    sim.AddVariation({.Area = TSimArea::smaFlash, .Address = kSimEepromWindow + 0x10, .Bytes = 1, .From = -40, .To = 40, .PeriodMs = 400});
    sim.AddVariation({.Kind = TSimVaryKind::svCounter, .Area = TSimArea::smaRAM, .Address = 0x100, .Bytes = 4, .PeriodMs = 10});

    struct Case {
        int64_t At;
        int Wave;
        int8_t Signed;
        uint32_t Counter;
    };
    // The counter starts from the bytes found and wraps at 4 bytes.
    for (const Case& c : {Case{5000, 800, -40, 0xFFFFFFFE}, Case{5250, 2000, 28, 23}, Case{5500, 3200, 0, 48},
                          Case{5600, 2971, 40, 58}, Case{5750, 2000, -28, 73}, Case{6000, 800, 40, 98}}) {
        SCOPED_TRACE(c.At);
        sim.RunVariations(c.At);
        const TBytes& block = sim.Block(0x20);
        EXPECT_EQ(block[1] | block[2] << 8, c.Wave);
        EXPECT_EQ(block[0], 0); // the bytes around stay
        EXPECT_EQ(block[3], 0);
        EXPECT_EQ(static_cast<int8_t>(sim.ReadArea(TSimArea::smaEEPROM, 0x10, 1)[0]), c.Signed);
        const TBytes counter = sim.ReadArea(TSimArea::smaRAM, 0x100, 4);
        EXPECT_EQ(counter[0] | counter[1] << 8 | counter[2] << 16 | uint32_t{counter[3]} << 24, c.Counter);
    }

    // Reads see the value of the moment.
    sim.Feed(PcLine({}, 0, 0x20, {}));
    const auto replies = PcParse({}, 0, sim.TakeOutputBytes());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Data, H("00 20 03 00 00 00"));

    // A variation added later counts its own time from its first run.
    sim.AddVariation({.BlockCommand = 0x21, .Address = 4, .Bytes = 1, .From = 10, .To = 20, .PeriodMs = 100});
    sim.RunVariations(9000);
    EXPECT_EQ(sim.Block(0x20)[4], 10);

    auto refused = [&](const TSimVariation& aVariation) {
        try {
            sim.AddVariation(aVariation);
        } catch (const EArgumentException& e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(refused({.Bytes = 3}), "Размер изменяемого значения - 1, 2 или 4 байта, а не 3");
    EXPECT_EQ(refused({.PeriodMs = 0}), "Период изменения значения должен быть не меньше 1 мс, а не 0");
    EXPECT_EQ(refused({.BlockCommand = 0x24}), "Блок данных команды 24 не задан");
    EXPECT_EQ(refused({.BlockCommand = 0x20, .Address = 5}), "Изменяемое значение по адресу 0005 выходит за пределы памяти");
    EXPECT_EQ(refused({.Area = TSimArea::smaEEPROM, .Address = 0x1FFE, .Bytes = 4}),
              "Изменяемое значение по адресу 1FFE выходит за пределы памяти");
}

TEST(SimController, ReadsCodeTablesAsHexText) {
    const TBytes table = RandomTable(7);
    const QString text = TSimController::CodeTableToText(table);
    EXPECT_EQ(text.size(), 256 * 3 - 1);
    EXPECT_EQ(TSimController::ParseCodeTable(text), table);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("table.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString(text).replace(QStringLiteral(" 00 "), QStringLiteral("\n00\t")).toLatin1() + "\n");
    f.close();
    EXPECT_EQ(TSimController::LoadCodeTable(file), table);

    auto message = [](const QString& aText) {
        try {
            TSimController::ParseCodeTable(aText);
        } catch (const EConvertError& e) {
            return e.Message();
        }
        return QString();
    };
    EXPECT_EQ(message(text.left(text.size() - 3)), "Таблица кодов должна содержать 256 чисел, а содержит 255");
    EXPECT_EQ(message(QStringLiteral("G1 ") + text.mid(3)), "Неверное число \"G1\" в таблице кодов");
    EXPECT_EQ(message(QStringLiteral("123 ") + text.mid(3)), "Неверное число \"123\" в таблице кодов");
    EXPECT_THROW(TSimController(TBytes(255)), EArgumentException);
    TSimController plain;
    EXPECT_THROW(plain.SetCryptEnabled(true), EInvalidOperation);
}

// --- the pseudo-terminal ---

namespace {

class PtyClient {
public:
    explicit PtyClient(const QString& aPath) {
        fFd = open(aPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        if (fFd < 0) return;
        termios tio{};
        tcgetattr(fFd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fFd, TCSANOW, &tio);
    }
    ~PtyClient() {
        if (fFd >= 0) close(fFd);
    }
    bool IsOpen() const { return fFd >= 0; }
    int Fd() const { return fFd; }
    void Write(const TBytes& aBytes) { ASSERT_EQ(write(fFd, aBytes.data(), aBytes.size()), static_cast<ssize_t>(aBytes.size())); }
    // Up to aCount bytes, waiting at most aTimeoutMs in all.
    TBytes Read(size_t aCount, int aTimeoutMs = 5000) {
        TBytes out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
        while (out.size() < aCount) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{fFd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
            uint8_t buf[256];
            const ssize_t n = read(fFd, buf, std::min(sizeof(buf), aCount - out.size()));
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int fFd = -1;
};

} // namespace

TEST(SimPtyServer, ServesTheByteStreamOnAPseudoTerminal) {
    TSimPtyServer server(ExampleController());
    server.Start();
    ASSERT_TRUE(server.SlavePath().startsWith(QStringLiteral("/dev/")));
    const TBytes infoReply = H("55 01 09 7F 00 00 12 01 02 03 04 41 42 00 44 4A 00 2A 00 10 0E 00 00 00 00");
    {
        PtyClient line(server.SlavePath());
        ASSERT_TRUE(line.IsOpen());
        line.Write(H("55 09 01 0A 00 00 00"));
        EXPECT_EQ(line.Read(infoReply.size()), infoReply);

        // An unfinished frame ends when the line goes quiet.
        line.Write(H("55 09 01 4A 0A 00 03 11 22"));
        EXPECT_EQ(line.Read(7), H("55 01 09 17 0A 03 00"));

        server.Access([](TSimController& aSim) { aSim.PushUnasked(0x31, H("01 02")); });
        EXPECT_EQ(line.Read(9), H("55 01 00 37 31 00 02 01 02"));
    }
    // The port can be closed and opened again, as the program reconnects.
    {
        PtyClient line(server.SlavePath());
        ASSERT_TRUE(line.IsOpen());
        line.Write(H("55 09 01 0A 00 00 00"));
        EXPECT_EQ(line.Read(infoReply.size()), infoReply);
    }
    EXPECT_EQ(server.Access([](TSimController& aSim) { return aSim.CommandCount(0); }), 2);
    server.Stop();
    EXPECT_FALSE(server.Running());
}

TEST(SimPtyServer, PacesAndDelaysReplies) {
    // At 57600 baud a byte takes 10/57600 s; 25 bytes cannot arrive in less
    // than 24 byte times. Only lower bounds are checked: a loaded machine may
    // always be slower.
    TSimPtyServer server(ExampleController(), {.PaceBaud = 57600, .IdleMs = 20});
    server.Start();
    PtyClient line(server.SlavePath());
    ASSERT_TRUE(line.IsOpen());
    using namespace std::chrono;
    auto start = steady_clock::now();
    line.Write(H("55 09 01 0A 00 00 00"));
    EXPECT_EQ(line.Read(25).size(), 25u);
    EXPECT_GE(steady_clock::now() - start, microseconds(24 * 10'000'000 / 57600));

    server.Access([](TSimController& aSim) { aSim.InjectFault({TSimFaultKind::sfDelay, 0, 7, 0xFF, 150}); });
    start = steady_clock::now();
    line.Write(H("55 09 01 0A 00 00 00"));
    EXPECT_EQ(line.Read(25).size(), 25u);
    EXPECT_GE(steady_clock::now() - start, milliseconds(150));
}

TEST(SimPtyServer, UnpluggedAndPluggedBackUnderTheSameName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttySim"));
    TSimPtyServer server(ExampleController(), {.LinkPath = link});
    server.Start();
    EXPECT_EQ(server.PortPath(), link);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), server.SlavePath());
    const TBytes infoReply = H("55 01 09 7F 00 00 12 01 02 03 04 41 42 00 44 4A 00 2A 00 10 0E 00 00 00 00");
    PtyClient line(link);
    ASSERT_TRUE(line.IsOpen());
    line.Write(H("55 09 01 0A 00 00 00"));
    EXPECT_EQ(line.Read(infoReply.size()), infoReply);

    // Unplugged: the name is gone and the open line hangs up.
    server.Stop();
    EXPECT_FALSE(QFileInfo::exists(link));
    pollfd p{line.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));

    // Plugged back: a new terminal under the same name, the controller as
    // it was.
    server.Start();
    PtyClient again(link);
    ASSERT_TRUE(again.IsOpen());
    again.Write(H("55 09 01 0A 00 00 00"));
    EXPECT_EQ(again.Read(infoReply.size()), infoReply);
    EXPECT_EQ(server.Access([](TSimController& aSim) { return aSim.CommandCount(0); }), 2);

    // Data the controller sends by itself every 20 ms.
    server.Access([](TSimController& aSim) { aSim.SetPeriodicPush(0x31, H("01 02"), 20); });
    const TBytes pushed = H("55 01 00 37 31 00 02 01 02");
    EXPECT_EQ(again.Read(pushed.size()), pushed);
    EXPECT_EQ(again.Read(pushed.size()), pushed);
    server.Stop();
}

// A second simulator on the link of one that serves starts nothing and
// leaves that link alone; once the first has stopped, the link is free.
TEST(SimPtyServer, ASecondServerLeavesTheLinkOfOneThatServes) {
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyDEMO"));
    TSimPtyServer first(TSimController{}, {.LinkPath = link});
    first.Start();
    const QString target = QFile::symLinkTarget(link);
    ASSERT_FALSE(target.isEmpty());
    {
        TSimPtyServer second(TSimController{}, {.LinkPath = link});
        EXPECT_THROW(second.Start(), ESimLinkBusy);
        EXPECT_FALSE(second.Running());
    }
    EXPECT_EQ(QFile::symLinkTarget(link), target);
    first.Stop();
    TSimPtyServer third(TSimController{}, {.LinkPath = link});
    third.Start();
    EXPECT_TRUE(QFileInfo::exists(link));
}

// A sanitizer build stretches the time-outs whichever compiler made it
// (gcc and clang name the sanitizers differently).
TEST(TimeScale, ASanitizerBuildIsRecognised) {
    const int32_t expected = &__tsan_init != nullptr ? 10 : &__asan_init != nullptr ? 3 : 1;
    EXPECT_EQ(kSanitizerSlowdown, expected);
}
