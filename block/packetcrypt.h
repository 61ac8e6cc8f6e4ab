#pragma once
// The packet cipher: a 256-byte code table T shared with the controllers and
// a code index that both sides change at every session start. A keystream
// position j starts at the code index and advances by 2 per byte; byte b is
// enciphered as ((T[j] + b) mod 256) xor T[j+1]. Positions wrap at 256, so an
// odd index never reads past the table.
//
// The table is a shared secret of the controllers: it is loaded from a file
// named by a setting, is never part of the sources and is never logged.

#include "block/packet.h"
#include "foundation/interfaced.h"

#include <QString>

namespace dunel {

class IPacketCrypt {
public:
    virtual ~IPacketCrypt() = default;
    // Bytes before aOffset are copied unchanged.
    virtual TBytes DecryptBytes(const TBytes& aData, int32_t aOffset) = 0;
    virtual TBytes EncryptBytes(const TBytes& aData, int32_t aOffset) = 0;
    virtual uint8_t CodeIndex() = 0;
    virtual void SetCodeIndex(uint8_t aValue) = 0;
    virtual bool Enabled() = 0;
    virtual void SetEnabled(bool aValue) = 0;
    // Whether a frame that does not decipher may be tried in plain and under
    // other code indexes.
    virtual bool AutoDetectCodeIndex() = 0;
    virtual void SetAutoDetectCodeIndex(bool aValue) = 0;
};

// No lock: one session, on one thread, uses it.
class TPacketCrypt : public IPacketCrypt, public TInterfacedObject {
public:
    // 256 zero bytes, index 0, both switches on.
    TPacketCrypt();

    TBytes DecryptBytes(const TBytes& aData, int32_t aOffset) override;
    TBytes EncryptBytes(const TBytes& aData, int32_t aOffset) override;
    uint8_t CodeIndex() override { return fCodeIndex; }
    void SetCodeIndex(uint8_t aValue) override { fCodeIndex = aValue; }
    bool Enabled() override { return fEnabled; }
    void SetEnabled(bool aValue) override { fEnabled = aValue; }
    bool AutoDetectCodeIndex() override { return fAutoDetectCodeIndex; }
    void SetAutoDetectCodeIndex(bool aValue) override { fAutoDetectCodeIndex = aValue; }

    const TBytes& CodeTable() const { return fCodeTable; }
    // EArgumentException unless the table has 256 bytes. A table set here
    // clears TableProblem.
    void SetCodeTable(const TBytes& aTable);
    // Why this cipher's table is the all-zero stand-in of a program whose
    // table file did not load (empty otherwise): a controller that does not
    // answer may be one that enciphers.
    const QString& TableProblem() const { return fTableProblem; }
    void SetTableProblem(const QString& aValue) { fTableProblem = aValue; }
    // The table installed for the program (LoadPacketCodeTable); 256 zero
    // bytes while none is.
    static TBytes GetDefaultCodeTable();

private:
    TBytes fCodeTable;
    QString fTableProblem;
    uint8_t fCodeIndex = 0;
    bool fAutoDetectCodeIndex = true;
    bool fEnabled = true;
};

// 256 two-digit hexadecimal numbers separated by white space. The errors
// name the position of a bad number, never the table's contents.
TBytes ParsePacketCodeTable(const QString& aText);

// What became of the program's code table file.
struct TPacketCodeTableState {
    bool Loaded = false;
    // Why the all-zero stand-in is in use, for the user; empty when loaded.
    QString Problem;
    // A loaded table that other accounts may read, for the user.
    QString Warning;
};
// The table file is read as a secret: a regular file (a FIFO or a device is
// refused without waiting on it), at most kMaxCodeTableFileBytes long;
// rights of other accounts on it are warned about.
constexpr size_t kMaxCodeTableFileBytes = 16384;
// Reads the program's code table from aFileName and installs it; sessions
// made afterwards use it. Never raises: a missing, unreadable or damaged file
// leaves the all-zero table and the reason is kept (PacketCodeTableProblem)
// and returned.
TPacketCodeTableState InstallPacketCodeTable(const QString& aFileName);
// Why the program's table is the all-zero stand-in, from the last
// InstallPacketCodeTable; empty when none failed.
QString PacketCodeTableProblem();
// Installs aTable; EArgumentException unless it has 256 bytes.
void SetDefaultPacketCodeTable(const TBytes& aTable);

// Decodes one received frame (escaping removed): in plain while the cipher is
// off (a checksum failure turns it on, and a whole frame shorter than it
// declares is tried enciphered), deciphered while it is on. A frame
// that fails is looked at further: in plain (a plain complaint about the
// checksum turns the cipher off and raises ENotEncrypted), then under every
// even code index, the first that fits becoming the index; this look asks
// for a frame of exactly its declared length. It runs only with
// aMayLookFurther (the frame is known to be whole); without, such a frame
// raises ECodeIndexSearchDeferred and the index stays.
TPacketRec DecodePacket(IPacketCrypt& aCrypt, const TBytes& aFrame, bool aMayLookFurther = true);

// Whether a frame that may still be arriving is shorter than its header
// declares under the cipher's current reading (or shorter than a header):
// DecodePacket without aMayLookFurther would only raise for it. Then
// aSearchDeferred tells whether, once whole, it waits for the look in plain
// and at other indexes. Never raises.
bool FrameStillArriving(IPacketCrypt& aCrypt, const TBytes& aFrame, bool& aSearchDeferred);

// A frame left for the search until the line is quiet.
DUNEL_DECLARE_EXCEPTION(ECodeIndexSearchDeferred, EDataLessThanExpected);

// The packet's frame, enciphered from offset 2 when a cipher is given and on,
// so that the two address bytes stay plain.
TBytes PacketToBytes(const TPacketRec& aPacket, IPacketCrypt* aCrypt);
// 0x55 and the escaped result of PacketToBytes.
TBytes PacketToBytesForSend(const TPacketRec& aPacket, IPacketCrypt* aCrypt);

} // namespace dunel
