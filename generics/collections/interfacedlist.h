/*
 * Keeps the entries in one vector of shared pointers, where null is an ordinary entry. Add and
 * Insert apply the duplicates policy, Remove and RemoveByIndex go through the removal hook, and an
 * entry taken out is released only once the vector is in order again. An enumerator owns a
 * reference to its list and rereads the count at each step, and FindAll and forEach walk through
 * one. Find fixes its count at the start instead, and FindItem builds on it, so a callback that
 * changes the list has different effects in the two groups.
 */
#pragma once
// The interfaced list: an ordered list of counted references with a
// duplicates policy fixed at construction, one overridable removal hook,
// a live enumerator and predicate search (Find, FindItem, FindAll, forEach).
//
// Equality is reference identity. The list has no lock: one thread at a time,
// or TInterfacedThreadList for lists that threads share.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"
#include "foundation/utils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

// Consulted by Add and Insert only. For an entry already held, dupIgnore drops the new one
// silently, dupError raises EListError and dupAccept stores it again without searching the list.
enum class TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };
using enum TDuplicates;

// Fixed messages of the list and its enumerator.
inline QString ListErrDuplicates() { return QStringLiteral("List does not allow duplicates"); }
inline QString ListErrOutOfRange() { return QStringLiteral("Argument out of range"); }

// The position starts before the first entry, so MoveNext has to return true once before
// GetCurrent is meaningful.
template <typename T>
class IEnumerator {
public:
    virtual ~IEnumerator() = default;
    virtual bool MoveNext() = 0;
    virtual void Reset() = 0;
    virtual std::shared_ptr<T> GetCurrent() = 0;
};

template <typename T>
class IChecker {
public:
    virtual ~IChecker() = default;
    virtual bool Check(const std::shared_ptr<T>& aObj) = 0;
};

template <typename T>
using TCheckFunc = std::function<bool(const std::shared_ptr<T>&)>;
template <typename T>
using TItemProc = std::function<void(const std::shared_ptr<T>&)>;
using TElseProc = std::function<void()>;

template <typename T>
class TDelegatedChecker : public IChecker<T> {
public:
    explicit TDelegatedChecker(TCheckFunc<T> aFunc) : fCheckFunc(std::move(aFunc)) {
        // An empty function is refused here, when the checker is built, rather than at the first
        // Check in the middle of a search.
        CheckAssigned(fCheckFunc, QStringLiteral("TDelegatedChecker"), QStringLiteral("aFunc"));
    }
    bool Check(const std::shared_ptr<T>& aObj) override {
        // The argument may refer to a slot that the function itself changes. The local copy keeps
        // the item alive until the call returns.
        std::shared_ptr<T> hold = aObj;
        return fCheckFunc(hold);
    }

private:
    TCheckFunc<T> fCheckFunc;
};

template <typename T>
std::shared_ptr<IChecker<T>> MakeChecker(TCheckFunc<T> aFunc) {
    return std::make_shared<TDelegatedChecker<T>>(std::move(aFunc));
}

template <typename T>
class IList {
public:
    using Ptr = std::shared_ptr<T>;
    using CheckerPtr = std::shared_ptr<IChecker<T>>;

