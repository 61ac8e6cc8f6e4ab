/*
 * Simulates a controller at the level of bytes on a serial line. Bytes given to Feed are gathered
 * into frames, deciphered, checked and executed against memory areas and data blocks; replies and
 * notices are framed, enciphered and queued until TakeOutput fetches them. A planned fault is
 * taken as a frame ends and either changes how the request is handled or travels down to Send and
 * spoils the reply. Time comes from the caller through RunPeriodic and RunVariations. Receiving,
 * executing and sending share the mode and the code index, so the order in which these change and
 * replies are sent matters.
 */
#include "testing/simcontroller.h"

#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace dunel {

namespace {

// Commands the loader knows; everything else is the work program's.
bool IsLoaderCommand(uint8_t aCommand) {
    switch (aCommand) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 10: case 11: case 13: case 25:
        return true;
    default:
        return false;
    }
}

// These belong to the loader alone: Execute answers 4 to them while the work program runs.
bool IsFirmwareCommand(uint8_t aCommand) { return aCommand >= 1 && aCommand <= 4; }

// Negative positions count from the end, and positions outside are pulled to the nearest byte: of
// 10 bytes, -1 gives 9 and 50 gives 9 too.
size_t ResolvePosition(int aPosition, size_t aSize) {
    if (aSize == 0) return 0;
    int64_t p = aPosition < 0 ? static_cast<int64_t>(aSize) + aPosition : aPosition;
    return static_cast<size_t>(std::clamp<int64_t>(p, 0, static_cast<int64_t>(aSize) - 1));
}

} // namespace

// An empty table is allowed and means no enciphering. Flash and EEPROM start as 0xFF, the way
// erased memory reads, and RAM as zeros.
TSimController::TSimController(TBytes aCodeTable)
    : fCodeTable(std::move(aCodeTable)),
      fBlockID{0x03, 0x02, 0x01, 0x00},
      fSerialNumber{'S', 'I', 'M', '1', 0x4A, 0x00, 0x01, 0x00},
      fFlash(0x10000, 0xFF),
      fEEPROM(kSimEepromSize, 0xFF),
      fRAM(0x10000, 0x00) {
    if (!fCodeTable.empty() && fCodeTable.size() != 256)
        throw EArgumentException(Format("Таблица кодов должна содержать 256 байт, а содержит %d",
                                        {static_cast<int>(fCodeTable.size())}));
    fCryptEnabled = !fCodeTable.empty();
    fFlash[kSimChannelsAddress] = 4;
    // These three are in IsLoaderCommand too, so they work in both modes. A later DefineAddressed
    // for the same command replaces the entry.
    DefineAddressed(10, TSimArea::smaFlash, TSimAccess::sacRead);
    DefineAddressed(11, TSimArea::smaFlash, TSimAccess::sacWrite);
    DefineAddressed(13, TSimArea::smaEEPROM, TSimAccess::sacWrite);
}

TBytes TSimController::ParseCodeTable(const QString& aText) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList items = aText.split(blanks, Qt::SkipEmptyParts);
    if (items.size() != 256)
        throw EConvertError(Format("Таблица кодов должна содержать 256 чисел, а содержит %d",
                                   {static_cast<int>(items.size())}));
    TBytes table;
    table.reserve(256);
    for (const QString& item : items) {
        bool ok = false;
        const uint value = item.toUInt(&ok, 16);
        // The length test refuses forms that toUInt alone would accept, such as "7" for "07".
        if (item.size() != 2 || !ok)
            throw EConvertError(Format("Неверное число \"%s\" в таблице кодов", {item}));
        table.push_back(static_cast<uint8_t>(value));
    }
    return table;
}

TBytes TSimController::LoadCodeTable(const QString& aFileName) {
    const TBytes bytes = ReadFileBytes(aFileName);
    // Latin-1 maps each byte to one character, so odd bytes in the file reach ParseCodeTable and
    // are refused there as bad numbers.
    return ParseCodeTable(QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size())));
}

// Writes two digits per byte with a blank between, the form ParseCodeTable reads back.
QString TSimController::CodeTableToText(const TBytes& aTable) {
    QStringList items;
    for (uint8_t b : aTable) items << Format("%.2X", {b});
    return items.join(QLatin1Char(' '));
}

// --- the cipher ---

TBytes TSimController::Encipher(const TBytes& aFrame, uint8_t aIndex) const {
    // Bytes 0 and 1, the addresses, stay in the clear. Every later byte uses up two key bytes:
    // byte 2 takes j and j + 1, byte 3 takes j + 2 and j + 3. With key bytes 0x10 and 0x0F, 0xF8
    // becomes 0x08 after the addition and 0x07 after the XOR.
    TBytes out = aFrame;
    uint32_t j = aIndex;
    for (size_t i = 2; i < out.size(); ++i, j += 2)
        out[i] = static_cast<uint8_t>((KeyByte(j) + aFrame[i]) & 0xFF) ^ KeyByte(j + 1);
    return out;
}

