/*
 * Binds a dashboard indicator to one parameter and turns that parameter's value into drawn text,
 * optionally replaced by a conditional text. Parameter events only leave marks and ask for a
 * redraw; DrawBackground then takes the marks, chooses the conditional record and paints the
 * frame, and DrawContent builds and draws the text from that choice. The settings are created in
 * DoInitProps, the formula that reads them in DoCreate, and DoLoad fills both from the stored
 * values, so the steps depend on that order. Each conditional record follows its own rule or check
 * formula and reports back through a function the indicator installs.
 */
#include "indicators/library/customparamindicator.h"

#include "customprops/propertyeditor.h"
#include "customprops/records.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "formula/imodconsts.h"
#include "formula/ornformula.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"
#include "indicators/library/paramprops.h"
#include "orn/model/dataproviders.h"
#include "orn/model/parameter.h"
#include "orn/model/parameterslist.h"
#include "orn/rules/defaultconditions.h"
#include "orn/rules/rules.h"

namespace dunel {

namespace {

// The same names create the properties and later find them again by name, so a change here also
// changes what stored settings are looked up under.
const QString kParam = QStringLiteral("param");
const QString kFormula = QStringLiteral("formula");
const QString kAs = QStringLiteral("as");
const QString kConds = QStringLiteral("conds");

// The rule picker of the rules editor, when one is registered.
bool PickRule(TInterfaceContainer& aRegistry, IRuleItemPtr& aRule) {
    // The selector comes from the global container, while the rules it offers belong to the
    // registry passed in. aRule goes in as the current choice and comes back as the new one;
    // without a registered selector the result is false, which callers treat as a cancelled
    // dialog.
    const auto selector = Find<IRuleItemSelector>(GlobalInterfaceContainer());
    return selector && selector->SelectRuleItem(aRegistry, aRule);
}

} // namespace

// ---- TConditionTextProps ----------------------------------------------------------

TConditionTextProps::~TConditionTextProps() {
    // Set before unfollowing, so a rule or check-formula change that arrives during teardown stops
    // in CallSelected and does not reach the indicator.
    fDestroying = true;
    UnfollowObject(fRule, fRuleSub);
}

IRulesPtr TConditionTextProps::Rules() { return dunel::Find<IRules>(InterfaceContainer()); }

void TConditionTextProps::SetRule(const IRuleItemPtr& aValue) {
    // Sync delivery runs RuleNotification in the thread that changed the rule. fRule keeps only a
    // weak reference, so a followed rule can still go away and Rule() then gives null.
    FollowObject<IRuleItem>(
        fRule, fRuleSub, aValue, SelfAs<ICustomXMLProperties>(),
        [this](const IEventPtr<IRuleItem>& aEvent) { RuleNotification(aEvent); }, TCallType::Sync);
}

void TConditionTextProps::SetSubscriberInfoOwner(const std::shared_ptr<ISubscriberInfo>& aOwner) {
    // DoCreate makes both formulas without a subscriber, because the owning indicator is not known
    // there; it is handed in here once the record has been added to the list.
    for (const IFormulaPtr& formula : {fFormula, fCheckFormula})
        if (const auto f = std::dynamic_pointer_cast<TFormula>(formula)) f->SetSubscriberInfoOwner(aOwner);
}

void TConditionTextProps::CallSelected() {
    if (fDestroying) return;
    // The call goes through a local copy, so SetOnSelected may replace the stored function from
    // another thread while this one runs.
    if (const TSelected selected = fOnSelected.Value()) selected();
}

void TConditionTextProps::RuleNotification(const IEventPtr<IRuleItem>& aEvent) {
    // A late event of a rule that has since been replaced must not touch the state of the new one.
    if (aEvent->PublisherRaw() != Rule().get()) return;
    if (aEvent->Code() == EVENT_CODE_CHANGE) {
        const IRuleItemPtr rule = aEvent->Publisher();
        // The publisher may already be gone, which counts as not holding. CallSelected follows
        // even when the flag keeps its value, since the drawing makes its own choice.
        fSelected = rule && rule->CheckResult() == crTrue;
        CallSelected();
    } else if (aEvent->Code() == EVENT_CODE_DELETE) {
        // The binding is dropped at once in the event's thread, so from here on
        // SelectConditionText uses the check formula; the stored id follows later on the main
        // thread.
        fRule.SetValue({});
        fRuleSub.SetValue(nullptr);
        // The property tree belongs to the main thread.
        const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
        // Only a weak reference travels with the queued step, so a record removed in the meantime
        // is neither kept alive nor touched.
        RunInMainThread(weak, [weak] {
            if (const auto self = weak.lock())
                if (const ICustomXMLPropertyPtr rule = self->FindPropertyByName(QStringLiteral("rule"))) rule->ClearValue();
        });
    }
}

void TConditionTextProps::DoCreate() {
    TCustomXMLProperties::DoCreate();
    const ICustomXMLPropertyPtr rule = NewProperty(QStringLiteral("rule"), QStringLiteral("r"), cpetCustomDialog, QStringLiteral("Правило"));
    if (const IRulesPtr rules = Rules()) rule->SetDisplayTextProvider(std::make_shared<TRuleItemsDisplayTextProvider>(rules));
    const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
    // The dialog holds the record weakly, because the record owns the property that owns the
    // dialog and a strong reference would form a cycle. False means nothing was chosen and leaves
    // the rule and the property as they were.
    rule->Editor()->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>([weak](const ICustomXMLPropertyPtr& aProp) {
        const auto self = std::dynamic_pointer_cast<TConditionTextProps>(weak.lock());
        if (!self) return false;
        IRuleItemPtr chosen = self->Rule();
        if (!PickRule(self->InterfaceContainer(), chosen)) return false;
        // The followed rule and the stored id change together, because DoBeforeSave writes the id
        // from the followed rule and would overwrite a property set alone.
        self->SetRule(chosen);
        if (chosen) aProp->SetAsInt(chosen->ID());
        else aProp->ClearValue();
        return true;
    }));
    NewProperty(QStringLiteral("check"), QStringLiteral("chk"), cpetEdit, QStringLiteral("Проверочная формула (вместо правила)"))
        ->SetStoreType(TValueStoreType::CDataText);
    NewProperty(kFormula, QStringLiteral("f"), cpetEdit, QStringLiteral("Формула (или просто текст)"))
        ->SetStoreType(TValueStoreType::CDataText);
    // The item order is a contract: GetValueText returns the stored index as the display kind, so
    // 0 is number, 1 is time and 2 is text.
    NewIndexComboProperty(SelfAs<ICustomXMLProperties>(), kAs, kAs,
                          {QStringLiteral("Число"), QStringLiteral("Время"), QStringLiteral("Текст")},
                          QStringLiteral("Показывать значение как"));

