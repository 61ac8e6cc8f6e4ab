#pragma once
// Keyed collections handed around as counted references: the plain
// dictionary (one thread at a time, optionally creating a missing value on
// first read) and the same dictionary behind one re-entrant monitor.
//
// Writing is add-or-replace only. Keys compare by the default equality of K:
// strings exactly (letter case counts), numbers by value, pointers and
// counted references by identity.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"
#include "foundation/utils.h"
#include "generics/collections/monitor.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dunel {

inline QString DictErrKeyNotFound() { return QStringLiteral("Key not found!"); }

template <typename K, typename V>
struct TPair {
    K Key;
    V Value;
};

template <typename K, typename V>
class IDictionary {
public:
    virtual ~IDictionary() = default;
    virtual bool IsExists(const K& aKey) = 0;
    // A missing key raises EKeyNotFoundException "Key not found!" unless the
    // dictionary creates missing values.
    virtual V GetValue(const K& aKey) = 0;
    virtual void SetValue(const K& aKey, V aValue) = 0;
    virtual int32_t Count() = 0;
    virtual void Remove(const K& aKey) = 0; // a missing key is ignored
    virtual void Clear() = 0;
    // New arrays in the map's iteration order: the three agree on an
    // unchanged dictionary, but the order is neither sorted nor insertion.
    virtual std::vector<K> KeysToArray() = 0;
    virtual std::vector<V> ValuesToArray() = 0;
    virtual std::vector<TPair<K, V>> ToArray() = 0;
    // False and the default of V for a missing key.
    virtual bool TryGetValue(const K& aKey, V& aValue) = 0;
};

template <typename K, typename V>
class IThreadDictionary : public virtual IDictionary<K, V> {
public:
    // Takes the monitor (no time limit) and lends out the inner dictionary
    // for a compound step; balanced by one Unlock on the same thread. An
    // Unlock from another thread raises EMonitorLockException.
    virtual std::shared_ptr<IDictionary<K, V>> Lock() = 0;
    virtual void Unlock() = 0;
};

template <typename V>
using TCreateValueFunc = std::function<V()>;

template <typename K, typename V>
class TInterfacedDictionary : public virtual IDictionary<K, V>, public TInterfacedObject {
public:
    explicit TInterfacedDictionary(bool aAutoCreate = false, TCreateValueFunc<V> aCreateValueFunc = {})
        : fAutoCreate(aAutoCreate), fCreateValueFunc(std::move(aCreateValueFunc)) {}

    bool IsExists(const K& aKey) override { return fDict.find(aKey) != fDict.end(); }

    // With auto-creation on and a function set, a missing key gets the
    // function's value stored first; an exception of the function stores
    // nothing.
    V GetValue(const K& aKey) override {
        auto it = fDict.find(aKey);
        if (it != fDict.end()) return it->second;
        if (!fAutoCreate || !fCreateValueFunc) throw EKeyNotFoundException(DictErrKeyNotFound());
        V created = fCreateValueFunc();
        return fDict.insert_or_assign(aKey, std::move(created)).first->second;
    }

    void SetValue(const K& aKey, V aValue) override {
        auto it = fDict.find(aKey);
        if (it == fDict.end()) {
            fDict.emplace(aKey, std::move(aValue));
            return;
        }
        // The replaced value is released after the entry holds the new one.
        [[maybe_unused]] V old = std::exchange(it->second, std::move(aValue));
    }

    int32_t Count() override { return static_cast<int32_t>(fDict.size()); }

    void Remove(const K& aKey) override {
        auto it = fDict.find(aKey);
        if (it == fDict.end()) return;
        [[maybe_unused]] auto node = fDict.extract(it); // released once the map is consistent
    }

    void Clear() override {
        Map old;
        old.swap(fDict);
    }

    std::vector<K> KeysToArray() override {
        std::vector<K> result;
        result.reserve(fDict.size());
        for (const auto& [key, value] : fDict) result.push_back(key);
        return result;
    }

    std::vector<V> ValuesToArray() override {
        std::vector<V> result;
        result.reserve(fDict.size());
        for (const auto& [key, value] : fDict) result.push_back(value);
        return result;
    }

    std::vector<TPair<K, V>> ToArray() override {
        std::vector<TPair<K, V>> result;
        result.reserve(fDict.size());
        for (const auto& [key, value] : fDict) result.push_back(TPair<K, V>{key, value});
        return result;
    }

    bool TryGetValue(const K& aKey, V& aValue) override {
        auto it = fDict.find(aKey);
        if (it == fDict.end()) {
            aValue = V{};
            return false;
        }
        aValue = it->second;
        return true;
    }

private:
    using Map = std::unordered_map<K, V>;

    const bool fAutoCreate;
    const TCreateValueFunc<V> fCreateValueFunc;
    Map fDict;
};

template <typename K, typename V>
class TInterfacedThreadDictionary : public virtual IThreadDictionary<K, V>, public TInterfacedObject {
public:
    using Dict = IDictionary<K, V>;

    TInterfacedThreadDictionary() : fMonitor(std::make_shared<TInterfacedDictionary<K, V>>()) {}
    // The monitor's destructor waits for a thread still holding the dictionary.
    ~TInterfacedThreadDictionary() override = default;

    std::shared_ptr<Dict> Lock() override { return fMonitor.Enter(); }
    void Unlock() override { fMonitor.Exit(); }

    bool IsExists(const K& aKey) override {
        return fMonitor.Locked([&](Dict& aDict) { return aDict.IsExists(aKey); });
    }
    V GetValue(const K& aKey) override {
        return fMonitor.Locked([&](Dict& aDict) { return aDict.GetValue(aKey); });
    }
    void SetValue(const K& aKey, V aValue) override {
        fMonitor.Locked([&](Dict& aDict) { aDict.SetValue(aKey, std::move(aValue)); });
    }
    int32_t Count() override {
        return fMonitor.Locked([](Dict& aDict) { return aDict.Count(); });
    }
    void Remove(const K& aKey) override {
        fMonitor.Locked([&](Dict& aDict) { aDict.Remove(aKey); });
    }
    void Clear() override {
        fMonitor.Locked([](Dict& aDict) { aDict.Clear(); });
    }
    std::vector<K> KeysToArray() override {
        return fMonitor.Locked([](Dict& aDict) { return aDict.KeysToArray(); });
    }
    std::vector<V> ValuesToArray() override {
        return fMonitor.Locked([](Dict& aDict) { return aDict.ValuesToArray(); });
    }
    std::vector<TPair<K, V>> ToArray() override {
        return fMonitor.Locked([](Dict& aDict) { return aDict.ToArray(); });
    }
    bool TryGetValue(const K& aKey, V& aValue) override {
        return fMonitor.Locked([&](Dict& aDict) { return aDict.TryGetValue(aKey, aValue); });
    }

private:
    TMonitored<Dict> fMonitor;
};

// The Lock/Unlock bracket of a thread-safe dictionary as a scope guard.
template <typename D>
auto LockedDictionary(std::shared_ptr<D> aDict) {
    CheckAssigned(aDict, QStringLiteral("LockedDictionary"), QStringLiteral("aDict"));
    return MakeLocked(std::move(aDict), [](D& aLocked) { return aLocked.Lock(); }, [](D& aLocked) { aLocked.Unlock(); });
}

} // namespace dunel
