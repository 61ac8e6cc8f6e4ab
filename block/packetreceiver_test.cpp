#include "block/packetreceiver.h"
#include "block/packetcrypt.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"
#include "testing/simline.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

#include <deque>

using namespace dunel;

namespace {

const char* const kReply = "01 09 13 00 00 03 01 02 03";
const char* const kReply2 = "01 09 16 00 00 03 01 02 06";
const char* const kBrokenReply = "01 09 14 00 00 03 01 02 03";

} // namespace

TEST(PacketReceiver, ParseTakesCompleteFramesAndKeepsTheRest) {
    const TBytes good = TPacketRec::FromBytes(H(kReply)).ToBytesForSend();
    const TBytes good2 = TPacketRec::FromBytes(H(kReply2)).ToBytesForSend();
    const TBytes bad = Cat({{0x55}, H(kBrokenReply)});

    // A bad frame between good ones is skipped.
    TBytes buffer = Cat({good, bad, good2});
    EXPECT_EQ(TPacketReceiver::Parse(nullptr, buffer).size(), 2u);
    EXPECT_TRUE(buffer.empty());

    // A fourth frame that has only begun stays, with its start byte.
    buffer = Cat({good, bad, good2, H("55 01 09")});
    EXPECT_EQ(TPacketReceiver::Parse(nullptr, buffer).size(), 2u);
    EXPECT_EQ(buffer, H("55 01 09"));

    // The rest of a frame completes it at the next parse.
    buffer = Cat({good, TBytes(good2.begin(), good2.begin() + 4)});
    EXPECT_EQ(TPacketReceiver::Parse(nullptr, buffer).size(), 1u);
    EXPECT_EQ(buffer, TBytes(good2.begin(), good2.begin() + 4));
    buffer.insert(buffer.end(), good2.begin() + 4, good2.end());
    const TPacketRecs second = TPacketReceiver::Parse(nullptr, buffer);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Data, H("01 02 06"));
    EXPECT_TRUE(buffer.empty());

    // Nothing but an incomplete frame: its error, and the bytes stay.
    buffer = H("55 01 09 13 00 00 03 01");
    EXPECT_THROW(TPacketReceiver::Parse(nullptr, buffer), EDataLessThanExpected);
    EXPECT_EQ(buffer.size(), 8u);
    // A trailing start byte is kept for the frame it begins.
    buffer = Cat({good, {0x55}});
    EXPECT_EQ(TPacketReceiver::Parse(nullptr, buffer).size(), 1u);
    EXPECT_EQ(buffer, H("55"));
}

namespace {

// A byte source that hands out scripted bytes at virtual times.
struct TScript {
    std::shared_ptr<TVirtualClock> Clock = std::make_shared<TVirtualClock>();
    std::deque<std::pair<int64_t, TBytes>> Items; // due time (ms from the start), bytes
    int64_t Start = Clock->NowMs();
    int Calls = 0;
    // How long a look takes (a relay's round trip): it brings what had come
    // when it began.
    int LookMs = 0;

    void At(int64_t aMs, const TBytes& aBytes) { Items.emplace_back(Start + aMs, aBytes); }
    TBytes Next() {
        ++Calls;
        const int64_t began = Clock->NowMs();
        TBytes out;
        while (!Items.empty() && Items.front().first <= began) {
            out.insert(out.end(), Items.front().second.begin(), Items.front().second.end());
            Items.pop_front();
        }
        Clock->Advance(LookMs);
        return out;
    }
    int64_t Elapsed() const { return Clock->NowMs() - Start; }
    QStringList Receive(int32_t aTimeout, TPacketRecs& aPackets, IPacketCrypt* aCrypt = nullptr) {
        return TPacketReceiver::ReceivePackets(aCrypt, {.ReceiveTimeout = aTimeout, .SearchIdleMs = 50, .BudgetMs = 1000}, aPackets,
                                               [this] { return Next(); }, *Clock);
    }
};

} // namespace

