#pragma once
// The parameters of one main tab, and the program-wide parameter class
// registry that its loader creates them from.
//
// The tab makes the list with its service registry, registers it there as
// IParametersList and loads it from the package's "Parameters" section,
// after the sensors. Each element's class name ("ClassName" in older
// documents, else "cn") chooses the kind; an element whose kind is not
// registered is logged and skipped.
//
// Libraries register their kinds once at start-up. Whatever the order of
// registration, the registry lists the known kinds in one fixed order
// (kParameterClassOrder), which is also the order the loader searches; a
// kind not in that order comes after them.
//
// Threads: the list has no lock. It is filled, cleared and written on the
// main thread; other threads look parameters up while it is not being
// changed (the tab stops its work processes and waits for the sensors'
// requests before it unloads or loads a package). The registry: any thread.

#include "orn/model/orderedclasses.h"
#include "orn/model/parameter.h"

#include <array>

namespace dunel {

inline constexpr std::array<const char*, 7> kParameterClassOrder{
    "TSysVarParameter", "TCardinalParameter", "TFloatParameter",  "TBufParameter",
    "TBlockTimeParameter", "TConfigParameter", "TOrnVarParameter",
};

class TParameterClassesList : public TOrderedClasses<TParameterClass> {
public:
    TParameterClassesList() : TOrderedClasses(kParameterClassOrder) {}

    // The first kind of exactly that class name (letter case counts), or null.
    const TParameterClass* FindClassByClassName(const QString& aClassName) const { return FindClass(aClassName); }
};

// The one registry of the program.
TParameterClassesList& ParameterClassesList();

class TParametersList final : public TInterfacedList<IParameter>, public virtual IParametersList {
public:
    // ENotAssigned without a registry. The registry is the tab's and
    // outlives the list.
    explicit TParametersList(TInterfaceContainer* aInterfaceContainer);
    // Publishes code 0, then releases the parameters.
    ~TParametersList() override;

    // Releases the parameters, then publishes code 1.
    void Clear() override;

    TInterfaceContainer& InterfaceContainer() override { return *fInterfaceContainer; }
    std::shared_ptr<IDataIndexProvider> DataIndex() override;
    IParameterPtr FindByName(const QString& aName) override;
    IParameterPtr GetByName(const QString& aName) override;
    // Clears the list, creates one parameter per element of a registered
    // kind and lets it read its element, then publishes code 1. A failure
    // while a parameter loads passes on at once: the parameters made before
    // stay and no final code 1 is published.
    void LoadFromXML(const ILyxXmlNodePtr& aNode) override;
    bool Loading() override { return fLoading; }
    // Replaces every child of aNode by one "p" per parameter, in list order.
    void SaveToXML(const ILyxXmlNodePtr& aNode) override;
    IEventsPtr<IParametersList> Events() override { return fEvents; }

private:
    TInterfaceContainer* const fInterfaceContainer;
    const IEventsPtr<IParametersList> fEvents;
    bool fLoading = false;
};

} // namespace dunel
