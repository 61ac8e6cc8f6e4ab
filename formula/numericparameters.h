#pragma once
// The numeric parameters: a 1- to 4-byte part of a sensor as a number.
//   TCardinalParameter  the raw 32-bit value, signed or not, with an
//                       optional permitted range ("min", "max", "i")
//   TFloatParameter     adds the linear scale ("mul", "div", "sh"), the
//                       display format ("fmt") and two formulas: "fr"
//                       refines the value after reading, "fw" before writing
//   TConfigParameter    adds "rf", a formula that recomputes the value shown
// Their providers carry the formulas (ornformula.h); a formula follows the
// parameters its text names, and a change of one of those makes the owning
// parameter publish its own change. Nothing is cached: every read
// evaluates the formulas again.
//
// A change that comes back round to the same parameter on the same thread
// (a read formula naming its own parameter, or two naming each other) is
// not published again, and a read that reaches its own formula again fails
// with the formula error "Circular reference".
//
// Threads: values are read on any thread and written from the connection
// thread (the providers' locks apply); settings and the hooks run on the
// main thread; a followed parameter's change is handled in the thread that
// published it.

#include "formula/ornformulaintf.h"
#include "orn/model/dataproviders.h"
#include "orn/model/sensorparameter.h"

namespace dunel {

// The float provider of TFloatParameter: the read formula after the linear
// scale, the write formula after its inverse.
class TFormulaFloatDataProvider : public TFloatDataProvider, public virtual ISubscriberInfo {
public:
    // ENotAssigned without a parameter. The formulas are empty and follow
    // the parameters their texts will name in the registry of aParameter's
    // list; a change of one named in FormulaRead updates the provider.
    static std::shared_ptr<TFormulaFloatDataProvider> Create(const IParameterPtr& aParameter);

    const IFormulaPtr& FormulaRead() const { return fFormulaRead; }
    const IFormulaPtr& FormulaWrite() const { return fFormulaWrite; }

    // "$self" is the linear value written with "."; a formula error reaches
    // the reader or writer.
    double ValueToRaw(double aValue) override;
    double RawToValue(const TBytes& aValue) override;

    // ISubscriberInfo
    QString SubscriberCaption() override;
    std::shared_ptr<IList<ISubscriberAction>> SubscriberActions() override { return nullptr; }

protected:
    TFormulaFloatDataProvider() = default;

    // Sets the fields; two-phase, as the formulas hold the provider weakly.
    void Setup(const IParameterPtr& aParameter);
    // A formula following the parameters its text names, reporting their
    // changes as a value update of this provider.
    IFormulaPtr NewFormula(const IParameterPtr& aParameter, bool aUpdateOnChange);

private:
    // DoValueUpdate, unless this provider is already updating on this thread.
    void ParameterChanged();

    QString fParameterName;
    IFormulaPtr fFormulaRead;
    IFormulaPtr fFormulaWrite;
};

// The provider of TConfigParameter: the value shown is recomputed by
// RecalcFormula from the value after the read formula; the range check and
// writes ignore it.
class TConfigDataProvider : public TFormulaFloatDataProvider {
public:
    static std::shared_ptr<TConfigDataProvider> Create(const IParameterPtr& aParameter);

    const IFormulaPtr& RecalcFormula() const { return fRecalcFormula; }

    double AsFloat() override;

protected:
    TConfigDataProvider() = default;

private:
    IFormulaPtr fRecalcFormula;
};

class TCardinalParameter : public TSensorParameter {
public:
    static const TParameterClass& Class();
    static std::unique_ptr<TProps> CreateProps();

protected:
    TCardinalParameter() = default;

    IOrnDataProviderPtr DoCreateDataProvider() override;
    // A bad "min" or "max" raises EConvertError here and in PropChanged.
    void ApplyProps(const IOrnDataProviderPtr& aProvider) override;
    void PropChanged(TProp& aProp) override;
    void StoreToProps() override;
    // MaxSize from the part's size, else from the sensor's data size.
    void FitProvider(const IOrnDataProviderPtr& aProvider) override;

private:
    friend struct TParameterClass;
};

class TFloatParameter : public TCardinalParameter {
public:
    static const TParameterClass& Class();
    static std::unique_ptr<TProps> CreateProps();

protected:
    TFloatParameter() = default;

    // The provider, with callbacks that copy the formulas' rewritten texts
    // (after a named parameter was renamed or deleted) into "fr" and "fw".
    IOrnDataProviderPtr DoCreateDataProvider() override;
    // A bad "mul", "div" or "sh" raises EConvertError; in PropChanged it is
    // logged and the provider keeps its setting.
    void ApplyProps(const IOrnDataProviderPtr& aProvider) override;
    void PropChanged(TProp& aProp) override;
    // Numbers are written with ".".
    void StoreToProps() override;

    // The formula's new text into the setting, announcing nothing.
    void FormulaTextChanged(const QString& aStoreName, const QString& aWhich, const IFormulaPtr& aFormula);

private:
    friend struct TParameterClass;
};

class TConfigParameter : public TFloatParameter {
public:
    static const TParameterClass& Class();
    static std::unique_ptr<TProps> CreateProps();

protected:
    TConfigParameter() = default;

    IOrnDataProviderPtr DoCreateDataProvider() override;
    void ApplyProps(const IOrnDataProviderPtr& aProvider) override;
    void PropChanged(TProp& aProp) override;
    void StoreToProps() override;

private:
    friend struct TParameterClass;
};

// MaxSize of a TCardinalDataProvider from the part's size, else from the
// bound sensor's data size when it has one; otherwise unchanged.
void FitCardinalMaxSize(ISensorParameter& aParameter, const IOrnDataProviderPtr& aProvider);

// The three kinds in the program-wide parameter class registry; part of
// RegisterFormula (formularegistration.h).
void RegisterNumericParameterClasses();
void UnregisterNumericParameterClasses();

} // namespace dunel
