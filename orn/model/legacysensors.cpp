#include "orn/model/legacysensors.h"

#include "foundation/format.h"
#include "foundation/streamutils.h"
#include "generics/collections/registrylookup.h"


namespace dunel {

namespace {

const QString kSize = QStringLiteral("sz");
const QString kBlockSize = QStringLiteral("bs");
const QString kRead = QStringLiteral("r");
const QString kReadContinue = QStringLiteral("rc");
const QString kWrite = QStringLiteral("w");
const QString kWriteContinue = QStringLiteral("wc");
const QString kWriteData = QStringLiteral("d");
const QString kOffset = QStringLiteral("o");

uint8_t HexByte(const TProp& aProp) { return static_cast<uint8_t>(HexSettingValue(aProp.Value())); }

// Nothing sends these bytes: a character that the code page lacks becomes
// "?" instead of stopping a package from loading.
QByteArray ToAnsi(const QString& aText) {
    QByteArray out;
    for (qsizetype i = 0; i < aText.size(); ++i) {
        const qsizetype length = aText[i].isHighSurrogate() && i + 1 < aText.size() ? 2 : 1;
        try {
            const TBytes bytes = EncodeText(aText.mid(i, length), AnsiEncoding);
            out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        } catch (const EConvertError&) {
            out.append('?');
        }
        i += length - 1;
    }
    return out;
}

QString HexText(uint8_t aValue) { return Format(QStringLiteral("%.2X"), {aValue}); }

// The read and continue-read commands that TBlockSensor and
// TBlockVarSizeSensor declare alike.
void AddReadCommands(TProps& aProps) {
    aProps.NewProp(QString(), QStringLiteral("CMDRead"), kRead, QStringLiteral("00"), ptHex);
    aProps.NewProp(QString(), QStringLiteral("CMDReadContinue"), kReadContinue, QStringLiteral("00"), ptHex);
}

} // namespace

// ---- TCustomBlockSensor -----------------------------------------------------------

std::shared_ptr<ILegacyBlock> TCustomBlockSensor::Block() {
    TInterfaceContainer* registry = InterfaceContainer();
    return registry ? Find<ILegacyBlock>(*registry) : nullptr;
}

void TCustomBlockSensor::GetBlockFlashData(uint32_t&, void*, int32_t&) {}

bool TCustomBlockSensor::SetBlockFlashData(uint32_t, const void*, int32_t) { return false; }

TOperationResult TCustomBlockSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    TBytes bytes(static_cast<size_t>(DataSize()));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(SharedRandom(256));
    aRequest->Done({TDataPartValuePair(TDataPart::Empty(), std::move(bytes))});
    return TOperationResult::Done;
}

// ---- TBlockSensor -----------------------------------------------------------------

const TSensorClass& TBlockSensor::Class() {
    static const TSensorClass sensorClass =
        TSensorClass::Make<TBlockSensor>(QStringLiteral("TBlockSensor"), QStringLiteral("БЛОК: Чтение (основной режим)"));
    return sensorClass;
}

std::unique_ptr<TProps> TBlockSensor::CreateProps() {
    auto props = TCustomBlockSensor::CreateProps();
    props->NewProp(QString(), QStringLiteral("BufSize"), kSize, QStringLiteral("0"), ptInt);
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
    if (key == kSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kRead) fCMDRead = HexByte(aProp);
    else if (key == kReadContinue) fCMDReadContinue = HexByte(aProp);
}

// ---- TBlockVarSizeSensor ----------------------------------------------------------

const TSensorClass& TBlockVarSizeSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TBlockVarSizeSensor>(
        QStringLiteral("TBlockVarSizeSensor"), QStringLiteral("Чтение данных переменного размера"));
    return sensorClass;
}

