#pragma once
// TSensor: the base of every sensor kind, and TSensorClass, the class
// reference by which a sensor list creates sensors from their XML class name.
//
// The base keeps the bytes behind its lock, makes the data requests and
// hands them to the hooks of the kind (DoReadData, DoWriteData), merges what
// completed requests deliver, records history and publishes the change with
// the parts that changed. A kind completes a request either at once in its
// hook (answering Done) or later from the controller link (answering Wait).
//
// Creation is two-phase: the class reference constructs the object, then
// the base adds it to its list, makes the settings of the kind and calls
// DoCreate. A sensor is only ever made through TSensorClass::Create.
//
// Threads:
//   - loading, Init, settings, Name/Group writes: the main thread;
//   - ReadData: the reader's thread (work processes), WriteData: the
//     writer's thread (the main thread for indicators);
//   - request completion, hence the merge, the history append and the
//     synchronous delivery of the change: the completing thread (the
//     connection thread, or the reader's when a hook completes at once).
// The data lock guards the bytes and DataSize; a merge holds it from its
// snapshot to its write-back, so merges of one sensor in different threads
// never lose each other's bytes. Plain fields (name, group, error, restore
// settings, history, cache) are each a locked value. The change step runs
// outside every lock.

#include "foundation/lockers.h"
#include "generics/collections/sync.h"
#include "orn/model/sensorintf.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace dunel {

class TSensor;

// A sensor kind: its XML class name ("cn"), its caption for users, its
// class-level settings (the keys a package may set) and its constructor.
struct TSensorClass {
    QString ClassName;
    QString ClassTitle;
    std::unique_ptr<TProps> (*CreateProps)() = nullptr;
    TSensor* (*New)() = nullptr;

    // Makes a sensor of this kind in aOwner: appended when aIndex < 0, else
    // inserted there. ENotAssigned "<class>: "aOwner" not assigned!" without
    // an owner (nothing is added then).
    std::shared_ptr<TSensor> Create(const ISensorsListPtr& aOwner, const QString& aName, int32_t aIndex = -1) const;

    // The class reference of a kind T: T has a default constructor that
    // TSensorClass may call, and a static CreateProps.
    template <typename T>
    static TSensorClass Make(const QString& aClassName, const QString& aClassTitle) {
        return TSensorClass{aClassName, aClassTitle, &T::CreateProps, &TSensorClass::NewOf<T>};
    }

private:
    template <typename T>
    static TSensor* NewOf() {
        return new T();
    }
};

class TSensor : public virtual ISensor, public TInterfacedObject {
public:
    // The class reference of the base itself (made in tests only).
    static const TSensorClass& Class();
    // The base declares no settings; a kind declares its own with NewProp.
    static std::unique_ptr<TProps> CreateProps() { return std::make_unique<TProps>(); }

    ~TSensor() override;

    const TSensorClass& SensorClass() const { return *fClass; }
    QString ClassName() const { return fClass->ClassName; }
    QString ClassTitle() const { return fClass->ClassTitle; }
    // The text of some data of this kind: two upper-case hex digits per
    // byte, joined by single spaces.
    virtual QString DataAsText(const TBytes& aData) const;
    // DataAsText of the current data.
    QString ToString() { return DataAsText(Data()); }
    // The tab's registry through the list; null once the list is gone.
    TInterfaceContainer* InterfaceContainer();