    virtual ~IList() = default;
    virtual void Clear() = 0;
    virtual Ptr GetItems(int32_t aIndex) = 0;
    virtual void SetItems(int32_t aIndex, Ptr aValue) = 0;
    virtual int32_t Count() = 0;
    virtual int32_t Add(Ptr aValue) = 0;
    virtual void DeleteByIndex(int32_t aIndex) = 0;
    virtual int32_t Remove(const Ptr& aItem) = 0;
    // The result is the index actually vacated, which can be lower than aIndex when the same
    // reference is stored more than once.
    virtual int32_t RemoveByIndex(int32_t aIndex) = 0;
    virtual int32_t IndexOf(const Ptr& aValue) = 0;
    virtual std::shared_ptr<IEnumerator<T>> GetEnumerator() = 0;
    virtual void Insert(int32_t aIndex, Ptr aValue) = 0;
    virtual void Move(int32_t aCurIndex, int32_t aNewIndex) = 0;
    virtual std::vector<Ptr> ToArray() = 0;
    // Default arguments of a virtual function are chosen by the static type of the caller's
    // pointer, so these must stay equal to those repeated in the override.
    virtual int32_t Find(CheckerPtr aChecker, const TItemProc<T>& aThenProc = {}, const TElseProc& aElseProc = {}) = 0;
    virtual Ptr FindItem(CheckerPtr aChecker, const TItemProc<T>& aThenProc = {}, const TElseProc& aElseProc = {}) = 0;
    virtual std::vector<Ptr> FindAll(CheckerPtr aChecker) = 0;
    virtual void forEach(TItemProc<T> aProc) = 0;

    // Searches with an inline test (a delegated checker).
    int32_t FindBy(TCheckFunc<T> aFunc) { return Find(MakeChecker<T>(std::move(aFunc))); }
    Ptr FindItemBy(TCheckFunc<T> aFunc) { return FindItem(MakeChecker<T>(std::move(aFunc))); }
    std::vector<Ptr> FindAllBy(TCheckFunc<T> aFunc) { return FindAll(MakeChecker<T>(std::move(aFunc))); }
};

// Range-for over a live enumerator: the count is read again at every step,
// so items appended during the loop are visited and removing the current
// item skips the next one, exactly as an explicit MoveNext loop does.
template <typename T>
class TLiveRange {
public:
    explicit TLiveRange(std::shared_ptr<IEnumerator<T>> aEnumerator) : fEnum(std::move(aEnumerator)) {}
    // All iterators of a range advance the one shared enumerator, so this suits a single pass
    // only. A second begin() goes on from where the first one stopped.
    class iterator { // NOLINT(readability-identifier-naming): the standard library's name for it
    public:
        explicit iterator(IEnumerator<T>* aEnumerator) : fEnum(aEnumerator) { Advance(); }
        iterator() = default;
        const std::shared_ptr<T>& operator*() const { return fCurrent; }
        iterator& operator++() { Advance(); return *this; }
        // Only the enumerator pointer is compared. Advance sets it to null when MoveNext fails,
        // which makes the iterator equal to the one from end().
        bool operator!=(const iterator& aOther) const { return fEnum != aOther.fEnum; }

    private:
        void Advance() {
            if (fEnum && fEnum->MoveNext()) fCurrent = fEnum->GetCurrent();
            else { fEnum = nullptr; fCurrent.reset(); }
        }
        // Borrowed from the range, which must outlive its iterators. In a range-for statement it
        // does.
        IEnumerator<T>* fEnum = nullptr;
        // Holds its own reference, so the loop body may remove the current item from the list and
        // still use it.
        std::shared_ptr<T> fCurrent;
    };
    iterator begin() { return iterator(fEnum.get()); }
    iterator end() { return iterator(); }

private:
    std::shared_ptr<IEnumerator<T>> fEnum;
};

template <typename L>
auto Enumerate(const std::shared_ptr<L>& aList) {
    using T = typename L::Ptr::element_type;
    return TLiveRange<T>(aList->GetEnumerator());
}

template <typename T>
class TInterfacedList : public virtual IList<T>, public TInterfacedObject {
public:
    using Ptr = std::shared_ptr<T>;
    using CheckerPtr = std::shared_ptr<IChecker<T>>;

    class TEnumerator : public IEnumerator<T> {
    public:
        // The shared pointer keeps the list alive for as long as the enumerator exists, even if
        // every other owner lets go.
        explicit TEnumerator(std::shared_ptr<IList<T>> aList) : fList(std::move(aList)) {}
        bool MoveNext() override {
            // The count is signed, so an empty list compares -1 < -1 and gives false. At the end
            // the index stays put, so entries appended later can still be reached by another call.
            if (fIndex < fList->Count() - 1) {
                ++fIndex;
                return true;
            }
            return false;
        }
        void Reset() override { fIndex = -1; }
        Ptr GetCurrent() override { return fList->GetItems(fIndex); }
        // The untyped getter of the platform's enumeration interface.
        [[noreturn]] void GetCurrentUntyped() {
            throw Exception(QStringLiteral("Called \"GetCurrent\" generic method!"));
        }
        // Gives -1 before the first step. The index is not adjusted when entries are removed or
        // inserted during the walk.
        int32_t Index() const { return fIndex; }

