/*
 * Checks the list's duplicates policies, range errors, removal hook, ownership and searches
 * against small lists of numbered items. Items report their destruction through an optional
 * counter, a derived list records what the removal hook is given, and helpers turn list contents
 * and exceptions into values that compare directly. Several tests change the list from inside a
 * walk or search, because enumerators read the count at every step while Find reads it once.
 */
#include "generics/collections/interfacedlist.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

struct IItem {
    virtual ~IItem() = default;
    virtual int Value() const = 0;
};

struct TItem : IItem {
    // The counter is optional and not owned. It must outlive the item, since the destructor writes
    // to it.
    explicit TItem(int aValue, int* aDestroyed = nullptr) : v(aValue), destroyed(aDestroyed) {}
    ~TItem() override {
        if (destroyed) ++*destroyed;
    }
    int Value() const override { return v; }
    int v;
    int* destroyed;
};

using ItemPtr = std::shared_ptr<IItem>;
using List = TInterfacedList<IItem>;

// Every call makes a new object, so two items with equal numbers are still not duplicates to the
// list.
ItemPtr Item(int aValue, int* aDestroyed = nullptr) { return std::make_shared<TItem>(aValue, aDestroyed); }

// A derived list that records its removal hook, as the variable and record
// lists do to announce removals.
class TRecordingList : public List {
public:
    using List::List;
    std::vector<ItemPtr> announced;
    bool raise = false;

protected:
    // The item is recorded before the refusal is raised, so a refused removal also counts as
    // announced.
    void BeforeRemove(const ItemPtr& aItem) override {
        List::BeforeRemove(aItem);
        announced.push_back(aItem);
        if (raise) throw EListError("refused");
    }
};

// Reads the contents through ToArray, writing a null entry as -1.
std::vector<int> Values(IList<IItem>& aList) {
    std::vector<int> out;
    for (const auto& p : aList.ToArray()) out.push_back(p ? p->Value() : -1);
    return out;
}

// Joins class name and message so that one comparison checks both the exception type and its text.
// Exceptions not derived from Exception pass through.
template <typename Fn>
QString MessageOf(Fn aFunc) {
    try {
        aFunc();
    } catch (const Exception& e) {
        return QString::fromLatin1(e.ClassName()) + ": " + e.Message();
    }
    return "no exception";
}

} // namespace

TEST(InterfacedList, DuplicatePolicies) {
    const ItemPtr a = Item(1);
    auto accept = std::make_shared<List>(dupAccept);
    EXPECT_EQ(accept->Add(a), 0);
    EXPECT_EQ(accept->Add(a), 1);
    EXPECT_EQ(accept->IndexOf(a), 0);
    EXPECT_EQ(accept->Remove(a), 0);
    EXPECT_EQ(accept->Count(), 1);

    auto ignore = std::make_shared<List>(dupIgnore);
    EXPECT_EQ(ignore->Add(a), 0);
    EXPECT_EQ(ignore->Add(a), -1);
    ignore->Insert(99, a); // a held element: nothing happens, the index is not looked at
    EXPECT_EQ(ignore->Count(), 1);
    // A null is stored like any other value, here in slot 1 behind a.
    EXPECT_EQ(ignore->Add(nullptr), 1);
    EXPECT_EQ(ignore->Add(nullptr), -1) << "a second null is a duplicate";

    auto error = std::make_shared<List>(dupError);
    error->Add(a);
    EXPECT_EQ(MessageOf([&] { error->Add(a); }), "EListError: List does not allow duplicates");
    EXPECT_EQ(MessageOf([&] { error->Insert(99, a); }), "EListError: List does not allow duplicates");
    error->Add(Item(2));
    error->SetItems(1, a); // SetItems makes no test
    // The reference now sits at 0 and 1 despite dupError, and the search reports the lower one.
    EXPECT_EQ(error->IndexOf(a), 0);
    EXPECT_EQ(error->Count(), 2);
}

