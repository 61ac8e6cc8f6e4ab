#pragma once
// The interfaced list that threads share: one TInterfacedList behind one
// re-entrant monitor. Single operations are atomic under it; anything longer
// (a walk, a snapshot, a search, removing while walking) takes the monitor
// with LockList, works on the inner list and gives it back with UnlockList,
// or holds a LockedList(list) guard for the scope.

#include "generics/collections/interfacedlist.h"
#include "generics/collections/monitor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace dunel {

template <typename T>
class IThreadList {
public:
    using Ptr = std::shared_ptr<T>;

    virtual ~IThreadList() = default;
    // Takes the monitor (no time limit) and lends out the inner list. Every
    // LockList is balanced by one UnlockList on the same thread; an
    // UnlockList from another thread raises EMonitorLockException.
    virtual std::shared_ptr<IList<T>> LockList() = 0;
    virtual void UnlockList() = 0;
    // Whether another thread waits for the monitor: a thread that takes the
    // list again and again lets it in first.
    virtual bool HasWaiters() = 0;
    // Returns once every thread that waited for the monitor has had it.
    virtual void WaitForWaiters() = 0;
    virtual int32_t Count() = 0;
    virtual void Clear() = 0;
    virtual int32_t Add(Ptr aItem) = 0;
    // Adds in order under one acquisition; the result is the inner Add's
    // result for the last item, -1 for none.
    virtual int32_t Add(const std::vector<Ptr>& aItems) = 0;
    virtual void Remove(const Ptr& aItem) = 0;
    virtual Ptr Get(int32_t aIndex) = 0;
    virtual int32_t IndexOf(const Ptr& aItem) = 0;
    virtual void CopyFrom(const std::shared_ptr<IThreadList<T>>& aSource) = 0;
};

// The LockList/UnlockList bracket of a thread list as a scope guard.
template <typename L>
auto LockedList(std::shared_ptr<L> aList) {
    CheckAssigned(aList, QStringLiteral("LockedList"), QStringLiteral("aList"));
    return MakeLocked(std::move(aList), [](L& aLocked) { return aLocked.LockList(); }, [](L& aLocked) { aLocked.UnlockList(); });
}

template <typename T>
class TInterfacedThreadList : public virtual IThreadList<T>, public TInterfacedObject {
public:
    using Ptr = std::shared_ptr<T>;

    explicit TInterfacedThreadList(TDuplicates aDuplicates)
        : fMonitor(std::make_shared<TInterfacedList<T>>(aDuplicates)) {}
    // Around an inner list of the owner's own kind (one that follows its
    // changes); the owner may keep it to read it under the monitor.
    explicit TInterfacedThreadList(std::shared_ptr<TInterfacedList<T>> aInner) : fMonitor(std::move(aInner)) {}
    // The monitor's destructor waits for a thread still holding the list.
    ~TInterfacedThreadList() override = default;

    std::shared_ptr<IList<T>> LockList() override { return fMonitor.Enter(); }
    void UnlockList() override { fMonitor.Exit(); }
    bool HasWaiters() override { return fMonitor.HasWaiters(); }
    void WaitForWaiters() override { fMonitor.WaitForWaiters(); }

    int32_t Count() override {
        return fMonitor.Locked([](IList<T>& aList) { return aList.Count(); });
    }

    void Clear() override {
        fMonitor.Locked([this](IList<T>& aList) {
            aList.Clear();
            AfterClear();
        });
    }

    int32_t Add(Ptr aItem) override { return Add(std::vector<Ptr>{std::move(aItem)}); }

    int32_t Add(const std::vector<Ptr>& aItems) override {
        return fMonitor.Locked([&aItems](IList<T>& aList) {
            int32_t result = -1;
            for (const Ptr& item : aItems) result = aList.Add(item);
            return result;
        });
    }

    // The inner removal hook runs only for an entry that is present.
    void Remove(const Ptr& aItem) override {
        fMonitor.Locked([&aItem](IList<T>& aList) {
            if (aList.IndexOf(aItem) >= 0) aList.Remove(aItem);
        });
    }

    Ptr Get(int32_t aIndex) override {
        return fMonitor.Locked([aIndex](IList<T>& aList) { return aList.GetItems(aIndex); });
    }

    int32_t IndexOf(const Ptr& aItem) override {
        return fMonitor.Locked([&aItem](IList<T>& aList) { return aList.IndexOf(aItem); });
    }

    // Appends a snapshot of the source taken under the source's monitor.
    // The two monitors are never held together, so two lists copied into
    // each other at once cannot deadlock, and copying a list into itself
    // appends its entries as they were.
    void CopyFrom(const std::shared_ptr<IThreadList<T>>& aSource) override {
        CheckAssigned(aSource, QStringLiteral("TInterfacedThreadList.CopyFrom"), QStringLiteral("Source"));
        std::shared_ptr<IThreadList<T>> hold = aSource;
        std::vector<Ptr> items;
        {
            auto locked = LockedList(hold);
            items = locked->ToArray();
        }
        Add(items);
    }

protected:
    // Runs at the end of Clear while the monitor is still held.
    virtual void AfterClear() {}

private:
    TMonitored<IList<T>> fMonitor;
};

} // namespace dunel