    // A formula rewrites its own text when a parameter it names is renamed
    // or deleted; the property follows on the main thread.
    const auto storeText = [weak](const QString& aName) {
        // The formula keeps this function and the record keeps the formula, hence the weak
        // reference. The name is captured by value because the function outlives the call that
        // made it.
        return [weak, aName](const IFormulaPtr& aFormula) {
            // The text is read now, in the formula's own thread, so the queued step stores what
            // the formula said at the moment of the rewrite.
            RunInMainThread(weak, [weak, aName, text = aFormula->Formula()] {
                const auto self = weak.lock();
                if (!self) return;
                const TUpdateScope update(*self);
                self->FindPropertyByName(aName)->SetValue(text);
            });
        };
    };
    // The function given here runs when a parameter named in the check formula changes. The
    // subscriber stays null until SetSubscriberInfoOwner.
    fCheckFormula = TFormula::Create(
        &InterfaceContainer(), QString(), nullptr, true,
        [weak](const IFormulaPtr& aFormula, const IParameterPtr&) {
            const auto self = std::dynamic_pointer_cast<TConditionTextProps>(weak.lock());
            if (!self) return;
            try {
                // Here a result text other than "0" counts as selected: "0" gives false, "1" gives
                // true. This flag is the record's own state; the drawing computes the formula
                // again with the bound parameter in SelectConditionText.
                self->fSelected = aFormula->Compute(QString()) != u"0";
            } catch (const std::exception& e) {
                // A formula that cannot be computed counts as not holding. The error stops here,
                // and CallSelected below still runs, so a text shown earlier can be taken off the
                // display.
                self->fSelected = false;
                GetLogger()->Error(QStringLiteral("Условный текст: %s"), {ExceptionMessage(e)}, {});
            }
            self->CallSelected();
        },
        storeText(QStringLiteral("check")));
    fFormula = TFormula::Create(&InterfaceContainer(), QString(), nullptr, true, {}, storeText(kFormula));
}

