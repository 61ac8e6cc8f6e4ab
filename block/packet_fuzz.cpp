// Feeds arbitrary bytes to the packet receiver: frame split, unescaping,
// deciphering with the code-index search, and parsing. Any crash, hang or
// sanitizer report is a fault; the exceptions the receiver raises for
// malformed input are its normal answer.
#include "block/packet.h"
#include "block/packetcrypt.h"

#include <cstddef>
#include <cstdint>

using namespace dunel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte chooses the cipher state, the rest is the line.
    const uint8_t mode = data[0];
    TBytes table(256);
    for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 167 + 13);
    auto crypt = std::make_shared<TPacketCrypt>();
    crypt->SetCodeTable(table);
    crypt->SetEnabled(mode & 1);
    crypt->SetAutoDetectCodeIndex(mode & 2);
    crypt->SetCodeIndex(static_cast<uint8_t>(mode & 0xFC));

    TBytes buffer(data + 1, data + size);
    // Arrival in pieces, as from the line: the tail may still be arriving.
    const size_t cut = buffer.size() / 2;
    TBytes first(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(cut));
    try {
        bool deferred = false;
        TPacketRec::Parse(crypt.get(), first, false, &deferred);
    } catch (const Exception&) {
    }
    try {
        TPacketRec::Parse(crypt.get(), buffer, true, nullptr);
    } catch (const Exception&) {
    }
    try {
        TPacketRec p;
        TPacketRec::TryFromBytes(TBytes(data + 1, data + size), p, (mode & 4) != 0);
        p.ToBytesForSend(crypt.get());
    } catch (const Exception&) {
    }
    return 0;
}
