/*
 * Keeps a property that stores a parameter's name in step with the live parameter that name stands
 * for. DoCreate builds the "param" property with its picker, DoAfterLoad turns the loaded name
 * into a parameter, and SetParam binds it and subscribes to its events. ParamNotification then
 * takes those events, changes the binding on the calling thread and passes property edits through
 * InMainThread. The formula variant adds a text property and a formula object, whose changes reach
 * the same owner callback through DoParamChange.
 */
#include "indicators/library/paramprops.h"

#include "controls/selectdialogs.h"
#include "customprops/propertyeditor.h"
#include "foundation/format.h"
#include "foundation/mainthread.h"
#include "formula/ornformula.h"
#include "generics/collections/registrylookup.h"
#include "indicators/framework/indicatorcontrol.h"
#include "orn/model/parameterintf.h"

namespace dunel {

// Finds the record by pointer identity: aTree must be the very object a record of the parent
// property returns from Props(). A null tree, or a parent that needs no records, ends the search
// early.
ICustomXMLPropertyRecordItemPtr RecordOfTree(ICustomXMLProperties* aTree) {
    const ICustomXMLPropertyPtr parent = aTree ? aTree->Parent() : nullptr;
    if (!parent || !parent->NeedRecords()) return nullptr;
    for (const ICustomXMLPropertyRecordItemPtr& item : parent->Records()->ToArray())
        if (item->Props().get() == aTree) return item;
    return nullptr;
}

// The guard matters only for a queued step. The immediate call does not look at it, so a step that
// needs its object must lock a weak pointer itself, as InMainThread does.
void RunInMainThread(const std::weak_ptr<const void>& aGuard, std::function<void()> aStep) {
    TMainThreadService& main = MainThread();
    if (main.IsMainThread()) aStep();
    else main.Queue(std::move(aStep), aGuard);
}

// The search starts from the root of the tree, so a nested record's set leads to the same
// indicator as the top tree. The result is a raw pointer that holds no ownership, and it is null
// when the control is of another class.
TIndicatorCustomControl* OwningIndicator(const ICustomXMLPropertiesPtr& aTree) {
    if (!aTree) return nullptr;
    const ICustomXMLPropertiesPtr root = aTree->Root();
    const auto list = Find<IIndicatorsList>(root->InterfaceContainer());
    if (!list) return nullptr;
    for (const IIndicatorPtr& indicator : list->ToArray())
        if (indicator->Props().get() == root.get()) return dynamic_cast<TIndicatorCustomControl*>(indicator->GetControl());
    return nullptr;
}

void SetParameterPicker(const ICustomXMLPropertyPtr& aProperty, std::function<std::shared_ptr<IParameter>()> aCurrent,
                        std::function<void(const std::shared_ptr<IParameter>&)> aBind) {
    aProperty->Editor()->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>(
        [current = std::move(aCurrent), bind = std::move(aBind)](const ICustomXMLPropertyPtr& aProp) {
            // The list is looked up each time the dialog opens, so the closure holds no list
            // between uses.
            const auto list = Find<IParametersList>(aProp->Owner()->InterfaceContainer());
            if (!list) return false;
            IParameterPtr chosen = current();
            if (!ExecuteParameterSelect(chosen, list)) return false;
            // Binding comes before the property is written, so code that reacts to the new value
            // already finds the new parameter in Param().
            bind(chosen);
            if (chosen) aProp->SetValue(chosen->Name());
            else aProp->ClearValue();
            return true;
        }));
}

// ---- TCustomParamProps -----------------------------------------------------------

TCustomParamProps::~TCustomParamProps() { UnfollowObject(fParam, fParamSub); }

void TCustomParamProps::SetParam(const std::shared_ptr<IParameter>& aValue) {
    // Pool tasks (deletion, replacement) and the main thread may bind at once.
    const std::lock_guard g(fBindLock);
    // The handler captures a plain this. That relies on the subscriber reference passed beside it,
    // which keeps the set alive during the call, and on the destructor ending the subscription.
    FollowObject<IParameter>(
        fParam, fParamSub, aValue, SelfAs<ISubscriberInfo>(),
        [this](const IEventPtr<IParameter>& aEvent) { ParamNotification(aEvent); }, TCallType::Async);
}

void TCustomParamProps::InMainThread(std::function<void(TCustomParamProps&)> aStep) {
    const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
    RunInMainThread(weak, [weak, step = std::move(aStep)] {
        // The locked pointer lives until the step returns, so the set cannot be destroyed halfway
        // through it.
        if (const auto self = std::dynamic_pointer_cast<TCustomParamProps>(weak.lock())) step(*self);
    });
}

void TCustomParamProps::ParamNotification(const IEventPtr<IParameter>& aEvent) {
    switch (aEvent->Code()) {
    case EVENT_CODE_CHANGE: DoParamChange(aEvent->Publisher()); return;
    case EVENT_CODE_MODIFY:
        // A parameter whose name changed stays referenced under its new name.
        InMainThread([weak = std::weak_ptr<IParameter>(aEvent->Publisher())](TCustomParamProps& aSelf) {
            const IParameterPtr param = weak.lock();
            if (!param || param != aSelf.Param()) return;
            const ICustomXMLPropertyPtr prop = aSelf.ParamProperty();
            if (prop->Value() != param->Name()) prop->SetValue(param->Name());
        });
        return;
    case EVENT_CODE_DELETE:
        // The reference is dropped at once, on the thread of the event, while the stored name is
        // cleared later if the main thread has to be waited for.
        SetParam(nullptr);
        InMainThread([](TCustomParamProps& aSelf) { aSelf.ParamProperty()->ClearValue(); });
        return;
    case EVENT_CODE_REPLACE: {
        const auto replace = std::dynamic_pointer_cast<TReplaceEvent<IParameter>>(aEvent);
        // An event with code EVENT_CODE_REPLACE that is not a TReplaceEvent leaves the set
        // unbound.
        SetParam(replace ? replace->NewObject() : nullptr);
        return;
    }
    default: return;
    }
}

