/*
 * Turns a formula text with "$name" references into a value or a filled-in text, and keeps the
 * text in step with the parameters it names. ForEachReference is the one scanner behind
 * collecting, rewriting and replacing, so these agree on what a reference is. SetFormula stores
 * the text and Bind collects and follows its parameters; their events come back through
 * ParameterEvent, which edits the text or the followed list. Evaluate copies the text, fills it in
 * with Replace and hands the result to an engine. fLock is not recursive, so it is released before
 * calling a method that takes it.
 */
#include "formula/ornformula.h"

#include "formula/formula.h"
#include "formula/formulan.h"
#include "formula/imodconsts.h"
#include "formula/threadreentry.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/parameterintf.h"
#include "orn/model/valuetext.h"

#include <algorithm>
#include <optional>

namespace dunel {

namespace {

// Compared with SameText, so "$SELF" is the self value too. kDeleted is tested with startsWith,
// which minds the case: "$deleted_T" is looked up like an ordinary parameter.
const QString kSelf = QStringLiteral("self");
const QString kDeleted = QStringLiteral("DELETED_");

// ASCII alone continues a name, so the "$" of "$Тест" begins no reference; a digit may come first,
// as in "$1F".
bool IsReferenceChar(char16_t aC) {
    return aC == u'_' || (aC >= u'0' && aC <= u'9') || (aC >= u'A' && aC <= u'Z') || (aC >= u'a' && aC <= u'z');
}

// Where a reference stands as the full language's reader sees the text (the
// numeric language has no strings, and a quote or "//" outside a comment
// fails there whatever stands around it).
enum class TLexContext { Code, String, BraceComment, LineComment, Ended };

// Start and Length index the scanned text, so Name needs that same text, unchanged.
struct TReference {
    qsizetype Start = 0;  // the "$"
    qsizetype Length = 0; // with the "$"
    TLexContext Context = TLexContext::Code;
    char16_t Quote = 0; // of the string it stands in

    QString Name(const QString& aText) const { return aText.mid(Start + 1, Length - 1); }
};

// Calls aVisit with every reference of aText, in order.
template <typename F>
void ForEachReference(const QString& aText, F&& aVisit) {
    const char16_t* s = reinterpret_cast<const char16_t*>(aText.utf16());
    const qsizetype n = aText.size();
    TLexContext context = TLexContext::Code;
    char16_t quote = 0;
    bool first = false; // at the first character of a quoted part
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = s[i];
        // Tested before the context, so references in strings, in comments and after a NUL are
        // found as well, and the visitor decides what to insert there. The first "$" of "$$x"
        // falls through as an ordinary character.
        if (c == u'$' && i + 1 < n && IsReferenceChar(s[i + 1])) {
            qsizetype end = i + 2;
            while (end < n && IsReferenceChar(s[end])) ++end;
            aVisit(TReference{i, end - i, context, quote});
            // The reference counts as content of the quoted part: in '$a''b' the two quotes after
            // it read as one doubled quote.
            first = false;
            i = end;
            continue;
        }
        if (c == 0) context = TLexContext::Ended; // the readers stop at a NUL
        switch (context) {
        case TLexContext::Code:
            if (c == u'{') {
                context = TLexContext::BraceComment;
            } else if (c == u'/' && i + 1 < n && s[i + 1] == u'/') {
                context = TLexContext::LineComment;
                ++i;
            } else if (c == u'\'' || c == u'"') {
                context = TLexContext::String;
                quote = c;
                first = true;
                // Steps past the opening quote without reaching the shared ++i, so that first is
                // still true when the next character is looked at.
                ++i;
                continue;
            }
            break;
        case TLexContext::String:
            // A doubled quote stands for itself, except at a part's start.
            if (c == quote) {
                // In 'it''s' the middle pair is stepped over together and the string goes on. In
                // ''' the second quote stands at the start, so it closes an empty part and the
                // third opens a new one.
                if (!first && i + 1 < n && s[i + 1] == quote) ++i;
                else context = TLexContext::Code;
            }
            first = false;
            break;
        case TLexContext::BraceComment:
            // Braces do not nest: the first "}" ends the comment, however many "{" came before it.
            if (c == u'}') context = TLexContext::Code;
            break;
        case TLexContext::LineComment:
            if (c == u'\n') context = TLexContext::Code;
            break;
        case TLexContext::Ended:
            break;
        }
        ++i;
    }
}

QString Doubled(QString aText, QChar aQuote) { return aText.replace(aQuote, QString(2, aQuote)); }

QString Removed(QString aText, std::initializer_list<char16_t> aCharacters) {
    for (const char16_t c : aCharacters) aText.remove(QChar(c));
    return aText;
}

// The self value as an engine reads it: a number written with ".", or text
// that stays a string (or a comment) where it is put.
class TSelfValue {
public:
    // A number is written anew by FloatToStr, so "2,5" and " 1.5E1 " go in as 2.5 and 15. Text
    // that does not convert, such as "1e999", is kept as given.
    explicit TSelfValue(const QString& aValue) : fValue(aValue) {
        double number = 0;
        fIsNumber = TryValueTextToFloat(aValue, number);
        if (fIsNumber) fNumber = FloatToStr(number);
    }