TBytes TSimController::Decipher(const TBytes& aFrame, uint8_t aIndex) const {
    // Undoes Encipher in reverse order: 0x07 with key bytes 0x10 and 0x0F gives 0x08 by the XOR,
    // then 0xF8 by the subtraction. A byte depends only on its position and the index, so a frame
    // that is still arriving can be deciphered too.
    TBytes out = aFrame;
    uint32_t j = aIndex;
    for (size_t i = 2; i < out.size(); ++i, j += 2)
        out[i] = static_cast<uint8_t>(((KeyByte(j + 1) ^ aFrame[i]) - KeyByte(j)) & 0xFF);
    return out;
}

void TSimController::SetCryptEnabled(bool aEnabled) {
    // Switching off keeps the table, so enciphering can be switched on again later.
    if (aEnabled && fCodeTable.empty()) throw EInvalidOperation(QStringLiteral("Таблица кодов не задана"));
    fCryptEnabled = aEnabled;
}

// Byte 2 is left out because the sum itself is stored there; the same function therefore serves
// for filling it in and for checking it. Expects the frame in plain form.
uint8_t TSimController::Checksum(const TBytes& aFrame) {
    uint32_t sum = 0;
    for (size_t i = 0; i < aFrame.size(); ++i)
        if (i != 2) sum += aFrame[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

// --- receiving ---

void TSimController::Feed(const uint8_t* aBytes, size_t aCount) {
    if (aCount == 0) return;
    // Queued before the bytes are handled, so the echo precedes any reply they cause. A silent
    // controller still echoes, since the echo belongs to the line.
    if (fEcho) fOutput.push_back({0, TBytes(aBytes, aBytes + aCount)});
    if (fSilent) return;
    for (size_t i = 0; i < aCount; ++i) PutByte(aBytes[i]);
}

void TSimController::PutByte(uint8_t aByte) {
    // The byte after an escape is data whatever its value, even a start or escape byte.
    if (fEscaped) {
        fEscaped = false;
    } else if (aByte == kSimStartByte) {
        // A start byte inside a frame closes the unfinished one, which is then counted or answered
        // like any other. This must come before fInFrame is set, because FrameEnded clears it.
        if (HasPartialFrame()) FrameEnded();
        fInFrame = true;
        fFrame.clear();
        fFrameLength = 0;
        return;
    } else if (aByte == kSimEscapeByte) {
        // Outside a frame the escape is ignored, so noise cannot swallow the start byte that
        // follows it.
        fEscaped = fInFrame;
        return;
    }
    if (!fInFrame) return; // noise between frames
    fFrame.push_back(aByte);
    CheckFrameLength();
}

// The length byte is enciphered like the rest of the header, so the frame's
// end is known only once the header has been deciphered.
void TSimController::CheckFrameLength() {
    if (fFrameLength == 0 && fFrame.size() == 6) {
        const uint8_t n = fCryptEnabled ? Decipher(fFrame, fCodeIndex)[5] : fFrame[5];
        // Never less than 6, which lets zero stand for a length not yet known. A length byte of 3
        // gives 9.
        fFrameLength = 6 + static_cast<size_t>(n);
    }
    if (fFrameLength == 0) return;
    // With a single possible index the declared length alone decides where the frame ends.
    if (!fAcceptsIndexZero || !fCryptEnabled || fCodeIndex == 0) {
        if (fFrame.size() >= fFrameLength) FrameEnded();
        return;
    }
    // Under either index the frame may end: where one of them reads it
    // whole and sound, or once it is longer than both declare.
    const size_t zeroLength = 6 + static_cast<size_t>(Decipher(fFrame, 0)[5]);
    // If the two readings declare 10 and 40 bytes and the frame is sound under neither, it stays
    // open until byte 40, a call of LineIdle or the next start byte.
    if (WholeUnder(fCodeIndex) || WholeUnder(0) || fFrame.size() >= std::max(fFrameLength, zeroLength)) FrameEnded();
}

bool TSimController::WholeUnder(uint8_t aIndex) const {
    // Guards the reads of bytes 2 and 5 below.
    if (fFrame.size() < 6) return false;
    const TBytes plain = fCryptEnabled ? Decipher(fFrame, aIndex) : fFrame;
    return plain.size() == 6 + static_cast<size_t>(plain[5]) && Checksum(plain) == plain[2];
}

uint8_t TSimController::IndexFor(const TBytes& aRaw) const {
    // Needs at least six bytes when both indexes are tried; FrameEnded checks that before calling.
    if (!fAcceptsIndexZero || !fCryptEnabled || fCodeIndex == 0) return fCodeIndex;
    auto sound = [&](uint8_t aIndex) {
        const TBytes plain = Decipher(aRaw, aIndex);
        return plain.size() == 6 + static_cast<size_t>(plain[5]) && Checksum(plain) == plain[2];
    };
    // Zero is chosen only if the current index fails and zero succeeds. A frame damaged under both
    // is judged under the current index and draws a complaint.
    return !sound(fCodeIndex) && sound(0) ? 0 : fCodeIndex;
}

// For the caller to report a pause on the line. An unfinished frame is closed: below six bytes it
// counts as dropped, otherwise it goes through the usual address, checksum and length checks.
void TSimController::LineIdle() {
    if (fSilent) return;
    if (HasPartialFrame()) FrameEnded();
}

void TSimController::FrameEnded() {
    // The frame is moved out and the receiver reset first, so every early return below leaves it
    // ready for the next start byte.
    TBytes raw = std::move(fFrame);
    fFrame.clear();
    fInFrame = false;
    fEscaped = false;
    fFrameLength = 0;

    // Address 0 is accepted beside the controller's own.
    auto forUs = [this](uint8_t aTo) { return aTo == fAddress || aTo == 0; };
    if (raw.size() < 6) {
        ++fCounters.Dropped;
        return;
    }
    // The address is not enciphered, so foreign frames are sorted out without touching the code
    // index or using up a fault.
    if (!forUs(raw[1])) {
        ++fCounters.Foreign;
        return;
    }
    // Answered under the index it was read under, which stays.
    fCodeIndex = IndexFor(raw);
    // Reads fCodeIndex at each call, so the same lambda gives the new reading after a restart has
    // changed the index.
    auto plainOf = [this](const TBytes& aRaw) { return fCryptEnabled ? Decipher(aRaw, fCodeIndex) : aRaw; };
    TBytes plain = plainOf(raw);

    TSimFault fault;
    // Matched before the checksum is verified, so a damaged frame uses up a fault as well.
    bool hasFault = TakeFault(plain[3] & 0x3F, fault);
    // The request vanishes: it is neither counted in Frames nor kept in fReceived, and no answer
    // goes out.
    if (hasFault && fault.Kind == TSimFaultKind::sfLoseRequest) return;
    if (hasFault && fault.Kind == TSimFaultKind::sfRestartFirst) {
        // Its notices go out first; what arrived is read anew, under the
        // index and in the mode of the restarted controller, and its
        // answer comes once the restart is over.
        Restart(fault.Code != 0 ? fault.Code : 27);
        // From here on the fault is a plain delay from position 0: the restart's notices leave at
        // once and the whole answer follows after DelayMs.
        fault = {.Kind = TSimFaultKind::sfDelay, .Position = 0, .DelayMs = fault.DelayMs};
        fCodeIndex = IndexFor(raw);
        plain = plainOf(raw);
    }
    if (hasFault && fault.Kind == TSimFaultKind::sfCorruptRequest) {
        // The position counts bytes of the frame as received, without start and escape bytes. A
        // hit on byte 1 can change the addressee, hence the second address check; the reply itself
        // is sent unspoilt.
        raw[ResolvePosition(fault.Position, raw.size())] ^= fault.Mask;
        hasFault = false;
        if (!forUs(raw[1])) {
            ++fCounters.Foreign;
            return;
        }
        plain = plainOf(raw);
    }
    ++fCounters.Frames;
    // A result code is not a fault of the line: it is answered below, and only for a frame that
    // passes both checks.
    const TSimFault* lineFault = hasFault && fault.Kind != TSimFaultKind::sfResultCode ? &fault : nullptr;

    TSimPacket request{plain[0], plain[1], plain[3], plain[4], TBytes(plain.begin() + 6, plain.end())};
    if (Checksum(plain) != plain[2]) {
        ++fCounters.Complaints;
        Answer(request, 2, {}, lineFault);
        return;
    }
    // The checksum is right here, so the length itself disagrees, for instance when a header
    // declares 4 data bytes and a pause closes the frame after 3.
    if (plain[5] != plain.size() - 6) {
        ++fCounters.Complaints;
        Answer(request, 3, {}, lineFault);
        return;
    }
    // Only frames that pass both checks are kept, so CommandCount does not see damaged ones. A
    // request answered with a planned result code is kept but not executed.
    fReceived.push_back(request);
    if (hasFault && fault.Kind == TSimFaultKind::sfResultCode) {
        Answer(request, fault.Code & 0x1F, {}, nullptr);
        return;
    }
    Execute(request, plain, lineFault);
}

// The first match in list order wins, and a negative Command matches every command. The fault is
// copied out before a possible erase, which would invalidate the iterator. A Count of 3 serves
// three frames.
bool TSimController::TakeFault(int aCommand, TSimFault& aFault) {
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->Command >= 0 && it->Command != aCommand) continue;
        aFault = *it;
        if (--it->Count <= 0) fFaults.erase(it);
        return true;
    }
    return false;
}

