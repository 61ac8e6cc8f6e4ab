/*
 * Turns packets into the bytes of the line protocol and back. A frame has six header bytes
 * (sender, receiver, checksum, command, result code, data count) followed by the data. On the way
 * out ToBytes builds the frame with its checksum, and FrameForSend escapes it and puts the start
 * byte in front. On the way in SplitBuffer undoes the escaping and cuts the stream into frames,
 * which TryFromBytes then checks and decodes. The checksum is taken over unescaped bytes, so the
 * two steps can't be swapped. Faults are returned as a TFrameCheck, and FromBytes turns them into
 * exceptions.
 */
#include "block/packet.h"

#include "foundation/dataparts.h"
#include "foundation/format.h"
#include "foundation/logger.h"


namespace dunel {

namespace {

// The index is the result code itself, so entries can't be moved or dropped; unused codes keep a
// filler text. GetREZMessage relies on exactly 32 entries.
const char* const kREZMessages[32] = {
    "прием без ошибок, данные корректны",
    "ответил не тот к кому обращался блок",
    "не совпала контрольная сумма принятой посылки",
    "не совпало заявленное и принятое число данных посылки",
    "неизвестная команда",
    "некорректные аргументы команды",
    "Зарезервировано",
    "Зарезервировано",
    "заявленный диапазон адресов пересекает границу страницы",
    "диапазон ADR - (ADR+NDROM) выходит за пределы последней страницы ROM",
    "перед командой BWR_ROM2 не было команды BWR_ROM1",
    "не совпала контрольная сумма с заявленной в BWR_ROM1",
    "по командам BWR_ROM2 принятое число байт, не совпало с заявленным в BWR_ROM1",
    "перед командой BWR_ROM3 не было команды BWR_ROM1 и  BWR_ROM2",
    "то, что писали не совпало с тем, что записалось",
    "Зарезервировано",
    "Зарезервировано",
    "Зарезервировано",
    "работа с I2C по напряжению запрещена",
    "модуль I2C завис",
    "адрес выходит за пределы I2C",
    "произошло изменение буфера приема во время операции записи",
    "Зарезервировано",
    "Зарезервировано",
    "Зарезервировано",
    "Зарезервировано",
    "Зарезервировано",
    "РЕСТАРТ ПО НЕИЗВЕСТНОЙ ПРИЧИНЕ, СКОРЕЕ ВСЕГО ПО ПИТАНИЮ",
    "РЕСТАРТ ПО ПРОСЬБЕ ДУНЕЛА",
    "ОТСУТСТВУЕТ РАБОЧАЯ ПРОШИВКА",
    "НЕСАНКЦИОНИРОВАННЫЙ РЕСТАРТ В РАБОЧЕЙ ПРОГРАММЕ",
    "НЕСАНКЦИОНИРОВАННЫЙ РЕСТАРТ В САМОМ ЗАГРУЗЧИКЕ",
};

// Sum of a frame without its checksum byte (position 2).
constexpr uint32_t kCrcSkipMask = 1u << 2;

// Builds the unescaped frame without checking the size, so CRC() can use it for any packet;
// ToBytes does the check. From 01 to 02 with command 03, result 00 and data AA, the sum
// 01+02+03+00+01+AA gives B1 and the frame is 01 02 B1 03 00 01 AA.
TBytes PlainFrame(const TPacketRec& aPacket) {
    TBytes frame;
    frame.reserve(kPacketHeaderSize + aPacket.Data.size());
    frame.push_back(aPacket.bAddrFrom);
    frame.push_back(aPacket.AddrTo);
    // Holds the place of the checksum, which can be computed only when the other bytes are in.
    frame.push_back(0);
    frame.push_back(aPacket.bCommand);
    frame.push_back(aPacket.bREZ);
    frame.push_back(static_cast<uint8_t>(aPacket.Data.size() & 0xFF));
    frame.insert(frame.end(), aPacket.Data.begin(), aPacket.Data.end());
    frame[2] = ByteSum(frame, kCrcSkipMask);
    return frame;
}

} // namespace

ECRCError::ECRCError(uint8_t aCRC, uint8_t aCalculatedCRC)
    : EWrongDataFormat(Format(QStringLiteral("Контрольная сумма 0x%.2X не совпадает с рассчётной - 0x%.2X"),
                              {aCRC, aCalculatedCRC})) {}

E_REZ_Error::E_REZ_Error(uint8_t aREZ)
    : Exception(Format(QStringLiteral("Получен пакет с ошибкой: %.2X - %s"), {aREZ, GetREZMessage(aREZ)})), fREZ(aREZ) {}

QString GetREZMessage(uint32_t aREZCode) {
    // The code may come from a received packet, so values beyond the table get a general text
    // instead of reading past its end.
    if (aREZCode > 31) return QStringLiteral("Неизвестный код ошибки");
    return QString::fromUtf8(kREZMessages[aREZCode]);
}

// Adds the bytes modulo 256. Bit i of the mask leaves out byte i, which works for the first 32
// positions; later bytes are always counted, and testing i >= 32 first avoids an undefined shift.
uint8_t ByteSum(const TBytes& aBytes, uint32_t aSkipMask) {
    uint32_t sum = 0;
    for (size_t i = 0; i < aBytes.size(); ++i)
        if (i >= 32 || (aSkipMask & (1u << i)) == 0) sum += aBytes[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

TBytes EscapeBytes(const TBytes& aBytes) {
    TBytes out;
    out.reserve(aBytes.size() + aBytes.size() / 8 + 1);
    for (uint8_t b : aBytes) {
        // Start and escape bytes inside a frame get an escape byte in front, so a bare start byte
        // on the line can mean nothing but a new frame.
        if (b == kPacketStartByte || b == kPacketEscapeByte) out.push_back(kPacketEscapeByte);
        out.push_back(b);
    }
    return out;
}

// Never returns: a check without a fault falls through to the general exception at the end. The
// meaning of Value1 and Value2 depends on the fault, as each message shows.
void RaiseFrameFault(const TFrameCheck& aCheck) {
    switch (aCheck.Fault) {
    case TFrameCheck::fcTooShort:
        throw EDataLessThanExpected(
            Format(QStringLiteral("Размер данных %d меньше минимального %d"), {aCheck.Value1, aCheck.Value2}));
    case TFrameCheck::fcLengthShort:
        throw EDataLessThanExpected(
            Format(QStringLiteral("Заявленный размер данных %d больше фактического %d"), {aCheck.Value1, aCheck.Value2}));
    case TFrameCheck::fcLengthMismatch:
        throw EWrongDataFormat(
            Format(QStringLiteral("Заявленный размер данных %d не совпадает с фактическим %d"), {aCheck.Value1, aCheck.Value2}));
    case TFrameCheck::fcCRC:
        throw ECRCError(static_cast<uint8_t>(aCheck.Value1), static_cast<uint8_t>(aCheck.Value2));
    case TFrameCheck::fcNone:
        break;
    }
    throw EWrongDataFormat(QStringLiteral("Wrong frame!"));
}

// ---- TPacketRec ---------------------------------------------------------------------

TFrameCheck TPacketRec::TryFromBytes(const TBytes& aBytes, TPacketRec& aPacket, bool aExactLength) {
    // The checks go from size to length to checksum, because each relies on the one before.
    // aPacket is written after the last of them, so a failed call leaves it as it was.
    const auto size = static_cast<int32_t>(aBytes.size());
    if (aBytes.size() < kPacketHeaderSize) return {TFrameCheck::fcTooShort, size, int32_t{kPacketHeaderSize}};
    const int32_t n = aBytes[5];
    const int32_t present = size - int32_t{kPacketHeaderSize};
    if (present < n) return {TFrameCheck::fcLengthShort, n, present};
    // Without aExactLength surplus bytes are ignored: 10 bytes with a count of 2 pass, and the
    // first 8 are checked and decoded.
    if (aExactLength && present != n) return {TFrameCheck::fcLengthMismatch, n, present};
    uint32_t sum = 0;
    for (int32_t i = 0; i < n + int32_t{kPacketHeaderSize}; ++i)
        if (i != 2) sum += aBytes[static_cast<size_t>(i)];
    const auto crc = static_cast<uint8_t>(sum & 0xFF);
    if (crc != aBytes[2]) return {TFrameCheck::fcCRC, aBytes[2], crc};
    aPacket.bAddrFrom = aBytes[0];
    aPacket.AddrTo = aBytes[1];
    aPacket.bCommand = aBytes[3];
    aPacket.bREZ = aBytes[4];
    aPacket.Data.assign(aBytes.begin() + kPacketHeaderSize, aBytes.begin() + kPacketHeaderSize + n);
    return {};
}

TPacketRec TPacketRec::FromBytes(const TBytes& aBytes) {
    TPacketRec packet;
    const TFrameCheck check = TryFromBytes(aBytes, packet);
    if (!check) RaiseFrameFault(check);
    return packet;
}

TBlockMode TPacketRec::GetBlockMode() const {
    // A packet from any other sender says nothing about the block's mode.
    if (AddrFrom() != kBlockAddress) return bmUnknown;
    return IsLoaderMode() ? bmLoader : bmWork;
}

// Computed anew from the fields on each call, since the packet does not keep the checksum it was
// received with.
uint8_t TPacketRec::CRC() const { return PlainFrame(*this)[2]; }

// The checksum needs no comparison, as it follows from the fields compared here.
bool TPacketRec::IsEqual(const TPacketRec& aSource) const {
    return bAddrFrom == aSource.bAddrFrom && AddrTo == aSource.AddrTo && bCommand == aSource.bCommand &&
           bREZ == aSource.bREZ && Data == aSource.Data;
}

QString TPacketRec::ToString() const {
    // Inside a secret scope the checksum would tell of the data too.
    const QString crc = InSecretLogScope() ? QStringLiteral("**") : Format(QStringLiteral("%.2X"), {CRC()});
    return Format(QStringLiteral("%.2X -> %.2X [%.2X (%.2X)] %s (CRC: %s)"),
                  {bAddrFrom, AddrTo, bCommand, bREZ, LoggedHex(Data), crc});
}

TBytes TPacketRec::ToBytes() const {
    // The data count has a single byte in the header. Without this check a larger size would be
    // cut to its low byte and the receiver would misread the frame.
    if (Data.size() > kPacketMaxData)
        throw EArgumentOutOfRangeException(
            Format(QStringLiteral("Слишком много данных для одного пакета: %d байт (не больше %d)"),
                   {static_cast<int64_t>(Data.size()), int32_t{kPacketMaxData}}));
    return PlainFrame(*this);
}

TBytes TPacketRec::ToBytesForSend() const { return FrameForSend(ToBytes()); }

TBytes FrameForSend(const TBytes& aFrame) {
    // The leading start byte is added outside the escaping, otherwise the receiver would take it
    // for data.
    TBytes line{kPacketStartByte};
    const TBytes escaped = EscapeBytes(aFrame);
    line.insert(line.end(), escaped.begin(), escaped.end());
    return line;
}

// Each entry holds the position where its frame ended and the unescaped bytes. With S as the start
// byte, S 01 02 S 03 gives {3, 01 02} and {5, 03}. Bytes ahead of the first start byte come out as
// a frame too, so each result still has to pass TryFromBytes.
std::vector<TPacketRec::TBufRec> TPacketRec::SplitBuffer(const TBytes& aBuffer) {
    std::vector<TBufRec> frames;
    TBytes current;
    bool escaped = false;
    for (size_t i = 0; i < aBuffer.size(); ++i) {
        const uint8_t b = aBuffer[i];
        // Has to be tested first: after an escape byte even a start or escape byte is plain data.
        if (escaped) {
            escaped = false;
            current.push_back(b);
        } else if (b == kPacketStartByte) {
            // Start bytes that follow each other directly yield no empty frames.
            if (!current.empty()) frames.push_back({static_cast<int32_t>(i), std::move(current)});
            current.clear();
        } else if (b == kPacketEscapeByte) {
            escaped = true;
        } else {
            current.push_back(b);
        }
    }
    // The end of the buffer closes the last frame, which may be incomplete. An escape byte at the
    // very end is dropped, as the byte it belongs to is not there.
    if (!current.empty()) frames.push_back({static_cast<int32_t>(aBuffer.size()), std::move(current)});
    return frames;
}

} // namespace dunel
