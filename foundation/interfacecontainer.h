#pragma once
// The service registry: names mapped to factories that yield counted
// references. One process-wide registry (GlobalInterfaceContainer) and one per
// main tab, owned by the tab. Services are normally registered and looked up
// by interface type through generics/collections/registrylookup.h; this is
// the name-keyed core underneath.

#include "foundation/exceptions.h"
#include "foundation/lockers.h"

#include <QHash>
#include <QString>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

namespace dunel {

// An interface that a registry can hold: it names its registry key.
template <typename T>
concept RegistryInterface = requires {
    { T::InterfaceName } -> std::convertible_to<const char*>;
};

class EInterfaceNotFound : public Exception {
public:
    explicit EInterfaceNotFound(const QString& aName);
    const char* ClassName() const noexcept override { return "EInterfaceNotFound"; }
};

// A counted reference to a service together with the interface type it was
// registered as, so that a typed lookup hands it back only as that type (a
// void pointer read as another interface would be undefined behaviour).
class TInterfaceRef {
public:
    TInterfaceRef() = default;
    TInterfaceRef(std::nullptr_t) {}
    template <RegistryInterface T>
    TInterfaceRef(std::shared_ptr<T> aObject)
        : fObject(std::move(aObject)), fType(&typeid(T)), fTypeName(T::InterfaceName) {}

    explicit operator bool() const { return fObject != nullptr; }
    const std::shared_ptr<void>& Object() const { return fObject; }
    // The interface the reference was made as; null for a plain nil.
    const std::type_info* Type() const { return fType; }
    const char* TypeName() const { return fTypeName; }

private:
    std::shared_ptr<void> fObject;
    const std::type_info* fType = nullptr;
    const char* fTypeName = "";
};

using TInterfaceFunc = std::function<TInterfaceRef()>;

// Every operation runs under one re-entrant lock; factories and destruction
// callbacks run while it is held, so they may use the same registry on the
// same thread while other threads wait.
class TInterfaceContainer {
public:
    TInterfaceContainer() = default;
    // Runs the destruction callbacks (services still registered), then
    // releases every entry after the lock, as Unreg and UnregAll do.
    // Exceptions of either step are discarded.
    ~TInterfaceContainer();
    TInterfaceContainer(const TInterfaceContainer&) = delete;
    TInterfaceContainer& operator=(const TInterfaceContainer&) = delete;

    // Calls the factory of aName; nil when aName is not registered.
    TInterfaceRef Find(const QString& aName);
    // As Find, but EInterfaceNotFound when aName is not registered. A
    // factory's nil result is returned as nil.
    TInterfaceRef Get(const QString& aName);
    // An instance: every lookup returns this same reference. A name already
    // registered raises EListError "Duplicates not allowed".
    void Reg(const QString& aName, TInterfaceRef aInterface);
    // A factory, called on every lookup; nothing is cached.
    void Reg(const QString& aName, TInterfaceFunc aGetObjectFunc);
    void UnregAll();
    void Unreg(const QString& aName); // an unknown name is ignored
    bool Exists(const QString& aName); // calls no factory
    void OnDestroyAdd(TProc aProc);

private:
    using TFactory = std::shared_ptr<const TInterfaceFunc>;

    bool CallFactory(const QString& aName, TInterfaceRef& aResult);
    void Add(const QString& aName, TFactory aFactory);

    TMonitorLocker fLock;
    QHash<QString, TFactory> fDict; // names compared exactly (case-sensitive)
    std::vector<TProc> fOnDestroyArray;
};

// The process-wide registry, made at its first use and never freed.
TInterfaceContainer& GlobalInterfaceContainer();

} // namespace dunel
