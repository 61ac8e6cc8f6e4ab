#pragma once
// A main tab as the parameters see it, for tests of parameters: the model
// tab (registry, work mode, history switch, data index, sensor list) with
// a parameter list; both lists are registered in the tab's registry, where
// parameters find them. Beside it: parameter kinds registered for one scope.

#include "orn/model/parameterslist.h"
#include "testing/modeltab.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace dunel {

class TParamTab : public TModelTab {
public:
    TParamTab() {
        Parameters = std::make_shared<TParametersList>(&Registry);
        Reg<ISensorsList>(Registry, Sensors);
        Reg<IParametersList>(Registry, Parameters);
    }
    ~TParamTab() {
        Unreg<IParametersList>(Registry);
        Unreg<ISensorsList>(Registry);
        Parameters.reset();
    }

    QStringList Names() const {
        QStringList names;
        for (const IParameterPtr& parameter : Parameters->ToArray()) names << parameter->Name();
        return names;
    }

    std::shared_ptr<TParametersList> Parameters;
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
