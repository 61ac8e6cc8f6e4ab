/*
 * Turns sensor settings into controller requests and turns their results back into sensor data.
 * Settings changes are copied into atomic fields, which reads and writes on other threads use to
 * build a request. Push queues that request, and its outcome comes back through Completion, the
 * one gate that cancels, fails or delivers. EEPROM writes have a second path: if a programming
 * request is already open, or a written byte selects a program image, the bytes go into that
 * request instead of a plain write. Packets the controller sends by itself skip the request path
 * and reach sensors by command byte through RoutePushedData and DeliverPushedData.
 */
#include "block/newblocksensors.h"

#include "block/requestcommands.h"
#include "block/writefirmwarerequest.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/tokenizer.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/logtext.h"
#include "orn/model/sensorclasses.h"
#include "orn/model/sensorintf.h"
#include "orn/model/sensorkeys.h"

namespace dunel {

namespace {

// Module tag for the errors logged by failed completions and by pushed data that a sensor did not
// take.
const QString kNbBlockModule = QStringLiteral("block");
// Where the EEPROM shows in the controller's address space; programming
// addresses the EEPROM itself.
constexpr uint16_t kNbEepromWindow = 0x1E00;

QString NotConnectedText() { return QStringLiteral("Соединение с блоком не установлено!"); }

// Keeps the low byte, so "1A2" gives 0xA2. Text that does not convert raises, unlike in
// NbHexByteOrZero, so callers must expect an exception.
uint8_t NbHexByte(const TProp& aProp) { return static_cast<uint8_t>(HexToInt(aProp.Value())); }

// A hexadecimal setting's low byte, 0 when the text does not convert.
uint8_t NbHexByteOrZero(TProps& aProps, const QString& aKey) {
    return static_cast<uint8_t>(HexToIntDef(aProps.GetPropValue(aKey), 0));
}


// Names the controller request for the error log. A null request and one that is not a
// TCustomRequest both fail the cast and get the base name, so logging a failure cannot itself fail
// here.
QString RequestClassName(IResponseCallback& aCallback) {
    const std::shared_ptr<IRequest> request = aCallback.Request();
    if (auto* custom = dynamic_cast<TCustomRequest*>(request.get())) return custom->ClassName();
    return QStringLiteral("TCustomRequest");
}

// Called from inside aDeliver, so the exception for a wrong callback type is caught by Completion
// and ends the sensor's request in Error.
TDataPartsDelegatedResponseCallback& PartsCallback(IResponseCallback& aCallback) {
    auto* callback = dynamic_cast<TDataPartsDelegatedResponseCallback*>(&aCallback);
    if (!callback) throw Exception(QStringLiteral("Resp is NOT TDataPartsDelegatedResponseCallback"));
    return *callback;
}

// The read commands of TNewBlockSensor and TNewBlockVarSizeSensor.
void AddNbReadCommands(TProps& aProps) {
    aProps.NewProp(QString(), QStringLiteral("CMDRead"), kSensorRead, QStringLiteral("00"), ptHex);
    aProps.NewProp(QString(), QStringLiteral("CMDReadContinue"), kSensorReadContinue, QStringLiteral("00"), ptHex);
}

// Each image that a rule of the package picks by a byte of the pair, in
// rule order (the same image once per rule that picks it); aFound answers
// whether to go on.
void ForEachSelectedImage(const IFirmwarePtr& aFirmware, const TDataPartValuePair& aPair, int32_t aDataSize,
                          const std::function<bool(const std::shared_ptr<IImageData>&)>& aFound) {
    // Without a package or its main image there are no rules, so nothing is selected and a write
    // stays on the plain path.
    if (!aFirmware || !aFirmware->Main()) return;
    const std::shared_ptr<IMainImageData> main = aFirmware->Main();
    const int64_t start = aPair.Start();
    // Size 0 stands for the whole block, so the sensor's data size is used as the range. A pair
    // with start 0x10 and size 4 covers offsets 0x10 to 0x13; a rule at offset 0x12 then looks at
    // index 2 of the value.
    const int64_t size = aPair.Size() == 0 ? aDataSize : aPair.Size();
    for (const std::shared_ptr<IImageRule>& rule : main->ImageRules()->ToArray()) {
        const int64_t offset = rule->Offset();
        if (offset < start || offset >= start + size) continue;
        const size_t index = static_cast<size_t>(offset - start);
        // The value can hold fewer bytes than the range promises, so the index is checked against
        // the real length before it is used.
        if (index >= aPair.Value.size()) continue;
        QString id;
        // A byte value the rule has no entry for selects no image; the walk goes on with the next
        // rule.
        if (!rule->ImageDataFilesDict()->TryGetValue(aPair.Value[index], id)) continue;
        for (const std::shared_ptr<IImageDataFile>& file : main->Files()->ToArray()) {
            const std::shared_ptr<IImageData> image = file->ImageData();
            // The first file whose image carries the id wins and ends the inner loop. When aFound
            // answers false the whole walk ends, not just this rule.
            if (!image || image->ID() != id) continue;
            if (!aFound(image)) return;
            break;
        }
    }
}

// Registration and removal both walk this one list, so a kind added here is handled by both. The
// pointers stay valid because each Class() returns a function-local static.
std::array<const TSensorClass*, 5> BlockSensorClasses() {
    return {&TNewBlockEEPROMSensor::Class(), &TNewBlockSensor::Class(), &TNewBlockCommandSensor::Class(),
            &TNewBlockReadFixedSensor::Class(), &TNewBlockVarSizeSensor::Class()};
}

} // namespace

// ---- TNewBlockCustomSensor --------------------------------------------------------

IBlockPtr TNewBlockCustomSensor::Block() {
    // Either returns a block or throws, so callers dereference the result without a null check. A
    // sensor with no registry is treated like a registry with no block.
    TInterfaceContainer* registry = InterfaceContainer();
    IBlockPtr block = registry ? Get<IBlock>(*registry) : nullptr;
    if (!block) throw EInterfaceNotFound(InterfaceKey<IBlock>());
    return block;
}

// The cancel comes before the throw, so the pending request is already finished when the exception
// leaves. Callers run this before they build or push anything.
void TNewBlockCustomSensor::RequireConnected(IBlock& aBlock, const IDataRequestPtr& aRequest) {
    if (aBlock.Connected()) return;
    aRequest->Cancel();
    throw Exception(NotConnectedText());
}

TResponseProc TNewBlockCustomSensor::Completion(IDataRequestPtr aRequest,
                                                std::function<void(IResponseCallback&)> aDeliver) {
    // The request holds this sensor, so the sensor lives as long as the
    // completion can run.
    return [this, aRequest = std::move(aRequest), aDeliver = std::move(aDeliver)](
               const std::shared_ptr<IResponseCallback>& aCallback) {
        // A read or write cut short by a stop is cancelled, not failed; so
        // is a read cut short by a restart the link heard and handled, or
        // one that met a controller not known as the record's.
        const bool read = std::dynamic_pointer_cast<IReadDataRequest>(aRequest) != nullptr;
        // Tested before Error, so a callback that reports both a stop and an error cancels the
        // request. For a write, Restarted and ControllerUnknown are not looked at and the error
        // check below decides.
        if (IsDestroying() || aCallback->Stopped() || (read && (aCallback->Restarted() || aCallback->ControllerUnknown()))) {
            aRequest->Cancel();
            return;
        }
        if (aCallback->Error()) {
            aRequest->Error(aCallback->ErrorMessage());
            return;
        }
        // aDeliver runs sensor code on the connection thread. Catching here keeps its exception
        // from leaving the completion and makes sure the sensor's request is still ended.
        try {
            aDeliver(*aCallback);
        } catch (const std::exception& e) {
            const QString message = ExceptionMessage(e);
            GetLogger()->Error(QStringLiteral("%s: %s"), {RequestClassName(*aCallback), message}, {kNbBlockModule});
            // The callback is marked as failed too, so code that looks at it after the completion
            // sees the same failure as the sensor's request.
            aCallback->SetErrorMessage(message);
            aCallback->SetError(true);
            aRequest->Error(message);
        }
    };
}

// The mask is set before the request is handed over, because from then on the connection thread
// may run and log it.
void TNewBlockCustomSensor::Push(IBlock& aBlock, const std::shared_ptr<TCustomRequest>& aRequest) {
    aRequest->SetMaskedInLog(IsDataMaskedInLog());
    aBlock.Request(aRequest);
}

// Delivers a single pair whose part is Empty, which stands for the whole block. aRequest is
// captured a second time with its read type because Completion keeps it only as a general data
// request.
TResponseProc TNewBlockCustomSensor::WholeBlockCompletion(IReadDataRequestPtr aRequest) {
    return Completion(aRequest, [aRequest](IResponseCallback& aCallback) {
        aRequest->Done({TDataPartValuePair(TDataPart::Empty(), aCallback.Data())});
    });
}

// ---- TNewBlockSensor --------------------------------------------------------------

const TSensorClass& TNewBlockSensor::Class() {
    // Built once on the first call and then shared, so its address can serve for both registering
    // and unregistering the class.
    static const TSensorClass sensorClass =
        TSensorClass::Make<TNewBlockSensor>(QStringLiteral("TNewBlockSensor"), QStringLiteral("New Block: Read Data"));
    return sensorClass;
}

std::unique_ptr<TProps> TNewBlockSensor::CreateProps() {
    auto props = TNewBlockCustomSensor::CreateProps();
    props->NewProp(QString(), QStringLiteral("BufSize"), kSensorSize, QStringLiteral("0"), ptInt);
    AddNbReadCommands(*props);
    return props;
}

// The zeros match the "00" defaults of CreateProps, so fields and settings agree before the first
// DoPropChange.
void TNewBlockSensor::DoCreate() {
    TNewBlockCustomSensor::DoCreate();
    fCMDRead = 0;
    fCMDReadContinue = 0;
    SetNeedHistory(true);
}

// Copies each changed setting into the field that DoReadData uses, so the reader's thread does not
// parse settings text. A command that does not convert raises before the assignment, and the field
// keeps its former value.
void TNewBlockSensor::DoPropChange(TProp& aProp) {
    TNewBlockCustomSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    if (key == kSensorSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kSensorRead) fCMDRead = NbHexByte(aProp);
    else if (key == kSensorReadContinue) fCMDReadContinue = NbHexByte(aProp);
}

TOperationResult TNewBlockSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    const IBlockPtr block = Block();
    if (!block->Connected()) {
        aRequest->Cancel();
        return TOperationResult::Done;
    }
    // The request asks for the size in one byte: a larger block is refused
    // here rather than read cut short.
    const int32_t size = DataSize();
    // A refused size ends the request here, since no controller request is queued and no
    // completion would ever end it. A size of 255 passes, 256 does not.
    try {
        commands::CheckReadDataSize(size);
    } catch (const Exception& e) {
        aRequest->Error(e.Message());
        return TOperationResult::Error;
    }
    Push(*block, commands::TReadDataRequest::Create(fCMDRead, fCMDReadContinue, static_cast<uint16_t>(size),
                                                      WholeBlockCompletion(aRequest)));
    // Wait leaves aRequest pending; from here on only the completion ends it.
    return TOperationResult::Wait;
}

