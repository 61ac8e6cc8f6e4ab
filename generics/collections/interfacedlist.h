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

enum class TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };
using enum TDuplicates;

// Fixed messages of the list and its enumerator.
inline QString ListErrDuplicates() { return QStringLiteral("List does not allow duplicates"); }
inline QString ListErrOutOfRange() { return QStringLiteral("Argument out of range"); }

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
        CheckAssigned(fCheckFunc, QStringLiteral("TDelegatedChecker"), QStringLiteral("aFunc"));
    }
    bool Check(const std::shared_ptr<T>& aObj) override {
        std::shared_ptr<T> hold = aObj;
        return fCheckFunc(hold);
    }

private:
    TCheckFunc<T> fCheckFunc;
};

template <typename T>
std::shared_ptr<IChecker<T>> MakeChecker(TCheckFunc<T> fn) {
    return std::make_shared<TDelegatedChecker<T>>(std::move(fn));
}

template <typename T>
class IList {
public:
    using Ptr = std::shared_ptr<T>;
    using CheckerPtr = std::shared_ptr<IChecker<T>>;

    virtual ~IList() = default;
    virtual void Clear() = 0;
    virtual Ptr GetItems(int32_t Index) = 0;
    virtual void SetItems(int32_t Index, Ptr Value) = 0;
    virtual int32_t Count() = 0;
    virtual int32_t Add(Ptr Value) = 0;
    virtual void DeleteByIndex(int32_t Index) = 0;
    virtual int32_t Remove(const Ptr& Item) = 0;
    virtual int32_t RemoveByIndex(int32_t Index) = 0;
    virtual int32_t IndexOf(const Ptr& Value) = 0;
    virtual std::shared_ptr<IEnumerator<T>> GetEnumerator() = 0;
    virtual void Insert(int32_t Index, Ptr Value) = 0;
    virtual void Move(int32_t CurIndex, int32_t NewIndex) = 0;
    virtual std::vector<Ptr> ToArray() = 0;
    virtual int32_t Find(CheckerPtr Checker, const TItemProc<T>& aThenProc = {}, const TElseProc& aElseProc = {}) = 0;
    virtual Ptr FindItem(CheckerPtr Checker, const TItemProc<T>& aThenProc = {}, const TElseProc& aElseProc = {}) = 0;
    virtual std::vector<Ptr> FindAll(CheckerPtr Checker) = 0;
    virtual void forEach(TItemProc<T> aProc) = 0;

    // Searches with an inline test (a delegated checker).
    int32_t FindBy(TCheckFunc<T> fn) { return Find(MakeChecker<T>(std::move(fn))); }
    Ptr FindItemBy(TCheckFunc<T> fn) { return FindItem(MakeChecker<T>(std::move(fn))); }
    std::vector<Ptr> FindAllBy(TCheckFunc<T> fn) { return FindAll(MakeChecker<T>(std::move(fn))); }
};

// Range-for over a live enumerator: the count is read again at every step,
// so items appended during the loop are visited and removing the current
// item skips the next one, exactly as an explicit MoveNext loop does.
template <typename T>
class TLiveRange {
public:
    explicit TLiveRange(std::shared_ptr<IEnumerator<T>> e) : fEnum(std::move(e)) {}
    class iterator {
    public:
        explicit iterator(IEnumerator<T>* e) : fEnum(e) { Advance(); }
        iterator() = default;
        const std::shared_ptr<T>& operator*() const { return fCurrent; }
        iterator& operator++() { Advance(); return *this; }
        bool operator!=(const iterator& o) const { return fEnum != o.fEnum; }

    private:
        void Advance() {
            if (fEnum && fEnum->MoveNext()) fCurrent = fEnum->GetCurrent();
            else { fEnum = nullptr; fCurrent.reset(); }
        }
        IEnumerator<T>* fEnum = nullptr;
        std::shared_ptr<T> fCurrent;
    };
    iterator begin() { return iterator(fEnum.get()); }
    iterator end() { return iterator(); }

private:
    std::shared_ptr<IEnumerator<T>> fEnum;
};

template <typename L>
auto Enumerate(const std::shared_ptr<L>& list) {
    using T = typename L::Ptr::element_type;
    return TLiveRange<T>(list->GetEnumerator());
}

template <typename T>
class TInterfacedList : public virtual IList<T>, public TInterfacedObject {
public:
    using Ptr = std::shared_ptr<T>;
    using CheckerPtr = std::shared_ptr<IChecker<T>>;