void TConditionTextProps::DoAfterLoad() {
    TCustomXMLProperties::DoAfterLoad();
    // While the record is in use the formulas and the followed rule are the working state and the
    // properties only their stored form; this is the step from stored to working, and DoBeforeSave
    // is the way back.
    fFormula->SetFormula(FindPropertyByName(kFormula)->Value());
    fCheckFormula->SetFormula(FindPropertyByName(QStringLiteral("check"))->Value());
    const ICustomXMLPropertyPtr rule = FindPropertyByName(QStringLiteral("rule"));
    const IRulesPtr rules = Rules();
    // Without a rule set or a stored id, null is passed on purpose: it also ends the following of
    // a rule from an earlier load.
    SetRule(rules && rule->HasAnyValue() ? rules->FindRuleByID(rule->AsInt()) : nullptr);
}

void TConditionTextProps::DoBeforeSave() {
    TCustomXMLProperties::DoBeforeSave();
    const ICustomXMLPropertyPtr ruleProp = FindPropertyByName(QStringLiteral("rule"));
    // The id is taken from the rule actually followed. If none is bound, the property is cleared,
    // so an id that found no rule at load is not written again.
    if (const IRuleItemPtr rule = Rule()) ruleProp->SetAsInt(rule->ID());
    else ruleProp->ClearValue();
    FindPropertyByName(kFormula)->SetValue(fFormula->Formula());
    FindPropertyByName(QStringLiteral("check"))->SetValue(fCheckFormula->Formula());
}

QString TConditionTextProps::DisplayText() {
    const IRuleItemPtr rule = Rule();
    // A bound rule with an empty text gives "(нет)" too, not the check formula. With no rule,
    // check text "a" and formula "b" the result is "a - b"; with an empty check it is "(нет) - b".
    QString text = rule ? rule->DisplayText() : fCheckFormula->Formula();
    if (text.isEmpty()) text = QStringLiteral("(нет)");
    return text + QStringLiteral(" - ") + fFormula->Formula();
}

// ---- TCustomParamIndicator: binding ------------------------------------------------