// ---- TNewBlockReadFixedSensor -----------------------------------------------------

const TSensorClass& TNewBlockReadFixedSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TNewBlockReadFixedSensor>(
        QStringLiteral("TNewBlockReadFixedSensor"), QStringLiteral("New Block: Простое чтение данных"));
    return sensorClass;
}

std::unique_ptr<TProps> TNewBlockReadFixedSensor::CreateProps() {
    auto props = TNewBlockCustomSensor::CreateProps();
    props->NewProp(QString(), QStringLiteral("Команда"), kSensorRead, QStringLiteral("0"), ptInt);
    props->NewProp(QString(), QStringLiteral("Размер данных"), kSensorSize, QStringLiteral("0"), ptInt);
    return props;
}

// Parses the setting on each call and reads it as hexadecimal: the text "17" is command 0x17,
// decimal 23. SetCommand(23) writes "17" back, so the two agree.
uint8_t TNewBlockReadFixedSensor::Command() { return static_cast<uint8_t>(HexToInt(Props().GetPropValue(kSensorRead))); }

void TNewBlockReadFixedSensor::SetCommand(uint8_t aValue) { Props().SetPropValue(kSensorRead, IntToHex(aValue, 2)); }

uint16_t TNewBlockReadFixedSensor::ExpectedSize() {
    return static_cast<uint16_t>(IntSettingValue(Props().GetPropValue(kSensorSize)));
}