    private:
        std::shared_ptr<IList<T>> fList;
        int32_t fIndex = -1;
    };

    explicit TInterfacedList(TDuplicates aDuplicates) : fDuplicates(aDuplicates) {}
    ~TInterfacedList() override = default;

    TDuplicates Duplicates() const { return fDuplicates; }

    void Clear() override {
        std::vector<Ptr> old;
        old.swap(fList); // entries are released after the list is consistent
    }

    Ptr GetItems(int32_t aIndex) override {
        CheckIndex(aIndex);
        return fList[static_cast<size_t>(aIndex)];
    }

    // Replaces the entry without a duplicates test and without the removal hook. The old entry is
    // released on return, when the slot already holds the new value.
    void SetItems(int32_t aIndex, Ptr aValue) override {
        CheckIndex(aIndex);
        Ptr old = std::move(fList[static_cast<size_t>(aIndex)]);
        fList[static_cast<size_t>(aIndex)] = std::move(aValue);
    }

    int32_t Count() override { return static_cast<int32_t>(fList.size()); }

    // Returns the new index, or -1 when dupIgnore rejects the value. Unless the policy is
    // dupAccept, each call searches the whole list, so filling a long list takes quadratic time.
    int32_t Add(Ptr aValue) override {
        if (fDuplicates != dupAccept && IndexOf(aValue) >= 0) {
            if (fDuplicates == dupError) throw EListError(ListErrDuplicates());
            return -1;
        }
        fList.push_back(std::move(aValue));
        return static_cast<int32_t>(fList.size()) - 1;
    }

    // Unlike RemoveByIndex, this skips the hook and takes out exactly the entry at aIndex.
    void DeleteByIndex(int32_t aIndex) override {
        CheckIndex(aIndex);
        TakeOut(aIndex);
    }

    int32_t Remove(const Ptr& aItem) override {
        // The argument may refer to an entry of this very list, which the hook could change or
        // TakeOut would empty. The copy keeps the item valid throughout.
        Ptr hold = aItem;
        BeforeRemove(hold);
        // The search comes after the hook, so an index shifted by changes made in the hook is
        // never used. If the hook throws, the entry stays.
        const int32_t i = IndexOf(hold);
        if (i >= 0) TakeOut(i);
        return i;
    }

    int32_t RemoveByIndex(int32_t aIndex) override {
        // Only the reference is passed on, and Remove then searches from the start. With {a, b,
        // a}, index 2 yields a, and the entry at index 0 goes.
        Ptr item = GetItems(aIndex);
        return Remove(item);
    }