void TCustomParamProps::DoParamChange(const std::shared_ptr<IParameter>& aParam) {
    // The callback is copied to a local first, so replacing it from another thread does not
    // disturb a call in progress. With no callback set, the change is ignored.
    if (const TParamChange change = fOnParamChange.Value()) change(SelfAs<ICustomXMLProperties>(), aParam);
}

void TCustomParamProps::DoCreate() {
    TCustomXMLProperties::DoCreate();
    // ParamProperty() finds this property by its name and its callers use the result without a
    // null check, so the name must stay the same in both places.
    const ICustomXMLPropertyPtr param = NewProperty(QStringLiteral("param"), QStringLiteral("p"), cpetCustomDialog,
                                                    QStringLiteral("Параметр"));
    // Both picker closures end up inside this set's own property. A strong pointer in them would
    // make the set keep itself alive.
    const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
    SetParameterPicker(
        param,
        [weak] {
            const auto self = std::dynamic_pointer_cast<TCustomParamProps>(weak.lock());
            return self ? self->Param() : nullptr;
        },
        [weak](const IParameterPtr& aChosen) {
            if (const auto self = std::dynamic_pointer_cast<TCustomParamProps>(weak.lock())) self->SetParam(aChosen);
        });
}

void TCustomParamProps::DoAfterLoad() {
    TCustomXMLProperties::DoAfterLoad();
    const QString name = ParamProperty()->Value();
    const auto list = dunel::Find<IParametersList>(InterfaceContainer());
    // An empty or unknown name, or a missing list, unbinds whatever was bound before. The property
    // text is not touched, so an unresolved name remains stored.
    SetParam(list && !name.isEmpty() ? list->FindByName(name) : nullptr);
}

QString TCustomParamProps::ParamDisplayText() { return ParamProperty()->DisplayText(); }

// A record with ID 3 whose parameter text is "T1" gives "3: T1". ParamDisplayText is virtual, so
// the formula variant gets the same prefix.
QString TCustomParamProps::DisplayText() {
    const QString text = ParamDisplayText();
    if (const ICustomXMLPropertyRecordItemPtr record = RecordOfTree(this))
        return Format(QStringLiteral("%d: "), {record->ID()}) + text;
    return text;
}

QString TCustomParamProps::SubscriberCaption() {
    // An indicator captioned "Trend" with the record text "3: T1" gives "Trend(3: T1)".
    if (TIndicatorCustomControl* indicator = OwningIndicator(SelfAs<ICustomXMLProperties>()))
        return indicator->SubscriberCaption() + u'(' + DisplayText() + u')';
    return DisplayText();
}

std::shared_ptr<IList<ISubscriberAction>> TCustomParamProps::SubscriberActions() {
    TIndicatorCustomControl* indicator = OwningIndicator(SelfAs<ICustomXMLProperties>());
    return indicator ? indicator->SubscriberActions() : nullptr;
}

// ---- TCustomParamFormulaProps ----------------------------------------------------

void TCustomParamFormulaProps::DoCreate() {
    TCustomParamProps::DoCreate();
    NewProperty(QStringLiteral("formula"), QStringLiteral("fl"), cpetEdit, QStringLiteral("Формула"));
    const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
    // The formula starts with an empty text and gets its real one in DoAfterLoad, so it has to
    // exist before loading ends. Its callbacks hold the set weakly because the set owns the
    // formula.
    fFormula = TFormula::Create(
        &InterfaceContainer(), QString(), SelfAs<ISubscriberInfo>(), true,
        [weak](const IFormulaPtr&, const IParameterPtr& aParam) {
            if (const auto self = std::dynamic_pointer_cast<TCustomParamFormulaProps>(weak.lock())) self->DoParamChange(aParam);
        },
        [weak](const IFormulaPtr& aFormula) {
            const auto self = std::dynamic_pointer_cast<TCustomParamFormulaProps>(weak.lock());
            if (!self) return;
            // The text is copied here, before any change of thread, so the queued step does not
            // touch the formula object.
            self->InMainThread([text = aFormula->Formula()](TCustomParamProps& aSelf) {
                const TUpdateScope update(aSelf);
                aSelf.FindPropertyByName(QStringLiteral("formula"))->SetValue(text);
            });
        });
}

void TCustomParamFormulaProps::DoAfterLoad() {
    TCustomParamProps::DoAfterLoad();
    fFormula->SetFormula(FormulaProperty()->Value());
}

QString TCustomParamFormulaProps::ParamDisplayText() {
    const ICustomXMLPropertyPtr formula = FormulaProperty();
    return formula->HasAnyValue() ? formula->Value() : TCustomParamProps::ParamDisplayText();
}

} // namespace dunel