TEST(InterfacedList, RangeErrors) {
    auto l = std::make_shared<List>(dupAccept);
    // With one entry, 0 is the only index that can be read, while Insert accepts 0 and 1. That is
    // why Insert fails only from 2 on, yet Move to 1 already fails.
    l->Add(Item(1));
    const QString range = "EArgumentOutOfRangeException: Argument out of range";
    EXPECT_EQ(MessageOf([&] { l->GetItems(-1); }), range);
    EXPECT_EQ(MessageOf([&] { l->GetItems(1); }), range);
    EXPECT_EQ(MessageOf([&] { l->SetItems(1, nullptr); }), range);
    EXPECT_EQ(MessageOf([&] { l->DeleteByIndex(1); }), range);
    EXPECT_EQ(MessageOf([&] { l->RemoveByIndex(-1); }), range);
    EXPECT_EQ(MessageOf([&] { l->Insert(2, Item(2)); }), range);
    EXPECT_EQ(MessageOf([&] { l->Insert(-1, Item(2)); }), range);
    EXPECT_EQ(MessageOf([&] { l->Move(0, 1); }), range);
    l->Move(5, 5); // equal indexes: nothing, no test
    l->Insert(1, Item(2));
    EXPECT_EQ(Values(*l), (std::vector<int>{1, 2}));
}

TEST(InterfacedList, MoveInsertDelete) {
    auto l = std::make_shared<List>(dupAccept);
    for (int v : {0, 1, 2}) l->Add(Item(v));
    l->Move(0, 2);
    EXPECT_EQ(Values(*l), (std::vector<int>{1, 2, 0}));
    l->Move(2, 0);
    EXPECT_EQ(Values(*l), (std::vector<int>{0, 1, 2}));
    l->Insert(0, Item(9));
    // Inserting 9 in front gives {9, 0, 1, 2}, so index 2 now holds the item numbered 1.
    l->DeleteByIndex(2);
    EXPECT_EQ(Values(*l), (std::vector<int>{9, 0, 2}));
    auto arr = l->ToArray();
    l->Clear();
    EXPECT_EQ(arr.size(), 3u) << "the array does not follow the list";
    EXPECT_EQ(l->Count(), 0);
}

TEST(InterfacedList, RemovalHookIsCalledOnlyByRemove) {
    auto l = std::make_shared<TRecordingList>(dupAccept);
    const ItemPtr a = Item(1), b = Item(2), stranger = Item(3);
    l->Add(a);
    l->Add(b);
    l->Add(a);
    // The list is {a, b, a}. Index 2 only selects the reference a; its first occurrence at 0 is
    // removed, which leaves b and a.
    EXPECT_EQ(l->RemoveByIndex(2), 0) << "the lowest entry of that reference goes";
    EXPECT_EQ(Values(*l), (std::vector<int>{2, 1}));
    EXPECT_EQ(l->Remove(stranger), -1);
    EXPECT_EQ(l->announced, (std::vector<ItemPtr>{a, stranger}));
    // The list is {b, a} here. The delete leaves {a}, the replacement makes it {b}, and Clear
    // empties it, all without a new announcement.
    l->DeleteByIndex(0);
    l->SetItems(0, b);
    l->Clear();
    EXPECT_EQ(l->announced.size(), 2u) << "delete, replace and clear are silent";
    l->Add(a);
    l->raise = true;
    EXPECT_THROW(l->Remove(a), EListError);
    EXPECT_EQ(l->Count(), 1) << "a refusing hook keeps the entry";
    // The index is checked while the item is being fetched, before Remove and its hook are
    // reached.
    EXPECT_THROW(l->RemoveByIndex(5), EArgumentOutOfRangeException);
    EXPECT_EQ(l->announced.size(), 3u) << "no hook for an index outside the list";
}