void TNewBlockReadFixedSensor::SetExpectedSize(uint16_t aValue) { Props().SetPropValue(kSensorSize, QString::number(aValue)); }

// Compares a pushed packet's command with the setting. The exchange returns the old flag, so of
// several failing calls only the first logs, even when they come from different threads;
// DoPropChange clears the flag when the text changes.
bool TNewBlockReadFixedSensor::CheckCommand(uint8_t aCommand) {
    try {
        return aCommand == Command();
    } catch (const Exception& e) {
        if (!fBadCommandLogged.exchange(true))
            GetLogger()->Error(QStringLiteral("Датчик \"%s\": команда \"%s\" не распознана: %s"),
                               {Name(), Props().GetPropValue(kSensorRead), e.Message()}, {});
        return false;
    }
}

void TNewBlockReadFixedSensor::DoCreate() {
    TNewBlockCustomSensor::DoCreate();
    SetNeedHistory(true);
}

void TNewBlockReadFixedSensor::DoPropChange(TProp& aProp) {
    TNewBlockCustomSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    if (key == kSensorSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kSensorRead) fBadCommandLogged = false; // a new text is judged afresh
}

// The connection is checked first, so a disconnected controller is reported before the command
// text is parsed. Command() is evaluated while the request is being built, so bad text raises
// before anything is queued.
TOperationResult TNewBlockReadFixedSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    const IBlockPtr block = Block();
    RequireConnected(*block, aRequest);
    Push(*block, commands::TReadFixedDataRequest::Create(Command(), static_cast<uint16_t>(DataSize()),
                                                           WholeBlockCompletion(aRequest)));
    return TOperationResult::Wait;
}

