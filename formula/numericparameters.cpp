/*
 * Implements the numeric parameter kinds and the data providers that pass their values through
 * formulas. The parameter classes build on each other, cardinal, float, then config, and their
 * settings methods run the base version first. A setting exists twice, as text in the props and as
 * a typed value in the provider: ApplyProps and PropChanged carry it from props to provider,
 * StoreToProps carries it back. Formulas belong to the provider and report changes through weak
 * pointers.
 */
#include "formula/numericparameters.h"

#include "formula/ornformula.h"
#include "formula/threadreentry.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "orn/model/parameterslist.h"
#include "orn/model/valuetext.h"

namespace dunel {

namespace {

// Store names tie a prop's definition in CreateProps to the code that applies it and writes it
// back, so these places have to share the same constant.
const QString kMin = QStringLiteral("min");
const QString kMax = QStringLiteral("max");
const QString kSigned = QStringLiteral("i");
const QString kFormulaRead = QStringLiteral("fr");
const QString kFormulaWrite = QStringLiteral("fw");
const QString kMul = QStringLiteral("mul");
const QString kDivider = QStringLiteral("div");
const QString kShift = QStringLiteral("sh");
const QString kStrFmt = QStringLiteral("fmt");
const QString kRecalcFormula = QStringLiteral("rf");

// A bound's text: blanks trimmed, empty for none, "." or "," as separator.
void ApplyBound(TCardinalDataProvider& aProvider, const QString& aText, bool aMin) {
    const QString text = Trim(aText);
    if (text.isEmpty()) {
        // Clearing the flag differs from setting 0: a bound of 0 still limits the value. The
        // opposite bound is not touched.
        if (aMin) aProvider.SetMinValueAssigned(false);
        else aProvider.SetMaxValueAssigned(false);
        return;
    }
    const double value = ValueTextToFloat(text);
    if (aMin) aProvider.SetMinValue(value);
    else aProvider.SetMaxValue(value);
}

// The reverse of ApplyBound: a missing bound becomes empty text, not "0", so applying the stored
// text again yields no bound.
QString BoundSetting(bool aAssigned, double aValue) { return aAssigned ? FloatToStr(aValue) : QString(); }

// Sets one of the settings kept in a float provider; false for any other.
bool ApplyFloatSetting(TFloatDataProvider& aProvider, const QString& aStoreName, const QString& aValue) {
    // Numbers go straight to the parser; unlike in ApplyBound, empty text has no special meaning
    // here. An unknown name changes nothing, so PropChanged can pass on whatever prop it was
    // given.
    if (aStoreName == kMul) aProvider.SetMul(ValueTextToFloat(aValue));
    else if (aStoreName == kDivider) aProvider.SetDivider(ValueTextToFloat(aValue));
    else if (aStoreName == kShift) aProvider.SetShift(ValueTextToFloat(aValue));
    else if (aStoreName == kStrFmt) aProvider.SetStrFmt(aValue);
    else return false;
    return true;
}

// Writes settings without announcing them (PropChanged must not run again).
template <typename F>
void SilentlyUpdate(TProps& aProps, F&& aWrite) {
    // The scope has to stay alive while aWrite runs; it ends on return and also when aWrite
    // throws.
    const TUpdateScope update(aProps);
    aWrite();
}

} // namespace

// ---- TFormulaFloatDataProvider ----------------------------------------------------

std::shared_ptr<TFormulaFloatDataProvider> TFormulaFloatDataProvider::Create(const IParameterPtr& aParameter) {
    CheckAssigned(aParameter, QStringLiteral("TFormulaFloatDataProvider"), QStringLiteral("aParameter"));
    // Creation takes two steps because Setup makes formulas that need shared and weak pointers to
    // the provider, which exist only once a shared_ptr owns it.
    std::shared_ptr<TFormulaFloatDataProvider> provider(new TFormulaFloatDataProvider());
    provider->Setup(aParameter);
    return provider;
}

void TFormulaFloatDataProvider::Setup(const IParameterPtr& aParameter) {
    fParameterName = aParameter->Name();
    // Only the read formula asks for change notices: when a parameter it uses changes, the value
    // read here changes too. The write formula is computed at the moment a value is converted to
    // raw, so it has nothing to refresh.
    fFormulaRead = NewFormula(aParameter, true);
    fFormulaWrite = NewFormula(aParameter, false);
}

IFormulaPtr TFormulaFloatDataProvider::NewFormula(const IParameterPtr& aParameter, bool aUpdateOnChange) {
    // The formula reaches the tab's registry only while the parameter's list
    // lives: a parameter held after its tab went must not reach the registry.
    const IParametersListPtr owner = aParameter->Owner();
    TFormulaParameterChange onChange;
    if (aUpdateOnChange) {
        // The provider holds the formula and the formula holds this callback, so a strong pointer
        // here would form a cycle and neither would be freed.
        onChange = [weak = WeakSelfAs<TFormulaFloatDataProvider>()](const IFormulaPtr&, const IParameterPtr&) {
            if (const auto provider = weak.lock()) provider->ParameterChanged();
        };
    }
    // A parameter without an owner gets a formula with a null registry instead of failing on the
    // dereference.
    return TFormula::Create(owner ? &owner->InterfaceContainer() : nullptr, QString(), SelfAs<ISubscriberInfo>(), true,
                            std::move(onChange), nullptr, owner);
}

// The guard is keyed by this provider. A notice that arrives while it cannot be entered is
// dropped, not queued, which keeps formulas that depend on each other from calling back without
// end.
void TFormulaFloatDataProvider::ParameterChanged() {
    const TThreadReentry reentry(this);
    if (reentry.Entered()) DoValueUpdate();
}

// The base conversion runs first and the formula receives its result as text, not the raw bytes.
// With an empty formula the number is returned directly and never passes through text.
double TFormulaFloatDataProvider::RawToValue(const TBytes& aValue) {
    const double value = TFloatDataProvider::RawToValue(aValue);
    if (fFormulaRead->IsEmpty()) return value;
    return fFormulaRead->ComputeN(FloatToStr(value));
}

// Here too the base conversion comes first, so the write formula sees a number already converted
// towards raw. Suppose the base doubles on reading and halves on writing, and the read formula
// adds 1: raw 5 reads as 11. On writing, 11 becomes 5.5, so the write formula has to subtract 0.5,
// not 1, to get back to 5.
double TFormulaFloatDataProvider::ValueToRaw(double aValue) {
    const double raw = TFloatDataProvider::ValueToRaw(aValue);
    if (fFormulaWrite->IsEmpty()) return raw;
    return fFormulaWrite->ComputeN(FloatToStr(raw));
}

QString TFormulaFloatDataProvider::SubscriberCaption() { return QStringLiteral("Параметр: ") + fParameterName; }

// ---- TConfigDataProvider ----------------------------------------------------------

std::shared_ptr<TConfigDataProvider> TConfigDataProvider::Create(const IParameterPtr& aParameter) {
    CheckAssigned(aParameter, QStringLiteral("TConfigDataProvider"), QStringLiteral("aParameter"));
    std::shared_ptr<TConfigDataProvider> provider(new TConfigDataProvider());
    provider->Setup(aParameter);
    // Assigned before the provider leaves Create, so AsFloat can use the formula without a null
    // check. Like the read formula, it refreshes the value when a parameter it uses changes.
    provider->fRecalcFormula = provider->NewFormula(aParameter, true);
    return provider;
}

// The recalculation comes last, on top of what the base AsFloat returns. Its result is handed to
// the caller without being stored, so it is computed anew on each call.
double TConfigDataProvider::AsFloat() {
    const double value = TFormulaFloatDataProvider::AsFloat();
    if (fRecalcFormula->IsEmpty()) return value;
    return fRecalcFormula->ComputeN(FloatToStr(value));
}

// ---- TCardinalParameter -----------------------------------------------------------

const TParameterClass& TCardinalParameter::Class() {
    // Built on the first call and kept for the program's life, so registering and unregistering
    // refer to the same object.
    static const TParameterClass parameterClass = TParameterClass::Make<TCardinalParameter>(
        QStringLiteral("TCardinalParameter"), QStringLiteral("Числовой параметр (4 байта)"));
    return parameterClass;
}

std::unique_ptr<TProps> TCardinalParameter::CreateProps() {
    std::unique_ptr<TProps> props = TSensorParameter::CreateProps();
    const QString range = QStringLiteral("Диапазон значений");
    // The empty defaults mean no bound on either side, and for the sign setting they mean off,
    // since only the exact text "1" turns it on.
    props->NewProp(range, QStringLiteral("Минимум"), kMin, QString(), ptInt);
    props->NewProp(range, QStringLiteral("Максимум"), kMax, QString(), ptInt);
    props->NewProp(QString(), QStringLiteral("Знаковое"), kSigned, QString(), ptBoolean);
    return props;
}

IOrnDataProviderPtr TCardinalParameter::DoCreateDataProvider() { return std::make_shared<TCardinalDataProvider>(); }

// Applies the settings to the provider passed in, whereas PropChanged works on the one Data()
// returns. A provider that is not a TCardinalDataProvider gets only the base class's settings.
void TCardinalParameter::ApplyProps(const IOrnDataProviderPtr& aProvider) {
    TSensorParameter::ApplyProps(aProvider);
    const auto provider = std::dynamic_pointer_cast<TCardinalDataProvider>(aProvider);
    if (!provider) return;
    provider->SetIsInteger(Props().GetPropValue(kSigned) == u"1");
    ApplyBound(*provider, Props().GetPropValue(kMin), true);
    ApplyBound(*provider, Props().GetPropValue(kMax), false);
}

// Transfers just the prop that changed. Names that belong to a base or derived class match no
// branch and are left to that class's own PropChanged.
void TCardinalParameter::PropChanged(TProp& aProp) {
    TSensorParameter::PropChanged(aProp);
    const auto provider = std::dynamic_pointer_cast<TCardinalDataProvider>(Data());
    if (!provider) return;
    const QString name = aProp.StoreName();
    if (name == kSigned) provider->SetIsInteger(aProp.Value() == u"1");
    else if (name == kMin) ApplyBound(*provider, aProp.Value(), true);
    else if (name == kMax) ApplyBound(*provider, aProp.Value(), false);
}

void TCardinalParameter::StoreToProps() {
    TSensorParameter::StoreToProps();
    const auto provider = std::dynamic_pointer_cast<TCardinalDataProvider>(Data());
    if (!provider) return;
    SilentlyUpdate(Props(), [&] {
        // Off is written as "0" although the default is empty; both read back as off.
        Props().SetPropValue(kSigned, provider->IsInteger() ? QStringLiteral("1") : QStringLiteral("0"));
        Props().SetPropValue(kMin, BoundSetting(provider->MinValueAssigned(), provider->MinValue()));
        Props().SetPropValue(kMax, BoundSetting(provider->MaxValueAssigned(), provider->MaxValue()));
    });
}

void TCardinalParameter::FitProvider(const IOrnDataProviderPtr& aProvider) {
    TSensorParameter::FitProvider(aProvider);
    FitCardinalMaxSize(*this, aProvider);
}

// The sensor's data part takes precedence over the sensor as a whole: a part of size 2 in a sensor
// with data size 8 gives 2, and a part size of 0 gives 8. When neither size is positive, or there
// is no sensor, the provider keeps the limit it has.
void FitCardinalMaxSize(ISensorParameter& aParameter, const IOrnDataProviderPtr& aProvider) {
    const auto provider = std::dynamic_pointer_cast<TCardinalDataProvider>(aProvider);
    if (!provider) return;
    const int32_t partSize = aParameter.SensorDataPart().Size;
    if (partSize > 0) {
        provider->SetMaxSize(partSize);
    } else if (const ISensorPtr sensor = aParameter.Sensor()) {
        if (const int32_t dataSize = sensor->DataSize(); dataSize > 0) provider->SetMaxSize(dataSize);
    }
}

// ---- TFloatParameter --------------------------------------------------------------

const TParameterClass& TFloatParameter::Class() {
    static const TParameterClass parameterClass =
        TParameterClass::Make<TFloatParameter>(QStringLiteral("TFloatParameter"), QStringLiteral("Float parameter"));
    return parameterClass;
}

std::unique_ptr<TProps> TFloatParameter::CreateProps() {
    std::unique_ptr<TProps> props = TCardinalParameter::CreateProps();
    props->NewProp(QString(), QStringLiteral("FormulaRead"), kFormulaRead, QString(), ptString);
    props->NewProp(QString(), QStringLiteral("FormulaWrite"), kFormulaWrite, QString(), ptString);
    // These defaults are parsed as numbers by ApplyFloatSetting, so they must be valid number
    // texts.
    props->NewProp(QString(), QStringLiteral("Mul"), kMul, QStringLiteral("1"), ptString);
    props->NewProp(QString(), QStringLiteral("Divider"), kDivider, QStringLiteral("1"), ptString);
    props->NewProp(QString(), QStringLiteral("Shift"), kShift, QStringLiteral("0"), ptString);
    props->NewProp(QString(), QStringLiteral("StrFmt"), kStrFmt, QStringLiteral("%.3f"), ptString);
    return props;
}

IOrnDataProviderPtr TFloatParameter::DoCreateDataProvider() {
    const auto provider = TFormulaFloatDataProvider::Create(SelfAs<IParameter>());
    // The callbacks end up inside formulas owned by the provider. Holding the parameter weakly
    // keeps them from prolonging its life, and a change reported after it is gone is ignored.
    const std::weak_ptr<TFloatParameter> weak = WeakSelfAs<TFloatParameter>();
    provider->FormulaRead()->SetOnModified([weak](const IFormulaPtr& aFormula) {
        if (const auto parameter = weak.lock()) parameter->FormulaTextChanged(kFormulaRead, QStringLiteral("read"), aFormula);
    });
    provider->FormulaWrite()->SetOnModified([weak](const IFormulaPtr& aFormula) {
        if (const auto parameter = weak.lock())
            parameter->FormulaTextChanged(kFormulaWrite, QStringLiteral("write"), aFormula);
    });
    return provider;
}

// Carries a text set directly on a formula back to its prop. When the change began in PropChanged,
// the silent write ends the round trip here: prop, SetFormula, this method, prop.
void TFloatParameter::FormulaTextChanged(const QString& aStoreName, const QString& aWhich, const IFormulaPtr& aFormula) {
    const QString text = aFormula->Formula();
    GetLogger()->Debug(QStringLiteral("%s: formula %s changed: %s"), {Name(), aWhich, text}, {});
    SilentlyUpdate(Props(), [&] { Props().SetPropValue(aStoreName, text); });
}

void TFloatParameter::ApplyProps(const IOrnDataProviderPtr& aProvider) {
    TCardinalParameter::ApplyProps(aProvider);
    if (const auto provider = std::dynamic_pointer_cast<TFormulaFloatDataProvider>(aProvider)) {
        provider->FormulaRead()->SetFormula(Props().GetPropValue(kFormulaRead));
        provider->FormulaWrite()->SetFormula(Props().GetPropValue(kFormulaWrite));
    }
    // A separate cast to the base type, so a float provider without formulas still gets its
    // multiplier, divider, shift and format.
    if (const auto provider = std::dynamic_pointer_cast<TFloatDataProvider>(aProvider)) {
        for (const QString& name : {kMul, kDivider, kShift, kStrFmt})
            ApplyFloatSetting(*provider, name, Props().GetPropValue(name));
    }
}

void TFloatParameter::PropChanged(TProp& aProp) {
    TCardinalParameter::PropChanged(aProp);
    // A text that the number parser or a formula rejects by throwing is logged with the
    // parameter's name and does not reach whoever edited the prop. The base call stands before the
    // try, so its exceptions do pass on.
    try {
        const IOrnDataProviderPtr data = Data();
        const QString name = aProp.StoreName();
        if (const auto provider = std::dynamic_pointer_cast<TFormulaFloatDataProvider>(data)) {
            if (name == kFormulaRead) provider->FormulaRead()->SetFormula(aProp.Value());
            else if (name == kFormulaWrite) provider->FormulaWrite()->SetFormula(aProp.Value());
        }
        if (const auto provider = std::dynamic_pointer_cast<TFloatDataProvider>(data))
            ApplyFloatSetting(*provider, name, aProp.Value());
    } catch (const std::exception& e) {
        GetLogger()->Error(QStringLiteral("Параметр \"%s\": %s"), {Name(), ExceptionMessage(e)}, {});
    }
}

void TFloatParameter::StoreToProps() {
    TCardinalParameter::StoreToProps();
    const IOrnDataProviderPtr data = Data();
    // The base class has already written its props in an update scope of its own; this one covers
    // only the settings added at this level.
    SilentlyUpdate(Props(), [&] {
        if (const auto provider = std::dynamic_pointer_cast<TFormulaFloatDataProvider>(data)) {
            Props().SetPropValue(kFormulaRead, provider->FormulaRead()->Formula());
            Props().SetPropValue(kFormulaWrite, provider->FormulaWrite()->Formula());
        }
        if (const auto provider = std::dynamic_pointer_cast<TFloatDataProvider>(data)) {
            Props().SetPropValue(kMul, FloatToStr(provider->Mul()));
            Props().SetPropValue(kDivider, FloatToStr(provider->Divider()));
            Props().SetPropValue(kShift, FloatToStr(provider->Shift()));
            Props().SetPropValue(kStrFmt, provider->StrFmt());
        }
    });
}

// ---- TConfigParameter -------------------------------------------------------------

const TParameterClass& TConfigParameter::Class() {
    static const TParameterClass parameterClass = TParameterClass::Make<TConfigParameter>(
        QStringLiteral("TConfigParameter"), QStringLiteral("Вычисляемый параметр (старый)"));
    return parameterClass;
}

std::unique_ptr<TProps> TConfigParameter::CreateProps() {
    std::unique_ptr<TProps> props = TFloatParameter::CreateProps();
    props->NewProp(QString(), QStringLiteral("RecalcFormula"), kRecalcFormula, QString(), ptString);
    return props;
}

// Replaces the base method instead of extending it, so the callbacks that TFloatParameter sets on
// its formulas are not installed here. Texts set directly on these formulas reach the props
// through StoreToProps.
IOrnDataProviderPtr TConfigParameter::DoCreateDataProvider() { return TConfigDataProvider::Create(SelfAs<IParameter>()); }

// TConfigDataProvider is also a formula float provider, so the base call fills in bounds, formulas
// and scaling, and only the recalculation formula is left to set.
void TConfigParameter::ApplyProps(const IOrnDataProviderPtr& aProvider) {
    TFloatParameter::ApplyProps(aProvider);
    if (const auto provider = std::dynamic_pointer_cast<TConfigDataProvider>(aProvider))
        provider->RecalcFormula()->SetFormula(Props().GetPropValue(kRecalcFormula));
}

void TConfigParameter::PropChanged(TProp& aProp) {
    TFloatParameter::PropChanged(aProp);
    // The other props were dealt with by the base call above.
    if (aProp.StoreName() != kRecalcFormula) return;
    if (const auto provider = std::dynamic_pointer_cast<TConfigDataProvider>(Data()))
        provider->RecalcFormula()->SetFormula(aProp.Value());
}

void TConfigParameter::StoreToProps() {
    TFloatParameter::StoreToProps();
    if (const auto provider = std::dynamic_pointer_cast<TConfigDataProvider>(Data()))
        SilentlyUpdate(Props(), [&] { Props().SetPropValue(kRecalcFormula, provider->RecalcFormula()->Formula()); });
}

// ---- registration -----------------------------------------------------------------

void RegisterNumericParameterClasses() {
    // Base classes are registered before the classes derived from them, and the removal below runs
    // the other way round.
    ParameterClassesList().Register(TCardinalParameter::Class());
    ParameterClassesList().Register(TFloatParameter::Class());
    ParameterClassesList().Register(TConfigParameter::Class());
}

void UnregisterNumericParameterClasses() {
    ParameterClassesList().Unregister(TConfigParameter::Class());
    ParameterClassesList().Unregister(TFloatParameter::Class());
    ParameterClassesList().Unregister(TCardinalParameter::Class());
}

} // namespace dunel
