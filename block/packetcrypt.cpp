/*
 * Enciphers and deciphers packet frames, loads the code table this depends on, and recovers when a
 * frame does not fit the cipher's current state. The program-wide table and the reason it failed
 * to load are replaced together under one lock; a cipher works from its own copy, so a later
 * install does not reach it. Decoding has side effects: it may switch the cipher on or off or move
 * its code index, and frames handled afterwards in either direction go by the new state.
 */
#include "block/packetcrypt.h"

#include "foundation/cipher.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/strings.h"

#include <QRegularExpression>
#include <mutex>

namespace dunel {

namespace {

constexpr size_t kCodeTableSize = 256;

// Guards the table and its problem text as a pair. The two functions below return bare references,
// to be used only while this lock is held.
std::mutex& DefaultTableLock() {
    static std::mutex lock;
    return lock;
}

TBytes& DefaultTable() {
    static TBytes table(kCodeTableSize, 0);
    return table;
}

QString& DefaultTableProblem() {
    static QString problem;
    return problem;
}

// Frames shorter than the header, and frames for another address while the
// search is not allowed, are not looked at further.
bool MayLookFurther(IPacketCrypt& aCrypt, const TBytes& aFrame) {
    // The size test must come first, as it makes reading offset 1 valid. That byte is the
    // destination, which the cipher leaves plain; a frame to everyone (0) may be looked at even
    // with the search switched off.
    return aFrame.size() >= kPacketHeaderSize && (aFrame[1] == 0 || aCrypt.AutoDetectCodeIndex());
}

} // namespace

TPacketCrypt::TPacketCrypt() : fCodeTable(kCodeTableSize, 0) {}

// With T[j] = 0x10 and T[j+1] = 0x03, byte 0xFF becomes 0x0F after the 8-bit addition and 0x0C
// after the xor. The code index itself does not move, so each frame starts at the same keystream
// position.
TBytes TPacketCrypt::EncryptBytes(const TBytes& aData, int32_t aOffset) {
    TBytes out = aData;
    uint8_t j = fCodeIndex;
    // A negative offset counts as 0; one at or past the end leaves the copy unchanged. As j is 8
    // bits wide, 254 is followed by 0.
    for (size_t i = aOffset < 0 ? 0 : static_cast<size_t>(aOffset); i < out.size(); ++i, j += 2)
        out[i] = static_cast<uint8_t>(fCodeTable[j] + aData[i]) ^ fCodeTable[static_cast<uint8_t>(j + 1)];
    return out;
}

// Undoes EncryptBytes in reverse order, xor before subtraction: 0x0C xor 0x03 is 0x0F, and 0x0F -
// 0x10 wraps to 0xFF.
TBytes TPacketCrypt::DecryptBytes(const TBytes& aData, int32_t aOffset) {
    TBytes out = aData;
    uint8_t j = fCodeIndex;
    for (size_t i = aOffset < 0 ? 0 : static_cast<size_t>(aOffset); i < out.size(); ++i, j += 2)
        out[i] = static_cast<uint8_t>((fCodeTable[static_cast<uint8_t>(j + 1)] ^ aData[i]) - fCodeTable[j]);
    return out;
}

void TPacketCrypt::SetCodeTable(const TBytes& aTable) {
    // The cipher loops index the table with any 8-bit value and no bounds check, so exactly 256
    // entries are required. A refused table leaves the old one and its problem text in place.
    if (aTable.size() != kCodeTableSize)
        throw EArgumentException(Format(QStringLiteral("Code table must hold %d bytes, not %d!"),
                                        {int32_t{kCodeTableSize}, static_cast<int64_t>(aTable.size())}));
    fCodeTable = aTable;
    fTableProblem.clear();
}

TBytes TPacketCrypt::GetDefaultCodeTable() {
    std::lock_guard g(DefaultTableLock());
    return DefaultTable();
}

TBytes ParsePacketCodeTable(const QString& aText) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList items = aText.split(blanks, Qt::SkipEmptyParts);
    if (items.size() != static_cast<qsizetype>(kCodeTableSize))
        throw EConvertError(Format(QStringLiteral("Таблица кодов должна содержать %d чисел, а содержит %d"),
                                   {int32_t{kCodeTableSize}, static_cast<int64_t>(items.size())}));
    TBytes table;
    table.reserve(kCodeTableSize);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& item = items[i];
        // An item that is not two characters long gets -1 and fails the same test as a bad digit,
        // so "7" must be written "07".
        const int high = item.size() == 2 ? HexDigitValue(item[0]) : -1;
        const int low = item.size() == 2 ? HexDigitValue(item[1]) : -1;
        if (high < 0 || low < 0)
            throw EConvertError(Format(QStringLiteral("Таблица кодов: неверное число в позиции %d"), {static_cast<int64_t>(i + 1)}));
        table.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return table;
}

