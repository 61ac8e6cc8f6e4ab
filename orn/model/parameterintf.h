#pragma once
// The interfaces of parameters and of the parameter list of a main tab.
//
// A parameter is a named, typed value: what dashboards show, rules test,
// formulas refer to and users edit. Its value lives in a data provider
// (dataproviderintf.h); the parameter adds its identity, its settings, a
// default value, stored flags, an optional history, change notifications
// and its XML form.
//
// Events of a parameter: code 1 (a TDataChangeEvent<IParameter> with one
// whole-value part) when its value changed, 5 when a setting changed, 6
// when it is deleted, 0 when it goes; code 7 comes only from the firmware
// converter, which replaces it. The list publishes code 1 when cleared and
// when loaded, code 0 when it goes.
//
// Ownership: the tab owns its list, the list holds its parameters, a
// parameter holds its list without a count. A parameter held elsewhere (a
// formula, an indicator) outlives its list but is no longer found by name.
//
// Threads: see TParameter (parameter.h) and TParametersList
// (parameterslist.h).

#include "foundation/xml/xmltypes.h"
#include "generics/collections/interfacedlist.h"
#include "generics/events/events.h"
#include "orn/model/dataproviderintf.h"
#include "orn/model/history.h"
#include "orn/model/orntypes.h"
#include "orn/model/props.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace dunel {

class TInterfaceContainer;
class IDataIndexProvider;
class IParametersList;

class IParameter {
public:
    virtual ~IParameter() = default;
    // The list the parameter belongs to; null once the list is gone.
    virtual std::shared_ptr<IParametersList> Owner() = 0;
    virtual QString Name() = 0;
    // Publishes nothing.
    virtual void SetName(const QString& aValue) = 0;
    virtual QString Group() = 0;
    virtual void SetGroup(const QString& aValue) = 0;
    virtual QString Hint() = 0;
    virtual void SetHint(const QString& aValue) = 0;
    // The settings, owned by the parameter; main thread only.
    virtual TProps& Props() = 0;
    virtual IEventsPtr<IParameter> Events() = 0;
    // The value store.
    virtual IOrnDataProviderPtr Data() = 0;
    // A new provider of the parameter's kind holding the value recorded for
    // aDataIndex; without a record it holds no value (IsUndefined).
    virtual IOrnDataProviderPtr GetHistoryData(int32_t aDataIndex) = 0;
    virtual int32_t HistoryDataIndex() = 0;
    virtual void SetHistoryDataIndex(int32_t aValue) = 0;
    // Writes the value to where it belongs. In view mode Done at once, with
    // nothing written, recorded or published. Done publishes code 1; Error
    // raises Exception with LastErrorMessage, whatever the flag says.
    virtual TOperationResult WriteData(bool aRaiseExceptionOnError) = 0;
    // Done publishes code 1 (the base republishes the current value).
    virtual TOperationResult ReadData() = 0;
    virtual void LoadFromXML(const ILyxXmlNodePtr& aNode) = 0;
    virtual void SaveToXML(const ILyxXmlNodePtr& aNode) = 0;
    // Prepares the parameter after its package has loaded: the value is
    // cleared (to zeros), nothing is published.
    virtual void Init() = 0;
    // Do the two occupy overlapping bytes of one sensor.
    virtual bool IsParameterCrossingWith(const std::shared_ptr<IParameter>& aParameter) = 0;
    // Exception "History not assigned!" without one.
    virtual IHistoryPtr History() = 0;
    virtual bool NeedHistory() = 0;
    // A new, empty history when switched on; switching off drops it.
    virtual void SetNeedHistory(bool aValue) = 0;
    // In the text form of the provider's AsString.
    virtual QString DefaultValue() = 0;
    virtual bool DefaultValueSet() = 0;
    virtual void SetDefaultValue(const QString& aValue) = 0;
    virtual void SetDefaultValueSet(bool aValue) = 0;
    // Records the value under the tab's current data index, when history is
    // on, the tab is not in view mode and its switch is on.
    virtual void HistoryAppend() = 0;
    virtual QString LastErrorMessage() = 0;
    virtual void SetLastErrorMessage(const QString& aValue) = 0;
    // Publishes code 6, then leaves the list.
    virtual void Delete() = 0;
};

using IParameterPtr = std::shared_ptr<IParameter>;

class IParametersList : public virtual IList<IParameter> {
public:
    static constexpr const char* InterfaceName = "IParametersList";
    // The tab's service registry.
    virtual TInterfaceContainer& InterfaceContainer() = 0;
    // The tab's data-index provider, looked up on every call.
    virtual std::shared_ptr<IDataIndexProvider> DataIndex() = 0;
    // The first parameter whose name equals aName in any letter case
    // (Cyrillic included), or null.
    virtual IParameterPtr FindByName(const QString& aName) = 0;
    // As FindByName; Exception naming the parameter when there is none.
    virtual IParameterPtr GetByName(const QString& aName) = 0;
    // Replaces the parameters by those of a "Parameters" section.
    virtual void LoadFromXML(const ILyxXmlNodePtr& aNode) = 0;
    // True while LoadFromXML makes the parameters: a parameter may name one
    // that the section lists later, and binds to it once the load has ended
    // (the list publishes code 1 then).
    virtual bool Loading() = 0;
    // Writes the parameters into a section node as children "p".
    virtual void SaveToXML(const ILyxXmlNodePtr& aNode) = 0;
    virtual IEventsPtr<IParametersList> Events() = 0;
};

using IParametersListPtr = std::shared_ptr<IParametersList>;

} // namespace dunel
