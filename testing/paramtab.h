#pragma once
// A main tab as the parameters see it, for tests of parameters: the model
// tab (registry, work mode, history switch, data index, sensor list) with
// a parameter list; both lists are registered in the tab's registry, where
// parameters find them. Beside it: a recorder of the codes an event source
// publishes, parameter kinds registered for one scope, and XML elements
// from text and back.

#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"
#include "orn/model/parameterslist.h"
#include "testing/modeltab.h"

#include <initializer_list>
#include <memory>
#include <mutex>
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

// An element read from its text, and an element written on one line.
inline ILyxXmlNodePtr ParseXmlNode(const QString& aText) {
    auto node = std::make_shared<TLyxXmlNode>(QString());
    LoadNodeFromXmlText(node, aText, true);
    return node;
}

inline QString OneLineXml(const ILyxXmlNodePtr& aNode) { return NodeToXmlText(aNode, -1, QString(), QString()); }

} // namespace dunel