TPacketCodeTableState InstallPacketCodeTable(const QString& aFileName) {
    TSecretFile file = ReadSecretFile(aFileName, kMaxCodeTableFileBytes);
    // Clears the file's bytes on each way out, the early return for a failed load included.
    struct TWipe {
        TBytes& Bytes;
        ~TWipe() { SecureZero(Bytes.data(), Bytes.size()); }
    } wipe{file.Bytes};
    QString reason;
    switch (file.Fault) {
    case TSecretFileFault::sffMissing: reason = Format(QStringLiteral("файл \"%s\" не найден"), {aFileName}); break;
    case TSecretFileFault::sffOpen:
    case TSecretFileFault::sffRead:
        reason = Format(QStringLiteral("файл \"%s\" не прочитан (%s)"), {aFileName, file.SystemError});
        break;
    case TSecretFileFault::sffNotRegular:
        reason = Format(QStringLiteral("\"%s\" не является обычным файлом"), {aFileName});
        break;
    case TSecretFileFault::sffTooLarge:
        reason = Format(QStringLiteral("файл \"%s\" длиннее %d байт"), {aFileName, int64_t{kMaxCodeTableFileBytes}});
        break;
    case TSecretFileFault::sffNone: break;
    }
    TBytes table;
    if (reason.isEmpty()) {
        try {
            table = ParsePacketCodeTable(QString::fromLatin1(reinterpret_cast<const char*>(file.Bytes.data()),
                                                             static_cast<qsizetype>(file.Bytes.size())));
        } catch (const Exception& e) {
            reason = Format(QStringLiteral("файл \"%s\" повреждён (%s)"), {aFileName, e.Message()});
        }
    }
    TPacketCodeTableState state;
    if (!reason.isEmpty()) {
        state.Problem = Format(QStringLiteral("Таблица шифра пакетов не загружена: %s. Блок, который шифрует обмен, "
                                              "не будет отвечать."),
                               {reason});
        // A table installed earlier is dropped too: after a failed load the program does not go on
        // with the old one.
        std::lock_guard g(DefaultTableLock());
        DefaultTable().assign(kCodeTableSize, 0);
        DefaultTableProblem() = state.Problem;
        return state;
    }
    SetDefaultPacketCodeTable(table);
    // The installed table is a copy, so the local one can be cleared, but only after the install.
    SecureZero(table.data(), table.size());
    state.Loaded = true;
    if (file.SharedAccess)
        state.Warning = Format(QStringLiteral("Файл таблицы шифра пакетов \"%s\" доступен другим пользователям: "
                                              "оставьте доступ только владельцу (chmod 600)"),
                               {aFileName});
    return state;
}

QString PacketCodeTableProblem() {
    std::lock_guard g(DefaultTableLock());
    return DefaultTableProblem();
}

void SetDefaultPacketCodeTable(const TBytes& aTable) {
    // A throwaway cipher applies the size check. It throws before the lock is taken, so a bad
    // table leaves the installed one untouched.
    TPacketCrypt check;
    check.SetCodeTable(aTable);
    std::lock_guard g(DefaultTableLock());
    DefaultTable() = aTable;
    DefaultTableProblem().clear();
}

