/*
 * Implements sensor kinds that store the settings of the older command interface and answer reads
 * with made-up data. A kind declares its settings either in a static CreateProps or on the
 * instance in DoCreate, and DoCreate also puts the fields at their starting values. A changed
 * setting reaches DoPropChange, which picks the field by the setting's store name and converts the
 * text. The size setting goes to SetDataSize, and the shared DoReadData takes the length of its
 * answer from DataSize; no command field takes part in a read.
 */
#include "orn/model/legacysensors.h"

#include "foundation/formatsettings.h"
#include "foundation/streamutils.h"
#include "foundation/tokenizer.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/sensorkeys.h"

namespace dunel {

namespace {

// The cast comes after the whole text is converted, so "1A5" gives 0xA5.
uint8_t HexByte(const TProp& aProp) { return static_cast<uint8_t>(HexToInt(aProp.Value())); }

// Nothing sends these bytes: a character that the code page lacks becomes
// "?" instead of stopping a package from loading.
QByteArray ToAnsi(const QString& aText) {
    QByteArray out;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const qsizetype length = aText[i].isHighSurrogate() && i + 1 < aText.size() ? 2 : 1;
        try {
            const TBytes bytes = EncodeText(aText.mid(i, length), kAnsiEncoding);
            out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        } catch (const EConvertError&) {
            out.append('?');
        }
        // Skips the second half of a pair; for length 1 it adds nothing and the loop's own step
        // moves on.
        i += length - 1;
    }
    return out;
}


// The read and continue-read commands that TBlockSensor and
// TBlockVarSizeSensor declare alike.
void AddReadCommands(TProps& aProps) {
    aProps.NewProp(QString(), QStringLiteral("CMDRead"), kSensorRead, QStringLiteral("00"), ptHex);
    aProps.NewProp(QString(), QStringLiteral("CMDReadContinue"), kSensorReadContinue, QStringLiteral("00"), ptHex);
}

} // namespace

// ---- TCustomBlockSensor -----------------------------------------------------------

std::shared_ptr<ILegacyBlock> TCustomBlockSensor::Block() {
    TInterfaceContainer* registry = InterfaceContainer();
    return registry ? Find<ILegacyBlock>(*registry) : nullptr;
}

// Leaves all three arguments as they were, so a caller that reads them afterwards must set them
// beforehand.
void TCustomBlockSensor::GetBlockFlashData(uint32_t&, void*, int32_t&) {}

bool TCustomBlockSensor::SetBlockFlashData(uint32_t, const void*, int32_t) { return false; }

TOperationResult TCustomBlockSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    TBytes bytes(static_cast<size_t>(DataSize()));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(SharedRandom(256));
    // Completes the request inside this call, before the result is returned, so the caller must be
    // ready for Done to run first. A data size of 0 still gives one pair, with no bytes.
    aRequest->Done({TDataPartValuePair(TDataPart::Empty(), std::move(bytes))});
    return TOperationResult::Done;
}

// ---- TBlockSensor -----------------------------------------------------------------

const TSensorClass& TBlockSensor::Class() {
    // Built once, on the first call; later calls return the same object, which matters because
    // TOrderedClasses recognises a registered kind by its address.
    static const TSensorClass sensorClass =
        TSensorClass::Make<TBlockSensor>(QStringLiteral("TBlockSensor"), QStringLiteral("БЛОК: Чтение (основной режим)"));
    return sensorClass;
}

std::unique_ptr<TProps> TBlockSensor::CreateProps() {
    auto props = TCustomBlockSensor::CreateProps();
    props->NewProp(QString(), QStringLiteral("BufSize"), kSensorSize, QStringLiteral("0"), ptInt);
    AddReadCommands(*props);
    return props;
}

void TBlockSensor::DoCreate() {
    TCustomBlockSensor::DoCreate();
    fCMDRead = 0;
    fCMDReadContinue = 0;
    SetNeedHistory(true);
}

void TBlockSensor::DoPropChange(TProp& aProp) {
    TCustomBlockSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    // The text is converted before anything is stored, so when the conversion throws, the field or
    // data size keeps its earlier value.
    if (key == kSensorSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kSensorRead) fCMDRead = HexByte(aProp);
    else if (key == kSensorReadContinue) fCMDReadContinue = HexByte(aProp);
}

// ---- TBlockVarSizeSensor ----------------------------------------------------------

const TSensorClass& TBlockVarSizeSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TBlockVarSizeSensor>(
        QStringLiteral("TBlockVarSizeSensor"), QStringLiteral("Чтение данных переменного размера"));
    return sensorClass;
}

std::unique_ptr<TProps> TBlockVarSizeSensor::CreateProps() {
    auto props = TCustomBlockSensor::CreateProps();
    props->NewProp(QString(), QStringLiteral("Размер блока"), kSensorBlockSize, QStringLiteral("32"), ptInt);
    AddReadCommands(*props);
    return props;
}

void TBlockVarSizeSensor::DoCreate() {
    TCustomBlockSensor::DoCreate();
    fBlockSize = 32;
    fCMDRead = 0;
    fCMDReadContinue = 0;
}

void TBlockVarSizeSensor::DoPropChange(TProp& aProp) {
    TCustomBlockSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    // Sets only the block size and leaves the data size, and so the length of a read, alone; 65568
    // is kept as 32.
    if (key == kSensorBlockSize) fBlockSize = static_cast<uint16_t>(IntSettingValue(aProp.Value()));
    else if (key == kSensorRead) fCMDRead = HexByte(aProp);
    else if (key == kSensorReadContinue) fCMDReadContinue = HexByte(aProp);
}