// --- executing ---

void TSimController::Execute(const TSimPacket& aRequest, const TBytes& aPlainFrame, const TSimFault* aFault) {
    const uint8_t cmd = aRequest.Command();
    // The loader takes only its own list, while the work program takes everything except commands
    // 1 to 4; the rest is answered with 4.
    if (fMode == TSimMode::smLoader ? !IsLoaderCommand(cmd) : IsFirmwareCommand(cmd)) {
        Answer(aRequest, 4, {}, aFault);
        return;
    }
    switch (cmd) {
    case 0:
        Answer(aRequest, 0, InfoReply(), aFault);
        return;
    case 1: case 2: case 3: case 4:
        ExecuteFirmware(aRequest, aFault);
        return;
    case 5:
        // The answer here is a notice, and SendNotice does not count, so the reply is counted by
        // hand.
        ++fCounters.Replies;
        if (!fHasFirmware) {
            // The loader finds nothing to start and says why.
            ResetToLoader();
            SendNotice(29, {}, aFault);
            return;
        }
        // Set before the notice is sent, because FromByte puts the mode into the sender's address.
        fMode = TSimMode::smWork;
        SendNotice(0, fInitNoticeData, aFault);
        return;
    case 6: {
        if (aRequest.Data.size() != 6) {
            Answer(aRequest, 5, {}, aFault);
            return;
        }
        const TBytes& d = aRequest.Data;
        // Low byte first: 01 02 00 00 gives 0x0201.
        fClock = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
        fDunelVersion = d[4];
        fSessionID = d[5];
        // With fNotReadyCount at 2, two replies carry 0x00 and the third 0x80. The session data
        // above is stored in either case.
        bool ready = fNotReadyCount == 0;
        if (fNotReadyCount > 0) --fNotReadyCount;
        Answer(aRequest, ready ? 0x80 : 0x00, {}, aFault);
        // The reply still goes with the old index; the next frame uses the new one.
        if (fCryptEnabled) fCodeIndex = static_cast<uint8_t>(aPlainFrame[2] * 2);
        return;
    }
    case 24: case 26:
        Answer(aRequest, 0, {}, aFault);
        return;
    case 25:
        ++fCounters.Replies;
        // Reset before sending, so the notice already carries the loader's flag and goes under
        // index 0, unlike the reply to command 6.
        ResetToLoader();
        SendNotice(28, {}, aFault);
        return;
    default:
        // A command defined both ways is served as an addressed one. Each call returns false only
        // when the command is not its own, and has answered otherwise, errors included.
        if (ExecuteAddressed(aRequest, aFault) || ExecuteBlock(aRequest, aFault)) return;
        Answer(aRequest, 4, {}, aFault);
    }
}

