#pragma once
// Taking packets off the line: the received bytes are split into frames at
// the start bytes, unescaped, decoded (with the cipher when one is given)
// and checked. The receive loop polls a byte source every millisecond until
// the reply is complete, the line falls silent, or its time is used up.
//
// Above the frame (packet.h) and the cipher (packetcrypt.h); the session
// calls it on the connection thread.

#include "block/packet.h"
#include "foundation/clock.h"

#include <QStringList>
#include <functional>

namespace dunel {

class IPacketCrypt;

// The times of one receive, in milliseconds.
struct TReceiveTimes {
    // The receive ends when the line has been silent this long after its
    // last byte; 0 takes what is pending and ends at the first quiet pass,
    // unless a frame has begun: that is waited for as long as SearchIdleMs.
    // A look at the line that takes its time (a relay's round trip) counts
    // as silence only up to when it began.
    int32_t ReceiveTimeout = 0;
    // A last frame that needs the code-index search is searched once the
    // line has been quiet this long, never earlier.
    int32_t SearchIdleMs = 50;
    // The receive ends at the first look that begins this long after the
    // receive began, however busy the line: a line that keeps talking
    // cannot hold the caller for ever.
    int32_t BudgetMs = 1000;
};

class TPacketReceiver {
public:
    // Takes every complete frame out of the front of the buffer, which the
    // caller keeps between calls. A malformed frame followed by others is
    // dropped; the last frame stays in the buffer when it does not decode, and
    // its error propagates only when nothing was decoded.
    //
    // With aTailComplete false a last frame that runs to the end of the bytes
    // (no start byte after it) may still be arriving: it is decoded only
    // under the cipher's current code index, and when it would need the look
    // in plain and at other indexes it stays in the buffer and *aTailDeferred
    // is set (ECodeIndexSearchDeferred when nothing was decoded).
    static TPacketRecs Parse(IPacketCrypt* aCrypt, TBytes& aBuffer, bool aTailComplete = true,
                             bool* aTailDeferred = nullptr);

    // Which packet completes a reply; by default any packet to the PC.
    using TReplyTest = std::function<bool(const TPacketRec&)>;

    // Reads from aGetDataFunc until the reply is complete (a packet that
    // aIsReply accepts, or a restart notice, with nothing left over) or the
    // times of aTimes end it. Returns the texts of the format errors met, at
    // most kMaxReceiveErrors of them; the bytes kept for an unfinished frame
    // never exceed the longest escaped frame. With aCarry the receive begins
    // with its bytes (the start of a frame an earlier receive left), and
    // leaves in it the start of a frame it could not finish, or nothing.
    static QStringList ReceivePackets(IPacketCrypt* aCrypt, const TReceiveTimes& aTimes, TPacketRecs& aPackets,
                                      const std::function<TBytes()>& aGetDataFunc, IClock& aClock,
                                      const TReplyTest& aIsReply = {}, TBytes* aCarry = nullptr);

    static constexpr int kMaxReceiveErrors = 16;

private:
    // Parse; with aThrowIncomplete false a tail frame that is still arriving
    // stays in the buffer without an exception (the receive loop meets one
    // at almost every read).
    static TPacketRecs ParseFrames(IPacketCrypt* aCrypt, TBytes& aBuffer, bool aTailComplete, bool* aTailDeferred,
                                   bool aThrowIncomplete);
};

} // namespace dunel