namespace {

// Steps with the cipher on. The look in plain and under other indexes asks
// for a frame of exactly the declared length: an 8-bit checksum alone lets
// one wrong index in about fifty pass a reply's bytes, the data that follow
// the declared length being ignored.
TPacketRec DecodeEnciphered(IPacketCrypt& aCrypt, const TBytes& aFrame, bool aMayLookFurther) {
    TPacketRec packet;
    // At the current index bytes after the declared length are tolerated, unlike in the looks
    // below.
    TFrameCheck check = TPacketRec::TryFromBytes(aCrypt.DecryptBytes(aFrame, 2), packet);
    if (check) return packet;
    if (!MayLookFurther(aCrypt, aFrame)) RaiseFrameFault(check);
    // The frame may still be arriving: looking further could take a part of
    // it for a whole packet.
    if (!aMayLookFurther) throw ECodeIndexSearchDeferred(QStringLiteral("Code index search deferred!"));

    check = TPacketRec::TryFromBytes(aFrame, packet, true);
    if (check) {
        // Result code 2 is the complaint about a checksum. A plain reply with another code is
        // accepted and the cipher stays on.
        if (packet.REZ() != 2) return packet;
        aCrypt.SetEnabled(false);
        throw ENotEncrypted(QStringLiteral("Протокол не шифруется!"));
    }
    const uint8_t remembered = aCrypt.CodeIndex();
    // The counter is an int because an 8-bit one would go from 254 back to 0 and never end the
    // loop. On a match the index is left where it fitted, so the next frame deciphers at the first
    // try.
    for (int k = 0; k < 256; k += 2) {
        aCrypt.SetCodeIndex(static_cast<uint8_t>(k));
        check = TPacketRec::TryFromBytes(aCrypt.DecryptBytes(aFrame, 2), packet, true);
        if (check) return packet;
    }
    // Nothing fitted, so the index goes back before raising. The fault reported is the one from
    // index 254, the last tried.
    aCrypt.SetCodeIndex(remembered);
    RaiseFrameFault(check);
}

} // namespace

TBytes PacketToBytes(const TPacketRec& aPacket, IPacketCrypt* aCrypt) {
    TBytes frame = aPacket.ToBytes();
    // The checksum is already in the frame and is enciphered with it, so it covers the plain
    // bytes.
    if (aCrypt && aCrypt->Enabled()) return aCrypt->EncryptBytes(frame, 2);
    return frame;
}

TBytes PacketToBytesForSend(const TPacketRec& aPacket, IPacketCrypt* aCrypt) {
    // Escaping has to follow enciphering, since the cipher can itself produce 0x55 or 0xAA.
    return FrameForSend(PacketToBytes(aPacket, aCrypt));
}

bool FrameStillArriving(IPacketCrypt& aCrypt, const TBytes& aFrame, bool& aSearchDeferred) {
    TPacketRec packet;
    const bool enciphered = aCrypt.Enabled();
    const TFrameCheck check = TPacketRec::TryFromBytes(enciphered ? aCrypt.DecryptBytes(aFrame, 2) : aFrame, packet);
    // A checksum fault means that all declared bytes are present, so it counts as arrived. On this
    // return aSearchDeferred keeps the caller's value.
    if (check.Fault != TFrameCheck::fcTooShort && check.Fault != TFrameCheck::fcLengthShort) return false;
    // As DecodePacket decides: a plain frame short of its declared length
    // may be an enciphered one, an enciphered one may be at another index.
    aSearchDeferred = enciphered ? MayLookFurther(aCrypt, aFrame) : check.Fault == TFrameCheck::fcLengthShort;
    return true;
}

TPacketRec DecodePacket(IPacketCrypt& aCrypt, const TBytes& aFrame, bool aMayLookFurther) {
    TFrameCheck plain;
    // A whole frame that reads in plain as shorter than it declares may be
    // enciphered as well: the cipher is tried, and stays on only when it fits.
    // Until the frame is known to be whole it waits like a search.
    bool tentative = false;
    if (!aCrypt.Enabled()) {
        TPacketRec packet;
        plain = TPacketRec::TryFromBytes(aFrame, packet);
        if (plain) return packet;
        if (plain.Fault == TFrameCheck::fcLengthShort && !aMayLookFurther)
            throw ECodeIndexSearchDeferred(QStringLiteral("Code index search deferred!"));
        if (plain.Fault == TFrameCheck::fcLengthShort) tentative = true;
        else if (plain.Fault != TFrameCheck::fcCRC) RaiseFrameFault(plain);
        // After a plain checksum fault this stays on even if deciphering fails; only a tentative
        // try is undone below.
        aCrypt.SetEnabled(true);
    }
    try {
        return DecodeEnciphered(aCrypt, aFrame, aMayLookFurther);
    } catch (const EWrongDataFormat&) {
        // ENotEncrypted is not an EWrongDataFormat and passes by this handler. A deferred search
        // is one, but is rethrown here, as a tentative try runs only when looking further is
        // allowed.
        if (!tentative) throw;
        aCrypt.SetEnabled(false);
        RaiseFrameFault(plain);
    }
}

} // namespace dunel
