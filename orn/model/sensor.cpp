/*
 * Implements the common base of sensors: their data bytes, history, requests and XML form.
 * TSensorClass::Create builds the object and runs Setup, which enters it in its owner's list and
 * then makes its settings. ReadData and WriteData wrap a job in a request, hand it to DoReadData
 * or DoWriteData, and track it while it waits. New bytes enter through UpdateDataPart or
 * UpdateData, which store them under fDataSync and, once out of that locked block, call Changed to
 * record history and raise the event. The base transfer methods do nothing, so real transfers are
 * left to derived classes.
 */
#include "orn/model/sensor.h"
#include "orn/model/xmlattrs.h"

#include "foundation/diag.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/datarequests.h"
#include "orn/model/logtext.h"
#include "orn/model/tabstate.h"

#include <chrono>
#include <random>

namespace dunel {

namespace {

// The change log shows at most this many bytes.
constexpr size_t kLoggedBytes = 256;
// The limit for all waiting requests together, not for each one.
constexpr int kRequestWaitMs = 1000;

// An attribute's text without adding a missing one to the document.
QString AttrTextEither(const ILyxXmlNodePtr& aNode, const QString& aOlderName, const QString& aName) {
    // The older name wins when a node carries both.
    return aNode->HasAttribute(aOlderName) ? aNode->GetAttrs(aOlderName) : AttrText(aNode, aName);
}

// The engine changes its state with each draw, so every use has to hold Lock.
struct TSharedRandom {
    std::mutex Lock;
    std::mt19937 Engine{std::random_device{}()};
};

TSharedRandom& SharedRandomState() {
    // Deliberately not freed, so code that still runs during program exit can draw numbers without
    // meeting a destroyed engine.
    static TSharedRandom* const state = new TSharedRandom(); // used until the process ends
    return *state;
}

} // namespace

int32_t IntSettingValue(const QString& aText) { return StrToInt(aText); }

uint32_t SharedRandom(uint32_t aRange) {
    // Without this, aRange - 1 would wrap to 4294967295 and allow the full range. Otherwise the
    // result is below aRange: 6 gives 0 to 5.
    if (aRange == 0) return 0;
    TSharedRandom& state = SharedRandomState();
    std::lock_guard g(state.Lock);
    return std::uniform_int_distribution<uint32_t>(0, aRange - 1)(state.Engine);
}

void ReseedSharedRandom() {
    // Takes the same lock as SharedRandom, so no thread draws from a half-seeded engine.
    TSharedRandom& state = SharedRandomState();
    std::lock_guard g(state.Lock);
    state.Engine.seed(static_cast<std::mt19937::result_type>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
}

// ---- pending requests -------------------------------------------------------------

// The sensor's requests that may still complete, held without a count: each
// request holds its sensor, so a counted entry would keep a sensor that its
// list released alive for as long as the entry stays.
class TSensor::TPendingRequests {
public:
    // Drops the finished and freed requests, then keeps aRequest.
    void Keep(const IDataRequestPtr& aRequest) {
        std::lock_guard g(fLock);
        // Cleaning up on each addition keeps the list from growing with every request the sensor
        // has ever made.
        std::erase_if(fItems, [](const std::weak_ptr<IDataRequest>& aItem) {
            const IDataRequestPtr request = aItem.lock();
            return !request || request->State() != TOperationResult::Wait;
        });
        // Stored as a weak pointer: the entry alone does not keep the request, or through it the
        // sensor, alive.
        fItems.push_back(aRequest);
    }

    // A momentary figure: a request may finish right after it was counted.
    int32_t WaitingCount() { return static_cast<int32_t>(Waiting().size()); }

    // The requests still in Wait, held for the caller.
    std::vector<IDataRequestPtr> Waiting() {
        // The lock covers only the collecting. Callers wait on the returned requests after it is
        // released, so Keep is not blocked meanwhile.
        std::lock_guard g(fLock);
        std::vector<IDataRequestPtr> waiting;
        for (const auto& item : fItems)
            if (IDataRequestPtr request = item.lock(); request && request->State() == TOperationResult::Wait)
                waiting.push_back(std::move(request));
        return waiting;
    }

private:
    // Guards fItems, not the requests themselves.
    std::mutex fLock;
    std::vector<std::weak_ptr<IDataRequest>> fItems;
};

// ---- TSensorClass -----------------------------------------------------------------

std::shared_ptr<TSensor> TSensorClass::Create(const ISensorsListPtr& aOwner, const QString& aName,
                                              int32_t aIndex) const {
    CheckAssigned(aOwner, ClassName, QStringLiteral("aOwner"));
    // The closing work sits in the deleter and not in the destructor, because in ~TSensor the
    // derived parts are already gone and virtual calls would no longer reach them.
    std::shared_ptr<TSensor> sensor(New(), [](TSensor* aSensor) {
        aSensor->BeforeDestroy();
        delete aSensor;
    });
    // Runs only once the shared pointer exists, since Setup passes the sensor itself to the owner
    // as a counted pointer.
    sensor->Setup(*this, aOwner, aName, aIndex);
    return sensor;
}

// ---- TSensor: life ----------------------------------------------------------------

const TSensorClass& TSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TSensor>(QStringLiteral("TSensor"), QString());
    return sensorClass;
}

TSensor::TSensor()
    : fEvents(std::make_shared<TEvents<ISensor>>(static_cast<ISensor*>(this))),
      fRequests(std::make_shared<TPendingRequests>()) {}

TSensor::~TSensor() = default;

void TSensor::Setup(const TSensorClass& aClass, const ISensorsListPtr& aOwner, const QString& aName, int32_t aIndex) {
    // Only the address is kept, so the class object has to outlive its sensors; the static one in
    // Class() does.
    fClass = &aClass;
    fOwner = aOwner;
    const ISensorPtr self = SelfAs<ISensor>();
    // A negative index appends; any other is the position to insert at.
    if (aIndex < 0) aOwner->Add(self);
    else aOwner->Insert(aIndex, self);
    SetName(aName);
    SetRestoreInfo(TRestoreInfo::Create(false));
    fProps = aClass.CreateProps();
    // Attached after CreateProps, so building the settings does not reach DoPropChange, while
    // changes made in DoCreate do.
    fProps->SetOnPropChange([this](TProp& aProp) { DoPropChange(aProp); });
    DoCreate();
}

void TSensor::BeforeDestroy() noexcept {
    // Set first, so the flag is already up during the wait and in DoDestroy.
    fDestroying = true;
    // The method is noexcept, so anything escaping would end the program. Only exceptions derived
    // from std::exception are caught here, and DoDestroy must throw no others.
    try {
        WaitingForAllRequestsToComplete();
        DoDestroy();
    } catch (const std::exception& e) {
        ReportDiag(TDiagLevel::Error, ClassName(), ExceptionMessage(e));
    }
}

// ---- TSensor: plain properties ----------------------------------------------------

QString TSensor::DataAsText(const TBytes& aData) const { return BytesToHexStr(aData, QStringLiteral(" ")); }

TInterfaceContainer* TSensor::InterfaceContainer() {
    const ISensorsListPtr owner = Owner();
    // Null once the owning list is gone; callers have to test for it.
    return owner ? &owner->InterfaceContainer() : nullptr;
}

TBytes TSensor::Data() {
    std::lock_guard g(fDataSync);
    // Copies just the first fDataSize bytes, as the buffer behind them may be longer. The caller
    // gets a snapshot that later updates do not touch.
    return TBytes(fData.begin(), fData.begin() + fDataSize);
}

int32_t TSensor::DataSize() {
    std::lock_guard g(fDataSync);
    return fDataSize;
}

void TSensor::SetDataSize(int32_t aValue) {
    if (aValue < 0) throw EArgumentOutOfRangeException(QStringLiteral("Data size must not be negative!"));
    std::lock_guard g(fDataSync);
    fDataSize = aValue;
    // The buffer grows but never shrinks. Going from 8 bytes to 4 and back to 8 brings the old
    // bytes 4 to 7 into view again unless they were overwritten or cleared in between.
    if (fData.size() < static_cast<size_t>(aValue)) fData.resize(static_cast<size_t>(aValue), 0);
}

bool TSensor::CheckCommand(uint8_t) { return false; }

void TSensor::SetLastErrorMessage(const QString& aValue) {
    fLastErrorMessage.SetValue(aValue);
    GetLogger()->Error(QStringLiteral("Датчик \"%s\": %s"), {Name(), aValue}, {});
}

// ---- TSensor: history -------------------------------------------------------------

IHistoryPtr TSensor::History() {
    // Held in a local pointer, so the test and the returned history are the same object even if
    // SetNeedHistory switches it off meanwhile.
    IHistoryPtr history = fHistory.Value();
    if (!history) throw Exception(QStringLiteral("History not assigned!"));
    return history;
}

void TSensor::SetNeedHistory(bool aValue) {
    // Asking for the state already in force keeps the current history and its records.
    if (aValue == NeedHistory()) return;
    // A new history comes from the program-wide provider; switching off and
    // on again therefore starts empty.
    fHistory.SetValue(aValue ? Get<IHistoryProvider>(GlobalInterfaceContainer())->CreateHistory() : nullptr);
}

void TSensor::HistoryAppend() {
    const IHistoryPtr history = fHistory.Value();
    if (!history) return;
    // A sensor that outlives its list (a request still holds it) has no tab
    // to record for.
    const ISensorsListPtr owner = Owner();
    if (!owner) return;
    TInterfaceContainer& registry = owner->InterfaceContainer();
    // Nothing is recorded while viewing, nor while history is switched off for the tab.
    if (Get<IWorkMode>(registry)->Current() == wmView) return;
    if (!Get<IHistoryEnabled>(registry)->Value()) return;
    // The record belongs to the newest entry of the tab's data index: with 5 entries it is written
    // under 4.
    const int32_t index = owner->DataIndex()->Count() - 1;
    SetHistoryDataIndex(index);
    history->Write(index, Data());
    GetLogger()->Debug(QStringLiteral("Индекс для добавления датчика в историю: %d"), {index},
                       {LogModuleName(Name()), QStringLiteral("History"), QStringLiteral("Append")});
}

// ---- TSensor: reading and writing -------------------------------------------------

bool TSensor::IsViewMode() {
    TInterfaceContainer* registry = InterfaceContainer();
    // A sensor without an owner counts as not viewing, so it can still be written.
    return registry && Get<IWorkMode>(*registry)->Current() == wmView;
}

void TSensor::KeepPending(const IDataRequestPtr& aRequest) {
    // The request may have finished between the start of the transfer and this call; then there is
    // nothing left to wait for.
    if (aRequest->State() == TOperationResult::Wait) fRequests->Keep(aRequest);
}

IReadDataRequestPtr TSensor::ReadData(const TDataParts& aReadFrom, bool aForceRead) {
    // CanReadData is asked only when the read is not forced. A null result means that no read was
    // needed, so callers have to test for it.
    if (!aForceRead && !CanReadData(aReadFrom)) {
        GetLogger()->Debug(QStringLiteral("Чтение датчика не требуется"));
        return nullptr;
    }
    GetLogger()->Info(QStringLiteral("Датчик \"%s\" (часть: %s): чтение данных"), {Name(), DataPartsToStr(aReadFrom)}, {});
    auto request = std::make_shared<TReadDataRequest>(SelfAs<IDataRequestTarget>());
    // No parts given becomes one empty part, so the request never carries an empty list.
    request->SetDataParts(aReadFrom.empty() ? TDataParts{TDataPart::Empty()} : aReadFrom);
    // An exception from DoReadData goes on to the caller, whereas WriteData turns one into an
    // Error result.
    if (DoReadData(request) == TOperationResult::Wait) KeepPending(request);
    return request;
}

TOperationResult TSensor::WriteData(const TDataPartValuePairs& aParts) {
    // While viewing, a write counts as done without a request being made, and nothing reaches
    // DoWriteData.
    if (IsViewMode()) return TOperationResult::Done;
    GetLogger()->Debug(QStringLiteral("Датчик \"%s\" (часть: ): запись данных"), {Name()}, {});
    auto request = std::make_shared<TWriteDataRequest>(SelfAs<IDataRequestTarget>());
    request->SetDataParts(aParts);
    TOperationResult result;
    try {
        result = DoWriteData(request);
    } catch (const std::exception& e) {
        const QString message = ExceptionMessage(e);
        GetLogger()->Error(QStringLiteral("Датчик \"%s\" (часть: ): ошибка записи данных: %s"), {Name(), message}, {});
        // The request is ended too, not just the return value set, so whoever holds it learns of
        // the failure.
        request->Error(message);
        return TOperationResult::Error;
    }
    // Done is reported to the request here, so DoWriteData only has to return it. An Error
    // returned without an exception is passed on as it is.
    if (result == TOperationResult::Done) request->Done({});
    else if (result == TOperationResult::Wait) KeepPending(request);
    return result;
}

TOperationResult TSensor::WriteData(const TBytes& aData, const TDataPart& aWriteTo) {
    // Tested here as well, which spares copying the bytes into a pair that would not be written.
    if (IsViewMode()) return TOperationResult::Done;
    return WriteData(TDataPartValuePairs{TDataPartValuePair(aWriteTo, aData)});
}

TOperationResult TSensor::DoReadData(const IReadDataRequestPtr&) { return TOperationResult::Done; }

TOperationResult TSensor::DoWriteData(const IWriteDataRequestPtr&) { return TOperationResult::Done; }

bool TSensor::CanReadData(const TDataParts&) { return true; }

void TSensor::DoPropChange(TProp&) {}

void TSensor::WaitingForAllRequestsToComplete() { WaitForRequests(kRequestWaitMs); }

int32_t TSensor::WaitingRequestsCount() { return fRequests->WaitingCount(); }

void TSensor::WaitForRequests(int aTimeoutMs) {
    // Each request wakes its waiter as it ends; all of them share the one
    // time limit, requests kept meanwhile included.
    IClock& clock = *SystemClock();
    const int64_t start = clock.NowMs();
    for (;;) {
        // Collected anew in each round, which drops requests that ended during the last wait and
        // picks up those added since.
        const std::vector<IDataRequestPtr> waiting = fRequests->Waiting();
        if (waiting.empty()) return;
        // The time left shrinks from round to round: with a limit of 1000 ms and 300 already
        // spent, the next request gets 700. It stops at 0 and never goes negative.
        const int64_t left = std::max<int64_t>(aTimeoutMs - (clock.NowMs() - start), 0);
        // Waiting on the first alone is enough, as the others go on meanwhile and are looked at in
        // the next round. A false result means that time ran out, and leads to the error below.
        if (!waiting.front()->WaitFor(static_cast<int32_t>(left), clock)) break;
    }
    GetLogger()->Error(QStringLiteral("%s: %s - истекло время ожидания завершения запросов"), {ClassName(), Name()}, {});
}

// ---- TSensor: merging and the change step -----------------------------------------

void TSensor::UpdateDataPart(const TDataPartValuePairs& aDataPartValuePairs) {
    TDataParts changed;
    changed.reserve(aDataPartValuePairs.size());
    {
        std::lock_guard g(fDataSync);
        // Data() takes fDataSync again on this thread, so the mutex has to allow repeated locking.
        // All parts are applied to this copy, so an exception midway leaves fData as it was.
        TBytes data = Data();
        for (const TDataPartValuePair& pair : aDataPartValuePairs) {
            changed.push_back(pair.DataPart);
            const TBytes& value = pair.Value;
            // A part with an empty value changes no bytes, yet it is already in the list of
            // changed parts and is reported with the others.
            if (value.empty()) continue;
            if (!pair.DataPart.IsEmpty() && !pair.Bits().empty()) {
                // The value holds the bytes of the part's range: bit b of it
                // belongs to the listed bit b. Only the listed bits are taken.
                const TDataPart range(0, static_cast<int32_t>(value.size()), pair.Bits());
                data = pair.DataPart.UpdatePart(data, range.Get(value, {TDataPart::gfUseBits}));
            } else {
                data = pair.DataPart.UpdatePart(data, value);
            }
        }
        // Checked before the copy because fData is only certain to have room for fDataSize bytes.
        if (data.size() != static_cast<size_t>(fDataSize)) throw Exception(QStringLiteral("Length(LData) <> fDataSize"));
        std::copy(data.begin(), data.end(), fData.begin());
    }
    // Called after the block above has given up fDataSync, so event handlers do not run under the
    // lock taken here.
    Changed(changed);
}

void TSensor::UpdateData(const TBytes& aValue) {
    // Fetched first because it throws without a history: in that case no byte has changed yet.
    const IHistoryPtr history = History();
    {
        std::lock_guard g(fDataSync);
        // Only a history of variable size lets the data follow the length of the value. Otherwise
        // the size stays, and a longer value is refused below.
        if (history->DataSizeVariable()) SetDataSize(static_cast<int32_t>(aValue.size()));
        if (aValue.size() > static_cast<size_t>(fDataSize))
            throw Exception(QStringLiteral("Размер данных меньше выделенной памяти для хранения"));
        // A shorter value replaces just the front: 5 bytes into a size of 8 leave bytes 5 to 7 as
        // they were.
        std::copy(aValue.begin(), aValue.end(), fData.begin());
    }
    Changed({});
}

void TSensor::Init(bool aNeedToClearData) {
    if (aNeedToClearData) {
        std::lock_guard g(fDataSync);
        // Clears the whole buffer, also beyond fDataSize, so a later larger size does not uncover
        // old bytes. No change is reported for it.
        FillBytes(fData, 0);
    }
    SetCachedHistoryData(-1, {});
    DoInit();
}

// The order matters: history is written before the event, so handlers find the new record in
// place. The bytes are logged again afterwards, read afresh, and so show what the handlers made of
// them.
void TSensor::Changed(const TDataParts& aChangedParts) {
    if (fDataUpdate.IsUpdating())
        GetLogger()->Debug(QStringLiteral("Датчик \"%s\" - данные уже обновляются"), {Name()}, {});
    fDataUpdate.Update([&] {
        LogChangedBytes(aChangedParts, QStringLiteral("Датчик \"%s\" - изменились данные: %s (%s)"),
                        QStringLiteral("Датчик \"%s\" - изменились данные (%d): %s... (%s)"));
        HistoryAppend();
        fEvents->Call(std::make_shared<TDataChangeEvent<ISensor>>(TUncounted<ISensor>::From(static_cast<ISensor*>(this)),
                                                                  aChangedParts));
        LogChangedBytes(aChangedParts, QStringLiteral("Датчик \"%s\" - итог: %s (%s)"),
                        QStringLiteral("Датчик \"%s\" - итог (%d): %s... (%s)"));
    });
}

void TSensor::LogChangedBytes(const TDataParts& aParts, const QString& aShortText, const QString& aLongText) {
    // Built only when the log takes it: every read passes here.
    if (!LogLevelOn(TLogTypeCode::Trace)) return;
    TBytes bytes = GetDataPartsBytes(aParts, Data());
    // Taken before the cut, so the long form states the real length: for 300 bytes it gives 300
    // and shows the first 256.
    const size_t count = bytes.size();
    if (count > kLoggedBytes) bytes.resize(kLoggedBytes);
    const QString text = LoggedHex(bytes, fMaskedInLog);
    const QString parts = DataPartsToStr(aParts);
    if (count < kLoggedBytes) GetLogger()->Trace(aShortText, {Name(), text, parts}, {});
    else GetLogger()->Trace(aLongText, {Name(), static_cast<int64_t>(count), text, parts}, {});
}

// ---- TSensor: XML -----------------------------------------------------------------

void TSensor::SaveToXML(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TSensor.SaveToXML"), QStringLiteral("aNode"));
    // Otherwise a group that has since been emptied would keep its old "g", as empty groups are
    // not written.
    aNode->Attributes()->Clear();
    aNode->SetAttrs(QStringLiteral("cn"), ClassName());
    aNode->SetAttrs(QStringLiteral("n"), Name());
    const QString group = Group();
    if (!group.isEmpty()) aNode->SetAttrs(QStringLiteral("g"), group);
    SavePropsToXML(aNode->ChildNodes()->GetItems(QStringLiteral("p")), *fProps);
    SaveRestoreInfoToXML(aNode, RestoreInfo());
}

void TSensor::LoadFromXML(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TSensor.LoadFromXML"), QStringLiteral("aNode"));
    SetName(AttrTextEither(aNode, QStringLiteral("Name"), QStringLiteral("n")));
    SetGroup(AttrTextEither(aNode, QStringLiteral("Group"), QStringLiteral("g")));
    // Loaded without an update bracket: every value reaches DoPropChange.
    const ILyxXmlNodesPtr children = aNode->ChildNodes();
    // The older node name is looked for first, and "p" is read only when it is absent.
    if (ILyxXmlNodePtr props = children->FindByNodeName(QStringLiteral("Props")))
        LoadPropsFromXML(props, *fProps);
    else if (ILyxXmlNodePtr shortProps = children->FindByNodeName(QStringLiteral("p")))
        LoadPropsFromXML(shortProps, *fProps);
    // Starts from the current settings, so a node without a restore child leaves them unchanged.
    TRestoreInfo info = RestoreInfo();
    LoadRestoreInfoFromXML(aNode, info);
    SetRestoreInfo(info);
}

} // namespace dunel
