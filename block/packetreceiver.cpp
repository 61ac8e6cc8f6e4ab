#include "block/packetreceiver.h"

#include "block/packetcrypt.h"

#include <algorithm>
#include <utility>

namespace dunel {

TPacketRecs TPacketReceiver::Parse(IPacketCrypt* aCrypt, TBytes& aBuffer, bool aTailComplete, bool* aTailDeferred) {
    return ParseFrames(aCrypt, aBuffer, aTailComplete, aTailDeferred, true);
}

TPacketRecs TPacketReceiver::ParseFrames(IPacketCrypt* aCrypt, TBytes& aBuffer, bool aTailComplete, bool* aTailDeferred,
                                         bool aThrowIncomplete) {
    if (aTailDeferred) *aTailDeferred = false;
    const std::vector<TPacketRec::TBufRec> frames = TPacketRec::SplitBuffer(aBuffer);
    // Only a frame that runs to the end of the bytes may still be arriving;
    // one followed by a start byte is whole.
    const auto received = static_cast<int32_t>(aBuffer.size());
    TPacketRecs packets;
    int32_t consumed = 0;
    auto take = [&](int32_t aIdx) {
        aBuffer.erase(aBuffer.begin(), aBuffer.begin() + (aIdx - consumed));
        consumed = aIdx;
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        const TPacketRec::TBufRec& frame = frames[i];
        const bool isTail = frame.idx == received;
        bool searchDeferred = false;
        if (!aThrowIncomplete && aCrypt && isTail && !aTailComplete && FrameStillArriving(*aCrypt, frame.data, searchDeferred)) {
            if (aTailDeferred) *aTailDeferred = searchDeferred;
            return packets;
        }
        TPacketRec packet;
        try {
            packet = aCrypt ? DecodePacket(*aCrypt, frame.data, aTailComplete || !isTail) : TPacketRec::FromBytes(frame.data);
        } catch (const EWrongDataFormat& e) {
            if (aBuffer.size() > static_cast<size_t>(frame.idx - consumed)) {
                take(frame.idx);
                continue;
            }
            if (aTailDeferred && dynamic_cast<const ECodeIndexSearchDeferred*>(&e)) *aTailDeferred = true;
            if (packets.empty()) throw;
            return packets;
        }
        take(frame.idx);
        packets.push_back(std::move(packet));
    }
    return packets;
}

QStringList TPacketReceiver::ReceivePackets(IPacketCrypt* aCrypt, const TReceiveTimes& aTimes, TPacketRecs& aPackets,
                                           const std::function<TBytes()>& aGetDataFunc, IClock& aClock,
                                           const TReplyTest& aIsReply, TBytes* aCarry) {
    aPackets.clear();
    QStringList errors;
    TBytes buffer = aCarry ? std::exchange(*aCarry, {}) : TBytes();
    const int64_t start = aClock.NowMs();
    int64_t lastByte = start;
    bool deferred = false; // the last frame waits for a quiet line before the code-index search

    auto parse = [&](bool aTailComplete) {
        try {
            TPacketRecs packets = ParseFrames(aCrypt, buffer, aTailComplete, &deferred, false);
            aPackets.insert(aPackets.end(), std::make_move_iterator(packets.begin()), std::make_move_iterator(packets.end()));
        } catch (const EDataLessThanExpected&) {
            // an incomplete frame: the next bytes complete it
        } catch (const EWrongDataFormat& e) {
            if (errors.size() < kMaxReceiveErrors) errors << e.Message();
        }
        // What stays is the start of one frame at most: older bytes, which
        // no start byte followed, can never become a frame.
        if (buffer.size() > kMaxEscapedFrame)
            buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(kMaxEscapedFrame));
    };
    auto replyComplete = [&] {
        if (aTimes.ReceiveTimeout == 0 && !aPackets.empty()) return true;
        return std::any_of(aPackets.begin(), aPackets.end(), [&](const TPacketRec& aP) {
            return aP.IsRestart() || (aIsReply ? aIsReply(aP) : aP.AddrTo == kPcAddress);
        });
    };

    for (;;) {
        // A look that found nothing vouches for the line's silence only up
        // to when it began: a relay's look takes its round trip, and bytes
        // that came meanwhile are with the next look. So the silence and the
        // budget count from the beginnings of looks, the last byte from the
        // end of the look that brought it.
        const int64_t lookBegan = aClock.NowMs();
        const TBytes bytes = aGetDataFunc();
        bool parsed = false;
        if (!bytes.empty()) {
            lastByte = aClock.NowMs();
            buffer.insert(buffer.end(), bytes.begin(), bytes.end());
            parse(false);
            parsed = true;
        } else if (deferred && lookBegan - lastByte >= aTimes.SearchIdleMs) {
            parse(true);
            parsed = true;
        }
        if (parsed && buffer.empty() && replyComplete()) break;
        // Every end is decided right after a read, never after a pause: a
        // PC that stood still for a while finds what came meanwhile first.
        // A quiet pass that has waited out the time-out ends the loop (a
        // drain with nothing pending returns at once).
        // A frame that has begun is waited for until the line has been
        // quiet for the search's time, also by a look at what is pending:
        // one that comes in pieces (a USB adapter, the relay) is not cut
        // off, and a notice in it is not lost.
        const int64_t quietFor = buffer.empty() ? aTimes.ReceiveTimeout : std::max(aTimes.ReceiveTimeout, aTimes.SearchIdleMs);
        if (bytes.empty() && !deferred && lookBegan - lastByte >= quietFor) break;
        if (lookBegan - start >= aTimes.BudgetMs) {
            // The line never fell silent: a frame still waiting for its
            // search gets it now, and what came is what there is.
            if (deferred) parse(true);
            break;
        }
        aClock.Sleep(1);
    }
    if (aCarry && !buffer.empty() && buffer.front() == kPacketStartByte) *aCarry = std::move(buffer);
    return errors;
}

} // namespace dunel