    QString At(const TReference& aReference) const {
        // The characters of a written number cannot close a string or a comment, so the context
        // does not matter.
        if (fIsNumber) return fNumber;
        switch (aReference.Context) {
        case TLexContext::Code: {
            // A doubled quote right after the opening one would end the
            // literal there, so a value that begins with ' is put in "…".
            const QChar quote = fValue.startsWith(u'\'') ? QChar(u'"') : QChar(u'\'');
            // Only the chosen quote is doubled: it's gives 'it''s', and the two characters '" give
            // "'""".
            return quote + Doubled(fValue, quote) + quote;
        }
        case TLexContext::String:
            // At the very start of the author's string a leading quote of the
            // value ends an empty part and opens the next one: the quote is
            // lost, the rest stays text.
            return Doubled(fValue, QChar(aReference.Quote));
        case TLexContext::BraceComment:
            // Without "}" the value cannot close the comment, and without NUL it cannot cut the
            // text short: "} + 100 {" goes in as " + 100 {", so "1 {$self} + 2" is still 3.
            return Removed(fValue, {u'}', u'\0'});
        case TLexContext::LineComment:
            // Here the line feed would end the comment, while "}" means nothing and is kept.
            return Removed(fValue, {u'\n', u'\0'});
        case TLexContext::Ended:
            break;
        }
        return fValue;
    }

private:
    QString fValue;
    QString fNumber;
    bool fIsNumber = false;
};

double NumericValue(const QString& aText) {
    TFormulaEngineN engine;
    return engine.ComputeStr(aText);
}

QString FullValue(const QString& aText) {
    TFormulaEngine engine;
    return engine.ComputeStr(aText);
}

// A missing provider gives empty text, the same self value the Compute overloads use for a null
// parameter.
QString ProviderValueText(const IOrnDataProviderPtr& aProvider) {
    return aProvider ? FloatToStr(aProvider->AsFloat()) : QString();
}

} // namespace

// ---- life -------------------------------------------------------------------------

TFormula::TFormula(TInterfaceContainer* aIC, std::weak_ptr<ISubscriberInfo> aSubscriberInfoOwner, bool aFollowParameters,
                   TFormulaParameterChange aOnParameterChange, TFormulaModified aOnModified,
                   const std::shared_ptr<const void>& aRegistryLife)
    : fic(aIC),
      fRegistryLife(aRegistryLife),
      fRegistryLifeGiven(aRegistryLife != nullptr),
      fFollowParameters(aFollowParameters),
      fOnParameterChange(std::move(aOnParameterChange)),
      fOnModified(std::move(aOnModified)),
      fSubscriberInfoOwner(std::move(aSubscriberInfoOwner)) {}

std::shared_ptr<TFormula> TFormula::Create(TInterfaceContainer* aIC, const QString& aFormula,
                                           const std::shared_ptr<ISubscriberInfo>& aSubscriberInfoOwner,
                                           bool aFollowParameters, TFormulaParameterChange aOnParameterChange,
                                           TFormulaModified aOnModified,
                                           const std::shared_ptr<const void>& aRegistryLife) {
    // Two steps, because Bind subscribes with weak_from_this(), which yields nothing until a
    // shared_ptr owns the object. An exception from SetFormula, for instance when the parameter
    // list is not registered, leaves Create and the formula is released.
    std::shared_ptr<TFormula> formula(new TFormula(aIC, aSubscriberInfoOwner, aFollowParameters,
                                                   std::move(aOnParameterChange), std::move(aOnModified), aRegistryLife));
    formula->SetFormula(aFormula);
    return formula;
}

