/*
 * Implements parameters whose value is bound to something beyond the parameter itself: a named
 * system variable, a named variable from the loaded package, sensor bytes held as plain or hex
 * text, and a hardware counter turned into time. The two variable parameters look their variable
 * up in the interface registry by the name in their settings, subscribe to it, and copy its value
 * into their data provider on each change event they handle. The byte and time parameters instead
 * choose or configure their provider from settings, both when settings are applied and when a
 * single one changes. TTimeDataProvider does the real computing: each accepted counter value
 * becomes a tick difference, scaled and either shown alone or summed, with its running state kept
 * under one lock. The class descriptors are handed to the common class list by the register and
 * unregister functions at the end.
 */
#include "formula/boundparameters.h"

#include "formula/numericparameters.h"
#include "foundation/datetime.h"
#include "foundation/exceptions.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/datarequests.h"
#include "orn/model/parameterslist.h"
#include "orn/model/tabstate.h"

#include <array>
#include <bit>
#include <cmath>

namespace dunel {

namespace {

// Each key is used to create a setting, to read it back and to recognise it in PropChanged, so the
// three uses must stay in step.
const QString kVarName = QStringLiteral("vn");
const QString kArrayData = QStringLiteral("a");
const QString kAbsoluteTime = QStringLiteral("at");
const QString kTickTime = QStringLiteral("mul");

// The settings of a parameter bound to a variable by name.
std::unique_ptr<TProps> VarNameProps() {
    std::unique_ptr<TProps> props = TParameter::CreateProps();
    props->NewProp(QString(), QStringLiteral("Имя переменной"), kVarName, QString(), ptString);
    return props;
}

QString BoolSetting(bool aValue) { return aValue ? QStringLiteral("1") : QStringLiteral("0"); }

// "," read as ".", then the fixed format; EConvertError for no number.
double MulOf(const QString& aText) {
    // QString::replace edits in place, hence the copy. "0,5" and "0.5" both give 0.5.
    QString text = aText;
    return StrToFloat(text.replace(u',', u'.'), FixedFormatSettings());
}

// Replaces the subscription kept in aSlot by aNew, cancelling the old one
// on the source it was made on.
template <typename T>
void Resubscribe(TSync<std::shared_ptr<ISubscription<T>>>& aSlot, const IEventsPtr<T>& aOldSource,
                 std::shared_ptr<ISubscription<T>> aNew) {
    // The caller has already made aNew, so the old subscription ends only after its successor
    // exists. A null aNew just empties the slot.
    const std::shared_ptr<ISubscription<T>> old = aSlot.Value();
    if (old && aOldSource) aOldSource->Unsubscribe(old);
    aSlot.SetValue(std::move(aNew));
}

} // namespace

// ---- TSysVarParameter -------------------------------------------------------------

const TParameterClass& TSysVarParameter::Class() {
    // The local static is built on the first call and keeps its address, so registering and
    // unregistering refer to the same object.
    static const TParameterClass parameterClass =
        TParameterClass::Make<TSysVarParameter>(QStringLiteral("TSysVarParameter"), QStringLiteral("Системный параметр"));
    return parameterClass;
}

std::unique_ptr<TProps> TSysVarParameter::CreateProps() { return VarNameProps(); }

// The handler was made from a plain this, so the subscription has to be cancelled on the
// variable's event source before the object goes away.
TSysVarParameter::~TSysVarParameter() {
    const ISysVarPtr var = SysVar();
    Resubscribe<IReactValue<QString>>(fSubscription, var ? var->OnChange() : nullptr, nullptr);
}

IOrnDataProviderPtr TSysVarParameter::DoCreateDataProvider() { return std::make_shared<TStringDataProvider>(); }

void TSysVarParameter::AfterCreate() {
    TParameter::AfterCreate();
    fSysVarName.SetValue(QString());
}

// Gives null without a registry or without an ISysVars service. Callers treat that like an unknown
// name and end up unbound.
ISysVarPtr TSysVarParameter::FindVar(const QString& aName) {
    TInterfaceContainer* registry = InterfaceContainer();
    if (!registry) return nullptr;
    const std::shared_ptr<ISysVars> vars = Get<ISysVars>(*registry);
    return vars ? vars->FindByName(aName) : nullptr;
}

void TSysVarParameter::ApplyProps(const IOrnDataProviderPtr& aProvider) {
    TParameter::ApplyProps(aProvider);
    const QString name = Props().GetPropValue(kVarName);
    fSysVarName.SetValue(name);
    // An unknown name passes null on, which drops the previous binding. The provider then keeps
    // the value it had.
    SetSysVar(FindVar(name));
    const ISysVarPtr var = SysVar();
    if (!var) return;
    // While the parameter is made, the new provider is not its own yet.
    const IOrnDataProviderPtr current = Data();
    (current ? current : aProvider)->SetAsString(var->Value());
}

void TSysVarParameter::PropChanged(TProp& aProp) {
    TParameter::PropChanged(aProp);
    // Other settings are left to the base class; only a new name calls for another lookup and
    // binding.
    if (aProp.StoreName() != kVarName) return;
    fSysVarName.SetValue(aProp.Value());
    SetSysVar(FindVar(aProp.Value()));
}

void TSysVarParameter::SetSysVar(const ISysVarPtr& aValue) {
    const ISysVarPtr old = SysVar();
    // Setting the bound variable again keeps its subscription. Null always goes on, so that the
    // slot is emptied even when nothing was bound.
    if (aValue == old && aValue) return;
    std::shared_ptr<ISubscription<IReactValue<QString>>> subscription;
    if (aValue) {
        subscription = aValue->OnChange()->Subscribe(
            weak_from_this().lock(), TNotifyEvent<IReactValue<QString>>::Of(this, &TSysVarParameter::VarEvent), {},
            TCallType::Sync);
    }
    // The old subscription must be cancelled on the old variable's source, which is why old was
    // read before fSysVar is replaced.
    Resubscribe<IReactValue<QString>>(fSubscription, old ? old->OnChange() : nullptr, std::move(subscription));
    fSysVar.SetValue(aValue);
}

void TSysVarParameter::VarEvent(const IEventPtr<IReactValue<QString>>&) {
    // Shares the UpdateIfNotUpdating guard with DoWriteData. The subscription is synchronous, so
    // the change event of a write arrives while SetValue is still running, and the guard keeps it
    // from being taken as a new incoming value.
    UpdateIfNotUpdating([this] {
        const ISysVarPtr var = SysVar();
        if (!var) return;
        Data()->SetAsString(var->Value());
        Changed();
    });
}

// Pushes the provider's text into the bound variable. Done is returned even when no variable is
// bound, in which case nothing is written.
TOperationResult TSysVarParameter::DoWriteData() {
    UpdateIfNotUpdating([this] {
        if (const ISysVarPtr var = SysVar()) var->SetValue(Data()->AsString());
    });
    return TOperationResult::Done;
}

// ---- TOrnVarParameter -------------------------------------------------------------

const TParameterClass& TOrnVarParameter::Class() {
    static const TParameterClass parameterClass =
        TParameterClass::Make<TOrnVarParameter>(QStringLiteral("TOrnVarParameter"), QStringLiteral("Параметр прошивки"));
    return parameterClass;
}

std::unique_ptr<TProps> TOrnVarParameter::CreateProps() { return VarNameProps(); }

TOrnVarParameter::~TOrnVarParameter() {
    const IOrnVarPtr var = OrnVar();
    Resubscribe<IOrnVar>(fSubscription, var ? var->Events() : nullptr, nullptr);
}

IOrnDataProviderPtr TOrnVarParameter::DoCreateDataProvider() { return std::make_shared<TStringDataProvider>(); }

void TOrnVarParameter::AfterCreate() {
    TParameter::AfterCreate();
    // Null passes the early return in SetOrnVar, so the parameter starts with both the variable
    // and the subscription slot empty.
    SetOrnVar(nullptr);
}

void TOrnVarParameter::ApplyProps(const IOrnDataProviderPtr& aProvider) {
    TParameter::ApplyProps(aProvider);
    // The provider is the parameter's own once it is made; a history copy
    // needs no binding.
    if (Data() == aProvider) BindLoaded();
}

void TOrnVarParameter::Init() {
    TParameter::Init();
    BindLoaded();
}

// Runs from ApplyProps and again from Init. Repeating it is harmless to the binding: SetOrnVar
// leaves the subscription of an unchanged variable alone, and only the value is copied again.
void TOrnVarParameter::BindLoaded() {
    const QString name = Props().GetPropValue(kVarName);
    TInterfaceContainer* registry = InterfaceContainer();
    if (name.isEmpty() || !registry) return;
    // A tab without a package, or one whose package is still loading, has
    // no variables yet; Init binds once it has.
    const IOrnVarsPtr vars = Find<IOrnVars>(*registry);
    // Returning here keeps an existing binding, whereas a name that the package does not know
    // unbinds through SetOrnVar(nullptr).
    if (!vars) return;
    SetOrnVar(vars->FindVarByName(name));
    if (const IOrnVarPtr var = OrnVar()) Data()->SetAsString(var->Value());
}

void TOrnVarParameter::PropChanged(TProp& aProp) {
    TParameter::PropChanged(aProp);
    if (aProp.StoreName() != kVarName) return;
    TInterfaceContainer* registry = InterfaceContainer();
    // Without a registry nothing can be looked up, so the current binding stays. With one, a name
    // that is not found clears it.
    if (!registry) return;
    const IOrnVarsPtr vars = Get<IOrnVars>(*registry);
    SetOrnVar(vars ? vars->FindVarByName(aProp.Value()) : nullptr);
}

void TOrnVarParameter::SetOrnVar(const IOrnVarPtr& aValue) {
    const IOrnVarPtr old = OrnVar();
    // As with system variables, the same variable is not subscribed twice, while null always runs
    // through to clear the slot.
    if (aValue == old && aValue) return;
    std::shared_ptr<ISubscription<IOrnVar>> subscription;
    if (aValue) {
        // Asks for EVENT_CODE_CHANGE with a synchronous call, so the provider is brought up to
        // date within the variable's own notification.
        subscription = aValue->Events()->Subscribe(weak_from_this().lock(),
                                                   TNotifyEvent<IOrnVar>::Of(this, &TOrnVarParameter::VarEvent),
                                                   {{EVENT_CODE_CHANGE, TCallType::Sync}}, TCallType::Sync);
    }
    Resubscribe<IOrnVar>(fSubscription, old ? old->Events() : nullptr, std::move(subscription));
    fOrnVar.SetValue(aValue);
}

void TOrnVarParameter::VarEvent(const IEventPtr<IOrnVar>&) {
    // The value may be secret: it goes into the provider and nowhere else.
    UpdateIfNotUpdating([this] {
        if (const IOrnVarPtr var = OrnVar()) Data()->SetAsString(var->Value());
    });
}

// ---- TBufParameter ----------------------------------------------------------------

const TParameterClass& TBufParameter::Class() {
    static const TParameterClass parameterClass =
        TParameterClass::Make<TBufParameter>(QStringLiteral("TBufParameter"), QStringLiteral("Байтовый массив"));
    return parameterClass;
}

std::unique_ptr<TProps> TBufParameter::CreateProps() {
    std::unique_ptr<TProps> props = TSensorParameter::CreateProps();
    // The default "0" selects the plain string provider; "1" selects the hex one in
    // DoCreateDataProvider.
    props->NewProp(QString(), QStringLiteral("Массив байт (hex)"), kArrayData, QStringLiteral("0"), ptBoolean);
    return props;
}

bool TBufParameter::IsArrayData() { return Props().GetPropValue(kArrayData) == u"1"; }

void TBufParameter::SetIsArrayData(bool aValue) { Props().SetPropValue(kArrayData, BoolSetting(aValue)); }

IOrnDataProviderPtr TBufParameter::DoCreateDataProvider() {
    if (IsArrayData()) return std::make_shared<THexStringDataParameter>();
    return std::make_shared<TStringDataProvider>();
}

void TBufParameter::ApplyProps(const IOrnDataProviderPtr& aProvider) {
    // The kind of provider is fixed when it is made, so a changed setting needs a new object. If
    // the setting is "1" and the parameter's own provider is a TStringDataProvider, hex is false,
    // the two differ, and it is recreated. The new one matches the setting, so this branch is not
    // taken again. A provider that is not the parameter's own is never replaced here and just gets
    // the base settings.
    const bool hex = std::dynamic_pointer_cast<THexStringDataParameter>(aProvider) != nullptr;
    if (hex != IsArrayData() && aProvider == Data()) {
        // The new provider gets the settings as it is made.
        RecreateDataProvider();
        return;
    }
    TSensorParameter::ApplyProps(aProvider);
}

void TBufParameter::PropChanged(TProp& aProp) {
    TSensorParameter::PropChanged(aProp);
    if (aProp.StoreName() == kArrayData) RecreateDataProvider();
}

void TBufParameter::FitProvider(const IOrnDataProviderPtr& aProvider) {
    TSensorParameter::FitProvider(aProvider);
    // A part size of 0 means no fixed length, so the provider sizes itself. With a size of 16,
    // automatic sizing is switched off first and the length is then set to 16. This follows the
    // base call so that it has the last word.
    const int32_t partSize = SensorDataPart().Size;
    aProvider->SetAutoSize(partSize == 0);
    if (partSize != 0) aProvider->SetSize(partSize);
}

// ---- TTimeDataProvider ------------------------------------------------------------

TTimeDataProvider::TTimeDataProvider(const IParameterPtr& aParameter) : fParameter(aParameter) {
    if (!aParameter) throw Exception(QStringLiteral("aParameter not assigned!"));
    SetSize(8);
}

int64_t TTimeDataProvider::PrevValue() {
    // fTimeSync covers the previous counter, the time, the read numbers, the resume state and the
    // clock, which ValueChanged, Cleared and Resume change together.
    std::lock_guard g(fTimeSync);
    return fPrevValue;
}

double TTimeDataProvider::TimeValue() {
    std::lock_guard g(fTimeSync);
    return fTimeValue;
}

void TTimeDataProvider::SetTimeValue(double aValue) {
    // Ignored while the provider is updating. The lock is released before MarkDefined, so whatever
    // that call sets off does not run under it.
    if (IsUpdating()) return;
    {
        std::lock_guard g(fTimeSync);
        fTimeValue = aValue;
    }
    MarkDefined();
}

TBytes TTimeDataProvider::TimeValueBytes() {
    const uint64_t bits = std::bit_cast<uint64_t>(TimeValue());
    TBytes bytes(8);
    // Shifting puts the lowest byte first whatever the machine's own byte order. For 1.0 the bits
    // are 0x3FF0000000000000, so bytes 0 to 5 are 0, byte 6 is 0xF0 and byte 7 is 0x3F.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return bytes;
}

void TTimeDataProvider::SetTimeValueBytes(const TBytes& aValue) {
    // Fewer than eight bytes cannot form a double and raise ERangeError; bytes beyond the eighth
    // are ignored. The widening cast below is needed because shifts reach 56 bits.
    if (aValue.size() < 8) throw ERangeError(QStringLiteral("Range check error"));
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(aValue[i]) << (8 * i);
    SetTimeValue(std::bit_cast<double>(bits));
}

// TimeValue is taken as seconds here: 1.5 becomes 1500 ms. SetAsDateTime divides by the same 1000
// on the way back.
TDateTime TTimeDataProvider::AsDateTime() { return MSecsToDateTime(std::llround(TimeValue() * 1000.0)); }

void TTimeDataProvider::SetAsDateTime(TDateTime aValue) {
    SetTimeValue(static_cast<double>(DateTimeToMSecs(aValue)) / 1000.0);
}

QString TTimeDataProvider::AsString() {
    if (!AbsoluteTime()) {
        // Halves to the even neighbour.
        return QString::number(static_cast<int64_t>(std::nearbyint(TimeValue()))) + QStringLiteral(" мс");
    }
    const TDateTime value = AsDateTime();
    int hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(value, hour, minute, second, msec);
    // The hour is shown only when it is not zero: 65.25 s reads "1:05.250" and 3665.25 s reads
    // "1:01:05.250".
    return FormatDateTime(hour != 0 ? QStringLiteral("h:nn:ss.zzz") : QStringLiteral("n:ss.zzz"), value);
}

// True only when history is enabled and already has at least one data index. The parameter is held
// weakly, so one that is gone, or has no owner, counts as not recording.
bool TTimeDataProvider::IsRecording() {
    const IParameterPtr parameter = fParameter.lock();
    const IParametersListPtr owner = parameter ? parameter->Owner() : nullptr;
    if (!owner) return false;
    TInterfaceContainer& registry = owner->InterfaceContainer();
    return Get<IHistoryEnabled>(registry)->Value() && Get<IDataIndexProvider>(registry)->Count() > 0;
}

int64_t TTimeDataProvider::CounterRange() {
    const int32_t maxSize = MaxSize();
    // Number of distinct counter values: 256 for one byte, 65536 for two, 16777216 for three, and
    // 2^32 for any other size, including 0. The last does not fit 32 bits, hence the int64_t.
    return int64_t{1} << (8 * (maxSize > 0 && maxSize < 4 ? maxSize : 4));
}

// The range is a power of two, so range - 1 masks off the higher bytes: with two bytes, 0x12345
// becomes 0x2345.
int64_t TTimeDataProvider::CurrentValue() { return static_cast<int64_t>(AsCardinal()) & (CounterRange() - 1); }

void TTimeDataProvider::ValueChanged() {
    TCardinalDataProvider::ValueChanged();
    // Nothing is counted in the middle of an update, nor for values wider than four bytes, which
    // the wrap arithmetic does not cover.
    if (IsUpdating() || MaxSize() > 4) return;
    // Everything that asks other objects, IsRecording above all, is fetched before the lock is
    // taken.
    const int64_t range = CounterRange();
    const int64_t current = CurrentValue();
    const bool add = AbsoluteTime();
    const bool recording = add && IsRecording();
    // 0: the value is no read's reply, and counts as the newest.
    const uint64_t read = MergingDataRequest();
    std::lock_guard g(fTimeSync);
    // Replies can arrive out of order. Once read 7 has been counted, a late reply to read 6 would
    // look like a wrapped counter, so it is dropped. The same number again is let through.
    if (read != 0 && read < fPrevRead) return;
    // A counter below the previous one wrapped once; an unchanged one did not
    // move. After a resume the counter starts anew and the pause counts; a
    // read made before the resume still gives the old run's counter.
    const bool oldRun = fResumePause && read != 0 && read <= fResumedAfter;
    // With two bytes, going from 65530 to 4 gives -65526, and adding 65536 yields 10 ticks. With a
    // multiplier of 0.0000125 that is 0.000125. For a late value of the old run a negative
    // difference counts as 0 instead.
    int64_t ticks = current - fPrevValue;
    if (ticks < 0) ticks = oldRun ? 0 : ticks + range;
    // Moves on even when nothing is being recorded, so ticks that passed outside a recording are
    // not added once it begins.
    fPrevValue = current;
    // A value sent unasked leaves the newest read as it was.
    if (read != 0) fPrevRead = read;
    double time = static_cast<double>(ticks) * fMul;
    // The first value of the new run has no valid predecessor, so the pause length takes the place
    // of its tick difference. It is used once; a late old-run value leaves it waiting.
    if (fResumePause && !oldRun) {
        time = *fResumePause;
        fResumePause.reset();
    }
    // Without AbsoluteTime the result is just the latest interval. With it, intervals add up, but
    // only while recording; otherwise the sum stands still.
    if (!add) fTimeValue = time;
    else if (recording) {
        fTimeValue += time;
        // Marks when the sum last grew from the current run, which is where Resume starts
        // measuring the pause.
        if (!oldRun) fCountedAtMs = fClock->NowMs();
    }
}

void TTimeDataProvider::Cleared() {
    TCardinalDataProvider::Cleared();
    std::lock_guard g(fTimeSync);
    // Zero as previous read accepts any read number again, and -1 means nothing has been counted
    // yet. fResumedAfter needs no reset, as it is looked at only while fResumePause is set.
    fPrevValue = 0;
    fPrevRead = 0;
    fTimeValue = 0;
    fResumePause.reset();
    fCountedAtMs = -1;
}

void TTimeDataProvider::Resume(int64_t aPausedAtMs) {
    std::lock_guard g(fTimeSync);
    // The pause runs from the earlier of the last counted value and the given pause time. Counted
    // at 5000, paused at 6000 and resumed at 9000, it is 4 s. A negative time means unknown; with
    // neither known the pause is 0, which is still stored so that the next value is not compared
    // with the old run. A clock that went back also gives 0.
    int64_t since = fCountedAtMs;
    if (aPausedAtMs >= 0 && (since < 0 || aPausedAtMs < since)) since = aPausedAtMs;
    fResumePause = since < 0 ? 0 : static_cast<double>(std::max<int64_t>(fClock->NowMs() - since, 0)) / 1000;
    // Reads numbered up to this one were issued before the resume, so ValueChanged treats their
    // replies as the old run's.
    fResumedAfter = LastIssuedDataRequest();
}

void TTimeDataProvider::SetClock(std::shared_ptr<IClock> aClock) {
    std::lock_guard g(fTimeSync);
    fClock = ClockOrSystem(std::move(aClock));
}

// ---- TBlockTimeParameter ----------------------------------------------------------

const TParameterClass& TBlockTimeParameter::Class() {
    static const TParameterClass parameterClass =
        TParameterClass::Make<TBlockTimeParameter>(QStringLiteral("TBlockTimeParameter"), QStringLiteral("Время блока"));
    return parameterClass;
}

std::unique_ptr<TProps> TBlockTimeParameter::CreateProps() {
    std::unique_ptr<TProps> props = TSensorParameter::CreateProps();
    props->NewProp(QString(), QStringLiteral("AbsoluteTime"), kAbsoluteTime, QStringLiteral("0"), ptBoolean);
    // Stored as text and read back by MulOf, which takes either decimal separator. At this default
    // 80000 ticks make 1.
    props->NewProp(QString(), QStringLiteral("Mul"), kTickTime, FloatToStr(0.0000125), ptString);
    return props;
}

IOrnDataProviderPtr TBlockTimeParameter::DoCreateDataProvider() {
    return std::make_shared<TTimeDataProvider>(SelfAs<IParameter>());
}

void TBlockTimeParameter::AfterCreate() {
    TSensorParameter::AfterCreate();
    SetNeedHistory(true);
}

void TBlockTimeParameter::ApplyProps(const IOrnDataProviderPtr& aProvider) {
    TSensorParameter::ApplyProps(aProvider);
    // Settings go to the provider passed in, which need not be the one in Data(); one of another
    // type only gets the base settings.
    const auto provider = std::dynamic_pointer_cast<TTimeDataProvider>(aProvider);
    if (!provider) return;
    provider->SetAbsoluteTime(Props().GetPropValue(kAbsoluteTime) == u"1");
    provider->SetMul(MulOf(Props().GetPropValue(kTickTime)));
}

void TBlockTimeParameter::PropChanged(TProp& aProp) {
    TSensorParameter::PropChanged(aProp);
    const auto provider = std::dynamic_pointer_cast<TTimeDataProvider>(Data());
    if (!provider) return;
    if (aProp.StoreName() == kAbsoluteTime) provider->SetAbsoluteTime(aProp.Value() == u"1");
    else if (aProp.StoreName() == kTickTime) provider->SetMul(MulOf(aProp.Value()));
}

void TBlockTimeParameter::StoreToProps() {
    TSensorParameter::StoreToProps();
    const auto provider = std::dynamic_pointer_cast<TTimeDataProvider>(Data());
    if (!provider) return;
    // The scope is held across both writes, so the two settings are changed within one update of
    // Props.
    const TUpdateScope update(Props());
    Props().SetPropValue(kAbsoluteTime, BoolSetting(provider->AbsoluteTime()));
    Props().SetPropValue(kTickTime, FloatToStr(provider->Mul()));
}

void TBlockTimeParameter::FitProvider(const IOrnDataProviderPtr& aProvider) {
    TSensorParameter::FitProvider(aProvider);
    // Comes after the base fitting. The provider's MaxSize matters for the time as well:
    // CounterRange takes the wrap point from it, and ValueChanged stops counting above 4.
    FitCardinalMaxSize(*this, aProvider);
}

// ---- registration -----------------------------------------------------------------

namespace {

// One list serves both registering and unregistering, so the two cannot drift apart. The array
// size must match the entries: a larger one would leave null pointers that the loops below
// dereference.
std::array<const TParameterClass*, 4> OwnClasses() {
    return {&TSysVarParameter::Class(), &TBufParameter::Class(), &TBlockTimeParameter::Class(), &TOrnVarParameter::Class()};
}

} // namespace

void RegisterBoundParameterClasses() {
    for (const TParameterClass* item : OwnClasses()) ParameterClassesList().Register(*item);
}

void UnregisterBoundParameterClasses() {
    for (const TParameterClass* item : OwnClasses()) ParameterClassesList().Unregister(*item);
}

} // namespace dunel