// ---- TNewBlockVarSizeSensor -------------------------------------------------------

const TSensorClass& TNewBlockVarSizeSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TNewBlockVarSizeSensor>(
        QStringLiteral("TNewBlockVarSizeSensor"), QStringLiteral("New Block: Чтение данных переменного размера"));
    return sensorClass;
}

std::unique_ptr<TProps> TNewBlockVarSizeSensor::CreateProps() {
    auto props = TNewBlockCustomSensor::CreateProps();
    // In this kind the size setting is the buffer size passed with the read, not the length of the
    // data, which is known only once a read has completed.
    props->NewProp(QString(), QStringLiteral("BufSize"), kSensorSize, QStringLiteral("128"), ptInt);
    AddNbReadCommands(*props);
    return props;
}

// The data size starts at 0 because no read has announced one yet, and the history is told to
// accept blocks of differing length. The value 128 matches the default in CreateProps.
void TNewBlockVarSizeSensor::DoCreate() {
    TNewBlockCustomSensor::DoCreate();
    fCMDRead = 0;
    fCMDReadContinue = 0;
    fBufSize = 128;
    SetNeedHistory(true);
    SetDataSize(0);
    History()->SetDataSizeVariable(true);
}

void TNewBlockVarSizeSensor::DoPropChange(TProp& aProp) {
    TNewBlockCustomSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    // Goes to fBufSize and not to SetDataSize as in the other reading kinds; here the data size is
    // set by the read's completion.
    if (key == kSensorSize) fBufSize = static_cast<uint8_t>(IntSettingValue(aProp.Value()));
    else if (key == kSensorRead) fCMDRead = NbHexByte(aProp);
    else if (key == kSensorReadContinue) fCMDReadContinue = NbHexByte(aProp);
}

