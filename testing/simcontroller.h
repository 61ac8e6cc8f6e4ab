#pragma once
// A small model of the controller for tests: bytes from the PC go in, the
// controller's line bytes come out. It is written from the controller's side
// of the packet protocol on its own and shares no code with the program's
// protocol layer, so a mistake made there shows up as a failed exchange.
//
// Not thread-safe: TSimPtyServer guards it with its own lock.

#include "foundation/types.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace dunel {

enum class TSimMode { smLoader, smWork };

// Memory as the addressed commands see it.
//   smaFlash:  the 64 KiB space of the flash read/write commands (10, 11);
//              the EEPROM shows through it at kSimEepromWindow.
//   smaEEPROM: the EEPROM itself (command 13 writes here).
//   smaRAM:    a 64 KiB space for sensor commands a test defines.
enum class TSimArea { smaFlash, smaEEPROM, smaRAM };
enum class TSimAccess { sacRead, sacWrite };

enum class TSimFaultKind {
    sfLoseRequest,    // the request never reaches the controller
    sfCorruptRequest, // a byte of the request frame is changed on the way in
    sfDropReply,      // the request is served but its reply is lost
    sfDropByte,       // one byte of the reply is lost on the line
    sfCorruptByte,    // one byte of the reply is changed on the line
    sfDelay,          // the reply from a byte on arrives late
    sfResultCode,     // the controller refuses the request with a result code
    sfRestartFirst,   // the controller restarts (Code, 27 when 0) just as the
                      // request reaches it, then reads it as the restarted
                      // controller does and answers DelayMs later
};

// One planned fault. It waits for the next request whose command matches and
// hits that many requests in a row. Positions count line bytes of the reply
// (0 is the start byte) or bytes of the request frame as received (escaping
// removed, still enciphered); a negative position counts from the end (-1 is
// the last byte).
struct TSimFault {
    TSimFaultKind Kind = TSimFaultKind::sfDropReply;
    int Command = -1;     // -1: any command
    int Position = 0;
    uint8_t Mask = 0xFF;  // xor mask of the corruptions
    int DelayMs = 0;      // sfDelay
    uint8_t Code = 0;     // sfResultCode
    int Count = 1;
};

// Bytes to write after waiting DelayMs from the previous chunk.
struct TSimChunk {
    int DelayMs = 0;
    TBytes Bytes;
};

struct TSimPacket {
    uint8_t bAddrFrom = 0;
    uint8_t AddrTo = 0;
    uint8_t bCommand = 0;
    uint8_t bREZ = 0;
    TBytes Data;
    uint8_t Command() const { return bCommand & 0x3F; }
    uint8_t REZ() const { return bREZ & 0x1F; }
};

// One firmware block as the loader received it.
struct TSimFirmwareBlock {
    uint8_t CodeIndex = 0;
    TBytes Header;
    TBytes Data;
    int Page = 0; // number of page-done commands before it
};

// One write the controller carried out, as it came: an addressed write
// command (flash 11, EEPROM 13, or one a test defined), the area it wrote
// and the address and bytes of the request.
struct TSimWrite {
    uint8_t Command = 0;
    TSimArea Area = TSimArea::smaFlash;
    uint32_t Address = 0;
    TBytes Bytes;
    bool operator==(const TSimWrite&) const = default;
};

// A value the work program changes by itself over time, as a running
// engine moves its readings (for trying the program by hand): a smooth wave
// between two raw values, or a counter that counts up by one every period.
// Bytes little-endian, two's complement.
enum class TSimVaryKind { svWave, svCounter };
struct TSimVariation {
    TSimVaryKind Kind = TSimVaryKind::svWave;
    // Where: the data block of this command (see DefineBlock), Address then
    // being an offset in it; when negative, Address in Area.
    int BlockCommand = -1;
    TSimArea Area = TSimArea::smaRAM;
    uint32_t Address = 0;
    int Bytes = 2; // 1, 2 or 4
    // The wave starts at From, reaches To after half a period and comes
    // back; the counter starts at the bytes found and counts every period.
    int64_t From = 0;
    int64_t To = 0;
    int PeriodMs = 1000;
};

struct TSimCounters {
    int Frames = 0;     // complete frames addressed to the controller
    int Foreign = 0;    // frames for another address
    int Dropped = 0;    // fragments too short to hold a header
    int Complaints = 0; // checksum and length complaints sent
    int Replies = 0;    // answers sent (complaints included)
    int Unasked = 0;    // notices and data sent without a request
};