TCustomParamIndicator::TCustomParamIndicator(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {}

TCustomParamIndicator::~TCustomParamIndicator() {
    // Handlers of ours finish before the members go.
    BeforeDestroy();
    // The parameter is held weakly: if it has already gone there is no event source left to
    // unsubscribe from.
    if (const IParameterPtr param = Parameter(); param && fParameterSub) param->Events()->Unsubscribe(fParameterSub);
}

void TCustomParamIndicator::SetParameter(const IParameterPtr& aValue) {
    const IParameterPtr old = Parameter();
    // Both tests are needed. Once a bound parameter has died, Parameter() is null and equals a
    // null aValue, but fParameterRaw still holds the old address; the second test lets such a call
    // through so that the address is cleared.
    if (old == aValue && fParameterRaw == aValue.get()) return;
    if (old && fParameterSub) old->Events()->Unsubscribe(fParameterSub);
    fParameterSub.reset();
    fParameter = aValue;
    fParameterRaw = aValue.get();
    if (!aValue) return;
    fParameterSub = SubscribeParameter(aValue);
    // This only marks the parameter. Callers that need the new value on screen ask for the redraw
    // themselves, as the picker in DoInitProps does.
    MarkChanged(aValue);
}

ISubscriptionPtr<IParameter> TCustomParamIndicator::SubscribeParameter(const IParameterPtr& aParam) {
    if (!aParam) return nullptr;
    // Async delivery keeps the thread that changes a parameter from waiting for the indicator.
    return aParam->Events()->SubscribeFunc(
        Subscriber(), [this](const IEventPtr<IParameter>& aEvent) { ParameterNotification(aEvent); }, {}, TCallType::Async);
}

void TCustomParamIndicator::ParameterNotification(const IEventPtr<IParameter>& aEvent) {
    // A change passes the owning pointer, since the value will be read later. A deletion passes
    // only the raw address, which is enough to recognise the parameter even when the object is
    // gone.
    switch (aEvent->Code()) {
    case EVENT_CODE_CHANGE: QueueParameterChange(aEvent->Publisher()); return;
    case EVENT_CODE_DELETE: QueueParameterRemove(aEvent->PublisherRaw()); return;
    default: return;
    }
}

void TCustomParamIndicator::MarkChanged(const IParameterPtr& aParam) {
    const std::lock_guard g(fMarksLock);
    // One mark per parameter is enough, because the drawing reads the value at that time: three
    // changes before a drawing leave one mark and show the third value.
    for (const TChangeMark& mark : fChanged)
        if (mark.Raw == aParam.get()) return;
    fChanged.push_back({aParam.get(), aParam});
}

void TCustomParamIndicator::QueueParameterChange(const IParameterPtr& aParam) {
    if (!aParam || Destroying()) return;
    // The mark comes before the request. In the other order a drawing on the main thread could run
    // in between, find no mark and leave the new value unread.
    MarkChanged(aParam);
    QueueRedraw();
}

void TCustomParamIndicator::ApplyParamChange(const IParameterPtr& aParam) {
    if (!aParam || Destroying()) return;
    MarkChanged(aParam);
    Redraw();
}

void TCustomParamIndicator::QueueParameterRemove(IParameter* aParam) {
    // The object may no longer exist when the queued step runs, so DoParamRemoved and its
    // overrides may compare aParam but not dereference it.
    InMainThread([this, aParam] { DoParamRemoved(aParam); });
}

bool TCustomParamIndicator::GetParamChanged(IParameter* aParam) {
    // Only looks and leaves the mark in place. ApplyParameterChanges takes the marks before it
    // calls DoParamChanged, so inside that call the answer for the parameter is already false
    // unless it changed again.
    const std::lock_guard g(fMarksLock);
    return std::any_of(fChanged.begin(), fChanged.end(), [aParam](const TChangeMark& aMark) { return aMark.Raw == aParam; });
}

bool TCustomParamIndicator::ApplyParameterChanges() {
    std::vector<TChangeMark> changed;
    {
        // The marks are swapped out so that DoParamChanged runs without the lock: an override that
        // marks a parameter would otherwise block on this non-recursive mutex. A change arriving
        // meanwhile leaves a fresh mark for the next drawing.
        const std::lock_guard g(fMarksLock);
        changed.swap(fChanged);
    }
    bool needRedraw = false;
    // Parameters that died after being marked are skipped. needRedraw is shared by the whole loop,
    // so one parameter that needs a redraw decides the result.
    for (const TChangeMark& mark : changed)
        if (const IParameterPtr param = mark.Parameter.lock()) DoParamChanged(param, needRedraw);
    return needRedraw;
}

void TCustomParamIndicator::DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) {
    // Only ever sets the flag. Overrides must not reset it to false, or they would lose the answer
    // given for an earlier parameter in the same pass.
    if (aParam.get() == fParameterRaw) aNeedRedraw = true;
}