TOperationResult TNewBlockVarSizeSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    const IBlockPtr block = Block();
    RequireConnected(*block, aRequest);
    Push(*block, commands::TReadVarSizeDataRequest::Create(
        fCMDRead, fCMDReadContinue, fBufSize, Completion(aRequest, [this, aRequest](IResponseCallback& aCallback) {
            const TBytes data = aCallback.Data();
            // The size is set before Done, so it already fits when the bytes are merged as the
            // whole block. A reply of 40 bytes makes the data size 40, and a later one of 12 makes
            // it 12.
            SetDataSize(static_cast<int32_t>(data.size()));
            aRequest->Done({TDataPartValuePair(TDataPart::Empty(), data)});
        })));
    return TOperationResult::Wait;
}

// ---- TNewBlockEEPROMSensor --------------------------------------------------------

const TSensorClass& TNewBlockEEPROMSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TNewBlockEEPROMSensor>(
        QStringLiteral("TNewBlockEEPROMSensor"), QStringLiteral("New Block: Чтение и запись EEPROM"));
    return sensorClass;
}

std::unique_ptr<TProps> TNewBlockEEPROMSensor::CreateProps() {
    auto props = TNewBlockCustomSensor::CreateProps();
    props->NewProp(QString(), QStringLiteral("Размер данных"), kSensorSize, QStringLiteral("0"), ptInt);
    // The buffer size is a setting of its own here, separate from the length of the memory range
    // above it. Its default equals the value DoCreate gives fBufSize.
    props->NewProp(QString(), QStringLiteral("Размер буфера"), kSensorBlockSize, QStringLiteral("250"), ptInt);
    props->NewProp(QString(), QStringLiteral("Команда чтения (hex)"), kSensorRead, QStringLiteral("00"), ptHex);
    props->NewProp(QString(), QStringLiteral("Команда записи (hex)"), kSensorWrite, QStringLiteral("00"), ptHex);
    props->NewProp(QString(), QStringLiteral("Адрес (hex)"), kSensorAddress, QStringLiteral("0000"), ptHex);
    return props;
}

// Parses the setting's text rather than returning fCMDRead, so it gives 0 for bad text while the
// field still holds the last command that converted.
uint8_t TNewBlockEEPROMSensor::CommandRead() { return NbHexByteOrZero(Props(), kSensorRead); }

void TNewBlockEEPROMSensor::SetCommandRead(uint8_t aValue) { Props().SetPropValue(kSensorRead, IntToHex(aValue, 2)); }

uint8_t TNewBlockEEPROMSensor::CommandWrite() { return NbHexByteOrZero(Props(), kSensorWrite); }

void TNewBlockEEPROMSensor::SetCommandWrite(uint8_t aValue) { Props().SetPropValue(kSensorWrite, IntToHex(aValue, 2)); }

void TNewBlockEEPROMSensor::DoCreate() {
    TNewBlockCustomSensor::DoCreate();
    // Zero means no read has completed yet, which makes CanReadData allow the first whole read.
    fBlockRestartCount = 0;
    fCMDRead = 0;
    fCMDWrite = 0;
    fBufSize = 250;
    fAddr = 0;
    SetNeedHistory(true);
}

// Keeps the fields used by DoReadData and DoWriteData in step with the settings. As in the other
// kinds, hexadecimal text that does not convert raises and leaves its field unchanged.
void TNewBlockEEPROMSensor::DoPropChange(TProp& aProp) {
    TNewBlockCustomSensor::DoPropChange(aProp);
    const QString key = aProp.StoreName();
    if (key == kSensorSize) SetDataSize(IntSettingValue(aProp.Value()));
    else if (key == kSensorBlockSize) fBufSize = static_cast<uint8_t>(IntSettingValue(aProp.Value()));
    else if (key == kSensorRead) fCMDRead = NbHexByte(aProp);
    else if (key == kSensorWrite) fCMDWrite = NbHexByte(aProp);
    else if (key == kSensorAddress) fAddr = static_cast<uint16_t>(HexToInt(aProp.Value()));
}

