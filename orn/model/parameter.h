#pragma once
// TParameter: the base of every parameter kind, and TParameterClass, the
// class reference by which a parameter list creates parameters from their
// XML class name.
//
// By itself a parameter reads and writes nothing: its hooks succeed at
// once. The kinds bind the value to a part of a sensor, to a variable, or
// compute it, through protected virtual hooks: DoCreateDataProvider (the
// provider of the kind), ApplyProps (settings into a provider),
// StoreToProps (provider state back into the settings before saving),
// PropChanged (a setting edited), AfterCreate, DoWriteData, DoReadData.
//
// Creation is two-phase: the class reference constructs the object, then
// the base enters its list, makes the settings of the kind, makes the
// provider and calls AfterCreate. A parameter is only ever made through
// TParameterClass::Create; nothing is published while it is made.
//
// A parameter whose provider takes each length (a text) records into a
// history whose records carry their own size, so a text may change its
// length while it is recorded.
//
// The provider calls back into its parameter (OnValueUpdate runs the
// changed step) through a weak reference: once the parameter is gone the
// call does nothing.
//
// Threads:
//   - loading, Init, settings, Name/Group/Hint and flag writes: the main
//     thread;
//   - WriteData: the writer's thread (the main thread for indicators);
//   - the changed step (history append, then code 1): the thread that
//     triggered it: a read or write, the provider's OnValueUpdate, or the
//     sensor's change for sensor parameters;
//   - everything else: any thread.
// Plain fields are each a locked value or an atomic; the provider, the
// history and the event source guard themselves. The parameter holds no
// lock while it publishes.

#include "generics/collections/sync.h"
#include "orn/model/parameterintf.h"

#include <atomic>
#include <memory>

namespace dunel {

class TParameter;

// A parameter kind: its XML class name ("cn"), its caption for users, its
// class-level settings and its constructor.
struct TParameterClass {
    QString ClassName;
    QString ClassTitle;
    std::unique_ptr<TProps> (*CreateProps)() = nullptr;
    TParameter* (*New)() = nullptr;

    // Makes a parameter of this kind in aOwner: appended when aIndex < 0,
    // else inserted there. ENotAssigned "<class>: "aOwner" not assigned!"
    // without an owner (nothing is added then); a failure after entering the
    // list takes the parameter out again.
    std::shared_ptr<TParameter> Create(const IParametersListPtr& aOwner, const QString& aName, int32_t aIndex = -1) const;

    // The class reference of a kind T: T has a default constructor that
    // TParameterClass may call, and a static CreateProps.
    template <typename T>
    static TParameterClass Make(const QString& aClassName, const QString& aClassTitle) {
        return TParameterClass{aClassName, aClassTitle, &T::CreateProps, &TParameterClass::NewOf<T>};
    }

private:
    template <typename T>
    static TParameter* NewOf() {
        return new T();
    }
};

class TParameter : public virtual IParameter, public TUpdatableObject, public TInterfacedObject {
public:
    // The class reference of the base itself (made in tests only).
    static const TParameterClass& Class();
    // The base declares no settings; a kind adds its own to its base's.
    static std::unique_ptr<TProps> CreateProps() { return std::make_unique<TProps>(); }

    ~TParameter() override;

    const TParameterClass& ParameterClass() const { return *fClass; }
    QString ClassName() const { return fClass->ClassName; }
    QString ClassTitle() const { return fClass->ClassTitle; }
    // The tab's registry through the list; null once the list is gone.
    TInterfaceContainer* InterfaceContainer();

    // A new provider of the parameter's kind with the settings applied.
    IOrnDataProviderPtr CreateDataProvider();
    // Replaces the provider by a new one; publishes nothing.
    void RecreateDataProvider();

    // Stored flags for other subsystems; the parameter gives them no
    // behaviour of its own.
    bool SaveByCommand() const { return fSaveByCommand; }
    void SetSaveByCommand(bool aValue) { fSaveByCommand = aValue; }
    bool CanSaveManual() const { return fCanSaveManual; }
    void SetCanSaveManual(bool aValue) { fCanSaveManual = aValue; }
    bool WriteAfterCalc() const { return fWriteAfterCalc; }
    void SetWriteAfterCalc(bool aValue) { fWriteAfterCalc = aValue; }
    // The value is a PIN: logs show its bytes masked.
    bool PinEncoding() const { return fPinEncoding; }
    virtual void SetPinEncoding(bool aValue) { fPinEncoding = aValue; }
    QString PinParamName() { return fPinParamName.Value(); }
    void SetPinParamName(const QString& aValue) { fPinParamName.SetValue(aValue); }
    // False after creation and after Init.
    bool IsLoaded() const { return fIsLoaded; }