// The flag is needed because an empty weak_ptr also counts as expired: without it, a formula
// created with no aRegistryLife would have no registry. The result may be null, so callers check
// it.
TInterfaceContainer* TFormula::Registry() {
    if (fRegistryLifeGiven && fRegistryLife.expired()) return nullptr;
    return fic;
}

std::shared_ptr<IParametersList> TFormula::Params() {
    TInterfaceContainer* registry = Registry();
    if (!registry) throw EInterfaceNotFound(QString::fromLatin1(IParametersList::InterfaceName));
    return Get<IParametersList>(*registry);
}

// ---- the text and its parameters --------------------------------------------------

QString TFormula::Formula() {
    std::lock_guard lock(fLock);
    return fFormula;
}

// SetFormula stores trimmed text, so a formula of blanks alone is empty.
bool TFormula::IsEmpty() { return Formula().isEmpty(); }

void TFormula::SetFormula(const QString& aValue) {
    const QString text = Trim(aValue);
    {
        std::lock_guard lock(fLock);
        // Compared after trimming. An equal text keeps its binding and subscriptions as they are.
        if (text == fFormula) return;
        fFormula = text;
    }
    // Outside the lock, because Bind takes fLock itself and calls the parameters and their list.
    Bind(text);
}

void TFormula::Bind(const QString& aText) {
    std::vector<TFollowed> previous;
    {
        std::lock_guard lock(fLock);
        // With the list emptied first, a late rename or deletion of an old parameter finds no
        // entry and changes nothing while the unsubscribing goes on.
        previous.swap(fParameters);
    }
    for (const TFollowed& followed : previous)
        if (const IParameterPtr parameter = followed.Parameter.lock()) Unfollow(parameter);

    TParameterDynArray found;
    IParametersListPtr params;
    for (const QString& name : ExtractFormulaParamNames(aText)) {
        if (SameText(name, kSelf) || name.startsWith(kDeleted)) continue;
        // Looked up at the first ordinary name, so "$self+1" binds in a tab without a parameter
        // list.
        if (!params) params = Params();
        const IParameterPtr parameter = params->FindByName(name);
        // A miss while the list loads is no error yet. The parameters found up to here are still
        // bound below; ListEvent later runs the whole Bind again and replaces them.
        if (!parameter && params->Loading()) {
            AwaitLoad(params);
            break;
        }
        if (!parameter) {
            // The later references are not followed either.
            GetLogger()->Error(QStringLiteral("Параметр \"%s\" не найден (формула: %s)"), {name, aText}, {});
            break;
        }
        // "$b+$A+$B" gives B and A: names that differ in case lead to the same object, and a
        // second entry would mean a second subscription.
        if (IndexOfParameter(found, parameter) < 0) found.push_back(parameter);
    }

    std::vector<TFollowed> followed;
    // The name stored is the parameter's own spelling, not the text's; RewriteReferences ignores
    // case, so "$t" is still found for T.
    for (const IParameterPtr& parameter : found) followed.push_back(TFollowed{parameter, parameter.get(), parameter->Name()});
    {
        // Stored before the subscriptions start, because ParameterEvent ignores a rename, deletion
        // or replacement of a parameter that has no entry.
        std::lock_guard lock(fLock);
        fParameters = std::move(followed);
    }
    if (fFollowParameters)
        for (const IParameterPtr& parameter : found) Follow(parameter);
}

// Done even when the formula does not follow its parameters, since the binding itself is
// incomplete. A text set later during the load adds no subscription; ListEvent binds whatever text
// is current by then.
void TFormula::AwaitLoad(const IParametersListPtr& aParams) {
    {
        std::lock_guard lock(fLock);
        if (fAwaitingLoad) return;
        fAwaitingLoad = true;
    }
    aParams->Events()->Subscribe(weak_from_this().lock(), TNotifyEvent<IParametersList>::Of(this, &TFormula::ListEvent), {},
                                 TCallType::Sync);
}

void TFormula::ListEvent(const IEventPtr<IParametersList>& aEvent) {
    if (aEvent->Code() != EVENT_CODE_CHANGE) return;
    {
        std::lock_guard lock(fLock);
        if (!fAwaitingLoad) return;
        // Cleared before Bind, so a Bind that meets a loading list again can wait anew.
        fAwaitingLoad = false;
    }
    if (const IParametersListPtr params = aEvent->Publisher())
        params->Events()->Unsubscribe(weak_from_this().lock(), TNotifyEvent<IParametersList>::Of(this, &TFormula::ListEvent));
    Bind(Formula());
}