// One part that is not empty is enough to allow the read. An empty list, or one of only empty
// parts, counts as a whole read and is decided by the restart counts.
bool TNewBlockEEPROMSensor::CanReadData(const TDataParts& aParts) {
    const QStringList modules{LogModuleName(Name()), QStringLiteral("CanReadData")};
    for (const TDataPart& part : aParts) {
        if (part.IsEmpty()) continue;
        GetLogger()->Trace(QStringLiteral("Разрешить считывание части данных"), {}, modules);
        return true;
    }
    // Read once into a local because the connection thread can store a new count meanwhile; the
    // test and the log line then show the same value.
    const int32_t seen = fBlockRestartCount;
    const int32_t count = Block()->BlockRestartCount();
    // With 3 seen and 3 on the connection the data are still current and the read is refused; with
    // 4 on the connection the controller has restarted and it is allowed. A 0 on either side means
    // there is nothing to compare, so the read is allowed.
    if (seen != 0 && count != 0 && count <= seen) {
        GetLogger()->Trace(
            QStringLiteral("Перечитывание не требуется. Внутренний счётчик рестартов: %d, рестартов у блока: %d"),
            {seen, count}, modules);
        return false;
    }
    GetLogger()->Trace(QStringLiteral("Внутренний счётчик рестартов: %d, рестартов у блока: %d"), {seen, count}, modules);
    return true;
}

TOperationResult TNewBlockEEPROMSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    const IBlockPtr block = Block();
    RequireConnected(*block, aRequest);
    // The completion travels inside a request queued on this block, so it holds the block weakly
    // and does not keep the connection alive by itself.
    const std::weak_ptr<IBlock> weakBlock = block;
    Push(*block, commands::TReadFlashDataRequest::Create(
        fAddr, static_cast<uint16_t>(DataSize()), aRequest->DataParts(), fCMDRead, fBufSize,
        Completion(aRequest, [this, aRequest, weakBlock](IResponseCallback& aCallback) {
            TDataPartsDelegatedResponseCallback& callback = PartsCallback(aCallback);
            // Stored only on successful delivery, after the callback's type was checked: a
            // cancelled or failed read leaves the old count and does not block the next whole
            // read. If the connection is gone the count also stays. It is set before Done, so
            // whoever is woken by the completion sees the new count.
            if (const IBlockPtr connection = weakBlock.lock()) fBlockRestartCount = connection->BlockRestartCount();
            aRequest->Done(callback.DataPartValuePairs());
        })));
    return TOperationResult::Wait;
}

TOperationResult TNewBlockEEPROMSensor::DoWriteData(const IWriteDataRequestPtr& aRequest) {
    const IBlockPtr block = Block();
    RequireConnected(*block, aRequest);
    const TDataPartValuePairs pairs = aRequest->DataParts();
    // With no pairs there is nothing to send, so the request is ended here and neither write path
    // is entered.
    if (pairs.empty()) {
        aRequest->Cancel();
        return TOperationResult::Done;
    }
    const auto provider = Get<IWriteFirmwareRequestProvider>(*InterfaceContainer());
    // While a programming request is open, every write of this kind joins it, even one that
    // selects no image. The image rules are consulted only when none is open.
    if (provider->IsExistWriteFirmwareRequest() || IsNeedWriteFirmwareRequest(aRequest))
        return DoWriteDataWithWriteFirmwareRequest(aRequest);
    // The pairs given to Done are those the callback reports, not the ones that were asked for.
    Push(*block, commands::TWriteFlashDataRequest::Create(
        fAddr, pairs, fCMDRead, fCMDWrite, fBufSize, Completion(aRequest, [aRequest](IResponseCallback& aCallback) {
            aRequest->Done(PartsCallback(aCallback).DataPartValuePairs());
        })));
    return TOperationResult::Wait;
}

// Answers false from the callback to stop at the first selected image, since one is enough to
// decide. Without a package ForEachSelectedImage returns at once and the answer is false.
bool TNewBlockEEPROMSensor::IsNeedWriteFirmwareRequest(const IWriteDataRequestPtr& aRequest) {
    const IFirmwarePtr firmware = Find<IFirmware>(*InterfaceContainer());
    const int32_t dataSize = DataSize();
    bool found = false;
    for (const TDataPartValuePair& pair : aRequest->DataParts()) {
        ForEachSelectedImage(firmware, pair, dataSize, [&found](const std::shared_ptr<IImageData>&) {
            found = true;
            return false;
        });
        if (found) return true;
    }
    return false;
}