TEST(InterfacedList, OwnershipReleasesEntries) {
    int destroyed = 0;
    auto l = std::make_shared<List>(dupAccept);
    // The items are passed in as temporaries, so the list is their only owner and each release
    // shows in the counter at once.
    l->Add(Item(1, &destroyed));
    l->Add(Item(2, &destroyed));
    l->Add(Item(3, &destroyed));
    l->Add(Item(4, &destroyed));
    l->DeleteByIndex(0);
    EXPECT_EQ(destroyed, 1);
    l->SetItems(0, nullptr);
    EXPECT_EQ(destroyed, 2);
    // Index 0 holds the null just stored, so this takes out item 3 and leaves item 4 for the
    // list's own destruction.
    l->RemoveByIndex(1);
    EXPECT_EQ(destroyed, 3);
    l.reset();
    EXPECT_EQ(destroyed, 4);
}

TEST(InterfacedList, LiveEnumerator) {
    auto l = std::make_shared<List>(dupAccept);
    EXPECT_FALSE(l->GetEnumerator()->MoveNext());
    for (int v : {0, 1, 2, 3}) l->Add(Item(v));

    // Removing the current entry skips the one that followed it.
    std::vector<int> seen;
    auto e = l->GetEnumerator();
    // The index is still -1 before the first MoveNext, so reading raises the range error.
    EXPECT_THROW(e->GetCurrent(), EArgumentOutOfRangeException);
    while (e->MoveNext()) {
        auto cur = e->GetCurrent();
        seen.push_back(cur->Value());
        // Item 1 sits at index 1. Its removal gives {0, 2, 3}, and the next step reads index 2,
        // which is 3, so 2 is never seen.
        if (cur->Value() == 1) l->Remove(cur);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3}));
    // The failed MoveNext left the index at 2, the last entry of {0, 2, 3}.
    EXPECT_EQ(e->GetCurrent()->Value(), 3) << "after the end it stays on the last element";
    e->Reset();
    EXPECT_THROW(e->GetCurrent(), EArgumentOutOfRangeException);

    // Appending during a range-for visits the new entries.
    seen.clear();
    for (const auto& item : Enumerate(l)) {
        seen.push_back(item->Value());
        if (item->Value() == 0) l->Add(Item(7));
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 3, 7}));

    // The enumerator keeps the list alive.
    e.reset();
    std::weak_ptr<List> weak = l;
    // The earlier enumerator was let go first because it owned the list too. After l.reset() this
    // one is the last owner, so its release ends the list.
    auto held = l->GetEnumerator();
    l.reset();
    EXPECT_FALSE(weak.expired());
    held.reset();
    EXPECT_TRUE(weak.expired());

    auto untyped = std::make_shared<List>(dupAccept);
    // Built directly, because the untyped getter belongs to the concrete enumerator and cannot be
    // called through IEnumerator.
    List::TEnumerator raw(untyped);
    EXPECT_EQ(MessageOf([&] { raw.GetCurrentUntyped(); }), "Exception: Called \"GetCurrent\" generic method!");
}

TEST(ListSearch, FindFindItemFindAllForEach) {
    auto l = std::make_shared<List>(dupAccept);
    for (int v : {5, 6, 7, 6}) l->Add(Item(v));
    int checks = 0, thens = 0, elses = 0;
    auto six = MakeChecker<IItem>([&](const ItemPtr& p) { ++checks; return p->Value() == 6; });
    ItemPtr thenItem;
    EXPECT_EQ(l->Find(six, [&](const ItemPtr& p) { ++thens; thenItem = p; }, [&] { ++elses; }), 1);
    // In {5, 6, 7, 6} the search stops at the first 6, index 1, after testing two items. FindAll
    // below goes on through all four.
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(thens, 1);
    EXPECT_EQ(elses, 0);
    const ItemPtr found = l->FindItem(six, [&](const ItemPtr& p) { thenItem = p; });
    EXPECT_EQ(found, thenItem) << "the then-procedure gets the very reference returned";
    EXPECT_EQ(found, l->GetItems(1));
    checks = 0;
    EXPECT_EQ(l->FindAll(six).size(), 2u);
    EXPECT_EQ(checks, 4) << "FindAll checks every item once";
    EXPECT_EQ(l->FindBy([](const ItemPtr& p) { return p->Value() == 9; }), -1);
    EXPECT_EQ(l->FindItem(MakeChecker<IItem>([](const ItemPtr&) { return false; }), nullptr, [&] { ++elses; }), nullptr);
    EXPECT_EQ(elses, 1);
    int sum = 0;
    l->forEach([&](const ItemPtr& p) { sum += p->Value(); });
    EXPECT_EQ(sum, 24);
}