void TCustomParamIndicator::DoParamRemoved(IParameter* aParam) {
    if (aParam != fParameterRaw) return;
    // Unbinding alone would leave the name in "param", and MissingParameterName would then report
    // it as an error. Clearing the property as well makes a deleted parameter end as an empty
    // setting, unlike a name that was not found at load.
    SetParameter(nullptr);
    fOwn.Param->ClearValue();
}

QString TCustomParamIndicator::MissingParameterName() {
    // The setting is null until DoInitProps has run; before that nothing counts as missing.
    if (!fOwn.Param || Parameter()) return QString();
    return fOwn.Param->Value();
}

bool TCustomParamIndicator::IsSecretParameter() {
    const auto param = std::dynamic_pointer_cast<TParameter>(Parameter());
    return param && param->PinEncoding();
}

int TCustomParamIndicator::ParamDataSize() {
    const IParameterPtr param = Parameter();
    if (!param) return 0;
    const IOrnDataProviderPtr data = param->Data();
    // Example: a number with Size() 4 and MaxSize() 1 gives 1. A MaxSize() of 0, or one not below
    // Size(), leaves 4.
    const int32_t size = data->Size();
    // A number keeps 32 bits whatever its part; its width is the part's.
    if (const auto number = std::dynamic_pointer_cast<TCardinalDataProvider>(data))
        if (const int32_t width = number->MaxSize(); width > 0 && width < size) return width;
    return size;
}

// ---- settings and life ---------------------------------------------------------------

void TCustomParamIndicator::DoInitProps() {
    // Fills fOwn, which DoCreate, DoLoad and the drawing use without looking the settings up
    // again, so it has to run before them.
    TIndicatorCustomControl::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    props->SetCaption(QStringLiteral("Параметр"));
    fOwn.Param = props->NewProperty(kParam, QStringLiteral("p"), cpetCustomDialog, QStringLiteral("Параметр"));
    SetParameterPicker(
        fOwn.Param,
        [this] { return Parameter(); },
        [this](const IParameterPtr& aChosen) {
            SetParameter(aChosen);
            Redraw();
        });
    fOwn.Formula = props->NewProperty(kFormula, QStringLiteral("fl"), cpetEdit, QStringLiteral("Формула"));
    // The index stored here is the display kind used by GetValueText when no conditional text is
    // active, in the same order as the "as" setting of a record.
    fOwn.As = NewIndexComboPropertyFromText(props, kAs, kAs, QStringLiteral("Число,Время,Текст"), QStringLiteral("Показывать как"));
    const ICustomXMLPropertiesPtr asNum =
        props->NewProperty(QStringLiteral("AsNum"), QStringLiteral("an"), cpetPage, QStringLiteral("Как число"))->Properties();
    fOwn.Count = asNum->NewProperty(QStringLiteral("Count"), QStringLiteral("c"), cpetEditNumber, QStringLiteral("Знаков после запятой"));
    fOwn.ShiftBefore =
        asNum->NewProperty(QStringLiteral("ShiftBefore"), QStringLiteral("b"), cpetEditNumber, QStringLiteral("Сдвиг перед числом"));
    fOwn.ShiftAfter =
        asNum->NewProperty(QStringLiteral("ShiftAfter"), QStringLiteral("a"), cpetEditNumber, QStringLiteral("Сдвиг после числа"));
    // The items carry their quotes: stored settings index them as they are.
    fOwn.Base = NewIndexComboProperty(asNum, QStringLiteral("base"), QStringLiteral("s"),
                          {QStringLiteral("\"DEC - десятичная\""), QStringLiteral("\"HEX - шестнадцатеричная\""),
                           QStringLiteral("\"BIN - двоичная\"")},
                          QStringLiteral("Система счисления"));
    fOwn.Conds = props->NewProperty(kConds, QStringLiteral("cd"), cpetPage, QStringLiteral("Условный текст"));
    const ICustomXMLPropertyPtr& conds = fOwn.Conds;
    conds->SetNeedRecords(true);
    conds->Records()->SetPropertiesClass(PropertiesClassOf<TConditionTextProps>());
    // Records are wired up as they are added, because each one needs the indicator's subscriber
    // and its redraw function. Other list events need no work here: the drawing walks the current
    // list anew.
    conds->Records()->Events()->SubscribeDataFunc(Subscriber(), [this](const auto& aEvent) {
        if (aEvent->Code() != EVENT_CODE_ADD) return;
        const auto data = aEvent->Data();
        if (const ICustomXMLPropertyRecordItemPtr item = data ? data->Value() : nullptr) ConditionRecordEvent(item);
    });
}