// Collects EEPROM bytes and images in the shared programming request. The first writer opens,
// starts and closes it; writers that find it open only add to it. Start gets a shared_ptr with an
// empty owner, which points at the registry without ever deleting it, so the registry must outlive
// the call.
TOperationResult TNewBlockEEPROMSensor::DoWriteDataWithWriteFirmwareRequest(const IWriteDataRequestPtr& aRequest) {
    TInterfaceContainer* registry = InterfaceContainer();
    const auto provider = Get<IWriteFirmwareRequestProvider>(*registry);
    // Asked before GetWriteFirmwareRequest, because afterwards a request exists in either case and
    // the opener could no longer be told apart.
    const bool opened = !provider->IsExistWriteFirmwareRequest();
    std::shared_ptr<IWriteFirmwareRequest> request = provider->GetWriteFirmwareRequest();
    // Whoever opened the request starts and closes it, also when adding
    // or programming fails.
    struct TCloseOnExit {
        // Null when another write opened the request, which turns the destructor into a no-op. The
        // guard is declared after provider and request, so it is destroyed before them and its raw
        // pointers are still valid when it runs.
        IWriteFirmwareRequestProvider* Provider;
        std::shared_ptr<IWriteFirmwareRequest>* Request;
        ~TCloseOnExit() {
            if (!Provider) return;
            // Drops the local reference first, so this method no longer holds the request when the
            // provider closes it.
            Request->reset();
            Provider->CloseWriteFirmwareRequest();
        }
    } close{opened ? provider.get() : nullptr, &request};

    const IFirmwarePtr firmware = Find<IFirmware>(*registry);
    const int32_t dataSize = DataSize();
    // Translates the window address into an EEPROM address: 0x1E40 gives 0x0040, and a pair that
    // starts at 0x10 is then programmed at 0x0050. An address at or below the window's start gives
    // base 0.
    const uint16_t eepromBase = fAddr > kNbEepromWindow ? static_cast<uint16_t>(fAddr - kNbEepromWindow) : 0;
    const std::shared_ptr<IList<IImageData>> images = request->ImageDataList();
    for (const TDataPartValuePair& pair : aRequest->DataParts()) {
        // Each pair's bytes are added, whether or not one of them selects an image.
        request->EEPROM()->Add(
            std::make_shared<TEEPROMData>(static_cast<uint16_t>(eepromBase + pair.Start()), pair.Value));
        ForEachSelectedImage(firmware, pair, dataSize, [&images](const std::shared_ptr<IImageData>& aImage) {
            // The same image can be picked by several rules, by several pairs or by an earlier
            // write that joined the request; the lookup keeps it in the list once. Answering true
            // goes on to the remaining rules.
            if (images->IndexOf(aImage) < 0) images->Add(aImage);
            return true;
        });
    }
    // Start returns when programming has ended, while the sensor's registry
    // still stands: the registry is lent, not shared.
    if (opened && !request->Start(std::shared_ptr<TInterfaceContainer>(std::shared_ptr<void>(), registry))) throw Exception(QStringLiteral("Ошибка программирования!"));
    // Reached by the opener after programming succeeded, and by a joining write as soon as its
    // data are added, before any programming has run.
    return TOperationResult::None;
}

// ---- TNewBlockCommandSensor -------------------------------------------------------

const TSensorClass& TNewBlockCommandSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TNewBlockCommandSensor>(
        QStringLiteral("TNewBlockCommandSensor"), QStringLiteral("New Block: Command"));
    return sensorClass;
}

std::unique_ptr<TProps> TNewBlockCommandSensor::CreateProps() {
    auto props = TNewBlockCustomSensor::CreateProps();
    props->NewProp(QString(), QStringLiteral("Команда"), kSensorWrite, QStringLiteral("17"), ptHex);
    props->NewProp(QString(), QStringLiteral("Данные команды"), kSensorData, QStringLiteral("00"), ptHex);
    return props;
}