void TSimController::ExecuteFirmware(const TSimPacket& aRequest, const TSimFault* aFault) {
    const TBytes& d = aRequest.Data;
    // Stores the open block only if data has arrived for it; a header without data is dropped.
    auto commit = [this] {
        if (fBlockOpen && fBlockHasData) fFirmwareBlocks.push_back(fPendingBlock);
        fBlockOpen = false;
        fBlockHasData = false;
    };
    switch (aRequest.Command()) {
    case 1: {
        // Leaves the switch for the shared answer 5 at the end of the method.
        if (d.empty()) break;
        // The first data byte is the block's code index and the rest its header. The block belongs
        // to the page now being filled, whose number is the count of finished pages.
        TSimFirmwareBlock block{d[0], TBytes(d.begin() + 1, d.end()), {}, fPagesDone};
        // The same header again starts the same block over (the PC retries it).
        const bool retry = fBlockOpen && block.CodeIndex == fPendingBlock.CodeIndex && block.Header == fPendingBlock.Header;
        // A retry skips the commit, so data received after the first header is thrown away and not
        // stored twice. A different header closes the block before it.
        if (!retry) commit();
        fPendingBlock = std::move(block);
        fBlockOpen = true;
        fBlockHasData = false;
        Answer(aRequest, 0, {}, aFault);
        return;
    }
    case 2:
        if (!fBlockOpen) {
            Answer(aRequest, 10, {}, aFault);
            return;
        }
        fPendingBlock.Data.insert(fPendingBlock.Data.end(), d.begin(), d.end());
        fBlockHasData = true;
        Answer(aRequest, 0, {}, aFault);
        return;
    case 3: {
        // The page needs a block with data, still open or already stored. After page 0 is closed,
        // a second command 3 finds the last block on page 0 while fPagesDone is 1, and gets 13.
        const bool pageHasBlock = (fBlockOpen && fBlockHasData) ||
                                  (!fFirmwareBlocks.empty() && fFirmwareBlocks.back().Page == fPagesDone);
        if (!pageHasBlock) {
            Answer(aRequest, 13, {}, aFault);
            return;
        }
        commit();
        ++fPagesDone;
        Answer(aRequest, 0, {}, aFault);
        return;
    }
    case 4:
        commit();
        // This is what lets command 5 and Restart start the work program.
        fHasFirmware = true;
        ++fAllDoneCount;
        Answer(aRequest, 0, {}, aFault);
        return;
    }
    Answer(aRequest, 5, {}, aFault);
}

bool TSimController::ExecuteAddressed(const TSimPacket& aRequest, const TSimFault* aFault) {
    const auto it = fAddressed.find(aRequest.Command());
    if (it == fAddressed.end()) return false;
    const TBytes& d = aRequest.Data;
    const TSimArea area = it->second.Area;
    if (d.size() < 2) {
        Answer(aRequest, 5, {}, aFault);
        return true;
    }
    const uint32_t address = uint32_t(d[0]) | uint32_t(d[1]) << 8;
    if (it->second.Access == TSimAccess::sacRead) {
        // The check is made here because ReadArea would throw where the PC must get an answer. The
        // end is exclusive: one byte at 0xFFFF still fits an area of 0x10000.
        if (d.size() != 3 || address + d[2] > AreaSize(area)) {
            Answer(aRequest, 5, {}, aFault);
            return true;
        }
        Answer(aRequest, 0, ReadArea(area, address, d[2]), aFault);
        return true;
    }
    const TBytes bytes(d.begin() + 2, d.end());
    if (address + bytes.size() > AreaSize(area)) {
        Answer(aRequest, 5, {}, aFault);
        return true;
    }
    WriteArea(area, address, bytes);
    fWrites.push_back({aRequest.Command(), area, address, bytes});
    Answer(aRequest, 0, {}, aFault);
    const uint32_t idEnd = kSimClientIdAddress + 18;
    // Triggers on the write that reaches the last of the 18 bytes, so an identifier written as 9
    // and 9 bytes restarts after the second part. The answer has been queued already, under the
    // index the PC knows, before Restart sets it to 0.
    if (fRestartAfterClientID != 0 && area == TSimArea::smaFlash && address < idEnd && address + bytes.size() >= idEnd)
        Restart(fRestartAfterClientID);
    return true;
}