void TCustomParamIndicator::ConditionRecordEvent(const ICustomXMLPropertyRecordItemPtr& aItem) {
    const auto props = std::dynamic_pointer_cast<TConditionTextProps>(aItem->Props());
    if (!props) return;
    props->SetSubscriberInfoOwner(Subscriber());
    // The drawing chooses the record again, so a change of a condition only
    // asks for one.
    props->SetOnSelected([this, alive = std::weak_ptr<ISubscriberInfo>(Subscriber())] {
        if (const auto hold = alive.lock()) QueueRedraw();
    });
}

void TCustomParamIndicator::DoCreate() {
    TIndicatorCustomControl::DoCreate();
    fFormula = NewPropertyFormula(fOwn.Formula, true);
}

IFormulaPtr TCustomParamIndicator::NewPropertyFormula(const ICustomXMLPropertyPtr& aProp, bool aRedrawOnChange) {
    const std::weak_ptr<ISubscriberInfo> alive = Subscriber();
    // Left empty when no redraw is wanted; the formula then still keeps its text up to date
    // through the second function below.
    TFormulaParameterChange onChange;
    if (aRedrawOnChange)
        onChange = [this, alive](const IFormulaPtr&, const IParameterPtr&) {
            if (const auto hold = alive.lock()) QueueRedraw();
        };
    return TFormula::Create(&InterfaceContainer(), QString(), Subscriber(), true, std::move(onChange),
                            [this, alive, aProp](const IFormulaPtr& aFormula) {
                                const auto hold = alive.lock();
                                if (!hold) return;
                                // The text is captured before the step is queued, because this
                                // function may run outside the main thread while the property may
                                // be written only there.
                                InMainThread([this, aProp, text = aFormula->Formula()] {
                                    // The update scope keeps this write from being handled as a
                                    // user's edit; otherwise DoPropValueChanged would hand the
                                    // text straight back to the formula it came from.
                                    const TUpdateScope update(*Props());
                                    aProp->SetValue(text);
                                });
                            });
}

void TCustomParamIndicator::DoLoad() {
    TIndicatorCustomControl::DoLoad();
    // A choice made with the previous settings must not survive a reload; the next drawing chooses
    // again.
    fRuleRecordItem.reset();
    const QString name = fOwn.Param->Value();
    const auto list = dunel::Find<IParametersList>(InterfaceContainer());
    const IParameterPtr param = list && !name.isEmpty() ? list->FindByName(name) : nullptr;
    // Called with null too, so that a name that is empty or not found releases the parameter of an
    // earlier load.
    SetParameter(param);
    // An unknown name is only logged and stays in the property, where MissingParameterName finds
    // it for the error paint. An empty name is a valid unbound state and gives no warning.
    if (!param && !name.isEmpty())
        GetLogger()->Warn(QStringLiteral("%s: параметр \"%s\" не найден"), {DisplayText(), name}, {});
    fFormula->SetFormula(fOwn.Formula->Value());
}

void TCustomParamIndicator::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TIndicatorCustomControl::DoPropValueChanged(aProp, aRedraw);
    // A value may be set before DoCreate has made the formula; DoLoad hands the text over later in
    // that case.
    if (aProp == fOwn.Formula && fFormula) fFormula->SetFormula(aProp->Value());
}

