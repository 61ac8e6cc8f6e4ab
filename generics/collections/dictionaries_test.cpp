/*
 * Checks the contract of the plain and the thread-shared dictionary: when a missing key raises,
 * creates a value or gives a default, how keys are compared, and when held references are let go.
 * Text dictionaries serve the tests of keys and values. Dictionaries of shared pointers serve
 * those on ownership, where a weak pointer shows whether the dictionary still held the last
 * reference. The final test lends a dictionary out through a scope holder and then reads it from a
 * second thread.
 */
#include "generics/collections/dictionaries.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <future>

using namespace dunel;

namespace {

// An object without contents, so two instances can differ only by address. An equality check on
// these pointers therefore proves that it is the very same object.
struct IValue {
    virtual ~IValue() = default;
};
struct TValue : IValue {};
using PValue = std::shared_ptr<IValue>;
using TStrDict = TInterfacedDictionary<QString, QString>;
using TObjDict = TInterfacedDictionary<QString, PValue>;

// Turns the outcome of a lookup into text: the exception's message, or "no error" when a value
// came back. Any other exception type passes through and fails the calling test.
QString KeyNotFoundMessage(IDictionary<QString, QString>& aDictionary, const QString& aKey) {
    try {
        (void)aDictionary.GetValue(aKey);
    } catch (const EKeyNotFoundException& e) {
        return e.Message();
    }
    return QStringLiteral("no error");
}

TEST(Dictionary, NewDictionaryIsEmpty) {
    auto d = std::make_shared<TStrDict>();
    EXPECT_EQ(d->Count(), 0);
    EXPECT_TRUE(d->KeysToArray().empty());
    EXPECT_TRUE(d->ValuesToArray().empty());
    EXPECT_TRUE(d->ToArray().empty());
}

TEST(Dictionary, MissingKeyRaisesUnlessValuesAreCreated) {
    // The function is supplied but creation is off, so "made" must never appear. The next
    // dictionary is the reverse case, creation on with no function to call; both have to raise.
    auto off = std::make_shared<TStrDict>(false, [] { return QStringLiteral("made"); });
    auto onWithoutFunc = std::make_shared<TStrDict>(true);
    auto threadSafe = std::make_shared<TInterfacedThreadDictionary<QString, QString>>();
    for (IDictionary<QString, QString>* d : std::initializer_list<IDictionary<QString, QString>*>{off.get(), onWithoutFunc.get(), threadSafe.get()}) {
        d->SetValue(QStringLiteral("a"), QStringLiteral("1"));
        EXPECT_EQ(KeyNotFoundMessage(*d, QStringLiteral("b")), QStringLiteral("Key not found!"));
        // The failed lookup must not leave an entry for "b" behind, so only "a" is counted.
        EXPECT_EQ(d->Count(), 1);
    }
}

TEST(Dictionary, AutoCreationCallsTheFunctionOncePerMissingKey) {
    int calls = 0;
    // The counter is captured by reference, so it tells a stored value from one made again: the
    // second lookup of "k" must leave it at 1 and return the first pointer.
    auto d = std::make_shared<TObjDict>(true, [&calls]() -> PValue {
        ++calls;
        return std::make_shared<TValue>();
    });
    PValue first = d->GetValue(QStringLiteral("k"));
    ASSERT_TRUE(first);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(d->Count(), 1);
    EXPECT_EQ(d->GetValue(QStringLiteral("k")), first);
    EXPECT_EQ(calls, 1);
}

TEST(Dictionary, FailingCreationStoresNothing) {
    // The function throws before there is a value to store. The exception must reach the caller
    // unchanged, and the key must stay absent rather than map to an empty string.
    auto d = std::make_shared<TStrDict>(true, []() -> QString { throw EAbort(QStringLiteral("no value")); });
    EXPECT_THROW((void)d->GetValue(QStringLiteral("k")), EAbort);
    EXPECT_EQ(d->Count(), 0);
    EXPECT_FALSE(d->IsExists(QStringLiteral("k")));
}

TEST(Dictionary, SetValueReplacesAndReleasesTheOldValue) {
    auto d = std::make_shared<TObjDict>();
    PValue first = std::make_shared<TValue>(), second = std::make_shared<TValue>();
    std::weak_ptr<IValue> watchFirst = first;
    // Moving the pointer in makes the dictionary its sole owner. With a copy, the local would keep
    // the object alive and the expiry check below would fail.
    d->SetValue(QStringLiteral("k"), std::move(first));
    d->SetValue(QStringLiteral("k"), second);
    EXPECT_EQ(d->Count(), 1);
    EXPECT_EQ(d->GetValue(QStringLiteral("k")), second);
    EXPECT_TRUE(watchFirst.expired());
}

TEST(Dictionary, KeysDifferingInCaseAreTwoEntries) {
    auto d = std::make_shared<TStrDict>();
    d->SetValue(QStringLiteral("Key"), QStringLiteral("1"));
    d->SetValue(QStringLiteral("key"), QStringLiteral("2"));
    // The same rule is checked outside ASCII, where upper and lower case are also distinct code
    // points.
    d->SetValue(QStringLiteral("Ключ"), QStringLiteral("3"));
    d->SetValue(QStringLiteral("ключ"), QStringLiteral("4"));
    EXPECT_EQ(d->Count(), 4);
    EXPECT_EQ(d->GetValue(QStringLiteral("Key")), QStringLiteral("1"));
    EXPECT_EQ(d->GetValue(QStringLiteral("ключ")), QStringLiteral("4"));
}

TEST(Dictionary, RemoveOfAMissingKeyChangesNothing) {
    auto d = std::make_shared<TStrDict>();
    d->SetValue(QStringLiteral("a"), QStringLiteral("1"));
    d->Remove(QStringLiteral("b"));
    EXPECT_EQ(d->Count(), 1);
    d->Remove(QStringLiteral("a"));
    EXPECT_EQ(d->Count(), 0);
}

TEST(Dictionary, TryGetValueOfAMissingKeyGivesTheDefault) {
    auto strings = std::make_shared<TStrDict>();
    strings->SetValue(QStringLiteral("a"), QStringLiteral("1"));
    // The variable starts out filled so that the test can tell an output that was reset from one
    // left untouched. The pointer and the number 7 below serve the same end.
    QString text = QStringLiteral("left over");
    EXPECT_FALSE(strings->TryGetValue(QStringLiteral("b"), text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(strings->TryGetValue(QStringLiteral("a"), text));
    EXPECT_EQ(text, QStringLiteral("1"));

    auto objects = std::make_shared<TObjDict>();
    PValue value = std::make_shared<TValue>();
    EXPECT_FALSE(objects->TryGetValue(QStringLiteral("b"), value));
    EXPECT_EQ(value, nullptr);

    // A plain number has no empty state of its own, so this case shows that the default is 0 and
    // not an indeterminate value.
    auto numbers = std::make_shared<TInterfacedDictionary<uint8_t, int>>();
    int number = 7;
    EXPECT_FALSE(numbers->TryGetValue(3, number));
    EXPECT_EQ(number, 0);
}

TEST(Dictionary, ArraysListTheEntriesInOneOrder) {
    auto d = std::make_shared<TInterfacedThreadDictionary<QString, QString>>();
    // Each value is derived from its key, "7" going with "v7". The loop below can thus check that
    // the three arrays line up without assuming any particular order.
    for (int i = 0; i < 50; ++i) d->SetValue(QString::number(i), QStringLiteral("v") + QString::number(i));
    const std::vector<QString> keys = d->KeysToArray();
    const std::vector<QString> values = d->ValuesToArray();
    const auto pairs = d->ToArray();
    ASSERT_EQ(keys.size(), 50u);
    ASSERT_EQ(values.size(), 50u);
    ASSERT_EQ(pairs.size(), 50u);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(values[i], QStringLiteral("v") + keys[i]);
        EXPECT_EQ(pairs[i].Key, keys[i]);
        EXPECT_EQ(pairs[i].Value, values[i]);
    }
    // A returned array is a snapshot.
    d->Clear();
    EXPECT_EQ(keys.size(), 50u);
}

TEST(Dictionary, ClearReleasesKeysAndValues) {
    auto d = std::make_shared<TInterfacedDictionary<PValue, PValue>>();
    PValue key = std::make_shared<TValue>(), value = std::make_shared<TValue>();
    std::weak_ptr<IValue> watchKey = key, watchValue = value;
    d->SetValue(key, value);
    EXPECT_TRUE(d->IsExists(key));
    EXPECT_FALSE(d->IsExists(std::make_shared<TValue>())); // identity, not equal contents
    // Both local owners must go before Clear; otherwise the weak pointers could not expire
    // whatever the dictionary did.
    key.reset();
    value.reset();
    d->Clear();
    EXPECT_EQ(d->Count(), 0);
    EXPECT_TRUE(watchKey.expired());
    EXPECT_TRUE(watchValue.expired());
}

TEST(ThreadDictionary, HolderWorksOnTheLentDictionaryAndItsOwnOperations) {
    auto d = std::make_shared<TInterfacedThreadDictionary<QString, QString>>();
    {
        auto locked = LockedDictionary(d);
        locked->SetValue(QStringLiteral("a"), QStringLiteral("1"));
        // The dictionary's own operations are called while this thread already holds it through
        // the holder. This works only because the lock can be entered again by its owner.
        d->SetValue(QStringLiteral("b"), d->GetValue(QStringLiteral("a")));
        EXPECT_EQ(d->Count(), 2);
        EXPECT_EQ(locked->Count(), 2);
    }
    // The inner scope has ended by now, which gives the dictionary back. Were the holder still
    // alive, the second thread would wait for it while this one waits in get().
    auto other = std::async(std::launch::async, [d] { return d->GetValue(QStringLiteral("b")); });
    EXPECT_EQ(other.get(), QStringLiteral("1"));
}

} // namespace