    // ISensor
    ISensorsListPtr Owner() override { return fOwner.lock(); }
    TBytes Data() override;
    void UpdateDataPart(const TDataPartValuePairs& aDataPartValuePairs) override;
    void UpdateData(const TBytes& aValue) override;
    bool CheckCommand(uint8_t aCommand) override;
    int32_t HistoryDataIndex() override { return fHistoryDataIndex.Value(); }
    void SetHistoryDataIndex(int32_t aValue) override { fHistoryDataIndex.SetValue(aValue); }
    int32_t DataSize() override;
    // A negative size is refused (EArgumentOutOfRangeException).
    void SetDataSize(int32_t aValue) override;
    QString Name() override { return fName.Value(); }
    void SetName(const QString& aValue) override { fName.SetValue(aValue); }
    QString Group() override { return fGroup.Value(); }
    void SetGroup(const QString& aValue) override { fGroup.SetValue(aValue); }
    TProps& Props() override { return *fProps; }
    IEventsPtr<ISensor> Events() override { return fEvents; }
    IReadDataRequestPtr ReadData(const TDataParts& aReadFrom, bool aForceRead) override;
    TOperationResult WriteData(const TDataPartValuePairs& aParts) override;
    TOperationResult WriteData(const TBytes& aData, const TDataPart& aWriteTo) override;
    void Init(bool aNeedToClearData) override;
    void LoadFromXML(const ILyxXmlNodePtr& aNode) override;
    void SaveToXML(const ILyxXmlNodePtr& aNode) override;
    TRestoreInfo RestoreInfo() override { return fRestoreInfo.Value(); }
    void SetRestoreInfo(const TRestoreInfo& aValue) override { fRestoreInfo.SetValue(aValue); }
    QString LastErrorMessage() override { return fLastErrorMessage.Value(); }
    // Stores the text and logs it as an error of this sensor.
    void SetLastErrorMessage(const QString& aValue) override;
    IHistoryPtr History() override;
    void HistoryAppend() override;
    bool NeedHistory() override { return fHistory.Value() != nullptr; }
    void SetNeedHistory(bool aValue) override;
    int32_t CachedHistoryDataIndex() override { return fCachedHistory.Value().DataIndex; }
    TBytes CachedHistoryData() override { return fCachedHistory.Value().Data; }
    void SetCachedHistoryData(int32_t aDataIndex, const TBytes& aValue) override {
        fCachedHistory.SetValue({aDataIndex, aValue});
    }
    void WaitingForAllRequestsToComplete() override;
    int32_t WaitingRequestsCount() override;
    void MaskDataInLog() override { fMaskedInLog = true; }
    bool IsDataMaskedInLog() override { return fMaskedInLog; }

protected:
    TSensor();

    // Hooks of the kinds. DoCreate runs last in creation (defaults, history
    // on); DoDestroy when the last reference goes, after the request wait;
    // DoInit last in Init; DoPropChange whenever a setting changes, also
    // while the settings load from XML.
    virtual void DoCreate() {}
    virtual void DoDestroy() {}
    virtual void DoInit() {}
    virtual void DoPropChange(TProp& aProp);
    // Answer Wait when the request completes later, Done when the hook
    // finished (a read hook completes its request itself; after a write
    // hook's Done the base merges the written pairs), None when the work was
    // handed to another mechanism.
    virtual TOperationResult DoReadData(const IReadDataRequestPtr& aRequest);
    virtual TOperationResult DoWriteData(const IWriteDataRequestPtr& aRequest);
    // Whether a read that is not forced goes ahead.
    virtual bool CanReadData(const TDataParts& aParts);

    // True once destruction has begun; completions then only cancel.
    bool IsDestroying() const { return fDestroying.load(); }
    // The request wait with a time limit of its own.
    void WaitForRequests(int aTimeoutMs);

private:
    friend struct TSensorClass;
    class TPendingRequests;
    struct TCachedHistory {
        int32_t DataIndex = -1; // -1: nothing cached
        TBytes Data;
    };

    void Setup(const TSensorClass& aClass, const ISensorsListPtr& aOwner, const QString& aName, int32_t aIndex);
    // Runs before the object is deleted, while it is still whole.
    void BeforeDestroy() noexcept;
    void KeepPending(const IDataRequestPtr& aRequest);
    bool IsViewMode();
    void Changed(const TDataParts& aChangedParts);
    void LogChangedBytes(const TDataParts& aParts, const QString& aShortText, const QString& aLongText);

    const TSensorClass* fClass = nullptr;
    std::weak_ptr<ISensorsList> fOwner;
    const IEventsPtr<ISensor> fEvents;
    const std::shared_ptr<TPendingRequests> fRequests;
    TUpdatableObject fDataUpdate;
    TRecursiveLock fDataSync; // fData, fDataSize
    TBytes fData;             // at least fDataSize long, never shrunk
    int32_t fDataSize = 0;
    std::unique_ptr<TProps> fProps;
    TSync<int32_t> fHistoryDataIndex;
    TSync<QString> fName;
    TSync<QString> fGroup;
    TSync<IHistoryPtr> fHistory; // set exactly while NeedHistory is on
    TSync<TRestoreInfo> fRestoreInfo;
    TSync<QString> fLastErrorMessage;
    TSync<TCachedHistory> fCachedHistory;
    std::atomic<bool> fDestroying{false};
    std::atomic<bool> fMaskedInLog{false};
};

// The value of a decimal setting; EConvertError for a text that does not
// convert. Hexadecimal settings are read with HexToInt (foundation/tokenizer.h).
int32_t IntSettingValue(const QString& aText);

// The program's shared pseudo-random generator (any thread): a value in
// 0..aRange-1, uniformly; and its reseeding from the clock.
uint32_t SharedRandom(uint32_t aRange);
void ReseedSharedRandom();

} // namespace dunel