constexpr uint8_t kSimPcAddress = 9;
constexpr uint8_t kSimControllerAddress = 1;
constexpr uint8_t kSimStartByte = 0x55;
constexpr uint8_t kSimEscapeByte = 0xAA;
constexpr uint8_t kSimNoticeCommand = 0x30;
constexpr uint16_t kSimEepromWindow = 0x1E00;
constexpr size_t kSimEepromSize = 0x2000;
// Fixed places the program reads and writes.
constexpr uint16_t kSimClientIdAddress = 0x3A00;      // 18 bytes, flash space
constexpr uint16_t kSimFirmwareIdAddress = 0x3AE0;    // 16 bytes, flash space
constexpr uint16_t kSimFirmwareIdEeprom = 0x1CE0;     // the same bytes in the EEPROM
constexpr uint16_t kSimChannelsAddress = 0x103D;       // 1 byte, flash space
constexpr uint16_t kSimImageRulesAddress = 0x1E00;    // flash space

class TSimController {
public:
    // aCodeTable: the 256-byte code table of the cipher; empty for a
    // controller that never enciphers. With a table the cipher starts on.
    explicit TSimController(TBytes aCodeTable = {});

    // The code table as hex text: 256 two-digit numbers separated by blanks
    // (any white space is accepted). EConvertError on a malformed text.
    static TBytes ParseCodeTable(const QString& aText);
    static TBytes LoadCodeTable(const QString& aFileName);
    static QString CodeTableToText(const TBytes& aTable);

    // --- the line ---
    void Feed(const uint8_t* aBytes, size_t aCount);
    void Feed(const TBytes& aBytes) { Feed(aBytes.data(), aBytes.size()); }
    // The line has been quiet for a while: an unfinished frame ends here.
    void LineIdle();
    bool HasPartialFrame() const { return fInFrame && !fFrame.empty(); }
    std::vector<TSimChunk> TakeOutput();
    // All pending output as one byte string, delays ignored.
    TBytes TakeOutputBytes();

    // --- state ---
    TSimMode Mode() const { return fMode; }
    void SetMode(TSimMode aMode) { fMode = aMode; }
    uint8_t Address() const { return fAddress; }
    void SetAddress(uint8_t aAddress) { fAddress = aAddress & 0x0F; }
    const TBytes& BlockID() const { return fBlockID; }
    void SetBlockID(const TBytes& aID); // 4 bytes
    const TBytes& SerialNumber() const { return fSerialNumber; }
    void SetSerialNumber(const TBytes& aSerial); // 8 bytes
    uint32_t Clock() const { return fClock; }
    void SetClock(uint32_t aSeconds) { fClock = aSeconds; }
    uint8_t DunelVersion() const { return fDunelVersion; }
    uint8_t SessionID() const { return fSessionID; }
    void SetSessionID(uint8_t aID) { fSessionID = aID; }
    TBytes InfoReply() const; // the 18 bytes of the answer to command 0
    bool BootError() const { return fBootError; }
    void SetBootError(bool aValue) { fBootError = aValue; }
    bool ProgError() const { return fProgError; }
    void SetProgError(bool aValue) { fProgError = aValue; }
    bool HasFirmware() const { return fHasFirmware; }
    void SetHasFirmware(bool aValue) { fHasFirmware = aValue; }

    // The cipher. An index taken from outside may be odd; the keystream wraps.
    bool CryptEnabled() const { return fCryptEnabled; }
    void SetCryptEnabled(bool aEnabled); // EInvalidOperation without a table
    uint8_t CodeIndex() const { return fCodeIndex; }
    void SetCodeIndex(uint8_t aIndex) { fCodeIndex = aIndex; }
    const TBytes& CodeTable() const { return fCodeTable; }
    TBytes Encipher(const TBytes& aFrame, uint8_t aIndex) const; // from offset 2
    TBytes Decipher(const TBytes& aFrame, uint8_t aIndex) const;

    // Bit 7 of the session-start reply set means ready. The next aCount
    // session starts are answered "not ready"; a negative count: all of them.
    void SetNotReadySessionStarts(int aCount) { fNotReadyCount = aCount; }
    // A controller that understands the PC's fall-back after a time-out: a
    // frame that does not decode under its code index but does under index
    // 0 is served and answered under index 0, where the controller then
    // stays, its session kept. Off by default: such a frame is complained of.
    bool AcceptsIndexZero() const { return fAcceptsIndexZero; }
    void SetAcceptsIndexZero(bool aValue) { fAcceptsIndexZero = aValue; }
    // The line echoes every byte the PC writes (a half-duplex cable).
    bool Echo() const { return fEcho; }
    void SetEcho(bool aValue) { fEcho = aValue; }
    // A silent controller hears nothing (switched off, cable loose).
    bool Silent() const { return fSilent; }
    void SetSilent(bool aValue) { fSilent = aValue; }
    // Destination of what the controller sends unasked: notices and pushed data.
    uint8_t NoticeAddress() const { return fNoticeAddress; }
    void SetNoticeAddress(uint8_t aValue) { fNoticeAddress = aValue; }