bool TSimController::ExecuteBlock(const TSimPacket& aRequest, const TSimFault* aFault) {
    const auto it = fBlockByCommand.find(aRequest.Command());
    if (it == fBlockByCommand.end()) return false;
    TBlockDef& block = fBlocks[it->second];
    const TBytes& d = aRequest.Data;
    size_t offset = 0;
    size_t count = 0;
    switch (d.size()) {
    case 0:
        count = block.Data.size();
        break;
    case 2:
        // Only the offset's low byte comes: the rest follows from the reads before.
        count = d[1];
        // The start command reads within the first 256 bytes, as it has only the low byte and no
        // reads before it to go by.
        if (aRequest.Command() == block.CmdStart) {
            offset = d[0];
        } else {
            // Picks the offset with this low byte that lies nearest the expected one. With 0x1FE
            // expected, low byte 0x02 gives 0x102, which is too far back and becomes 0x202. With
            // 0x205 expected, 0xF0 gives 0x2F0, which is too far ahead and becomes 0x1F0.
            const size_t expected = block.Next;
            offset = (expected & ~size_t{0xFF}) | d[0];
            if (offset + 128 < expected) offset += 256;
            else if (offset > expected + 128 && offset >= 256) offset -= 256;
        }
        break;
    case 3:
        offset = size_t(d[0]) | size_t(d[1]) << 8;
        count = d[2];
        break;
    default:
        Answer(aRequest, 5, {}, aFault);
        return true;
    }
    // Only a request without parameters can get here with more, for a block over 255 bytes: the
    // reply's length has a single byte.
    if (count > 255) {
        Answer(aRequest, 5, {}, aFault);
        return true;
    }
    // The reply has the requested length even past the block's end, where it holds zeros.
    TBytes reply(count, 0);
    for (size_t i = 0; i < count && offset + i < block.Data.size(); ++i) reply[i] = block.Data[offset + i];
    // Kept for the next continuation read, which works out its full offset from it.
    block.Next = offset + count;
    Answer(aRequest, 0, reply, aFault);
    return true;
}

// --- sending ---

uint8_t TSimController::FromByte() const {
    // The state travels in the upper bits beside the address: address 1 in the loader with
    // fProgError set gives 0xA1.
    return static_cast<uint8_t>(fAddress | (fMode == TSimMode::smLoader ? 0x80 : 0) | (fBootError ? 0x40 : 0) |
                                (fProgError ? 0x20 : 0));
}

void TSimController::Answer(const TSimPacket& aRequest, uint8_t aREZ, const TBytes& aData, const TSimFault* aFault) {
    ++fCounters.Replies;
    // The reply goes to the low four bits of the sender's byte, which drops any flags above them.
    Send({FromByte(), static_cast<uint8_t>(aRequest.bAddrFrom & 0x0F), aRequest.Command(), aREZ, aData}, aFault);
}

// Counts nothing itself: callers add to Replies or Unasked, depending on whether the notice
// answers a command.
void TSimController::SendNotice(uint8_t aREZ, const TBytes& aData, const TSimFault* aFault) {
    Send({FromByte(), fNoticeAddress, kSimNoticeCommand, aREZ, aData}, aFault);
}

void TSimController::Send(const TSimPacket& aPacket, const TSimFault* aFault) {
    TBytes frame(6 + aPacket.Data.size());
    frame[0] = aPacket.bAddrFrom;
    frame[1] = aPacket.AddrTo;
    frame[3] = aPacket.bCommand;
    frame[4] = aPacket.bREZ;
    frame[5] = static_cast<uint8_t>(aPacket.Data.size());
    std::copy(aPacket.Data.begin(), aPacket.Data.end(), frame.begin() + 6);
    // Computed over the plain frame, before enciphering, because the receiver checks it after
    // deciphering.
    frame[2] = Checksum(frame);
    if (fCryptEnabled) frame = Encipher(frame, fCodeIndex);

    // The opening start byte goes unescaped. Escaping comes after enciphering, since the cipher
    // can turn any byte into a start or escape value.
    TBytes line{kSimStartByte};
    for (uint8_t b : frame) {
        if (b == kSimStartByte || b == kSimEscapeByte) line.push_back(kSimEscapeByte);
        line.push_back(b);
    }
    if (!aFault) {
        fOutput.push_back({0, std::move(line)});
        return;
    }
    // The position counts bytes on the line, so 0 is the start byte and escape bytes are counted
    // too.
    const size_t pos = ResolvePosition(aFault->Position, line.size());
    switch (aFault->Kind) {
    case TSimFaultKind::sfDropReply:
        return;
    case TSimFaultKind::sfDropByte:
        line.erase(line.begin() + static_cast<std::ptrdiff_t>(pos));
        break;
    case TSimFaultKind::sfCorruptByte:
        line[pos] ^= aFault->Mask;
        break;
    case TSimFaultKind::sfDelay:
        // Position 3 sends three bytes at once and the rest after DelayMs; position 0 leaves a
        // single delayed piece.
        if (pos > 0) fOutput.push_back({0, TBytes(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(pos))});
        fOutput.push_back({aFault->DelayMs, TBytes(line.begin() + static_cast<std::ptrdiff_t>(pos), line.end())});
        return;
    default:
        break;
    }
    fOutput.push_back({0, std::move(line)});
}

