#pragma once
// IFormula: a formula text over the parameters of one main tab, evaluated
// as a number (the numeric engine) or as text (the full engine). Parameters
// are named in the text as "$" and the name; "$self" stands for a value the
// caller gives. The implementation is TFormula (ornformula.h).

#include "orn/model/dataproviderintf.h"
#include "orn/model/orntypes.h"

#include <QString>
#include <functional>
#include <memory>

namespace dunel {

class IFormula;
class IParameter;

// Called with the formula and the parameter that reported a change.
using TFormulaParameterChange = std::function<void(const std::shared_ptr<IFormula>&, const std::shared_ptr<IParameter>&)>;
// Called with the formula after it rewrote its own text.
using TFormulaModified = std::function<void(const std::shared_ptr<IFormula>&)>;

class IFormula {
public:
    virtual ~IFormula() = default;

    virtual QString Formula() = 0;
    // Trimmed; a changed text binds its parameters again.
    virtual void SetFormula(const QString& aValue) = 0;
    // The parameters the text named when it was set that still exist, each
    // once, in the order of their first reference.
    virtual TParameterDynArray Parameters() = 0;
    // The full engine's result as text. "$self" is the parameter's value (an
    // empty text without one).
    virtual QString Compute(const std::shared_ptr<IParameter>& aSelfParam) = 0;
    virtual QString Compute(const QString& aSelfValue) = 0;
    // The numeric engine's result.
    virtual double ComputeN(const std::shared_ptr<IParameter>& aSelfParam) = 0;
    virtual double ComputeN(const QString& aSelfValue) = 0;
    // The text with its references replaced by values, for showing: "$self"
    // becomes the provider's value, or aSelfValue as it is.
    virtual QString ReplaceInFormula(const IOrnDataProviderPtr& aSelfData) = 0;
    virtual QString ReplaceInFormula(const QString& aSelfValue) = 0;
    virtual bool IsEmpty() = 0;
    virtual TFormulaModified OnModified() = 0;
    virtual void SetOnModified(TFormulaModified aValue) = 0;
    virtual TFormulaParameterChange OnParameterChange() = 0;
    virtual void SetOnParameterChange(TFormulaParameterChange aValue) = 0;
};

using IFormulaPtr = std::shared_ptr<IFormula>;

} // namespace dunel
