/*
 * Keeps a tab's parameters, finds them by name and moves them between memory and XML. Loading
 * empties the list, picks a parameter class from the registry for each element, creates the
 * parameter with this list as its owner and lets it read its own element. Saving runs the other
 * way, with each parameter filling a fresh node. Listeners hear of clearing and loading through
 * one event source, and a loading flag tells parameters whether the set is still incomplete.
 */
#include "orn/model/parameterslist.h"

#include "foundation/diag.h"
#include "foundation/format.h"
#include "foundation/interfacecontainer.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "foundation/xml/xmltext.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/tabstate.h"

namespace dunel {

namespace {

// The older "ClassName" wins over "cn"; empty when there is neither.
QString ElementClassName(const ILyxXmlNodePtr& aNode) {
    for (const QString& name : {QStringLiteral("ClassName"), QStringLiteral("cn")})
        if (aNode->HasAttribute(name)) return aNode->GetAttrs(name);
    return QString();
}

} // namespace

TParameterClassesList& ParameterClassesList() {
    // The static is initialised once even when several threads call first, and since it is not
    // destroyed, code running during program exit can still use it.
    static TParameterClassesList* const list = new TParameterClassesList(); // kept until the process ends
    return *list;
}

// ---- TParametersList --------------------------------------------------------------

TParametersList::TParametersList(TInterfaceContainer* aInterfaceContainer)
    : TInterfacedList<IParameter>(dupError),
      fInterfaceContainer(aInterfaceContainer),
      fEvents(std::make_shared<TEvents<IParametersList>>(static_cast<IParametersList*>(this))) {
    CheckAssigned(aInterfaceContainer, QStringLiteral("TParametersList"), QStringLiteral("aInterfaceContainer"));
}

TParametersList::~TParametersList() {
    // An exception leaving a destructor would end the process, so a listener's failure is only
    // reported. The base class releases the parameters after this body, so listeners still find
    // them here.
    try {
        fEvents->Call(EVENT_CODE_DESTROY);
    } catch (const std::exception& e) {
        ReportDiag(TDiagLevel::Error, QStringLiteral("TParametersList"), ExceptionMessage(e));
    }
}

void TParametersList::Clear() {
    // Emptying comes before the event so that listeners see the list already empty.
    TInterfacedList<IParameter>::Clear();
    fEvents->Call(EVENT_CODE_CHANGE);
}

std::shared_ptr<IDataIndexProvider> TParametersList::DataIndex() {
    return Get<IDataIndexProvider>(*fInterfaceContainer);
}

IParameterPtr TParametersList::FindByName(const QString& aName) {
    const QString name = AnsiLowerCase(aName);
    for (const IParameterPtr& parameter : ToArray())
        if (AnsiLowerCase(parameter->Name()) == name) return parameter;
    return nullptr;
}

IParameterPtr TParametersList::GetByName(const QString& aName) {
    IParameterPtr parameter = FindByName(aName);
    if (!parameter) throw Exception(Format(QStringLiteral("Параметр \"%s\" не найден!"), {aName}));
    return parameter;
}

void TParametersList::LoadFromXML(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TParametersList.LoadFromXML"), QStringLiteral("aNode"));
    Clear();
    const IParametersListPtr self = SelfAs<IParametersList>();
    const ILyxXmlNodesPtr children = aNode->ChildNodes();
    // Set after Clear, so listeners to that first code 1 still see Loading() as false.
    fLoading = true;
    try {
        for (int32_t i = 0; i < children->Count(); ++i) {
            const ILyxXmlNodePtr child = children->Get(i);
            // Comments and text between the elements describe no parameter.
            if (child->NodeType() != ntElement) continue;
            const TParameterClass* parameterClass = ParameterClassesList().FindClassByClassName(ElementClassName(child));
            if (!parameterClass) {
                GetLogger()->Error(QStringLiteral("Parameter class not found - %s"), {AttrsToXmlText(child->Attributes())}, {});
                continue;
            }
            parameterClass->Create(self, QString(), -1)->LoadFromXML(child);
        }
    } catch (...) {
        // Without this reset a failed load would leave Loading() true for good.
        fLoading = false;
        throw;
    }
    // Must precede the event: parameters that bind to others by name on code 1 need to see the
    // load as ended.
    fLoading = false;
    fEvents->Call(EVENT_CODE_CHANGE);
}

void TParametersList::SaveToXML(const ILyxXmlNodePtr& aNode) {
    CheckAssigned(aNode, QStringLiteral("TParametersList.SaveToXML"), QStringLiteral("aNode"));
    // Without this, saving three parameters twice into one node would leave six children.
    aNode->ChildNodes()->Clear();
    for (const IParameterPtr& parameter : ToArray()) parameter->SaveToXML(aNode->AddChild(QStringLiteral("p")));
}

} // namespace dunel