// The swap empties the queue, so each piece is handed out once.
std::vector<TSimChunk> TSimController::TakeOutput() {
    std::vector<TSimChunk> out;
    out.swap(fOutput);
    return out;
}

// Joins the pieces and loses their delays, for callers that do not care about timing.
TBytes TSimController::TakeOutputBytes() {
    TBytes out;
    for (const TSimChunk& c : TakeOutput()) out.insert(out.end(), c.Bytes.begin(), c.Bytes.end());
    return out;
}

// --- sent unasked ---

void TSimController::PushUnasked(uint8_t aCommand, const TBytes& aData) {
    ++fCounters.Unasked;
    Send({FromByte(), fNoticeAddress, static_cast<uint8_t>(aCommand & 0x3F), 0, aData}, nullptr);
}

void TSimController::SetPeriodicPush(uint8_t aCommand, TBytes aData, int aPeriodMs) {
    const uint8_t command = aCommand & 0x3F;
    if (aPeriodMs <= 0) {
        fPeriodic.erase(command);
        return;
    }
    // Replaces an earlier push of the same command. The -1 means not yet scheduled, as no time is
    // known here.
    fPeriodic[command] = {std::move(aData), aPeriodMs, -1};
}

// Gives the stored bytes themselves, so a change shows in the next push.
TBytes& TSimController::PeriodicData(uint8_t aCommand) {
    const auto it = fPeriodic.find(aCommand & 0x3F);
    if (it == fPeriodic.end())
        throw EKeyNotFoundException(Format("Команда %.2X не передаётся периодически", {aCommand}));
    return it->second.Data;
}

// Returns the milliseconds until the nearest push, or -1 when none is defined, so the caller knows
// how long it may wait.
int TSimController::RunPeriodic(int64_t aNowMs) {
    int64_t next = -1;
    for (auto& [command, push] : fPeriodic) {
        // The first push comes a full period after the first call that sees it.
        if (push.NextMs < 0) push.NextMs = aNowMs + push.PeriodMs;
        if (push.NextMs <= aNowMs) {
            // A work program that is not running (loader, cable loose) sends nothing.
            if (fMode == TSimMode::smWork && !fSilent) PushUnasked(command, push.Data);
            // Counting from the planned time keeps the rhythm: with a period of 100, a push due at
            // 1000 but run at 1030 is next due at 1100. Run at 1250, it would be overdue again, so
            // the next line sets 1350 and missed pushes do not come in a burst.
            push.NextMs += push.PeriodMs;
            if (push.NextMs <= aNowMs) push.NextMs = aNowMs + push.PeriodMs;
        }
        if (next < 0 || push.NextMs < next) next = push.NextMs;
    }
    return next < 0 ? -1 : static_cast<int>(next - aNowMs);
}

// --- values that change by themselves ---

void TSimController::AddVariation(const TSimVariation& aVariation) {
    if (aVariation.Bytes != 1 && aVariation.Bytes != 2 && aVariation.Bytes != 4)
        throw EArgumentException(Format("Размер изменяемого значения - 1, 2 или 4 байта, а не %d", {aVariation.Bytes}));
    if (aVariation.PeriodMs < 1)
        throw EArgumentException(Format("Период изменения значения должен быть не меньше 1 мс, а не %d", {aVariation.PeriodMs}));
    size_t size = 0;
    if (aVariation.BlockCommand >= 0) {
        // The block must be defined before its variation is added.
        const auto it = fBlockByCommand.find(static_cast<uint8_t>(aVariation.BlockCommand & 0x3F));
        if (it == fBlockByCommand.end())
            throw EArgumentException(Format("Блок данных команды %.2X не задан", {aVariation.BlockCommand}));
        size = fBlocks[it->second].Data.size();
    } else {
        size = AreaSize(aVariation.Area);
    }
    // The value has to fit whole: 2 bytes at address 9 of a 10-byte block are refused.
    if (aVariation.Address + static_cast<size_t>(aVariation.Bytes) > size)
        throw EArgumentException(Format("Изменяемое значение по адресу %.4X выходит за пределы памяти", {aVariation.Address}));
    fVariations.push_back({aVariation});
}