TEST(PacketReceiver, ReceiveLoopStopsOnTheReplyOrWhenTheLineFallsSilent) {
    const TBytes reply = TPacketRec::FromBytes(H(kReply)).ToBytesForSend();
    const TBytes notice = TPacketRec({.bAddrFrom = 0x01, .bCommand = 0x30}, {}).ToBytesForSend();
    TPacketRecs packets;
    {
        // A reply to 9 ends the wait at once, even when it came in pieces.
        TScript s;
        s.At(5, TBytes(reply.begin(), reply.begin() + 5));
        s.At(40, TBytes(reply.begin() + 5, reply.end()));
        EXPECT_TRUE(s.Receive(50, packets).isEmpty());
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(s.Elapsed(), 40);
    }
    {
        // A notice to everyone does not; the idle time counts from the last
        // byte, and the pass that finds it used up ends without a pause.
        TScript s;
        s.At(30, notice);
        s.Receive(50, packets);
        EXPECT_EQ(packets.size(), 1u);
        EXPECT_EQ(s.Elapsed(), 80);
    }
    {
        // A restart notice ends it at once.
        TScript s;
        s.At(3, TPacketRec({.bAddrFrom = 0x81, .bCommand = 0x30, .bREZ = 27}, {}).ToBytesForSend());
        s.Receive(50, packets);
        EXPECT_EQ(s.Elapsed(), 3);
    }
    {
        // Time-out 0 takes what is pending and stops at the first quiet pass.
        TScript s;
        s.At(0, notice);
        s.At(1, reply);
        s.Receive(0, packets);
        EXPECT_EQ(packets.size(), 1u);
        EXPECT_EQ(s.Calls, 1);
    }
    {
        // A frame that fails its checksum at the end comes back as a text.
        TScript s;
        s.At(0, Cat({{0x55}, H(kBrokenReply)}));
        const QStringList errors = s.Receive(50, packets);
        EXPECT_TRUE(packets.empty());
        EXPECT_EQ(errors, QStringList{QStringLiteral("Контрольная сумма 0x14 не совпадает с рассчётной - 0x13")});
        EXPECT_EQ(s.Elapsed(), 50);
    }
    {
        // Time-out 0 with nothing pending returns at once, without a pause.
        TScript s;
        s.Receive(0, packets);
        EXPECT_TRUE(packets.empty());
        EXPECT_EQ(s.Calls, 1);
        EXPECT_EQ(s.Elapsed(), 0);
    }
}

// A look that takes its time, as a relay's round trip does, is no silence
// of the line: what comes during it is there for the next look. A line that
// stays silent still ends the receive, a look later.
TEST(PacketReceiver, ALooksOwnTimeIsNoSilence) {
    const TBytes reply = TPacketRec::FromBytes(H(kReply)).ToBytesForSend();
    auto piece = [&](size_t aFrom, size_t aTo) { return TBytes(reply.begin() + aFrom, reply.begin() + aTo); };
    struct TCase {
        const char* Name;
        int LookMs;
        std::vector<std::pair<int64_t, TBytes>> Arrivals;
        size_t Packets;
        int64_t Elapsed;
    };
    const TCase cases[] = {
        // Looks 0-70 (nothing yet), 71-141 (the reply).
        {"the reply during a look 1.4 time-outs long", 70, {{5, reply}}, 1, 141},
        // Looks 0-60, 61-121 (two pieces), 122-182 (the last).
        {"the reply in pieces during looks 1.2 time-outs long", 60, {{5, piece(0, 4)}, {35, piece(4, 8)}, {65, piece(8, reply.size())}}, 1, 182},
        // Looks 0-70 and 71-141, which began a time-out after the start.
        {"silence, looks 1.4 time-outs long", 70, {}, 0, 141},
        {"silence, looks that take no time", 0, {}, 0, 50},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScript s;
        s.LookMs = c.LookMs;
        for (const auto& [at, bytes] : c.Arrivals) s.At(at, bytes);
        TPacketRecs packets;
        EXPECT_TRUE(s.Receive(50, packets).isEmpty());
        EXPECT_EQ(packets.size(), c.Packets);
        EXPECT_EQ(s.Elapsed(), c.Elapsed);
    }
}