void TFormula::Follow(const IParameterPtr& aParameter) {
    aParameter->Events()->Subscribe(weak_from_this().lock(), TNotifyEvent<IParameter>::Of(this, &TFormula::ParameterEvent),
                                    {}, TCallType::Sync);
}

void TFormula::Unfollow(const IParameterPtr& aParameter) {
    // Bind comes here for its old entries in either case; a formula that does not follow never
    // subscribed to them.
    if (fFollowParameters) aParameter->Events()->Unsubscribe(weak_from_this().lock());
}

TParameterDynArray TFormula::Parameters() {
    std::lock_guard lock(fLock);
    TParameterDynArray result;
    for (const TFollowed& followed : fParameters)
        if (IParameterPtr parameter = followed.Parameter.lock()) result.push_back(std::move(parameter));
    return result;
}

bool TFormula::ExistsParams(const TParameterDynArray& aParams) {
    // all_of is true for an empty range, so the empty list needs its own answer.
    if (aParams.empty()) return false;
    const TParameterDynArray own = Parameters();
    return std::all_of(aParams.begin(), aParams.end(),
                       [&own](const IParameterPtr& aParameter) { return IndexOfParameter(own, aParameter) >= 0; });
}

// Copies the stretches between matches and puts the new name in place of each match. With T
// renamed to U, "$t+$TT" becomes "$U+$TT", since whole names are compared; references in strings
// and comments change too. fFormula is replaced after the scan, because ForEachReference reads its
// buffer while it runs.
void TFormula::RewriteReferences(const QString& aName, const QString& aReplacement) {
    QString result;
    qsizetype last = 0;
    ForEachReference(fFormula, [&](const TReference& aReference) {
        if (!SameText(aReference.Name(fFormula), aName)) return;
        result += QStringView(fFormula).mid(last, aReference.Start - last);
        result += u'$' + aReplacement;
        last = aReference.Start + aReference.Length;
    });
    // A match ends at position 2 or later, so 0 means nothing matched.
    if (last == 0) return;
    result += QStringView(fFormula).mid(last);
    fFormula = std::move(result);
}

// Entries are found by raw address, which works even when the publisher can no longer be locked.
// Text and list change under the lock; subscribing, unsubscribing and callbacks follow after its
// release, since a callback may read Formula(), which locks again.
void TFormula::ParameterEvent(const IEventPtr<IParameter>& aEvent) {
    IParameter* const raw = aEvent->PublisherRaw();
    const auto find = [this, raw] {
        return std::find_if(fParameters.begin(), fParameters.end(), [raw](const TFollowed& aF) { return aF.Raw == raw; });
    };
    switch (aEvent->Code()) {
    case EVENT_CODE_DESTROY: {
        std::lock_guard lock(fLock);
        // The text keeps its reference to the name; entries that have expired are swept out on the
        // same pass.
        std::erase_if(fParameters, [raw](const TFollowed& aF) { return aF.Raw == raw || aF.Parameter.expired(); });
        return;
    }
    case EVENT_CODE_CHANGE: {
        const TFormulaParameterChange onChange = OnParameterChange();
        if (onChange) onChange(SelfAs<IFormula>(), aEvent->Publisher());
        return;
    }
    case EVENT_CODE_MODIFY:
    case EVENT_CODE_DELETE: {
        // A rename rewrites the name last seen to the new one (also when it
        // stayed); a deletion marks the references and stops following.
        const IParameterPtr parameter = aEvent->Publisher();
        if (!parameter) return;
        const QString name = parameter->Name();
        const bool deleted = aEvent->Code() == EVENT_CODE_DELETE;
        {
            std::lock_guard lock(fLock);
            const auto it = find();
            if (it == fParameters.end()) return;
            if (deleted) {
                // "$U+1" turns into "$DELETED_U+1", which Bind passes over and Replace reads as
                // -1.
                RewriteReferences(name, kDeleted + name);
                fParameters.erase(it);
            } else {
                // The parameter already carries the new name, while the text still has the
                // recorded one. Recording the new name afterwards lets the next rename find its
                // references.
                RewriteReferences(it->Name, name);
                it->Name = name;
            }
        }
        if (deleted) Unfollow(parameter);
        if (const TFormulaModified onModified = OnModified()) onModified(SelfAs<IFormula>());
        return;
    }
    case EVENT_CODE_REPLACE: {
        const auto replace = std::dynamic_pointer_cast<TReplaceEvent<IParameter>>(aEvent);
        const IParameterPtr newObject = replace ? replace->NewObject() : nullptr;
        bool follow = false;
        {
            std::lock_guard lock(fLock);
            const auto it = find();
            if (it == fParameters.end()) return;
            // When A is replaced by B in "$A+$B", B has an entry already, so A's is dropped; a
            // second one would subscribe twice. The entry is also dropped when the event brings no
            // new object.
            const bool known = newObject && std::any_of(fParameters.begin(), fParameters.end(),
                                                        [&newObject](const TFollowed& aF) { return aF.Raw == newObject.get(); });
            if (newObject && !known) {
                *it = TFollowed{newObject, newObject.get(), newObject->Name()};
                follow = true;
            } else {
                fParameters.erase(it);
            }
        }
        if (const IParameterPtr old = aEvent->Publisher()) Unfollow(old);
        if (follow) Follow(newObject);
        return;
    }
    default:
        return;
    }
}