std::unique_ptr<TProps> TBlockVarSizeSensor::CreateProps() {
    auto props = TCustomBlockSensor::CreateProps();
    props->NewProp(QString(), QStringLiteral("Размер блока"), kBlockSize, QStringLiteral("32"), ptInt);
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
    if (key == kBlockSize) fBlockSize = static_cast<uint16_t>(IntSettingValue(aProp.Value()));
    else if (key == kRead) fCMDRead = HexByte(aProp);
    else if (key == kReadContinue) fCMDReadContinue = HexByte(aProp);
}

// ---- TBlockFlashSensor ------------------------------------------------------------

const TSensorClass& TBlockFlashSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TBlockFlashSensor>(
        QStringLiteral("TBlockFlashSensor"), QStringLiteral("БЛОК: Чтение/запись (основной режим)"));
    return sensorClass;
}

void TBlockFlashSensor::DoCreate() {
    TCustomBlockSensor::DoCreate();
    fCMDRead = 0;
    fCMDReadContinue = 0;
    fCMDWrite = 0;
    fCMDWriteContinue = 0;
    fStrWriteData.clear();
    TProps& props = Props();
    props.NewProp(QString(), QStringLiteral("BufSize"), kSize, QString::number(DataSize()), ptInt);
    props.NewProp(QString(), QStringLiteral("CMDRead"), kRead, HexText(fCMDRead), ptHex);
    props.NewProp(QString(), QStringLiteral("CMDReadContinue"), kReadContinue, HexText(fCMDReadContinue), ptHex);
    props.NewProp(QString(), QStringLiteral("CMDWrite"), kWrite, HexText(fCMDWrite), ptHex);
    props.NewProp(QString(), QStringLiteral("CMDWriteContinue"), kWriteContinue, HexText(fCMDWriteContinue), ptHex);
    props.NewProp(QString(), QStringLiteral("Данные для записи"), kWriteData, QString(), ptString);
    SetNeedHistory(true);
}

void TBlockFlashSensor::DoPropChange(TProp& aProp) {
    TCustomBlockSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    if (key == kSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kRead) fCMDRead = HexByte(aProp);
    else if (key == kReadContinue) fCMDReadContinue = HexByte(aProp);
    else if (key == kWrite) fCMDWrite = HexByte(aProp);
    else if (key == kWriteContinue) fCMDWriteContinue = HexByte(aProp);
    else if (key == kWriteData) {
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

void TCustomEEPROMSensor::AddProps(TProps& aProps, const QString& aBlockSize) {
    aProps.NewProp(QString(), QStringLiteral("Смещение"), kOffset, QStringLiteral("0000"), ptString);
    aProps.NewProp(QString(), QStringLiteral("Размер"), kSize, QStringLiteral("0"), ptInt);
    aProps.NewProp(QString(), QStringLiteral("Размер блока"), kBlockSize, aBlockSize, ptInt);
    aProps.NewProp(QString(), QStringLiteral("Команда чтения"), kRead, QStringLiteral("00"), ptHex);
    aProps.NewProp(QString(), QStringLiteral("Команда записи"), kWrite, QStringLiteral("00"), ptHex);
}

void TCustomEEPROMSensor::DoPropChange(TProp& aProp) {
    TCustomBlockSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    if (key == kOffset) fOffset = static_cast<uint16_t>(HexSettingValue(aProp.Value()));
    else if (key == kSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kBlockSize) fBlockSize = static_cast<uint16_t>(IntSettingValue(aProp.Value()));
    else if (key == kRead) fCMDRead = HexByte(aProp);
    else if (key == kWrite) fCMDWrite = HexByte(aProp);
}

const TSensorClass& TEEPROMSensor::Class() {
    static const TSensorClass sensorClass =
        TSensorClass::Make<TEEPROMSensor>(QStringLiteral("TEEPROMSensor"), QStringLiteral("Чтение и запись EEPROM"));
    return sensorClass;
}

void TEEPROMSensor::DoCreate() {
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

std::unique_ptr<TProps> TEEPROMRingSensor::CreateProps() {
    auto props = TCustomEEPROMSensor::CreateProps();
    AddProps(*props, QStringLiteral("0"));
    return props;
}

} // namespace dunel
