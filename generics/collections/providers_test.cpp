/*
 * Checks that a data provider keeps its item alive until the item is replaced or the provider
 * goes, and that a delegated text provider refuses an empty function and runs a given one once per
 * Get. Weak pointers show when an item is released, and a counter shows how often the function
 * ran.
 */
#include "generics/collections/providers.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

struct IShape {
    virtual ~IShape() = default;
    virtual QString Name() const = 0;
};
struct TShape : IShape {
    explicit TShape(QString aName) : name(std::move(aName)) {}
    QString Name() const override { return name; }
    QString name;
};
using PShape = std::shared_ptr<IShape>;

TEST(DataProvider, HoldsTheItemUntilReplacedOrReleased) {
    PShape first = std::make_shared<TShape>(QStringLiteral("a"));
    PShape second = std::make_shared<TShape>(QStringLiteral("b"));
    std::weak_ptr<IShape> watchFirst = first, watchSecond = second;

    std::shared_ptr<IDataProvider<IShape>> provider = std::make_shared<TDataProvider<IShape>>(first);
    // From here the provider is the only owner of the first item, so watchFirst tells what the
    // provider alone does with it.
    first.reset();
    EXPECT_EQ(provider->Value()->Name(), QStringLiteral("a"));

    provider->SetValue(second);
    second.reset();
    EXPECT_TRUE(watchFirst.expired());
    EXPECT_EQ(provider->Value()->Name(), QStringLiteral("b"));

    provider.reset();
    EXPECT_TRUE(watchSecond.expired());

    EXPECT_EQ(std::make_shared<TDataProvider<IShape>>(nullptr)->Value(), nullptr);
}

TEST(DisplayTextProvider, WithoutAFunctionRaisesNamingTheProvider) {
    try {
        // The braces matter: with parentheses this line would declare a function instead of
        // building a provider, and nothing would be raised.
        TDelegatedDisplayTextProvider<IShape> provider{TDisplayTextFunc<IShape>()};
        FAIL() << "no error";
    } catch (const ENotAssigned&) {
        // This handler stands before the one for Exception, which as the base class would take an
        // ENotAssigned too.
        FAIL() << "the base exception class is raised";
    } catch (const Exception& e) {
        // The type's name as the compiler spells it; only its own word is fixed.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("TDelegatedDisplayTextProvider<"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral(">: aFunc not assigned!"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("IShape"))) << e.Message().toStdString();
    }
}

TEST(DisplayTextProvider, GetReturnsTheFunctionsTextOncePerCall) {
    int calls = 0;
    auto provider = std::make_shared<TDelegatedDisplayTextProvider<IShape>>([&calls](const PShape& shape) {
        ++calls;
        return shape ? shape->Name() : QString();
    });
    EXPECT_EQ(provider->Get(std::make_shared<TShape>(QStringLiteral("Круг"))), QStringLiteral("Круг"));
    EXPECT_EQ(calls, 1);
    const QString empty = provider->Get(nullptr); // the function decides
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(calls, 2);
}

} // namespace