// ---- replacing and computing ------------------------------------------------------

QString TFormula::Replace(const QString& aText, const QString& aSelfValue, TSelfInsert aSelfInsert) {
    std::optional<TSelfValue> engineSelf;
    // Stays empty for AsGiven, which makes the self branch below insert the raw text.
    if (aSelfInsert == TSelfInsert::AsValue) engineSelf.emplace(aSelfValue);
    IParametersListPtr params;
    QString result;
    result.reserve(aText.size() + 16);
    qsizetype last = 0;
    ForEachReference(aText, [&](const TReference& aReference) {
        result += QStringView(aText).mid(last, aReference.Start - last);
        last = aReference.Start + aReference.Length;
        const QString name = aReference.Name(aText);
        if (SameText(name, kSelf)) {
            result += engineSelf ? engineSelf->At(aReference) : aSelfValue;
        } else if (name.startsWith(kDeleted)) {
            // "$DELETED_T+1" becomes "-1+1", which is 0.
            result += QStringLiteral("-1");
        } else {
            if (!params) params = Params();
            const IParameterPtr parameter = params->FindByName(name);
            if (!parameter)
                throw Exception(Format(QStringLiteral("В формуле \"%s\" указан не существующий параметр с именем: %s"),
                                       {aText, u'$' + name}));
            // The value goes in as bare text without parentheses: with T = -3, "$T^2" becomes
            // "-3^2", which is -9, and "10-$T" becomes "10--3".
            result += FloatToStr(parameter->Data()->AsFloat());
        }
    });
    result += QStringView(aText).mid(last);
    // Constants are applied after the references, to the finished text. Without "#" the registry
    // is not touched here, so "x=$self" can be filled in even with a null registry.
    if (result.contains(u'#')) {
        TInterfaceContainer* registry = Registry();
        if (!registry) throw EInterfaceNotFound(QString::fromLatin1(IModConsts::InterfaceName));
        // A tab without a loaded package yields no constants.
        if (const std::shared_ptr<IModConsts> consts = Get<IModConsts>(*registry)) result = consts->ReplaceConst(result);
    }
    return result;
}

QString TFormula::ReplaceInFormula(const IOrnDataProviderPtr& aSelfData) {
    return ReplaceInFormula(ProviderValueText(aSelfData));
}

// Errors from Replace reach the caller as they are; the wrapping with the formula's text belongs
// to Evaluate.
QString TFormula::ReplaceInFormula(const QString& aSelfValue) {
    return Replace(Formula(), aSelfValue, TSelfInsert::AsGiven);
}

// Works on one copy of the text, so computation and error message agree even if an event rewrites
// the formula meanwhile. The self value comes as a callable so that it is read inside the try and
// under the re-entry guard: a failure there is wrapped like one from the engine. The messages for
// an empty text are thrown before the try and stay unwrapped.
template <typename R, typename S>
R TFormula::Evaluate(S&& aSelfValue, const QString* aParameterName, TEvaluate<R> aEngine) {
    const QString text = Formula();
    if (text.isEmpty()) {
        if (aParameterName)
            throw FormulaException(
                Format(QStringLiteral("Вычисляемое выражение для параметра \"%s\" не задано!"), {*aParameterName}));
        throw FormulaException(QStringLiteral("Вычисляемое выражение не задано!"));
    }
    try {
        // Keyed by this formula. The throw on the next line is inside the try, so "Circular
        // reference" also comes out with the formula's text around it.
        const TThreadReentry reentry(this);
        if (!reentry.Entered()) throw FormulaException(QStringLiteral("Circular reference"));
        return aEngine(Replace(text, aSelfValue(), TSelfInsert::AsValue));
    } catch (const std::exception& e) {
        QString message = QStringLiteral("Выражение: ") + text + u'\r' + QStringLiteral("Ошибка: ") + ExceptionMessage(e);
        if (aParameterName)
            message = QStringLiteral("Ошибка при вычислении параметра \"") + *aParameterName + u'"' + u'\r' + message;
        throw FormulaException(message);
    }
}