namespace {

// A PC that stalls once: the pause that reaches aAtMs takes aStallMs more.
class TStallingClock final : public TVirtualClock {
public:
    TStallingClock(int64_t aAtMs, int64_t aStallMs) : fAt(NowMs() + aAtMs), fStall(aStallMs) {}
    void Sleep(int32_t aMs) override {
        TVirtualClock::Sleep(aMs);
        if (fStall > 0 && NowMs() >= fAt) Advance(std::exchange(fStall, 0));
    }

private:
    int64_t fAt;
    int64_t fStall;
};

} // namespace

// A reply that came in while the PC stood still is in the buffer: the loop
// reads once more before it calls the wait a time-out, also when the stall
// took it past the receive's budget.
TEST(PacketReceiver, AStalledPcReadsOnceMoreBeforeItGivesUp) {
    const TBytes reply = TPacketRec::FromBytes(H(kReply)).ToBytesForSend();
    for (const int64_t stall : {100, 2000}) {
        SCOPED_TRACE(stall);
        TStallingClock clock(10, stall);
        const int64_t start = clock.NowMs();
        TPacketRecs packets;
        TPacketReceiver::ReceivePackets(nullptr, {.ReceiveTimeout = 50, .SearchIdleMs = 50, .BudgetMs = 1000}, packets,
                                        [&] { return clock.NowMs() - start >= 20 ? reply : TBytes(); }, clock);
        EXPECT_EQ(packets.size(), 1u);
    }
}

namespace {

// What a line that never falls silent may carry.
enum class TNoise { Junk, BrokenFrames, Notices };

// A byte source that has something every millisecond, for ever; it gives up
// after ten seconds of virtual time, so that a receive that never ends fails
// instead of hanging.
struct TEndlessLine {
    TVirtualClock& Clock;
    TNoise Kind;
    int64_t Start = Clock.NowMs();
    uint32_t Seed = 12345;

    TBytes Next() {
        if (Clock.NowMs() - Start > 10000) throw Exception(QStringLiteral("the receive never ended"));
        switch (Kind) {
        case TNoise::Junk: { // a device at another speed: anything but a start byte
            TBytes out(7);
            for (uint8_t& b : out) b = static_cast<uint8_t>((Seed = Seed * 1103515245 + 12345) >> 16) | 0x80;
            return out;
        }
        case TNoise::BrokenFrames:
            return Cat({{0x55}, H(kBrokenReply)});
        case TNoise::Notices:
            return TPacketRec({.bAddrFrom = 0x01, .bCommand = 0x31}, H("01 02")).ToBytesForSend();
        }
        return {};
    }
};

} // namespace

TEST(PacketReceiver, ALineThatNeverFallsSilentEndsTheReceiveAtItsBudget) {
    for (const TNoise kind : {TNoise::Junk, TNoise::BrokenFrames, TNoise::Notices}) {
        for (const int32_t timeout : {0, 50}) {
            SCOPED_TRACE(testing::Message() << "noise " << static_cast<int>(kind) << ", time-out " << timeout);
            TVirtualClock clock;
            TEndlessLine line{clock, kind};
            TPacketRecs packets;
            QStringList errors;
            EXPECT_NO_THROW(errors = TPacketReceiver::ReceivePackets(
                                nullptr, {.ReceiveTimeout = timeout, .SearchIdleMs = 50, .BudgetMs = 300}, packets,
                                [&] { return line.Next(); }, clock));
            EXPECT_LE(clock.NowMs() - line.Start, 300);
            EXPECT_LE(errors.size(), TPacketReceiver::kMaxReceiveErrors);
        }
    }
}