void TSimController::RunVariations(int64_t aNowMs) {
    for (TVariationState& v : fVariations) {
        const TSimVariation& d = v.Def;
        // The first run fixes the starting time and reads the value already in memory, low byte
        // first, so that a counter goes on from it: 34 12 gives 0x1234.
        if (v.StartMs < 0) {
            v.StartMs = aNowMs;
            const TBytes found = VariationBytes(d);
            v.Start = 0;
            for (size_t i = found.size(); i-- > 0;) v.Start = v.Start << 8 | found[i];
        }
        // A clock that steps back counts as no time passed.
        const int64_t elapsed = std::max<int64_t>(0, aNowMs - v.StartMs);
        int64_t value = 0;
        if (d.Kind == TSimVaryKind::svCounter) {
            // Derived from the elapsed time and not added up call by call, so rare calls lose no
            // steps: with a period of 100, 250 ms gives the start plus 2.
            value = v.Start + elapsed / d.PeriodMs;
        } else {
            // The cosine makes the swing go from 0 to 1 at half the period and back to 0. From 10
            // to 30 over 1000 ms gives 20 at 250 ms, 30 at 500 and 20 again at 750.
            const double phase = static_cast<double>(elapsed % d.PeriodMs) / d.PeriodMs;
            const double swing = (1.0 - std::cos(2.0 * std::numbers::pi * phase)) / 2.0;
            value = d.From + std::llround(static_cast<double>(d.To - d.From) * swing);
        }
        TBytes bytes(static_cast<size_t>(d.Bytes));
        // Low byte first and cut to the value's size, so a one-byte counter goes from 255 to 0 and
        // negative values are stored in two's complement.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
        SetVariationBytes(d, bytes);
    }
}

TBytes TSimController::VariationBytes(const TSimVariation& aVariation) {
    const size_t count = static_cast<size_t>(aVariation.Bytes);
    if (aVariation.BlockCommand < 0) return ReadArea(aVariation.Area, aVariation.Address, count);
    const TBytes& data = Block(static_cast<uint8_t>(aVariation.BlockCommand));
    return TBytes(data.begin() + aVariation.Address, data.begin() + aVariation.Address + count);
}

void TSimController::SetVariationBytes(const TSimVariation& aVariation, const TBytes& aBytes) {
    if (aVariation.BlockCommand < 0) {
        // Through WriteArea, so that a flash address within the EEPROM window changes the EEPROM.
        WriteArea(aVariation.Area, aVariation.Address, aBytes);
        return;
    }
    TBytes& data = Block(static_cast<uint8_t>(aVariation.BlockCommand));
    std::copy(aBytes.begin(), aBytes.end(), data.begin() + aVariation.Address);
}

void TSimController::SendInitNotice() {
    // Unlike the same notice sent for command 5, this one answers nothing and so counts as
    // unasked.
    ++fCounters.Unasked;
    SendNotice(0, fInitNoticeData, nullptr);
}

// A restart loses what the controller kept in RAM: session, code index,
// an open firmware block and a half-received frame.
void TSimController::ResetToLoader() {
    // Stored firmware blocks, the page count, planned faults and queued output are left as they
    // are.
    fMode = TSimMode::smLoader;
    fCodeIndex = 0;
    fSessionID = 0;
    fDunelVersion = 0;
    fBlockOpen = false;
    fBlockHasData = false;
    fInFrame = false;
    fEscaped = false;
    fFrame.clear();
    fFrameLength = 0;
}

void TSimController::Restart(uint8_t aCode, const TBytes& aData, bool aStartWork) {
    // The reset comes first, so the notice goes out with the loader's flag and under index 0. If
    // firmware is present and a start is wanted, the init notice follows in work mode.
    ResetToLoader();
    ++fCounters.Unasked;
    SendNotice(aCode & 0x1F, aData, nullptr);
    if (aStartWork && fHasFirmware) {
        fMode = TSimMode::smWork;
        SendInitNotice();
    }
}

// --- state and memory ---

void TSimController::SetBlockID(const TBytes& aID) {
    // InfoReply joins its fields without separators, so a different size here would shift all that
    // follow.
    if (aID.size() != 4) throw EArgumentException(QStringLiteral("Идентификатор блока - 4 байта"));
    fBlockID = aID;
}

void TSimController::SetSerialNumber(const TBytes& aSerial) {
    if (aSerial.size() != 8) throw EArgumentException(QStringLiteral("Серийный номер - 8 байт"));
    fSerialNumber = aSerial;
}

namespace {

QString FlashText(const TBytes& aBytes) {
    // Zero ends a written text and 0xFF marks erased memory, so an identifier never written reads
    // as empty.
    const auto end = std::find_if(aBytes.begin(), aBytes.end(), [](uint8_t b) { return b == 0x00 || b == 0xFF; });
    return DecodeText(TBytes(aBytes.begin(), end), kAnsiEncoding);
}

TBytes FlashTextBytes(const QString& aText, size_t aSize) {
    // The limit applies to encoded bytes, not characters. Padding with zeros wipes the tail of a
    // longer earlier text; a text of exactly aSize bytes has no zero after it.
    TBytes bytes = EncodeText(aText, kAnsiEncoding);
    if (bytes.size() > aSize)
        throw EArgumentException(Format("Текст \"%s\" длиннее %d байт", {aText, static_cast<int>(aSize)}));
    bytes.resize(aSize, 0);
    return bytes;
}

} // namespace