TEST(ListSearch, EmptyCheckerAndEmptyList) {
    auto l = std::make_shared<List>(dupAccept);
    const QString msg = "Exception: Checker not assigned!";
    EXPECT_EQ(MessageOf([&] { l->Find(nullptr); }), msg);
    EXPECT_EQ(MessageOf([&] { l->FindItem(nullptr); }), msg);
    EXPECT_EQ(MessageOf([&] { l->FindAll(nullptr); }), msg);
    int elses = 0;
    // The checker throws if it is ever called, so a result of -1 proves that an empty list goes
    // straight to the else-procedure.
    EXPECT_EQ(l->Find(MakeChecker<IItem>([](const ItemPtr&) -> bool { throw EListError("never"); }), nullptr, [&] { ++elses; }), -1);
    EXPECT_EQ(elses, 1);
    l->forEach(nullptr); // nothing to visit
    l->Add(Item(1));
    EXPECT_THROW(l->forEach(nullptr), Exception);
    EXPECT_THROW(TDelegatedChecker<IItem>(nullptr), ENotAssigned);
}

TEST(ListSearch, LiveWalksAndCountReadOnce) {
    auto l = std::make_shared<List>(dupAccept);
    for (int v : {0, 1, 2}) l->Add(Item(v));
    // forEach follows the live list: appended items are visited, removing the
    // current one skips its successor, emptying the list ends the walk.
    std::vector<int> seen;
    // At 0 the list grows to {0, 1, 2, 3}. At 1 it shrinks to {0, 2, 3}, and the next index, 2,
    // gives 3, so 2 is skipped.
    l->forEach([&](const ItemPtr& p) {
        seen.push_back(p->Value());
        if (p->Value() == 0) l->Add(Item(3));
        if (p->Value() == 1) l->Remove(p);
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3}));
    l->forEach([&](const ItemPtr&) { l->Clear(); });
    EXPECT_EQ(l->Count(), 0);

    // Find reads the count once: a checker that shortens the list makes it
    // fail with the range error; appended items are not tested.
    for (int v : {0, 1, 2}) l->Add(Item(v));
    // The count is fixed at 3. The first two checks each drop the last item and leave one, so
    // reading index 2 raises.
    EXPECT_THROW(l->FindBy([&](const ItemPtr&) { l->DeleteByIndex(l->Count() - 1); return false; }), EArgumentOutOfRangeException);
    l->Clear();
    l->Add(Item(0));
    int tested = 0;
    // The count was 1 at the start, so the item appended by the checker is not tested and the
    // search ends with -1.
    EXPECT_EQ(l->FindBy([&](const ItemPtr&) { ++tested; l->Add(Item(1)); return false; }), -1);
    EXPECT_EQ(tested, 1);
    // Checker exceptions pass through and leave no extra references.
    const ItemPtr only = l->GetItems(0);
    // The test and the list hold one reference each. The temporary copies made for the checker
    // must be gone again once the exception has unwound.
    const long before = only.use_count();
    EXPECT_THROW(l->FindItemBy([](const ItemPtr&) -> bool { throw EConvertError("x"); }), EConvertError);
    EXPECT_EQ(only.use_count(), before);
}
