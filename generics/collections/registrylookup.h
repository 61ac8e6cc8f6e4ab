#pragma once
// Typed registration and lookup in a service registry. The key of a service
// type is the InterfaceName constant its interface declares:
//
//   Reg<ISensorsList>(registry, sensors);
//   RegFunc<IFirmware>(registry, [this] { return CurrentFirmware(); });
//   std::shared_ptr<ISensorsList> list = Get<ISensorsList>(registry);
//
// Lookups hand back the registered reference unchanged (a factory's nil too).
// A reference registered under the key as another interface type is refused
// with EInterfaceWrongType rather than reinterpreted.

#include "foundation/interfacecontainer.h"
#include "foundation/utils.h"

#include <functional>
#include <memory>

namespace dunel {

class EInterfaceWrongType : public Exception {
public:
    EInterfaceWrongType(const QString& aExpectedTypeName, const QString& aTypeName, const QString& aTypeData);
    const char* ClassName() const noexcept override { return "EInterfaceWrongType"; }
};

template <RegistryInterface T>
QString InterfaceKey() {
    return QString::fromLatin1(T::InterfaceName);
}

// aRef as T; aName is the key it was found under (for the message).
template <RegistryInterface T>
std::shared_ptr<T> InterfaceAs(const TInterfaceRef& aRef, const QString& aName) {
    if (!aRef) return nullptr;
    if (*aRef.Type() != typeid(T))
        throw EInterfaceWrongType(InterfaceKey<T>(), QString::fromLatin1(aRef.TypeName()), aName);
    return std::static_pointer_cast<T>(aRef.Object());
}

template <RegistryInterface T>
std::shared_ptr<T> Get(TInterfaceContainer& aContainer, const QString& aName) {
    return InterfaceAs<T>(aContainer.Get(aName), aName);
}

template <RegistryInterface T>
std::shared_ptr<T> Get(TInterfaceContainer& aContainer) {
    return Get<T>(aContainer, InterfaceKey<T>());
}

template <RegistryInterface T>
std::shared_ptr<T> Find(TInterfaceContainer& aContainer) {
    const QString key = InterfaceKey<T>();
    return InterfaceAs<T>(aContainer.Find(key), key);
}

template <RegistryInterface T>
void Reg(TInterfaceContainer& aContainer, const QString& aName, std::shared_ptr<T> aObject) {
    aContainer.Reg(aName, TInterfaceRef(std::move(aObject)));
}

template <RegistryInterface T>
void Reg(TInterfaceContainer& aContainer, std::shared_ptr<T> aObject) {
    Reg<T>(aContainer, InterfaceKey<T>(), std::move(aObject));
}

// aGetObjectFunc is called on every lookup of T.
template <RegistryInterface T>
void RegFunc(TInterfaceContainer& aContainer, std::function<std::shared_ptr<T>()> aGetObjectFunc) {
    CheckAssigned(aGetObjectFunc, QStringLiteral("TInterfaceContainer.RegFunc"), QStringLiteral("aGetObjectFunc"));
    aContainer.Reg(InterfaceKey<T>(), TInterfaceFunc([func = std::move(aGetObjectFunc)] { return TInterfaceRef(func()); }));
}

template <RegistryInterface T>
void Unreg(TInterfaceContainer& aContainer) {
    aContainer.Unreg(InterfaceKey<T>());
}

} // namespace dunel