    // IParameter
    IParametersListPtr Owner() override { return fOwner.lock(); }
    QString Name() override { return fName.Value(); }
    void SetName(const QString& aValue) override { fName.SetValue(aValue); }
    QString Group() override { return fGroup.Value(); }
    void SetGroup(const QString& aValue) override { fGroup.SetValue(aValue); }
    QString Hint() override { return fHint.Value(); }
    void SetHint(const QString& aValue) override { fHint.SetValue(aValue); }
    TProps& Props() override { return *fProps; }
    IEventsPtr<IParameter> Events() override { return fEvents; }
    IOrnDataProviderPtr Data() override { return fData.Value(); }
    IOrnDataProviderPtr GetHistoryData(int32_t aDataIndex) override;
    int32_t HistoryDataIndex() override { return fHistoryDataIndex; }
    void SetHistoryDataIndex(int32_t aValue) override { fHistoryDataIndex = aValue; }
    TOperationResult WriteData(bool aRaiseExceptionOnError) override;
    TOperationResult ReadData() override;
    void LoadFromXML(const ILyxXmlNodePtr& aNode) override;
    void SaveToXML(const ILyxXmlNodePtr& aNode) override;
    void Init() override;
    bool IsParameterCrossingWith(const IParameterPtr& aParameter) override;
    IHistoryPtr History() override;
    bool NeedHistory() override { return fHistory.Value() != nullptr; }
    void SetNeedHistory(bool aValue) override;
    QString DefaultValue() override { return fDefaultValue.Value(); }
    bool DefaultValueSet() override { return fDefaultValueSet; }
    void SetDefaultValue(const QString& aValue) override { fDefaultValue.SetValue(aValue); }
    void SetDefaultValueSet(bool aValue) override { fDefaultValueSet = aValue; }
    void HistoryAppend() override;
    QString LastErrorMessage() override { return fLastErrorMessage.Value(); }
    void SetLastErrorMessage(const QString& aValue) override { fLastErrorMessage.SetValue(aValue); }
    void Delete() override;

protected:
    TParameter();

    // The provider of the kind; the base's is a TDefaultDataProvider.
    virtual IOrnDataProviderPtr DoCreateDataProvider();
    // A setting changed outside a bracket of the settings.
    virtual void PropChanged(TProp&) {}
    // Copies the provider's state into the settings before they are saved.
    virtual void StoreToProps() {}
    // Configures aProvider from the settings: each new provider, and the own
    // one after loading.
    virtual void ApplyProps(const IOrnDataProviderPtr&) {}
    // Last step of creation.
    virtual void AfterCreate() {}
    // Answer Done when the write or read is finished, Error after setting
    // LastErrorMessage, Wait or None when it goes on elsewhere.
    virtual TOperationResult DoWriteData();
    virtual TOperationResult DoReadData();

    // The changed step: history append, then code 1 with one whole-value
    // part, in the calling thread.
    void Changed();
    // Code 5.
    void Modified();
    bool IsViewMode();

private:
    friend struct TParameterClass;

    void Setup(const TParameterClass& aClass, const IParametersListPtr& aOwner, const QString& aName, int32_t aIndex);
    void Build(const QString& aName);
    // Runs before the object is deleted, while it is still whole.
    void BeforeDestroy() noexcept;
    void PropChange(TProp& aProp);
    // Makes an empty history take records of any length when the provider
    // takes each length.
    void FitHistoryKind(IHistory& aHistory);

    const TParameterClass* fClass = nullptr;
    std::weak_ptr<IParametersList> fOwner;
    const IEventsPtr<IParameter> fEvents;
    TSync<IOrnDataProviderPtr> fData;
    std::atomic<int32_t> fHistoryDataIndex{0};
    TSync<IHistoryPtr> fHistory; // set exactly while NeedHistory is on
    std::unique_ptr<TProps> fProps;
    TSync<QString> fName;
    TSync<QString> fGroup;
    std::atomic<bool> fSaveByCommand{false};
    TSync<QString> fHint;
    TSync<QString> fDefaultValue;
    std::atomic<bool> fDefaultValueSet{false};
    std::atomic<bool> fCanSaveManual{false};
    std::atomic<bool> fIsLoaded{false};
    std::atomic<bool> fPinEncoding{false};
    TSync<QString> fPinParamName;
    std::atomic<bool> fWriteAfterCalc{false};
    TSync<QString> fLastErrorMessage;
};

} // namespace dunel
