#pragma once
// The vocabulary of the publish/subscribe mechanism: delivery modes, the
// standard event codes, the subscription filter, the code exceptions and the
// notification objects.

#include "foundation/exceptions.h"
#include "foundation/interfaced.h"
#include "generics/collections/providers.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

enum class TCallType : uint8_t { None = 0, Sync = 1, Async = 2 };

constexpr int32_t EVENT_CODE_DESTROY = 0;
constexpr int32_t EVENT_CODE_CHANGE = 1;
constexpr int32_t EVENT_CODE_ADD = 2;
constexpr int32_t EVENT_CODE_MESSAGE = 3;
constexpr int32_t EVENT_CODE_MODIFY = 5;
constexpr int32_t EVENT_CODE_DELETE = 6;
constexpr int32_t EVENT_CODE_REPLACE = 7;
constexpr int32_t EVENT_CODE_CLEAR = 8;
constexpr int32_t EVENT_CODE_SELECT = 9;
constexpr int32_t EVENT_CODE_LAST_STANDARD = 15;

struct TSubscribeEvent {
    int32_t Code = 0;
    TCallType CallType = TCallType::None;
    TSubscribeEvent() = default;
    TSubscribeEvent(int32_t aCode, TCallType aCallType) : Code(aCode), CallType(aCallType) {}
    static TSubscribeEvent Create(int32_t aCode, TCallType aCallType) { return {aCode, aCallType}; }
};

using TSubscribeEvents = std::vector<TSubscribeEvent>;

bool ContainsSubscribeEvent(const TSubscribeEvents& aSubscribeEvents, int32_t aCode);
TCallType GetSubscribeEventCallType(const TSubscribeEvents& aSubscribeEvents, int32_t aCode, TCallType aDefault);

// "Код "%d" уже используется!"
class EDuplicateEventCode : public Exception {
public:
    explicit EDuplicateEventCode(int32_t aCode);
    const char* ClassName() const noexcept override { return "EDuplicateEventCode"; }
};

// "Unregistered notification code: %0:d (0x%0:.8X)"
class EUnregisteredEventCode : public Exception {
public:
    explicit EUnregisteredEventCode(int32_t aEventCode);
    const char* ClassName() const noexcept override { return "EUnregisteredEventCode"; }
};

DUNEL_DECLARE_EXCEPTION(EInvalidCast, Exception);

// A counted reference to a publisher that is held without a count: the raw
// pointer keeps identity (also while the publisher is being destroyed and
// announces it), the weak one gives a counted reference while it lives.
template <typename T>
struct TUncounted {
    T* Raw = nullptr;
    std::weak_ptr<T> Weak;

    static TUncounted From(T* aPublisher) {
        TUncounted u;
        u.Raw = aPublisher;
        if constexpr (std::is_polymorphic_v<T>) {
            if (auto* io = dynamic_cast<TInterfacedObject*>(aPublisher)) {
                if (auto sp = io->weak_from_this().lock()) u.Weak = std::shared_ptr<T>(sp, aPublisher);
            }
        }
        return u;
    }
    static TUncounted From(const std::shared_ptr<T>& aPublisher) {
        TUncounted u;
        u.Raw = aPublisher.get();
        u.Weak = aPublisher;
        return u;
    }
    std::shared_ptr<T> Lock() const { return Weak.lock(); }
    // A publisher made with its source in its constructor has no counted
    // reference yet then; it is resolved at the first use after that.
    void Resolve() {
        if (Raw && Weak.expired()) {
            TUncounted r = From(Raw);
            if (!r.Weak.expired()) Weak = r.Weak;
        }
    }
};

template <typename T>
class IEvent {
public:
    virtual ~IEvent() = default;
    // A counted reference to the publisher, empty once it is going away.
    virtual std::shared_ptr<T> Publisher() const = 0;
    // The publisher's identity, also while it is being destroyed.
    virtual T* PublisherRaw() const = 0;
    virtual void SetPublisher(const TUncounted<T>& aPublisher) = 0;
    virtual int32_t Code() const = 0;
    virtual TCallType CallType() const = 0;
    virtual void SetCallType(TCallType aCallType) = 0;
};

template <typename T>
using IEventPtr = std::shared_ptr<IEvent<T>>;

template <typename T>
class TEvent : public virtual IEvent<T>, public TInterfacedObject {
public:
    TEvent(TUncounted<T> aPublisher, int32_t aCode) : fPublisher(std::move(aPublisher)), fCode(aCode) {}
    TEvent(const std::shared_ptr<T>& aPublisher, int32_t aCode) : TEvent(TUncounted<T>::From(aPublisher), aCode) {}

    std::shared_ptr<T> Publisher() const override { return fPublisher.Lock(); }
    T* PublisherRaw() const override { return fPublisher.Raw; }
    void SetPublisher(const TUncounted<T>& aPublisher) override { fPublisher = aPublisher; }
    int32_t Code() const override { return fCode; }
    TCallType CallType() const override { return fCallType.load(std::memory_order_relaxed); }
    void SetCallType(TCallType aCallType) override { fCallType.store(aCallType, std::memory_order_relaxed); }

private:
    TUncounted<T> fPublisher;
    const int32_t fCode;
    std::atomic<TCallType> fCallType{TCallType::Sync};
};

template <typename T, typename D>
class IEventWithData : public virtual IEvent<T> {
public:
    virtual std::shared_ptr<IDataProvider<D>> Data() const = 0;
};

template <typename T, typename D>
class TEventWithData : public TEvent<T>, public virtual IEventWithData<T, D> {
public:
    TEventWithData(TUncounted<T> aPublisher, int32_t aCode, std::shared_ptr<IDataProvider<D>> aData)
        : TEvent<T>(std::move(aPublisher), aCode), fData(std::move(aData)) {}
    std::shared_ptr<IDataProvider<D>> Data() const override { return fData; }

private:
    std::shared_ptr<IDataProvider<D>> fData;
};

template <typename T>
class TMessageEvent : public TEvent<T> {
public:
    TMessageEvent(TUncounted<T> aPublisher, int32_t aCode, QString aText)
        : TEvent<T>(std::move(aPublisher), aCode), fText(std::move(aText)) {}
    const QString& Text() const { return fText; }

private:
    QString fText;
};

template <typename T, typename D>
class TMessageEventWithData : public TEventWithData<T, D> {
public:
    TMessageEventWithData(TUncounted<T> aPublisher, int32_t aCode, std::shared_ptr<IDataProvider<D>> aData, QString aText)
        : TEventWithData<T, D>(std::move(aPublisher), aCode, std::move(aData)), fText(std::move(aText)) {}
    const QString& Text() const { return fText; }

private:
    QString fText;
};

template <typename T>
class TReplaceEvent : public TEvent<T> {
public:
    TReplaceEvent(TUncounted<T> aPublisher, std::shared_ptr<T> aNewObject)
        : TEvent<T>(std::move(aPublisher), EVENT_CODE_REPLACE), fNewObject(std::move(aNewObject)) {}
    const std::shared_ptr<T>& NewObject() const { return fNewObject; }
    void SetNewObject(std::shared_ptr<T> aValue) { fNewObject = std::move(aValue); }

private:
    std::shared_ptr<T> fNewObject;
};

// The class-verifying conversion of a notification ("Invalid class typecast").
template <typename C, typename T>
std::shared_ptr<C> EventAs(const std::shared_ptr<IEvent<T>>& aEvent) {
    auto c = std::dynamic_pointer_cast<C>(aEvent);
    if (!c) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return c;
}

} // namespace dunel