void TCustomParamIndicator::DoVisibledForUser() {
    GetLogger()->Trace(QStringLiteral("%s: DoVisibledForUser"), {DisplayText()}, {});
    std::vector<TChangeMark> changed;
    {
        const std::lock_guard g(fMarksLock);
        // Copied, not swapped as in ApplyParameterChanges: these marks are only logged here and
        // must still be there for the drawing that follows. The copy also keeps logging outside
        // the lock, and only names are written, no values.
        changed = fChanged;
    }
    for (const TChangeMark& mark : changed)
        if (const IParameterPtr param = mark.Parameter.lock())
            GetLogger()->Trace(QStringLiteral("%s: param \"%s\" changed"), {DisplayText(), param->Name()}, {});
    // Always: an indicator shown for the first time has not drawn yet.
    Redraw();
}

// ---- texts ---------------------------------------------------------------------------

QString TCustomParamIndicator::GetDisplayText() {
    if (!IndicatorName().isEmpty()) return IndicatorName();
    const QString base = TIndicatorCustomControl::GetDisplayText();
    if (const IParameterPtr param = Parameter()) return base + u'(' + param->Name() + u')';
    return base;
}

QString TCustomParamIndicator::GetIndicatorHint() {
    QString hint = TIndicatorCustomControl::GetIndicatorHint();
    // The parameter's hint is a fallback only, but constants are replaced in whichever text was
    // taken.
    if (hint.isEmpty())
        if (const IParameterPtr param = Parameter()) hint = param->Hint();
    if (hint.isEmpty()) return hint;
    if (const auto consts = Find<IModConsts>(InterfaceContainer())) hint = consts->ReplaceConst(hint);
    return hint;
}

bool TCustomParamIndicator::IsRuleUsed(const IRuleItemPtr& aRule) {
    if (TIndicatorCustomControl::IsRuleUsed(aRule)) return true;
    if (!aRule) return false;
    const ICustomXMLPropertyRecordsPtr records = ConditionRecords();
    if (!records) return false;
    // Compares the rule objects the records follow. A record that works by its check formula, or
    // whose rule has gone, does not count as a user of aRule.
    for (const ICustomXMLPropertyRecordItemPtr& item : records->ToArray())
        if (const auto props = std::dynamic_pointer_cast<TConditionTextProps>(item->Props()); props && props->Rule() == aRule)
            return true;
    return false;
}

ICustomXMLPropertyRecordsPtr TCustomParamIndicator::ConditionRecords() {
    return fOwn.Conds ? fOwn.Conds->Records() : nullptr;
}

void TCustomParamIndicator::SetRuleRecordItem(const ICustomXMLPropertyRecordItemPtr& aValue) {
    // Meant for calls from outside a drawing, since it redraws. SelectConditionText runs inside
    // one and therefore stores its choice directly.
    if (RuleRecordItem() == aValue) return;
    fRuleRecordItem = aValue;
    Redraw();
}

bool TCustomParamIndicator::SelectConditionText() {
    ICustomXMLPropertyRecordItemPtr found;
    // Most displays have no conditional texts: nothing to walk at each drawing.
    if (const ICustomXMLPropertyRecordsPtr records = ConditionRecords(); records && records->Count() > 0) {
        const IParameterPtr param = Parameter();
        // List order is priority. If record 1 has a rule that does not hold, record 2 a check
        // giving 5 and record 3 a rule that holds, record 2 is chosen and record 3 is not asked.
        for (const ICustomXMLPropertyRecordItemPtr& item : records->ToArray()) {
            const auto props = std::dynamic_pointer_cast<TConditionTextProps>(item->Props());
            if (!props) continue;
            // A record with a rule never falls back to its check formula.
            if (const IRuleItemPtr rule = props->Rule()) {
                if (rule->CheckResult() == crTrue) {
                    found = item;
                    break;
                }
                continue;
            }
            const IFormulaPtr& check = props->CheckFormula();
            if (!check->IsEmpty() && check->ComputeN(param) > 0) {
                found = item;
                break;
            }
        }
    }
    const bool changed = found != RuleRecordItem();
    // Null is stored when no record holds, which returns the display to the indicator's own
    // formula and kind.
    fRuleRecordItem = found;
    return changed;
}