    // Compares pointers, so the lowest matching index wins and a null finds the first null entry.
    int32_t IndexOf(const Ptr& aValue) override {
        const size_t n = fList.size();
        for (size_t i = 0; i < n; ++i)
            if (fList[i] == aValue) return static_cast<int32_t>(i);
        return -1;
    }

    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this->template SelfAs<IList<T>>());
    }

    void Insert(int32_t aIndex, Ptr aValue) override {
        // The duplicates test comes before the range test, so a held value is ignored or refused
        // as a duplicate even when aIndex is out of range.
        if (fDuplicates != dupAccept && IndexOf(aValue) >= 0) {
            if (fDuplicates == dupError) throw EListError(ListErrDuplicates());
            return;
        }
        // An index equal to the count is allowed here and appends, whereas CheckIndex would reject
        // it.
        if (aIndex < 0 || aIndex > Count()) throw EArgumentOutOfRangeException(ListErrOutOfRange());
        fList.insert(fList.begin() + aIndex, std::move(aValue));
    }

    void Move(int32_t aCurIndex, int32_t aNewIndex) override {
        // Equal indexes return before any range test, even when they lie outside the list.
        if (aCurIndex == aNewIndex) return;
        CheckIndex(aCurIndex);
        CheckIndex(aNewIndex);
        Ptr item = std::move(fList[static_cast<size_t>(aCurIndex)]);
        fList.erase(fList.begin() + aCurIndex);
        // aNewIndex is the position in the finished list and needs no correction for the erase.
        // Move(0, 2) on {0, 1, 2} leaves {1, 2}, then inserts at 2 and gives {1, 2, 0}.
        fList.insert(fList.begin() + aNewIndex, std::move(item));
    }

    std::vector<Ptr> ToArray() override { return fList; }

    int32_t Find(CheckerPtr aChecker, const TItemProc<T>& aThenProc = {}, const TElseProc& aElseProc = {}) override {
        if (!aChecker) throw Exception(QStringLiteral("Checker not assigned!"));
        // Appended entries are not tested because the count is read once. If a checker shortens
        // the list, GetItems raises the range error at the first index that is gone.
        const int32_t n = Count();
        for (int32_t i = 0; i < n; ++i) {
            if (aChecker->Check(GetItems(i))) {
                if (aThenProc) aThenProc(GetItems(i));
                return i;
            }
        }
        if (aElseProc) aElseProc();
        return -1;
    }

    Ptr FindItem(CheckerPtr aChecker, const TItemProc<T>& aThenProc = {}, const TElseProc& aElseProc = {}) override {
        // The procedures are held back from Find so that the item is fetched once. The same
        // reference then goes to aThenProc and to the caller, even if the procedure changes the
        // list.
        const int32_t i = Find(std::move(aChecker));
        if (i >= 0) {
            Ptr item = GetItems(i);
            if (aThenProc) aThenProc(item);
            return item;
        }
        if (aElseProc) aElseProc();
        return nullptr;
    }

    std::vector<Ptr> FindAll(CheckerPtr aChecker) override {
        if (!aChecker) throw Exception(QStringLiteral("Checker not assigned!"));
        std::vector<Ptr> result;
        auto e = GetEnumerator();
        while (e->MoveNext()) {
            Ptr item = e->GetCurrent();
            // The item is a copy of the list's pointer, so moving it into the result leaves the
            // list untouched.
            if (aChecker->Check(item)) result.push_back(std::move(item));
        }
        return result;
    }

    void forEach(TItemProc<T> aProc) override {
        auto e = GetEnumerator();
        // A missing procedure is an error only when there is an entry to give it; on an empty list
        // the call simply returns.
        if (!aProc) {
            if (e->MoveNext()) throw Exception(QStringLiteral("Proc not assigned!"));
            return;
        }
        while (e->MoveNext()) aProc(e->GetCurrent());
    }

protected:
    // Called by Remove and RemoveByIndex with the item before it leaves the
    // list (also when it is not in the list). Overrides call this one first.
    virtual void BeforeRemove(const Ptr& aItem) { (void)aItem; }
    // Direct access for derived lists that fill or take apart their
    // storage in bulk (parsers, iterative tree destruction).
    std::vector<Ptr>& RawItems() noexcept { return fList; }

private:
    void CheckIndex(int32_t aIndex) const {
        if (aIndex < 0 || aIndex >= static_cast<int32_t>(fList.size())) throw EArgumentOutOfRangeException(ListErrOutOfRange());
    }
    void TakeOut(int32_t aIndex) {
        // Moved to a local so that the item's destructor runs after the erase. A destructor that
        // reaches back to the list then finds it without the entry.
        Ptr old = std::move(fList[static_cast<size_t>(aIndex)]);
        fList.erase(fList.begin() + aIndex);
    }

    std::vector<Ptr> fList;
    const TDuplicates fDuplicates;
};

} // namespace dunel
