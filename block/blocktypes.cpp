/*
 * Turns controller identity and time values into bytes and text, and back. Serial numbers and
 * clock values share one epoch, BlockTimeBase: a serial number stores whole days since it, a clock
 * value whole seconds. Words go low byte first, and text passes through the ANSI code page. Input
 * that is too short yields a default value or zero, not an error.
 */
#include "block/blocktypes.h"

#include "foundation/dataparts.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/streamutils.h"
#include "foundation/strings.h"

#include <cstdlib>

namespace dunel {

namespace {

// The caller must have checked that aOffset + 1 is inside aBytes. Bytes 34 12 (hex) give 0x1234.
uint16_t ReadWord(const TBytes& aBytes, size_t aOffset) {
    return static_cast<uint16_t>(aBytes[aOffset] | aBytes[aOffset + 1] << 8);
}

void AppendWord(TBytes& aBytes, uint16_t aValue) {
    aBytes.push_back(static_cast<uint8_t>(aValue & 0xFF));
    aBytes.push_back(static_cast<uint8_t>(aValue >> 8));
}

// The distance has no sign: a day before the base and a day after it both give 86400000.
int64_t MSecsFromBase(TDateTime aValue) { return std::llabs(DateTimeToMSecs(aValue) - DateTimeToMSecs(BlockTimeBase())); }

} // namespace

QString BlockModeToString(TBlockMode aMode) {
    static const char* const texts[] = {"Неизвестно", "Режим загрузчика", "Рабочий режим"};
    // The range check keeps the index inside the table, so a mode above bmWork reads as unknown.
    return QString::fromUtf8(texts[aMode <= bmWork ? aMode : bmUnknown]);
}

QString ConnectionStateToString(TConnectionState aState) {
    static const char* const texts[] = {"Нет подключения", "Кабель подключён", "Блок подключён"};
    const auto i = static_cast<size_t>(aState);
    return QString::fromUtf8(texts[i < 3 ? i : 0]);
}

// ---- TSerialNumber ----------------------------------------------------------------

namespace {

// A character that cannot stand in a stored line: a control character, or
// one the decoder gave for a byte the code page has no character for.
bool IsUnstorable(QChar aChar) { return !aChar.isPrint() || aChar == QChar::ReplacementCharacter; }

} // namespace

QString ControllerText(const QString& aText) {
    // Control characters at the ends go with the blanks: what is left of
    // pure garbage is no identifier at all.
    QString text = Trim(aText);
    // Must follow the trim: replaced earlier, control characters at the ends would become
    // underscores and stay.
    for (QChar& c : text)
        if (IsUnstorable(c)) c = u'_';
    return text;
}

TSerialNumber TSerialNumber::FromBytes(const TBytes& aBytes) {
    if (aBytes.size() < 8) return {};
    QString letters = DecodeText(aBytes, kAnsiEncoding);
    // Blanks are replaced too, not trimmed, so the characters after them keep their places.
    for (QChar& c : letters)
        if (IsUnstorable(c) || c.isSpace()) c = u'_';
    // Day count 31 gives 1 February 2024. The 64-bit product matters: from 25 days on, the
    // milliseconds exceed a signed 32-bit integer.
    return TSerialNumber(letters, IncMilliSecond(BlockTimeBase(), int64_t{ReadWord(aBytes, 4)} * 86400000), ReadWord(aBytes, 6));
}

TBytes TSerialNumber::ToBytes() const {
    TBytes bytes = EncodeText(Series.left(4), kAnsiEncoding);
    // The division drops the time of day.
    AppendWord(bytes, static_cast<uint16_t>(MSecsFromBase(WriteDate) / 86400000));
    AppendWord(bytes, Numb);
    return bytes;
}

QString TSerialNumber::ToString() const {
    // The number is padded to five digits, so 42 prints as 00042.
    return Format(QStringLiteral("%s%.5d-%s"), {Series.left(4), int{Numb}, FormatDateTime(QStringLiteral("yymmdd"), WriteDate)});
}

QString TSerialNumber::DisplayText() const {
    return Format(QStringLiteral("%s%.5d, %s"), {Series.left(4), int{Numb}, DateToStr(WriteDate)});
}

bool TSerialNumber::IsEqual(const TSerialNumber& aSource) const {
    return Series == aSource.Series && WriteDate == aSource.WriteDate && Numb == aSource.Numb;
}

// A zero date is not the epoch, so eight zero bytes don't decode to an empty number.
bool TSerialNumber::IsEmpty() const { return Series.isEmpty() && WriteDate == 0 && Numb == 0; }

// ---- TBlockID ---------------------------------------------------------------------------

TBlockID TBlockID::FromBytes(const TBytes& aBytes) {
    if (aBytes.size() < 4) return {};
    return TBlockID(aBytes[0], aBytes[1], aBytes[2], aBytes[3]);
}

QString TBlockID::ToString() const {
    return Format(QStringLiteral("%d.%d.%d.%d"), {int{VER_PROT}, int{VER_BOOT}, int{VER_HARD}, int{MOD_HARD}});
}

TBytes TBlockID::ToBytes() const { return {VER_PROT, VER_BOOT, VER_HARD, MOD_HARD}; }

// ---- the controller's time ----------------------------------------------------------

TDateTime BlockTimeBase() { return EncodeDate(2024, 1, 1); }

TBytes DateTimeToBytes(TDateTime aValue) {
    TBytes bytes(4);
    // Fractions of a second are cut: 1500 ms after the base is stored as 1.
    WriteCardinalToBytes(bytes, 0, static_cast<uint32_t>(MSecsFromBase(aValue) / 1000));
    return bytes;
}

TBytes NowToBytes() { return DateTimeToBytes(Now()); }

TDateTime BytesToDateTime(const TBytes& aBytes, int aOffset) {
    // Zero marks missing data; a stored count of 0 gives the base date instead.
    if (aBytes.size() < 4) return 0;
    return IncMilliSecond(BlockTimeBase(), int64_t{ReadCardinalFromBytes(aBytes, aOffset)} * 1000);
}

} // namespace dunel