std::pair<int, QString> TCustomParamIndicator::GetValueText() {
    const IParameterPtr param = Parameter();
    // An active record replaces both the kind and the formula of the indicator. Its formula is
    // used even when empty, with no fallback to the plain value, and without a parameter its text
    // is empty as well.
    if (const ICustomXMLPropertyRecordItemPtr item = RuleRecordItem())
        if (const auto props = std::dynamic_pointer_cast<TConditionTextProps>(item->Props()))
            return {props->FindPropertyByName(kAs)->AsInt(), param ? props->Formula()->ReplaceInFormula(param->Data()) : QString()};
    const int kind = KeptAsInt(fOwn.As, fKeptAs);
    if (!param) return {kind, QString()};
    // An empty display formula means the value's own text; otherwise the value is put into the
    // formula.
    return {kind, fFormula->IsEmpty() ? param->Data()->AsString() : fFormula->ReplaceInFormula(param->Data())};
}

int32_t TCustomParamIndicator::KeptAsInt(const ICustomXMLPropertyPtr& aProp, TKeptInt& aKept) {
    QString text = aProp->Value();
    // Valid tells a setting not read yet from an empty one: without it an empty text would match
    // the initial empty Text and return 0 without asking the property.
    if (!aKept.Valid || text != aKept.Text) aKept = {std::move(text), aProp->AsInt(), true};
    return aKept.Value;
}

TNumberFormat TCustomParamIndicator::NumberFormat() {
    TNumberFormat format;
    // An unset base or digit count keeps the default of TNumberFormat, so leaving the count empty
    // is not the same request as entering 0. The two shifts have no such distinction and are read
    // in any case.
    if (fOwn.Base->HasAnyValue()) format.Base = KeptAsInt(fOwn.Base, fKeptBase);
    if (fOwn.Count->HasAnyValue()) format.Decimals = KeptAsInt(fOwn.Count, fKeptCount);
    format.ShiftBefore = KeptAsInt(fOwn.ShiftBefore, fKeptShiftBefore);
    format.ShiftAfter = KeptAsInt(fOwn.ShiftAfter, fKeptShiftAfter);
    return format;
}

// ---- drawing -------------------------------------------------------------------------

void TCustomParamIndicator::DrawBackground(QPainter& aCanvas) {
    // Changes come first, so that the state descendants read from a parameter is current before a
    // text is chosen. Both results are ignored because the drawing they would ask for is already
    // running.
    ApplyParameterChanges();
    SelectConditionText();
    TIndicatorCustomControl::DrawBackground(aCanvas);
    // Raised last, after the frame is painted and the marks are taken, so an indicator with a
    // wrong name does not collect old marks.
    if (const QString missing = MissingParameterName(); !missing.isEmpty())
        throw Exception(Format(QStringLiteral("Параметр \"%s\" не найден"), {missing}));
}

void TCustomParamIndicator::DrawContent(QPainter& aCanvas, const QRect& aRect, int aFlags) {
    // Relies on the record chosen in DrawBackground, so the background has to be drawn before the
    // content.
    const auto [kind, value] = GetValueText();
    DrawContent(aCanvas, aRect, kind, value, aFlags);
}

void TCustomParamIndicator::DrawContent(QPainter& aCanvas, const QRect& aRect, int aDataType, const QString& aValue, int aFlags) {
    // One format serves both steps: it shapes the text from the value and then goes along to the
    // drawing, so the two cannot disagree about the settings.
    const TNumberFormat format = NumberFormat();
    DrawShownValue(aCanvas, ShowValueText(aDataType, aValue, format, ParamDataSize()), format, aFlags, aRect);
}

} // namespace dunel
