#pragma once
// A main tab as the parameters see it, for tests of parameters: a service
// registry with the work mode, the history switch, the data index and the
// parameter list (registered as IParametersList). While one lives, a memory
// logger and the history provider are installed; they are removed again
// when it goes. Beside it: a recorder of the codes an event source
// publishes, and parameter kinds registered for one scope.

#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/historystream.h"
#include "orn/model/parameterslist.h"
#include "orn/model/tabstate.h"
#include "testing/memorylogger.h"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

namespace dunel {

class TParamTab {
public:
    TParamTab() : Log(InstallMemoryLogger()) {
        RegisterHistoryProvider();
        Reg<IWorkMode>(Registry, WorkMode);
        Reg<IHistoryEnabled>(Registry, HistoryEnabled);
        Reg<IDataIndexProvider>(Registry, DataIndex);
        Parameters = std::make_shared<TParametersList>(&Registry);
        Reg<IParametersList>(Registry, Parameters);
    }
    ~TParamTab() {
        Registry.UnregAll();
        Parameters.reset();
        UnregisterHistoryProvider();
        RegisterLogger(nullptr);
    }
    TParamTab(const TParamTab&) = delete;
    TParamTab& operator=(const TParamTab&) = delete;

    QStringList Names() const {
        QStringList names;
        for (const IParameterPtr& parameter : Parameters->ToArray()) names << parameter->Name();
        return names;
    }

    const std::shared_ptr<TMemoryLogBackend> Log;
    TInterfaceContainer Registry;
    const std::shared_ptr<TWorkMode> WorkMode = std::make_shared<TWorkMode>();
    const std::shared_ptr<THistoryEnabled> HistoryEnabled = std::make_shared<THistoryEnabled>(false);
    const std::shared_ptr<TDataIndexProvider> DataIndex = std::make_shared<TDataIndexProvider>();
    std::shared_ptr<TParametersList> Parameters;
};

// The codes and notifications a source publishes, in order, from any thread.
template <typename T>
class TCodesOf {
public:
    explicit TCodesOf(const IEventsPtr<T>& aEvents) {
        aEvents->SubscribeFunc(fSubscriber, [this](const IEventPtr<T>& aEvent) {
            std::lock_guard g(fLock);
            Codes.push_back(aEvent->Code());
            Events.push_back(aEvent);
        });
    }
    size_t Count() {
        std::lock_guard g(fLock);
        return Codes.size();
    }

    std::vector<int32_t> Codes;
    std::vector<IEventPtr<T>> Events;

private:
    std::mutex fLock;
    const std::shared_ptr<int> fSubscriber = std::make_shared<int>(0);
};

// Parameter kinds in the program-wide registry for one scope.
class TScopedParameterClasses {
public:
    TScopedParameterClasses(std::initializer_list<const TParameterClass*> aClasses) : fClasses(aClasses) {
        for (const TParameterClass* item : fClasses) ParameterClassesList().Register(*item);
    }
    ~TScopedParameterClasses() {
        for (const TParameterClass* item : fClasses) ParameterClassesList().Unregister(*item);
    }
    TScopedParameterClasses(const TScopedParameterClasses&) = delete;
    TScopedParameterClasses& operator=(const TScopedParameterClasses&) = delete;

private:
    std::vector<const TParameterClass*> fClasses;
};

} // namespace dunel