uint8_t TNewBlockCommandSensor::Command() { return NbHexByteOrZero(Props(), kSensorWrite); }

void TNewBlockCommandSensor::SetCommand(uint8_t aValue) { Props().SetPropValue(kSensorWrite, IntToHex(aValue, 2)); }

// Parses the setting on each call, so a change of text takes effect with the next write.
TBytes TNewBlockCommandSensor::CommandData() { return HexStrToBytes(Props().GetPropValue(kSensorData)); }

// Bytes 0x01 and 0x20 are stored as "01 20", the form CommandData reads back.
void TNewBlockCommandSensor::SetCommandData(const TBytes& aValue) {
    Props().SetPropValue(kSensorData, BytesToHexStr(aValue, QStringLiteral(" ")));
}

void TNewBlockCommandSensor::DoCreate() {
    TNewBlockCustomSensor::DoCreate();
    // Unlike the reading kinds this one asks for no history, as it reads nothing from the
    // controller.
    SetNeedHistory(false);
}

// Nothing to read: the request ends at once instead of staying pending for
// the reader to wait on.
TOperationResult TNewBlockCommandSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    aRequest->Cancel();
    return TOperationResult::Done;
}

// Command and data are taken from the settings when the write starts; a later change does not
// alter a request already queued. The sensor's write is done only when the controller request has
// completed without error.
TOperationResult TNewBlockCommandSensor::DoWriteData(const IWriteDataRequestPtr& aRequest) {
    const IBlockPtr block = Block();
    RequireConnected(*block, aRequest);
    // The written pairs are not sent; once the command went through they
    // become the sensor's data.
    Push(*block, commands::TSendCommandRequest::Create(
        Command(), CommandData(), Completion(aRequest, [aRequest](IResponseCallback&) { aRequest->Done({}); })));
    return TOperationResult::Wait;
}

// ---- registration and pushed data -------------------------------------------------

void RegisterBlockSensorClasses() {
    for (const TSensorClass* item : BlockSensorClasses()) SensorClassesList().Register(*item);
}

void UnregisterBlockSensorClasses() {
    for (const TSensorClass* item : BlockSensorClasses()) SensorClassesList().Unregister(*item);
}

// The try block sits inside the loop, so an exception from CheckCommand or UpdateData costs only
// that sensor its packet. Several sensors may accept the same command. The count rises after
// UpdateData returns: if two sensors accept and one of them throws, the result is 1.
int32_t DeliverPushedData(ISensorsList& aSensors, uint8_t aCommand, const TBytes& aData) {
    int32_t taken = 0;
    for (const ISensorPtr& sensor : aSensors.ToArray()) {
        try {
            if (!sensor->CheckCommand(aCommand)) continue;
            sensor->UpdateData(aData);
            ++taken;
        } catch (const std::exception& e) {
            GetLogger()->Error(QStringLiteral("Датчик \"%s\": данные команды %.2X не приняты: %s"),
                               {sensor->Name(), aCommand, ExceptionMessage(e)}, {kNbBlockModule});
        }
    }
    return taken;
}

// The handler holds the list weakly, so the subscription does not keep it alive; once the list is
// gone, packets are dropped. The locked pointer keeps the list in place for the length of one
// delivery.
ISubscriptionPtr<IBlock> RoutePushedData(IBlock& aBlock, const std::shared_ptr<ISensorsList>& aSensors) {
    const std::weak_ptr<ISensorsList> weakSensors = aSensors;
    return aBlock.Events()->SubscribeFunc(
        aSensors,
        [weakSensors](const IEventPtr<IBlock>& aEvent) {
            // An event of another type gives null here and is ignored.
            const auto pushed = std::dynamic_pointer_cast<TBlockReceivedDataEvent>(aEvent);
            const std::shared_ptr<ISensorsList> sensors = weakSensors.lock();
            if (pushed && sensors) DeliverPushedData(*sensors, pushed->Command(), pushed->Data());
        },
        {TSubscribeEvent(EVENT_CODE_BLOCK_DATA_RECEIVED, TCallType::Sync)});
}

} // namespace dunel