QString TSimController::ClientID() const { return FlashText(ReadArea(TSimArea::smaFlash, kSimClientIdAddress, 18)); }

void TSimController::SetClientID(const QString& aText) {
    WriteArea(TSimArea::smaFlash, kSimClientIdAddress, FlashTextBytes(aText, 18));
}

QString TSimController::FirmwareID() const {
    return FlashText(ReadArea(TSimArea::smaFlash, kSimFirmwareIdAddress, 16));
}

void TSimController::SetFirmwareID(const QString& aText) {
    WriteArea(TSimArea::smaFlash, kSimFirmwareIdAddress, FlashTextBytes(aText, 16));
}

TBytes TSimController::InfoReply() const {
    // The reply is 18 bytes: block ID 4, serial number 8, clock 4 with the low byte first, version
    // 1, session 1.
    TBytes info = fBlockID;
    info.insert(info.end(), fSerialNumber.begin(), fSerialNumber.end());
    for (int i = 0; i < 4; ++i) info.push_back(static_cast<uint8_t>(fClock >> (8 * i)));
    info.push_back(fDunelVersion);
    info.push_back(fSessionID);
    return info;
}

uint32_t TSimController::AreaSize(TSimArea aArea) {
    return aArea == TSimArea::smaEEPROM ? static_cast<uint32_t>(kSimEepromSize) : 0x10000u;
}

// Gives the raw storage and knows nothing of the EEPROM window in flash, which ReadArea and
// WriteArea handle.
TBytes& TSimController::Memory(TSimArea aArea) {
    switch (aArea) {
    case TSimArea::smaEEPROM: return fEEPROM;
    case TSimArea::smaRAM: return fRAM;
    default: return fFlash;
    }
}

TBytes TSimController::ReadArea(TSimArea aArea, uint32_t aAddress, size_t aCount) const {
    if (aAddress + aCount > AreaSize(aArea))
        throw ERangeError(Format("Адрес %.4X вне области памяти", {aAddress}));
    TBytes out(aCount);
    for (size_t i = 0; i < aCount; ++i) {
        const uint32_t a = aAddress + static_cast<uint32_t>(i);
        // Part of the flash addresses shows the EEPROM. The test is made for each byte because a
        // read may cross the window's edge.
        if (aArea == TSimArea::smaFlash && a >= kSimEepromWindow && a < kSimEepromWindow + kSimEepromSize)
            out[i] = fEEPROM[a - kSimEepromWindow];
        else
            out[i] = aArea == TSimArea::smaEEPROM ? fEEPROM[a] : aArea == TSimArea::smaRAM ? fRAM[a] : fFlash[a];
    }
    return out;
}

void TSimController::WriteArea(TSimArea aArea, uint32_t aAddress, const TBytes& aBytes) {
    // Checked before the first byte is stored, so a refused write changes nothing.
    if (aAddress + aBytes.size() > AreaSize(aArea))
        throw ERangeError(Format("Адрес %.4X вне области памяти", {aAddress}));
    for (size_t i = 0; i < aBytes.size(); ++i) {
        const uint32_t a = aAddress + static_cast<uint32_t>(i);
        // The same mapping as in ReadArea: a byte written through the window is read back at its
        // EEPROM address, and the other way round.
        if (aArea == TSimArea::smaFlash && a >= kSimEepromWindow && a < kSimEepromWindow + kSimEepromSize)
            fEEPROM[a - kSimEepromWindow] = aBytes[i];
        else
            Memory(aArea)[a] = aBytes[i];
    }
}

void TSimController::DefineAddressed(uint8_t aCommand, TSimArea aArea, TSimAccess aAccess) {
    fAddressed[aCommand & 0x3F] = {aArea, aAccess};
}

void TSimController::DefineBlock(uint8_t aCmdStart, uint8_t aCmdContinue, TBytes aData) {
    // Both commands lead to one block by its index, which stays valid as fBlocks grows. Defining a
    // command again points it to the new block.
    fBlocks.push_back({std::move(aData), static_cast<uint8_t>(aCmdStart & 0x3F), 0});
    fBlockByCommand[aCmdStart & 0x3F] = fBlocks.size() - 1;
    fBlockByCommand[aCmdContinue & 0x3F] = fBlocks.size() - 1;
}

// Either of the block's commands finds it, and changes made through the result show in later
// reads.
TBytes& TSimController::Block(uint8_t aCommand) {
    const auto it = fBlockByCommand.find(aCommand & 0x3F);
    if (it == fBlockByCommand.end())
        throw EKeyNotFoundException(Format("Команда %.2X не читает блок данных", {aCommand}));
    return fBlocks[it->second].Data;
}

int TSimController::CommandCount(uint8_t aCommand) const {
    return static_cast<int>(std::count_if(fReceived.begin(), fReceived.end(),
                                          [aCommand](const TSimPacket& p) { return p.Command() == aCommand; }));
}

} // namespace dunel