    // The texts of the identity in flash, as the program reads them: CP1251
    // up to the first 0x00 or 0xFF. The setters write the field whole
    // (zeros after the text); EArgumentException for a text too long.
    QString ClientID() const;
    void SetClientID(const QString& aText);   // 18 bytes at kSimClientIdAddress
    QString FirmwareID() const;
    void SetFirmwareID(const QString& aText); // 16 bytes at kSimFirmwareIdAddress

    // --- memory ---
    TBytes& Memory(TSimArea aArea);
    // Through the addressing of the area (the EEPROM window of the flash space
    // included). ERangeError past the end of the area.
    TBytes ReadArea(TSimArea aArea, uint32_t aAddress, size_t aCount) const;
    void WriteArea(TSimArea aArea, uint32_t aAddress, const TBytes& aBytes);
    // An addressed command: read (address low, high, count) or write (address
    // low, high, bytes). 10 and 11 (flash space) and 13 (EEPROM write) exist.
    void DefineAddressed(uint8_t aCommand, TSimArea aArea, TSimAccess aAccess);
    // A data block served by a start and a continuation command: no request
    // data reads it whole; (offset low, count) reads a chunk, the start command
    // from the offset as sent, the continuation from the offset nearest to
    // where the reads before left off (so blocks over 256 bytes need two
    // commands); (offset low, offset high, count) reads a chunk at an exact
    // offset. Bytes past the end read as 0.
    void DefineBlock(uint8_t aCmdStart, uint8_t aCmdContinue, TBytes aData);
    TBytes& Block(uint8_t aCommand); // EKeyNotFoundException when not defined

    // --- the loader's firmware programming ---
    const std::vector<TSimFirmwareBlock>& FirmwareBlocks() const { return fFirmwareBlocks; }
    int PagesDone() const { return fPagesDone; }
    int AllDoneCount() const { return fAllDoneCount; }

    // --- sent unasked ---
    void PushUnasked(uint8_t aCommand, const TBytes& aData);
    // A work program that reports by itself: every aPeriodMs it sends the
    // bytes PeriodicData(aCommand) holds then, with aCommand, unasked (in
    // work mode, while not silent). A period of 0 or less ends it. Time is
    // the caller's: RunPeriodic sends what is due.
    void SetPeriodicPush(uint8_t aCommand, TBytes aData, int aPeriodMs);
    TBytes& PeriodicData(uint8_t aCommand); // EKeyNotFoundException when not set
    // Sends the periodic data due at aNowMs (a clock of the caller's
    // choice; the first sending is one period after the first call). A
    // sending late by several periods goes once. Returns the milliseconds
    // until the next is due, -1 when none is set.
    int RunPeriodic(int64_t aNowMs);
    // A value that changes over time. EArgumentException for a size other
    // than 1, 2 or 4, a period below 1 ms, a block not defined (define it
    // first) or a place past the end of its block or area.
    void AddVariation(const TSimVariation& aVariation);
    // Writes every variation's value at aNowMs (a clock of the caller's
    // choice; a variation's time counts from the first call after it was
    // added).
    void RunVariations(int64_t aNowMs);
    // The controller restarted: index and session are lost, the loader sends a
    // restart notice with aCode (27..31); with aStartWork and a firmware in
    // place the work program starts and sends its initialisation notice.
    void Restart(uint8_t aCode, const TBytes& aData = {}, bool aStartWork = true);
    void SendInitNotice();
    TBytes& InitNoticeData() { return fInitNoticeData; }
    // A controller takes a new client identifier by restarting: after the
    // write that completes the identifier's field it answers, then restarts
    // with aCode (0: it keeps running, as by default).
    void SetRestartAfterClientID(uint8_t aCode) { fRestartAfterClientID = aCode; }

    // --- faults ---
    void InjectFault(const TSimFault& aFault) { fFaults.push_back(aFault); }
    void ClearFaults() { fFaults.clear(); }
    size_t PendingFaults() const { return fFaults.size(); }

