// Feeds arbitrary bytes to the packet receiver: frame split, unescaping,
// deciphering with the code-index search, parsing, and the receive loop
// with its time-outs. The loop runs on a virtual clock, so its waits cost
// no time. Any crash, hang or sanitizer report is a fault; the exceptions
// and format errors the receiver reports for malformed input are its
// normal answer.
#include "block/packetcrypt.h"
#include "block/packetreceiver.h"
#include "testing/simline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace dunel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // The first byte chooses the cipher state, the second how the line
    // delivers the rest: in pieces of 1 to 16 bytes with pauses between.
    const uint8_t mode = data[0];
    const uint8_t delivery = data[1];
    TBytes table(256);
    for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 167 + 13);
    auto crypt = std::make_shared<TPacketCrypt>();
    crypt->SetCodeTable(table);
    crypt->SetEnabled(mode & 1);
    crypt->SetAutoDetectCodeIndex(mode & 2);
    crypt->SetCodeIndex(static_cast<uint8_t>(mode & 0xFC));
    const TBytes line(data + 2, data + size);

    TVirtualClock clock;
    size_t at = 0;
    int call = 0;
    const auto getData = [&]() -> TBytes {
        ++call;
        if (at == line.size() || (delivery & 0x80 && call % 3 == 0)) return {}; // a pause on the line
        const size_t piece = std::min<size_t>(1 + (delivery + call) % 16, line.size() - at);
        TBytes bytes(line.begin() + static_cast<std::ptrdiff_t>(at), line.begin() + static_cast<std::ptrdiff_t>(at + piece));
        at += piece;
        return bytes;
    };
    std::vector<TPacketRec> packets;
    try {
        const TReceiveTimes times{.ReceiveTimeout = (delivery & 0x40) ? 0 : 50, .SearchIdleMs = 20, .BudgetMs = 300};
        TPacketReceiver::ReceivePackets(crypt.get(), times, packets, getData, clock);
    } catch (const Exception&) {
    }
    for (const TPacketRec& p : packets) {
        try {
            PacketToBytesForSend(p, crypt.get());
        } catch (const Exception&) {
        }
    }

    try {
        TPacketRec p;
        TPacketRec::TryFromBytes(line, p, (mode & 4) != 0);
        PacketToBytesForSend(p, crypt.get());
    } catch (const Exception&) {
    }
    return 0;
}