    class TEnumerator : public IEnumerator<T> {
    public:
        explicit TEnumerator(std::shared_ptr<IList<T>> aList) : fList(std::move(aList)) {}
        bool MoveNext() override {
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

    Ptr GetItems(int32_t Index) override {
        CheckIndex(Index);
        return fList[static_cast<size_t>(Index)];
    }

    void SetItems(int32_t Index, Ptr Value) override {
        CheckIndex(Index);
        Ptr old = std::move(fList[static_cast<size_t>(Index)]);
        fList[static_cast<size_t>(Index)] = std::move(Value);
    }

    int32_t Count() override { return static_cast<int32_t>(fList.size()); }

    int32_t Add(Ptr Value) override {
        if (fDuplicates != dupAccept && IndexOf(Value) >= 0) {
            if (fDuplicates == dupError) throw EListError(ListErrDuplicates());
            return -1;
        }
        fList.push_back(std::move(Value));
        return static_cast<int32_t>(fList.size()) - 1;
    }

    void DeleteByIndex(int32_t Index) override {
        CheckIndex(Index);
        TakeOut(Index);
    }

    int32_t Remove(const Ptr& Item) override {
        Ptr hold = Item;
        BeforeRemove(hold);
        const int32_t i = IndexOf(hold);
        if (i >= 0) TakeOut(i);
        return i;
    }

    int32_t RemoveByIndex(int32_t Index) override {
        Ptr item = GetItems(Index);
        return Remove(item);
    }

    int32_t IndexOf(const Ptr& Value) override {
        const size_t n = fList.size();
        for (size_t i = 0; i < n; ++i)
            if (fList[i] == Value) return static_cast<int32_t>(i);
        return -1;
    }

    std::shared_ptr<IEnumerator<T>> GetEnumerator() override {
        return std::make_shared<TEnumerator>(this->template SelfAs<IList<T>>());
    }

    void Insert(int32_t Index, Ptr Value) override {
        if (fDuplicates != dupAccept && IndexOf(Value) >= 0) {
            if (fDuplicates == dupError) throw EListError(ListErrDuplicates());
            return;
        }
        if (Index < 0 || Index > Count()) throw EArgumentOutOfRangeException(ListErrOutOfRange());
        fList.insert(fList.begin() + Index, std::move(Value));
    }

    void Move(int32_t CurIndex, int32_t NewIndex) override {
        if (CurIndex == NewIndex) return;
        CheckIndex(CurIndex);
        CheckIndex(NewIndex);
        Ptr item = std::move(fList[static_cast<size_t>(CurIndex)]);
        fList.erase(fList.begin() + CurIndex);
        fList.insert(fList.begin() + NewIndex, std::move(item));
    }

    std::vector<Ptr> ToArray() override { return fList; }

    int32_t Find(CheckerPtr Checker, const TItemProc<T>& aThenProc = {}, const TElseProc& aElseProc = {}) override {
        if (!Checker) throw Exception(QStringLiteral("Checker not assigned!"));
        const int32_t n = Count();
        for (int32_t i = 0; i < n; ++i) {
            if (Checker->Check(GetItems(i))) {
                if (aThenProc) aThenProc(GetItems(i));
                return i;
            }
        }
        if (aElseProc) aElseProc();
        return -1;
    }

    Ptr FindItem(CheckerPtr Checker, const TItemProc<T>& aThenProc = {}, const TElseProc& aElseProc = {}) override {
        const int32_t i = Find(std::move(Checker));
        if (i >= 0) {
            Ptr item = GetItems(i);
            if (aThenProc) aThenProc(item);
            return item;
        }
        if (aElseProc) aElseProc();
        return nullptr;
    }

    std::vector<Ptr> FindAll(CheckerPtr Checker) override {
        if (!Checker) throw Exception(QStringLiteral("Checker not assigned!"));
        std::vector<Ptr> result;
        auto e = GetEnumerator();
        while (e->MoveNext()) {
            Ptr item = e->GetCurrent();
            if (Checker->Check(item)) result.push_back(std::move(item));
        }
        return result;
    }

    void forEach(TItemProc<T> aProc) override {
        auto e = GetEnumerator();
        if (!aProc) {
            if (e->MoveNext()) throw Exception(QStringLiteral("Proc not assigned!"));
            return;
        }
        while (e->MoveNext()) aProc(e->GetCurrent());
    }

protected:
    // Called by Remove and RemoveByIndex with the item before it leaves the
    // list (also when it is not in the list). Overrides call this one first.
    virtual void BeforeRemove(const Ptr& Item) { (void)Item; }
    // Direct access for derived lists that fill or take apart their
    // storage in bulk (parsers, iterative tree destruction).
    std::vector<Ptr>& RawItems() noexcept { return fList; }

private:
    void CheckIndex(int32_t Index) const {
        if (Index < 0 || Index >= static_cast<int32_t>(fList.size())) throw EArgumentOutOfRangeException(ListErrOutOfRange());
    }
    void TakeOut(int32_t Index) {
        Ptr old = std::move(fList[static_cast<size_t>(Index)]);
        fList.erase(fList.begin() + Index);
    }

    std::vector<Ptr> fList;
    const TDuplicates fDuplicates;
};

} // namespace dunel