// ---- TBlockFlashSensor ------------------------------------------------------------

const TSensorClass& TBlockFlashSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TBlockFlashSensor>(
        QStringLiteral("TBlockFlashSensor"), QStringLiteral("БЛОК: Чтение/запись (основной режим)"));
    return sensorClass;
}

void TBlockFlashSensor::DoCreate() {
    TCustomBlockSensor::DoCreate();
    // The fields must be reset before the settings are declared, because the initial texts are
    // made from them: command 0 becomes "00".
    fCMDRead = 0;
    fCMDReadContinue = 0;
    fCMDWrite = 0;
    fCMDWriteContinue = 0;
    fStrWriteData.clear();
    TProps& props = Props();
    props.NewProp(QString(), QStringLiteral("BufSize"), kSensorSize, QString::number(DataSize()), ptInt);
    props.NewProp(QString(), QStringLiteral("CMDRead"), kSensorRead, IntToHex(fCMDRead, 2), ptHex);
    props.NewProp(QString(), QStringLiteral("CMDReadContinue"), kSensorReadContinue, IntToHex(fCMDReadContinue, 2), ptHex);
    props.NewProp(QString(), QStringLiteral("CMDWrite"), kSensorWrite, IntToHex(fCMDWrite, 2), ptHex);
    props.NewProp(QString(), QStringLiteral("CMDWriteContinue"), kSensorWriteContinue, IntToHex(fCMDWriteContinue, 2), ptHex);
    props.NewProp(QString(), QStringLiteral("Данные для записи"), kSensorData, QString(), ptString);
    SetNeedHistory(true);
}

void TBlockFlashSensor::DoPropChange(TProp& aProp) {
    TCustomBlockSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    if (key == kSensorSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kSensorRead) fCMDRead = HexByte(aProp);
    else if (key == kSensorReadContinue) fCMDReadContinue = HexByte(aProp);
    else if (key == kSensorWrite) fCMDWrite = HexByte(aProp);
    else if (key == kSensorWriteContinue) fCMDWriteContinue = HexByte(aProp);
    else if (key == kSensorData) {
        // The one setting here that is text and not a number; characters that cannot be encoded do
        // not make the assignment fail.
        fStrWriteData = ToAnsi(aProp.Value());
    }
}

// ---- the EEPROM kinds -------------------------------------------------------------

void TCustomEEPROMSensor::DoCreate() {
    TCustomBlockSensor::DoCreate();
    fCMDRead = 0;
    fCMDWrite = 0;
    fOffset = 0;
    fBlockSize = 32;
}

// Static, so that it also serves TEEPROMRingSensor::CreateProps, which has no instance.
void TCustomEEPROMSensor::AddProps(TProps& aProps, const QString& aBlockSize) {
    aProps.NewProp(QString(), QStringLiteral("Смещение"), kSensorOffset, QStringLiteral("0000"), ptString);
    aProps.NewProp(QString(), QStringLiteral("Размер"), kSensorSize, QStringLiteral("0"), ptInt);
    aProps.NewProp(QString(), QStringLiteral("Размер блока"), kSensorBlockSize, aBlockSize, ptInt);
    aProps.NewProp(QString(), QStringLiteral("Команда чтения"), kSensorRead, QStringLiteral("00"), ptHex);
    aProps.NewProp(QString(), QStringLiteral("Команда записи"), kSensorWrite, QStringLiteral("00"), ptHex);
}

void TCustomEEPROMSensor::DoPropChange(TProp& aProp) {
    TCustomBlockSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    // Hexadecimal, although the setting is declared as a string: "0100" gives 256.
    if (key == kSensorOffset) fOffset = static_cast<uint16_t>(HexToInt(aProp.Value()));
    else if (key == kSensorSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kSensorBlockSize) fBlockSize = static_cast<uint16_t>(IntSettingValue(aProp.Value()));
    else if (key == kSensorRead) fCMDRead = HexByte(aProp);
    else if (key == kSensorWrite) fCMDWrite = HexByte(aProp);
}

const TSensorClass& TEEPROMSensor::Class() {
    static const TSensorClass sensorClass =
        TSensorClass::Make<TEEPROMSensor>(QStringLiteral("TEEPROMSensor"), QStringLiteral("Чтение и запись EEPROM"));
    return sensorClass;
}

void TEEPROMSensor::DoCreate() {
    // Has to run first: it sets the block size to 32, and on a new sensor BlockSize() is 0 before
    // that, so the setting would start as "0".
    TCustomEEPROMSensor::DoCreate();
    // The initial texts are those of the fields just set.
    AddProps(Props(), QString::number(BlockSize()));
    SetNeedHistory(true);
}

const TSensorClass& TEEPROMRingSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TEEPROMRingSensor>(
        QStringLiteral("TEEPROMRingSensor"), QStringLiteral("Чтение и запись EEPROM (кольцо)"));
    return sensorClass;
}

// This kind has no DoCreate of its own, so its field values come from
// TCustomEEPROMSensor::DoCreate, which does not read the texts declared here.
std::unique_ptr<TProps> TEEPROMRingSensor::CreateProps() {
    auto props = TCustomEEPROMSensor::CreateProps();
    AddProps(*props, QStringLiteral("0"));
    return props;
}

} // namespace dunel