double TFormula::ComputeN(const QString& aSelfValue) {
    return Evaluate<double>([&aSelfValue] { return aSelfValue; }, nullptr, &NumericValue);
}

double TFormula::ComputeN(const IParameterPtr& aSelfParam) {
    // There is no name to put in an error message, so this goes the way of an empty self value.
    if (!aSelfParam) return ComputeN(QString());
    const QString name = aSelfParam->Name();
    return Evaluate<double>([&aSelfParam] { return ProviderValueText(aSelfParam->Data()); }, &name, &NumericValue);
}

QString TFormula::Compute(const QString& aSelfValue) {
    return Evaluate<QString>([&aSelfValue] { return aSelfValue; }, nullptr, &FullValue);
}

QString TFormula::Compute(const IParameterPtr& aSelfParam) {
    if (!aSelfParam) return Compute(QString());
    const QString name = aSelfParam->Name();
    return Evaluate<QString>([&aSelfParam] { return ProviderValueText(aSelfParam->Data()); }, &name, &FullValue);
}

// ---- callbacks and subscriber information -----------------------------------------

TFormulaModified TFormula::OnModified() {
    // Hands out a copy, so ParameterEvent can call it after the lock is released, and
    // SetOnModified does not disturb a call under way.
    std::lock_guard lock(fLock);
    return fOnModified;
}

void TFormula::SetOnModified(TFormulaModified aValue) {
    std::lock_guard lock(fLock);
    fOnModified = std::move(aValue);
}

TFormulaParameterChange TFormula::OnParameterChange() {
    std::lock_guard lock(fLock);
    return fOnParameterChange;
}

void TFormula::SetOnParameterChange(TFormulaParameterChange aValue) {
    std::lock_guard lock(fLock);
    fOnParameterChange = std::move(aValue);
}

// Null when no owner was given or the owner is gone; the two methods that use it check for that.
std::shared_ptr<ISubscriberInfo> TFormula::SubscriberInfoOwner() {
    std::lock_guard lock(fLock);
    return fSubscriberInfoOwner.lock();
}

void TFormula::SetSubscriberInfoOwner(const std::shared_ptr<ISubscriberInfo>& aValue) {
    std::lock_guard lock(fLock);
    fSubscriberInfoOwner = aValue;
}

QString TFormula::SubscriberCaption() {
    // Formula() and SubscriberInfoOwner() take the lock one after the other; holding it across
    // both would lock the mutex twice.
    const QString own = QStringLiteral("Формула: ") + Formula();
    const std::shared_ptr<ISubscriberInfo> owner = SubscriberInfoOwner();
    return owner ? owner->SubscriberCaption() + QStringLiteral(" (") + own + u')' : own;
}

std::shared_ptr<IList<ISubscriberAction>> TFormula::SubscriberActions() {
    const std::shared_ptr<ISubscriberInfo> owner = SubscriberInfoOwner();
    return owner ? owner->SubscriberActions() : nullptr;
}

// ---- free routines ----------------------------------------------------------------

QString ReplaceParametersInFormula(TInterfaceContainer* aIC, const QString& aFormula, const QString& aSelfValue) {
    // Create trims the text, so blanks at its ends do not come back. It also binds: unless the
    // list is loading, an unknown name is logged there before ReplaceInFormula throws for it.
    return TFormula::Create(aIC, aFormula, nullptr, false, {}, {})->ReplaceInFormula(aSelfValue);
}

QStringList ExtractFormulaParamNames(const QString& aText) {
    QStringList names;
    // "self" and the "DELETED_" names are included; Bind filters them out itself.
    ForEachReference(aText, [&](const TReference& aReference) { names << aReference.Name(aText); });
    return names;
}

} // namespace dunel
