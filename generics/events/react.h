#pragma once
// Reactive values: a value any thread may read and write; every write,
// also of the value already held, publishes code 1 to its subscribers.

#include "generics/events/events.h"

#include <shared_mutex>

namespace dunel {

template <typename T>
class IReactValue {
public:
    // Registered by name ("DunelVersion"); the lookup still checks the type.
    static constexpr const char* InterfaceName = "IReactValue";
    virtual ~IReactValue() = default;
    virtual T GetValue() const = 0;
    virtual void SetValue(const T& aValue) = 0;
    virtual IEventsPtr<IReactValue<T>> OnChange() = 0;

    T Value() const { return GetValue(); }
};

template <typename T>
class TReactValue : public virtual IReactValue<T>, public TInterfacedObject {
public:
    explicit TReactValue(T aValue = T())
        : fValue(std::move(aValue)), fEvents(std::make_shared<TEvents<IReactValue<T>>>(static_cast<IReactValue<T>*>(this))) {}

    T GetValue() const override {
        std::shared_lock g(fSync);
        return fValue;
    }

    void SetValue(const T& aValue) override {
        {
            std::unique_lock g(fSync);
            fValue = aValue;
        }
        Changed();
    }

    IEventsPtr<IReactValue<T>> OnChange() override { return fEvents; }

protected:
    virtual void Changed() { fEvents->Call(EVENT_CODE_CHANGE, TCallType::None); }

private:
    mutable std::shared_mutex fSync;
    T fValue;
    IEventsPtr<IReactValue<T>> fEvents;
};

using IReactBoolean = IReactValue<bool>;
using IReactString = IReactValue<QString>;
using IReactInteger = IReactValue<int32_t>;
using IReactByte = IReactValue<uint8_t>;

} // namespace dunel
