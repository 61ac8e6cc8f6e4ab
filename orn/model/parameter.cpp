/*
 * Keeps one named value of a parameter list: its bytes sit in a replaceable data provider, its
 * settings in a property set, and its past values in an optional history. Create constructs the
 * object, Setup puts it into the list, and Build then makes the settings before the provider,
 * because the provider is configured from them. A finished read or write and the provider's own
 * report all end in Changed, which records first and publishes afterwards. Saving pulls provider
 * state into the settings before writing them; loading goes the other way and configures the
 * existing provider again at the end.
 */
#include "orn/model/parameter.h"
#include "orn/model/xmlattrs.h"

#include "foundation/diag.h"
#include "foundation/interfacecontainer.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlattributes.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/dataproviders.h"
#include "orn/model/tabstate.h"

namespace dunel {

namespace {

const QString kPropsNode = QStringLiteral("Props");
const QString kHintNode = QStringLiteral("Hint");

// An attribute's text without adding a missing one to the document.
// An integer attribute that counts as set only when it is present and 1.
bool AttrIsOne(const ILyxXmlNodePtr& aNode, const QString& aName) {
    return aNode->HasAttribute(aName) && XmlStrToInt(aNode->GetAttrs(aName)) == 1;
}

// Deleting matters when an element written earlier is saved again: a group that was cleared since
// would otherwise stay in the document and return with the next load.
void SetOrRemove(const ILyxXmlNodePtr& aNode, const QString& aName, bool aWrite, const QString& aValue) {
    if (aWrite) aNode->SetAttrs(aName, aValue);
    else aNode->Attributes()->DeleteByName(aName);
}

// A template element among the siblings: its "Props" become the node's.
void TakePropsFromTemplate(const ILyxXmlNodePtr& aNode, const QString& aTemplateName) {
    const ILyxXmlNodePtr parent = aNode->Parent();
    // An element without a parent has no siblings to search. Here, and when the template is not
    // found or is the element itself, the node keeps its own settings.
    if (!parent) return;
    const ILyxXmlNodePtr found = parent->ChildNodes()->FindNodeByAttr(QStringLiteral("Name"), aTemplateName, true);
    if (!found || found == aNode) return;
    // The replacement is wholesale, not a merge: a setting that only the node had is lost, and a
    // template without "Props" leaves the node's empty.
    const ILyxXmlNodePtr target = aNode->ChildNodes()->GetItems(kPropsNode);
    if (const ILyxXmlNodePtr source = found->ChildNodes()->FindByNodeName(kPropsNode)) target->Assign(source);
    else target->ChildNodes()->Clear();
}

} // namespace

// ---- TParameterClass --------------------------------------------------------------

std::shared_ptr<TParameter> TParameterClass::Create(const IParametersListPtr& aOwner, const QString& aName,
                                                    int32_t aIndex) const {
    CheckAssigned(aOwner, ClassName, QStringLiteral("aOwner"));
    // The destroy notification is sent from the deleter because in ~TParameter the part belonging
    // to the derived kind would already be gone.
    std::shared_ptr<TParameter> parameter(New(), [](TParameter* aParameter) {
        aParameter->BeforeDestroy();
        delete aParameter;
    });
    // Setup hands the object's own shared pointer to the list, so it has to wait until the shared
    // pointer above owns the object.
    parameter->Setup(*this, aOwner, aName, aIndex);
    return parameter;
}

// ---- TParameter: life -------------------------------------------------------------

const TParameterClass& TParameter::Class() {
    // Each parameter stores the address of its class reference, hence a static object that
    // outlives the call.
    static const TParameterClass parameterClass = TParameterClass::Make<TParameter>(QStringLiteral("TParameter"), QString());
    return parameterClass;
}

// The event source gets a plain pointer: no shared pointer exists yet during construction, and a
// counted one would keep the parameter alive through its own member.
TParameter::TParameter() : fEvents(std::make_shared<TEvents<IParameter>>(static_cast<IParameter*>(this))) {}

TParameter::~TParameter() = default;

void TParameter::Setup(const TParameterClass& aClass, const IParametersListPtr& aOwner, const QString& aName,
                       int32_t aIndex) {
    fClass = &aClass;
    fOwner = aOwner;
    // Entering the list stands outside the try block, since a refused Add or Insert leaves nothing
    // to take out. From here until Build is through, the listed parameter has no settings yet, so
    // Props() must not be used on it.
    const IParameterPtr self = SelfAs<IParameter>();
    if (aIndex < 0) aOwner->Add(self);
    else aOwner->Insert(aIndex, self);
    try {
        Build(aName);
    } catch (...) {
        // A half-made parameter must not stay in the list.
        aOwner->Remove(self);
        // The exception reaches the caller through Create, whose shared pointer lets go of the
        // object on the way, so the destroy code is published for a half-made parameter too.
        throw;
    }
}

void TParameter::Build(const QString& aName) {
    SetName(aName);
    // The settings come from the function pointer of the class reference, so they are those of the
    // real kind. The change handler is attached only after they are filled; declaring them
    // therefore reports nothing.
    fProps = fClass->CreateProps();
    fProps->SetOnPropChange([this](TProp& aProp) { PropChange(aProp); });
    RecreateDataProvider();
    AfterCreate();
}

void TParameter::BeforeDestroy() noexcept {
    // An exception leaving this noexcept function would end the program, so a failing handler is
    // written to the diagnostics instead.
    try {
        fEvents->Call(EVENT_CODE_DESTROY);
    } catch (const std::exception& e) {
        ReportDiag(TDiagLevel::Error, ClassName(), ExceptionMessage(e));
    }
}

TInterfaceContainer* TParameter::InterfaceContainer() {
    const IParametersListPtr owner = Owner();
    return owner ? &owner->InterfaceContainer() : nullptr;
}

// ---- TParameter: the provider -----------------------------------------------------

IOrnDataProviderPtr TParameter::DoCreateDataProvider() { return std::make_shared<TDefaultDataProvider>(); }

IOrnDataProviderPtr TParameter::CreateDataProvider() {
    IOrnDataProviderPtr provider = DoCreateDataProvider();
    ApplyProps(provider);
    return provider;
}

void TParameter::RecreateDataProvider() {
    // ApplyProps has already run on the new provider before the callback is attached, so
    // configuring it cannot trigger the changed step.
    IOrnDataProviderPtr provider = CreateDataProvider();
    provider->SetOnValueUpdate([weak = std::weak_ptr<TParameter>(SelfAs<TParameter>())] {
        if (const std::shared_ptr<TParameter> parameter = weak.lock()) parameter->Changed();
    });
    fData.SetValue(std::move(provider));
}

// ---- TParameter: reading, writing, the changed step -------------------------------

bool TParameter::IsViewMode() {
    TInterfaceContainer* registry = InterfaceContainer();
    // With the list gone there is no work mode to ask, and the answer is false: such a parameter
    // still writes.
    return registry && Get<IWorkMode>(*registry)->Current() == wmView;
}

void TParameter::Changed() {
    // Recording comes first so that a handler of the change already finds the new record in the
    // history.
    HistoryAppend();
    fEvents->Call(std::make_shared<TDataChangeEvent<IParameter>>(TUncounted<IParameter>::From(static_cast<IParameter*>(this)),
                                                                 TDataParts{TDataPart::Empty()}));
}

void TParameter::Modified() { fEvents->Call(EVENT_CODE_MODIFY); }

TOperationResult TParameter::ReadData() {
    // A Wait or None is handed back without a change; the kind has to run Changed itself once the
    // value arrives. An Error is returned here, whereas WriteData throws it.
    const TOperationResult result = DoReadData();
    if (result == TOperationResult::Done) Changed();
    return result;
}

TOperationResult TParameter::WriteData(bool) {
    // View mode answers Done although the hook did not run, so callers carry on as after a
    // successful write.
    if (IsViewMode()) return TOperationResult::Done;
    const TOperationResult result = DoWriteData();
    if (result == TOperationResult::Done) Changed();
    // A failed write is always reported: no caller expects a quiet Error.
    else if (result == TOperationResult::Error) throw Exception(LastErrorMessage());
    return result;
}

TOperationResult TParameter::DoWriteData() { return TOperationResult::Done; }

TOperationResult TParameter::DoReadData() { return TOperationResult::Done; }

void TParameter::Init() {
    fIsLoaded = false;
    // The local reference keeps this provider alive through the bracket, even if it is replaced
    // meanwhile.
    const IOrnDataProviderPtr provider = Data();
    provider->Update([&provider] { provider->Clear(); });
}

bool TParameter::IsParameterCrossingWith(const IParameterPtr&) { return false; }

void TParameter::Delete() {
    // Published before the removal, so that handlers still find the parameter in its list.
    fEvents->Call(EVENT_CODE_DELETE);
    if (const IParametersListPtr owner = Owner()) owner->Remove(SelfAs<IParameter>());
}

void TParameter::PropChange(TProp& aProp) {
    // The kind reacts first, so handlers of the modify code see the parameter with the new setting
    // already worked in.
    PropChanged(aProp);
    Modified();
}

// ---- TParameter: history ----------------------------------------------------------

IHistoryPtr TParameter::History() {
    // The pointer is copied once and the copy tested, so switching the history off on another
    // thread cannot turn the result into null in between.
    IHistoryPtr history = fHistory.Value();
    if (!history) throw Exception(QStringLiteral("History not assigned!"));
    return history;
}

void TParameter::SetNeedHistory(bool aValue) {
    // Asking for the state it already has keeps the present history with its records.
    if (aValue == NeedHistory()) return;
    // A new history comes from the program-wide provider; switching off and
    // on again therefore starts empty.
    IHistoryPtr history = aValue ? Get<IHistoryProvider>(GlobalInterfaceContainer())->CreateHistory() : nullptr;
    // Done before the history is stored in the field, so other threads do not meet it in the wrong
    // kind.
    if (history) FitHistoryKind(*history);
    fHistory.SetValue(std::move(history));
}

void TParameter::FitHistoryKind(IHistory& aHistory) {
    // A value that takes each length (a text) changes its length as it
    // changes; a history of one fixed size would refuse the next record. The
    // kind is set while the history holds nothing: the provider may come to
    // take each length only after the history was made.
    if (aHistory.DataSizeVariable() || !Data()->AutoSize() || aHistory.Count() > 0) return;
    aHistory.SetDataSizeVariable(true);
}

void TParameter::HistoryAppend() {
    const IHistoryPtr history = fHistory.Value();
    if (!history) return;
    // A parameter that outlives its list has no tab to record for.
    const IParametersListPtr owner = Owner();
    if (!owner) return;
    TInterfaceContainer& registry = owner->InterfaceContainer();
    if (Get<IWorkMode>(registry)->Current() == wmView) return;
    if (!Get<IHistoryEnabled>(registry)->Value()) return;
    // The record belongs to the newest data index: with four indexes the value goes under 3. With
    // none the result is -1.
    const int32_t index = owner->DataIndex()->Count() - 1;
    fHistoryDataIndex = index;
    FitHistoryKind(*history);
    history->Write(index, Data()->HistoryData());
}

IOrnDataProviderPtr TParameter::GetHistoryData(int32_t aDataIndex) {
    // A separate provider without the update callback, so filling it touches neither the current
    // value nor the subscribers.
    IOrnDataProviderPtr result = CreateDataProvider();
    // The current size can differ from the one the settings give, for instance after a text has
    // changed.
    result->SetSize(Data()->Size());
    if (const IHistoryPtr history = fHistory.Value()) {
        int32_t position = -1;
        int32_t dataIndex = 0;
        TBytes bytes;
        // Find supplies the position that Read needs. If either fails, the provider is returned
        // without a value set.
        if (history->Find(aDataIndex, position) && history->Read(position, dataIndex, bytes)) result->SetHistoryData(bytes);
    }
    return result;
}

// ---- TParameter: XML --------------------------------------------------------------

void TParameter::SaveToXML(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TParameter.SaveToXML"), QStringLiteral("aNode"));
    aNode->SetAttrs(QStringLiteral("cn"), ClassName());
    aNode->SetAttrs(QStringLiteral("Name"), Name());
    const QString group = Group();
    SetOrRemove(aNode, QStringLiteral("Group"), !group.isEmpty(), group);
    SetOrRemove(aNode, QStringLiteral("dvs"), DefaultValueSet(), XmlBoolToStr(true));
    const QString defaultValue = DefaultValue();
    SetOrRemove(aNode, QStringLiteral("dv"), !defaultValue.isEmpty(), defaultValue);
    aNode->SetAttrs(QStringLiteral("SaveByCommand"), XmlBoolToStr(SaveByCommand()));
    aNode->SetAttrs(QStringLiteral("csm"), XmlBoolToStr(CanSaveManual()));
    // This flag and "wac" are written as 1 because loading compares them as integers; the word
    // "true" would come back as false.
    SetOrRemove(aNode, QStringLiteral("enc"), PinEncoding(), QStringLiteral("1"));
    const QString pinParamName = PinParamName();
    SetOrRemove(aNode, QStringLiteral("ppn"), !pinParamName.isEmpty(), pinParamName);
    SetOrRemove(aNode, QStringLiteral("wac"), WriteAfterCalc(), QStringLiteral("1"));
    aNode->ChildNodes()->GetItems(kHintNode)->SetText(Hint());
    // Has to precede the next line, or the provider's latest state would be missing from the saved
    // settings.
    StoreToProps();
    SavePropsToXML(aNode->ChildNodes()->GetItems(kPropsNode), *fProps);
}

void TParameter::LoadFromXML(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TParameter.LoadFromXML"), QStringLiteral("aNode"));
    // Attributes and children are read without adding the missing ones: the
    // package's document stays as it was.
    SetName(AttrText(aNode, QStringLiteral("Name")));
    SetGroup(AttrText(aNode, QStringLiteral("Group")));
    const ILyxXmlNodePtr hint = aNode->ChildNodes()->FindByNodeName(kHintNode);
    SetHint(hint ? hint->Text() : QString());
    // A missing "dvs", "SaveByCommand" or "csm" leaves its flag as it was, while a missing "enc"
    // or "wac" switches its flag off.
    if (aNode->HasAttribute(QStringLiteral("dvs"))) SetDefaultValueSet(aNode->GetAttrBool(QStringLiteral("dvs")));
    SetDefaultValue(AttrText(aNode, QStringLiteral("dv")));
    if (aNode->HasAttribute(QStringLiteral("SaveByCommand")))
        SetSaveByCommand(aNode->GetAttrBool(QStringLiteral("SaveByCommand")));
    if (aNode->HasAttribute(QStringLiteral("csm"))) SetCanSaveManual(aNode->GetAttrBool(QStringLiteral("csm")));
    SetPinEncoding(AttrIsOne(aNode, QStringLiteral("enc")));
    SetPinParamName(AttrText(aNode, QStringLiteral("ppn")));
    SetWriteAfterCalc(AttrIsOne(aNode, QStringLiteral("wac")));
    // Must happen before "Props" is looked up below, so that the settings read are already those
    // of the template.
    if (aNode->HasAttribute(QStringLiteral("org"))) TakePropsFromTemplate(aNode, aNode->GetAttrs(QStringLiteral("org")));
    if (const ILyxXmlNodePtr props = aNode->ChildNodes()->FindByNodeName(kPropsNode)) {
        {
            // The bracket holds back the change handler while the settings are filled, so a load
            // publishes no modify code.
            const TUpdateScope update(*fProps);
            LoadPropsFromXML(props, *fProps);
        }
        // With the handler held back, nothing else has told the provider about the loaded
        // settings. Without a "Props" element it stays as it is.
        ApplyProps(Data());
    }
}

} // namespace dunel
