#pragma once
// TFormula: a formula text over the parameters of one main tab (IFormula).
//
// A reference is "$" and the longest run of "_", A–Z, a–z, 0–9 after it.
// "$self" (any letter case) is the caller's self value; a name beginning
// with "DELETED_" is a reference to a deleted parameter and reads as -1;
// every other name is looked up in the tab's parameter list at each
// evaluation.
//
// Setting a text binds the parameters it names. A name that the list does
// not hold is logged and ends the binding there, unless the list is loading
// a package: the parameter may come later in the package, so the text binds
// again when the list announces the end of its load. Values are written in the general format with ".". The
// result then goes through the tab's module constants when it contains "#".
//
// A formula that follows its parameters subscribes to the events of those
// its text named when it was set (synchronous delivery): code 1 calls
// OnParameterChange; a rename (code 5) or deletion (code 6) rewrites the
// references to that parameter in the text and calls OnModified; code 7
// follows the replacing parameter instead. Parameters are followed without
// keeping them alive, so formulas that name their own parameter, or each
// other's, leave no cycle of references behind.
//
// Evaluations hand the text to a fresh engine. There a "$self" value is
// inserted as a number written with "." when it is one, and otherwise as a
// string literal of the full language (or, inside a string or a comment of
// the text, as the rest of that string or comment), so a value is never
// read as code; non-finite numbers are written "INF", "-INF", "NAN", which
// both engines refuse as unknown names. ReplaceInFormula, which fills texts
// for showing, inserts the self value as it is. A formula whose evaluation
// reaches itself again on the same thread (through the parameters it
// names) fails with "Circular reference" instead of recursing.
//
// Threads: evaluations may run on any thread at once; SetFormula runs on
// the main thread; event handlers and the callbacks run in the thread that
// publishes the parameter's event. The text and the followed parameters are
// guarded by one lock, which is never held while calling out.

#include "foundation/interfaced.h"
#include "formula/ornformulaintf.h"
#include "generics/events/events.h"

#include <QStringList>
#include <mutex>
#include <vector>

namespace dunel {

class TInterfaceContainer;
class IParametersList;

class TFormula final : public virtual IFormula, public virtual ISubscriberInfo, public TInterfacedObject {
public:
    // aIC is the tab's registry. It must outlive the formula, unless
    // aRegistryLife is given: an object that goes before the registry (a
    // parameter's list); once it is gone the formula uses the registry no
    // more and its lookups raise EInterfaceNotFound. The owner's subscriber
    // information is held without a count.
    static std::shared_ptr<TFormula> Create(TInterfaceContainer* aIC, const QString& aFormula,
                                            const std::shared_ptr<ISubscriberInfo>& aSubscriberInfoOwner,
                                            bool aFollowParameters, TFormulaParameterChange aOnParameterChange,
                                            TFormulaModified aOnModified,
                                            const std::shared_ptr<const void>& aRegistryLife = nullptr);

    // The tab's parameter list, looked up at each call (EInterfaceNotFound).
    std::shared_ptr<IParametersList> Params();
    // aParams is not empty and each of them is among Parameters.
    bool ExistsParams(const TParameterDynArray& aParams);
    std::shared_ptr<ISubscriberInfo> SubscriberInfoOwner();
    void SetSubscriberInfoOwner(const std::shared_ptr<ISubscriberInfo>& aValue);

    // IFormula
    QString Formula() override;
    void SetFormula(const QString& aValue) override;
    TParameterDynArray Parameters() override;
    QString Compute(const std::shared_ptr<IParameter>& aSelfParam) override;
    QString Compute(const QString& aSelfValue) override;
    double ComputeN(const std::shared_ptr<IParameter>& aSelfParam) override;
    double ComputeN(const QString& aSelfValue) override;
    QString ReplaceInFormula(const IOrnDataProviderPtr& aSelfData) override;
    QString ReplaceInFormula(const QString& aSelfValue) override;
    bool IsEmpty() override;
    TFormulaModified OnModified() override;
    void SetOnModified(TFormulaModified aValue) override;
    TFormulaParameterChange OnParameterChange() override;
    void SetOnParameterChange(TFormulaParameterChange aValue) override;

    // ISubscriberInfo
    QString SubscriberCaption() override;
    std::shared_ptr<IList<ISubscriberAction>> SubscriberActions() override;

private:
    struct TFollowed {
        std::weak_ptr<IParameter> Parameter;
        IParameter* Raw = nullptr; // identity, also while it is being destroyed
        QString Name;              // the name last seen
    };
    enum class TSelfInsert { AsGiven, AsValue };
    template <typename R>
    using TEvaluate = R (*)(const QString& aText);

    TFormula(TInterfaceContainer* aIC, std::weak_ptr<ISubscriberInfo> aSubscriberInfoOwner, bool aFollowParameters,
             TFormulaParameterChange aOnParameterChange, TFormulaModified aOnModified,
             const std::shared_ptr<const void>& aRegistryLife);

    TInterfaceContainer* Registry();
    // Unsubscribes from the parameters followed so far, then collects and
    // follows those aText names.
    void Bind(const QString& aText);
    void Follow(const std::shared_ptr<IParameter>& aParameter);
    void Unfollow(const std::shared_ptr<IParameter>& aParameter);
    void ParameterEvent(const IEventPtr<IParameter>& aEvent);
    // Binds the text again once aParams has loaded (once, however often asked).
    void AwaitLoad(const std::shared_ptr<IParametersList>& aParams);
    void ListEvent(const IEventPtr<IParametersList>& aEvent);
    // Every reference named like aName (letter case a–z ignored) becomes
    // "$" and aReplacement; under the lock.
    void RewriteReferences(const QString& aName, const QString& aReplacement);
    QString Replace(const QString& aText, const QString& aSelfValue, TSelfInsert aSelfInsert);
    // The text with references replaced, through aEngine; aSelfValue()
    // gives the self value. Errors come out with the formula's text (and
    // the self parameter's name when given) around their message.
    template <typename R, typename S>
    R Evaluate(S&& aSelfValue, const QString* aParameterName, TEvaluate<R> aEngine);

    TInterfaceContainer* const fic;
    const std::weak_ptr<const void> fRegistryLife;
    const bool fRegistryLifeGiven;
    const bool fFollowParameters;
    std::mutex fLock; // everything below
    QString fFormula;
    std::vector<TFollowed> fParameters;
    TFormulaParameterChange fOnParameterChange;
    TFormulaModified fOnModified;
    std::weak_ptr<ISubscriberInfo> fSubscriberInfoOwner;
    bool fAwaitingLoad = false; // subscribed to the list's end of loading
};

// aFormula with its references filled in, for showing (a formula made for
// the text alone, following nothing).
QString ReplaceParametersInFormula(TInterfaceContainer* aIC, const QString& aFormula, const QString& aSelfValue);
// The names of every reference in aText (what follows the "$"), in order,
// repeats included.
QStringList ExtractFormulaParamNames(const QString& aText);

} // namespace dunel
