#pragma once
// A main tab as the parameters see it, for tests of parameters: the model
// tab (registry, work mode, history switch, data index, sensor list) with
// a parameter list, by default; both lists are registered in the tab's
// registry, where parameters find them. Beside it: parameter kinds
// registered for one scope.

#include "orn/model/parameterslist.h"
#include "orn/model/sensorparameter.h"
#include "testing/modeltab.h"
#include "testing/testbytes.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace dunel {

class TParamTab : public TModelTab {
public:
    explicit TParamTab(TTabOptions aOptions = {.Parts = {tpSensors, tpParameters}}) : TModelTab(std::move(aOptions)) {}

    // A sensor of the base kind holding the bytes aData ("01 02 FF").
    std::shared_ptr<TSensor> AddSensor(const QString& aName, const char* aData) {
        const TBytes data = H(aData);
        auto sensor = Add<TSensor>(aName);
        sensor->SetDataSize(static_cast<int32_t>(data.size()));
        sensor->UpdateDataPart({{TDataPart::Empty(), data}});
        return sensor;
    }

    // A parameter of kind T over a part of aSensor, with settings given as
    // store name and text before it binds.
    template <typename T>
    std::shared_ptr<T> AddOver(const QString& aName, const ISensorPtr& aSensor, const TDataPart& aPart,
                               std::initializer_list<std::pair<const char*, const char*>> aProps = {}) {
        const auto parameter = std::dynamic_pointer_cast<T>(T::Class().Create(Parameters, aName));
        for (const auto& [name, value] : aProps) parameter->Props().SetPropValue(QString::fromUtf8(name), QString::fromUtf8(value));
        parameter->SetSensorEx(aSensor, aPart);
        return parameter;
    }

    QStringList Names() const {
        QStringList names;
        for (const IParameterPtr& parameter : Parameters->ToArray()) names << parameter->Name();
        return names;
    }

    std::shared_ptr<TParametersList> Parameters = Services->Parameters();
};

// Parameter kinds in the program-wide registry for one scope; a kind of
// the same class name registered already (the tab registers the program's
// kinds) steps aside meanwhile.
class TScopedParameterClasses {
public:
    TScopedParameterClasses(std::initializer_list<const TParameterClass*> aClasses) : fClasses(aClasses) {
        for (const TParameterClass* item : fClasses) {
            const TParameterClass* same = ParameterClassesList().FindClassByClassName(item->ClassName);
            if (same && same != item) {
                ParameterClassesList().Unregister(*same);
                fAside.push_back(same);
            }
            ParameterClassesList().Register(*item);
        }
    }
    ~TScopedParameterClasses() {
        for (const TParameterClass* item : fClasses) ParameterClassesList().Unregister(*item);
        for (const TParameterClass* item : fAside) ParameterClassesList().Register(*item);
    }
    TScopedParameterClasses(const TScopedParameterClasses&) = delete;
    TScopedParameterClasses& operator=(const TScopedParameterClasses&) = delete;

private:
    std::vector<const TParameterClass*> fClasses;
    std::vector<const TParameterClass*> fAside;
};

} // namespace dunel
