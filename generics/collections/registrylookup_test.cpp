/*
 * Follows references from Reg or RegFunc through their key to Get or Find, in registries local to
 * a test and in the global one. Get raises when the key is absent, while Find returns an empty
 * pointer; both refuse a reference recorded under another type. ExceptionText turns a raised error
 * into its class name, a colon and the message, so one comparison covers both.
 */
#include "generics/collections/registrylookup.h"

#include "foundation/interfaced.h"
#include "foundation/logger.h"
#include "foundation/quicklogger.h"

#include "testing/exceptiontext.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

class IFoo {
public:
    static constexpr const char* InterfaceName = "IFoo";
    virtual ~IFoo() = default;
    virtual int Id() const = 0;
};

class IBar {
public:
    static constexpr const char* InterfaceName = "IBar";
    virtual ~IBar() = default;
    virtual QString Name() const = 0;
};

// IFoo is not the first base: a reference as IFoo points into the object.
class TFooBar : public TInterfacedObject, public IBar, public IFoo {
public:
    explicit TFooBar(int aId) : fId(aId) {}
    int Id() const override { return fId; }
    QString Name() const override { return QStringLiteral("bar"); }

private:
    int fId;
};

class TFoo : public TInterfacedObject, public IFoo {
public:
    int Id() const override { return 0; }
};

// One interface name for every instance, as a generic interface has.
template <typename T>
class ILookupValue {
public:
    static constexpr const char* InterfaceName = "ILookupValue";
    virtual ~ILookupValue() = default;
    virtual T Value() const = 0;
};

template <typename T>
class TLookupValue : public ILookupValue<T> {
public:
    explicit TLookupValue(T aValue) : fValue(aValue) {}
    T Value() const override { return fValue; }

private:
    T fValue;
};

// Discards what it is given; the logger test needs a backend only to construct its loggers.
class TNullBackend : public ILogBackend {
public:
    void Add(const QString&, TLogEventType) noexcept override {}
};

} // namespace

TEST(RegistryLookup, InstanceComesBackUnchanged) {
    TInterfaceContainer registry;
    auto object = std::make_shared<TFooBar>(3);
    std::shared_ptr<IFoo> foo = object;
    Reg<IFoo>(registry, object);
    Reg<IBar>(registry, object);

    // Converting the object to IFoo shifts the address, so equality with foo shows that the lookup
    // yields the IFoo part and not the start of the object.
    EXPECT_EQ(Get<IFoo>(registry), foo);
    EXPECT_EQ(Get<IFoo>(registry)->Id(), 3);
    EXPECT_EQ(Find<IBar>(registry)->Name(), "bar");
    EXPECT_TRUE(registry.Exists(QStringLiteral("IFoo")));

    // A taken key is refused rather than overwritten: the next lookup still finds the object with
    // id 3.
    EXPECT_EQ(ExceptionText([&] { Reg<IFoo>(registry, std::make_shared<TFooBar>(4)); }), "EListError:Duplicates not allowed");
    EXPECT_EQ(Get<IFoo>(registry)->Id(), 3);

    Unreg<IFoo>(registry);
    Unreg<IFoo>(registry); // not registered any more: nothing happens
    EXPECT_FALSE(Find<IFoo>(registry));
    EXPECT_EQ(ExceptionText([&] { Get<IFoo>(registry); }), "EInterfaceNotFound:Interface \"IFoo\" not found!");
}

TEST(RegistryLookup, FactoriesYieldWhatTheOwnerHoldsNow) {
    // A main tab registers factories for the package it has loaded: nil
    // while none is, the current one afterwards.
    TInterfaceContainer tab;
    std::shared_ptr<TFooBar> loaded;
    // The lambda captures loaded by reference and runs at each lookup, so the same registration
    // yields null, then id 1, then id 2.
    RegFunc<IFoo>(tab, [&] { return loaded; });
    EXPECT_FALSE(Get<IFoo>(tab));
    loaded = std::make_shared<TFooBar>(1);
    EXPECT_EQ(Get<IFoo>(tab)->Id(), 1);
    loaded = std::make_shared<TFooBar>(2);
    EXPECT_EQ(Get<IFoo>(tab)->Id(), 2);

    int made = 0;
    RegFunc<IBar>(tab, [&]() -> std::shared_ptr<IBar> { return std::make_shared<TFooBar>(++made); });
    // Two lookups run the factory twice and give two objects; a cached result would leave made at
    // 1.
    EXPECT_NE(Get<IBar>(tab), Get<IBar>(tab));
    EXPECT_EQ(made, 2);

    // The null function must be refused before RegFunc wraps it in its own lambda, because the
    // wrapper would no longer look empty.
    EXPECT_EQ(ExceptionText([&] { RegFunc<ILookupValue<int>>(tab, nullptr); }),
              "ENotAssigned:TInterfaceContainer.RegFunc: \"aGetObjectFunc\" not assigned!");
}