    // --- what happened ---
    // Requests that passed the checksum and length checks, in order, plain.
    const std::vector<TSimPacket>& Received() const { return fReceived; }
    void ClearReceived() { fReceived.clear(); }
    // The writes carried out, in order (refused ones are not among them).
    const std::vector<TSimWrite>& Writes() const { return fWrites; }
    void ClearWrites() { fWrites.clear(); }
    const TSimCounters& Counters() const { return fCounters; }
    int CommandCount(uint8_t aCommand) const;

private:
    struct TAddressed {
        TSimArea Area;
        TSimAccess Access;
    };
    struct TPeriodic {
        TBytes Data;
        int PeriodMs = 0;
        int64_t NextMs = -1; // -1: not yet scheduled
    };
    struct TVariationState {
        TSimVariation Def;
        int64_t StartMs = -1; // -1: not yet run
        int64_t Start = 0;    // the value found at the first run
    };
    struct TBlockDef {
        TBytes Data;
        uint8_t CmdStart = 0;
        size_t Next = 0; // where the chunk reads left off
    };

    void PutByte(uint8_t aValue);
    void FrameEnded();
    void CheckFrameLength();
    // The frame collected so far is whole and sound under aIndex.
    bool WholeUnder(uint8_t aIndex) const;
    // The index a frame is read under: the current one, or 0 where the
    // controller accepts it and only that one fits.
    uint8_t IndexFor(const TBytes& aRaw) const;
    bool TakeFault(int aCommand, TSimFault& aFault);
    void Execute(const TSimPacket& aRequest, const TBytes& aPlainFrame, const TSimFault* aFault);
    void Answer(const TSimPacket& aRequest, uint8_t aREZ, const TBytes& aData, const TSimFault* aFault);
    void Send(const TSimPacket& aPacket, const TSimFault* aFault);
    void SendNotice(uint8_t aREZ, const TBytes& aData, const TSimFault* aFault);
    void ResetToLoader();
    uint8_t FromByte() const;
    uint8_t KeyByte(uint32_t aIndex) const { return fCodeTable[aIndex & 0xFF]; }
    void ExecuteFirmware(const TSimPacket& aRequest, const TSimFault* aFault);
    bool ExecuteAddressed(const TSimPacket& aRequest, const TSimFault* aFault);
    bool ExecuteBlock(const TSimPacket& aRequest, const TSimFault* aFault);
    static uint32_t AreaSize(TSimArea aArea);
    // The bytes at a variation's place, and writing them there.
    TBytes VariationBytes(const TSimVariation& aVariation);
    void SetVariationBytes(const TSimVariation& aVariation, const TBytes& aBytes);
    static uint8_t Checksum(const TBytes& aFrame);

    TBytes fCodeTable;
    bool fCryptEnabled = false;
    uint8_t fCodeIndex = 0;

    TSimMode fMode = TSimMode::smWork;
    uint8_t fAddress = kSimControllerAddress;
    uint8_t fNoticeAddress = 0;
    TBytes fBlockID;
    TBytes fSerialNumber;
    uint32_t fClock = 0;
    uint8_t fDunelVersion = 0;
    uint8_t fSessionID = 0;
    bool fBootError = false;
    bool fProgError = false;
    bool fHasFirmware = true;
    uint8_t fRestartAfterClientID = 0;
    int fNotReadyCount = 0;
    bool fAcceptsIndexZero = false;
    bool fEcho = false;
    bool fSilent = false;
    TBytes fInitNoticeData;

    TBytes fFlash, fEEPROM, fRAM;
    std::map<uint8_t, TAddressed> fAddressed;
    std::vector<TBlockDef> fBlocks;
    std::map<uint8_t, size_t> fBlockByCommand;

    bool fBlockOpen = false; // a block header came, its data may follow
    bool fBlockHasData = false;
    TSimFirmwareBlock fPendingBlock;
    std::vector<TSimFirmwareBlock> fFirmwareBlocks;
    int fPagesDone = 0;
    int fAllDoneCount = 0;

    // Receiving: the frame collected since the last start byte, still
    // enciphered; its full length once the header is known.
    bool fInFrame = false;
    bool fEscaped = false;
    TBytes fFrame;
    size_t fFrameLength = 0;

    std::vector<TSimFault> fFaults;
    std::vector<TSimChunk> fOutput;
    std::vector<TSimPacket> fReceived;
    std::vector<TSimWrite> fWrites;
    std::map<uint8_t, TPeriodic> fPeriodic;
    std::vector<TVariationState> fVariations;
    TSimCounters fCounters;
};

} // namespace dunel
