#pragma once
// A value that several threads read and write, each access under the
// value's own re-entrant lock, and the integer form with atomic increment
// and decrement. A read followed by a write is two steps; only Increment and
// Decrement change the value with respect to its previous one.

#include "foundation/interfaced.h"
#include "foundation/lockers.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace dunel {

template <typename T>
class ISync {
public:
    virtual ~ISync() = default;
    virtual T Value() = 0;
    virtual void SetValue(T aValue) = 0;
};

class ISyncInteger : public virtual ISync<int32_t> {
public:
    virtual void Increment(int32_t aValue) = 0;
    virtual void Decrement(int32_t aValue) = 0;
};

template <typename T>
class TSync : public virtual ISync<T>, public TInterfacedObject {
public:
    explicit TSync(T aValue = T{}) : fValue(std::move(aValue)) {}

    T Value() override {
        std::lock_guard g(fValueSync);
        return fValue;
    }

    // The previous value leaves with aValue, after the lock is released.
    void SetValue(T aValue) override {
        std::unique_lock g(fValueSync);
        std::swap(fValue, aValue);
    }

    // Runs aAccess with the value under the lock, for a read of a part of it
    // or a change that depends on what is there; its result comes back.
    template <typename F>
    auto Access(F&& aAccess) {
        std::lock_guard g(fValueSync);
        return std::forward<F>(aAccess)(fValue);
    }

protected:
    TRecursiveLock fValueSync;
    T fValue;
};

// Results wrap around in 32-bit two's complement; aValue may be negative.
class TSyncInteger : public TSync<int32_t>, public virtual ISyncInteger {
public:
    explicit TSyncInteger(int32_t aValue = 0) : TSync<int32_t>(aValue) {}

    void Increment(int32_t aValue) override { Add(static_cast<uint32_t>(aValue)); }
    void Decrement(int32_t aValue) override { Add(0u - static_cast<uint32_t>(aValue)); }

private:
    void Add(uint32_t aDelta) {
        std::lock_guard g(fValueSync);
        fValue = static_cast<int32_t>(static_cast<uint32_t>(fValue) + aDelta);
    }
};

} // namespace dunel