TEST(RegistryLookup, TabAndGlobalRegistriesAreSeparate) {
    TInterfaceContainer tab;
    Reg<IBar>(GlobalInterfaceContainer(), std::make_shared<TFooBar>(1));
    EXPECT_FALSE(Find<IBar>(tab));
    EXPECT_EQ(ExceptionText([&] { Get<IBar>(tab); }), "EInterfaceNotFound:Interface \"IBar\" not found!");
    EXPECT_TRUE(Get<IBar>(GlobalInterfaceContainer()));
    // The global registry outlives this test, and a later Reg under the same key would raise, so
    // the entry is taken out.
    Unreg<IBar>(GlobalInterfaceContainer());
}

TEST(RegistryLookup, KeyedRegistrations) {
    TInterfaceContainer registry;
    Reg<ILookupValue<uint8_t>>(registry, QStringLiteral("DunelVersion"), std::make_shared<TLookupValue<uint8_t>>(3));

    EXPECT_EQ(Get<ILookupValue<uint8_t>>(registry, QStringLiteral("DunelVersion"))->Value(), 3);
    // The only entry sits under "DunelVersion" and not under the interface's own name, so lookups
    // without a name miss it. Keys also respect case, as the lower-case spelling below shows.
    EXPECT_FALSE(Find<ILookupValue<uint8_t>>(registry));
    EXPECT_EQ(ExceptionText([&] { Get<ILookupValue<uint8_t>>(registry); }), "EInterfaceNotFound:Interface \"ILookupValue\" not found!");
    EXPECT_EQ(ExceptionText([&] { Get<ILookupValue<uint8_t>>(registry, QStringLiteral("dunelversion")); }),
              "EInterfaceNotFound:Interface \"dunelversion\" not found!");
}

TEST(RegistryLookup, ReferenceOfAnotherTypeIsRefused) {
    // Handing these back as the asked type would read the object as
    // something it is not.
    TInterfaceContainer registry;
    Reg<ILookupValue<uint8_t>>(registry, QStringLiteral("DunelVersion"), std::make_shared<TLookupValue<uint8_t>>(3));
    Reg<IBar>(registry, QStringLiteral("K"), std::make_shared<TFooBar>(1));
    // The lookup wants an exact typeid match. The recorded type here is TFoo, so deriving from
    // IFoo does not help, even under the right key.
    registry.Reg(QStringLiteral("IFoo"), TInterfaceRef(std::make_shared<TFoo>())); // as the class, not as IFoo

    // Both names in the message read the same because the instances for int and uint8_t share one
    // InterfaceName; only the typeid comparison tells them apart.
    EXPECT_EQ(ExceptionText([&] { Get<ILookupValue<int>>(registry, QStringLiteral("DunelVersion")); }),
              "EInterfaceWrongType:Interface \"ILookupValue\" expected, but \"ILookupValue\" registered under \"DunelVersion\"!");
    EXPECT_EQ(ExceptionText([&] { Get<IFoo>(registry, QStringLiteral("K")); }),
              "EInterfaceWrongType:Interface \"IFoo\" expected, but \"IBar\" registered under \"K\"!");
    EXPECT_THROW(Get<IFoo>(registry), EInterfaceWrongType);
    EXPECT_THROW(Find<IFoo>(registry), EInterfaceWrongType);

    // A nil result has no type to check.
    registry.Reg(QStringLiteral("Nil"), TInterfaceFunc([] { return TInterfaceRef(std::shared_ptr<IBar>()); }));
    EXPECT_FALSE(Get<IFoo>(registry, QStringLiteral("Nil")));
}

TEST(RegistryLookup, LoggerIsFoundByType) {
    auto first = std::make_shared<TLyxQuickLogger>(std::make_shared<TNullBackend>());
    auto second = std::make_shared<TLyxQuickLogger>(std::make_shared<TNullBackend>());
    RegisterLogger(first);
    EXPECT_EQ(Get<ILyxLogger>(GlobalInterfaceContainer()), first);
    // Unlike Reg under a taken key, a second RegisterLogger replaces the first logger without an
    // error.
    RegisterLogger(second);
    EXPECT_EQ(Get<ILyxLogger>(GlobalInterfaceContainer()), second);
    EXPECT_EQ(GetLogger(), second);
    RegisterLogger(nullptr);
}
