/*
 * Extends the plain event source so that a handler can receive a typed item together with the
 * notification. A data handler is wrapped in a proxy derived from TCustomSubscription and
 * registered through the base class's Subscribe, like a plain subscription. On publishing, the
 * item goes into a data provider, the provider into an event object, and that event travels
 * through the base class's Call as an ordinary IEvent<T>. The proxy's Invoke casts it back to the
 * data interface at the far end, just before the handler runs.
 */
#pragma once
// An event source whose notifications may carry the item added, changed or
// deleted in a list-like publisher.

#include "generics/events/events.h"

namespace dunel {

template <typename T, typename D>
using TNotifyDataFunc = std::function<void(const std::shared_ptr<IEventWithData<T, D>>&)>;

// A method handler taking the notification with its data.
template <typename T, typename D>
struct TNotifyDataEvent {
    TNotifyDataFunc<T, D> Handler;
    explicit operator bool() const { return static_cast<bool>(Handler); }
    template <typename C>
    static TNotifyDataEvent Of(C* aObject, void (C::*aMethod)(const std::shared_ptr<IEventWithData<T, D>>&)) {
        TNotifyDataEvent e;
        // A null object or method leaves Handler empty, so the result tests false and the proxy
        // skips it. The lambda keeps the bare object pointer without owning it, so the object must
        // outlive every delivery to this handler.
        if (aObject && aMethod) e.Handler = [aObject, aMethod](const auto& aEvent) { (aObject->*aMethod)(aEvent); };
        return e;
    }
};

template <typename T, typename D>
using TNotifyDataProc = std::shared_ptr<const TNotifyDataFunc<T, D>>;

// The using declarations are needed because the overloads added here would otherwise hide the
// plain ones of the same name.
template <typename T, typename D>
class IEventsWithData : public virtual IEvents<T> {
public:
    using IEvents<T>::Subscribe;
    using IEvents<T>::SubscribeProc;
    using IEvents<T>::Call;
    virtual ISubscriptionPtr<T> Subscribe(const TSubscriberRef& aSubscriber, const TNotifyDataEvent<T, D>& aEvent,
                                          const TSubscribeEvents& aSubscribeEvents = {},
                                          TCallType aDefaultCallType = TCallType::Sync) = 0;
    virtual ISubscriptionPtr<T> SubscribeProc(const TSubscriberRef& aSubscriber, const TNotifyDataProc<T, D>& aProc,
                                              const TSubscribeEvents& aSubscribeEvents = {},
                                              TCallType aDefaultCallType = TCallType::Sync) = 0;
    virtual std::vector<ITaskPtr> Call(const std::shared_ptr<IEventWithData<T, D>>& aEventData) = 0;
    virtual std::vector<ITaskPtr> Call(int32_t aEventCode, const std::shared_ptr<IDataProvider<D>>& aData) = 0;

    // Moves the function into a shared constant object so that it can take the same virtual route
    // as SubscribeProc.
    ISubscriptionPtr<T> SubscribeDataFunc(const TSubscriberRef& aSubscriber, TNotifyDataFunc<T, D> aFunc,
                                          const TSubscribeEvents& aSubscribeEvents = {},
                                          TCallType aDefaultCallType = TCallType::Sync) {
        return SubscribeProc(aSubscriber, std::make_shared<const TNotifyDataFunc<T, D>>(std::move(aFunc)), aSubscribeEvents,
                             aDefaultCallType);
    }
    // Publishes an item as the data of a notification.
    std::vector<ITaskPtr> CallWith(int32_t aEventCode, std::shared_ptr<D> aItem) {
        // The cast to the interface type makes the argument match the provider overload of Call
        // exactly. CallWith(EVENT_CODE_ADD, item) thus ends as an event with code 2 whose Data()
        // returns the provider made here.
        return Call(aEventCode, std::static_pointer_cast<IDataProvider<D>>(std::make_shared<TDataProvider<D>>(std::move(aItem))));
    }
};

template <typename T, typename D>
class TEventsWithData : public TEvents<T>, public virtual IEventsWithData<T, D> {
public:
    using TEvents<T>::TEvents;
    using TEvents<T>::Subscribe;
    using TEvents<T>::SubscribeProc;
    using TEvents<T>::Call;

    // Data handlers get the notification as an event with data; one that
    // carries none (published through the plain Call) is not handed to them.
    class TNotifyEventDataProxy : public TCustomSubscription<T> {
    public:
        TNotifyEventDataProxy(const TSubscriberRef& aSubscriber, TNotifyDataEvent<T, D> aEvent, TCallType aDefaultCallType,
                              TSubscribeEvents aSubscribeEvents)
            : TCustomSubscription<T>(aSubscriber, aDefaultCallType, std::move(aSubscribeEvents)), fNotifyEvent(std::move(aEvent)) {}
    protected:
        void Invoke(const IEventPtr<T>& aEvent) override {
            if (!fNotifyEvent) return;
            // The cast has to be dynamic, since IEventWithData derives virtually from IEvent and a
            // static downcast would not compile. It also yields null for an event carrying another
            // data type, which is then skipped silently.
            if (auto data = std::dynamic_pointer_cast<IEventWithData<T, D>>(aEvent)) fNotifyEvent.Handler(data);
        }

    private:
        TNotifyDataEvent<T, D> fNotifyEvent;
    };

    class TNotifyProcDataProxy : public TCustomSubscription<T> {
    public:
        TNotifyProcDataProxy(const TSubscriberRef& aSubscriber, TNotifyDataProc<T, D> aProc, TCallType aDefaultCallType,
                             TSubscribeEvents aSubscribeEvents)
            : TCustomSubscription<T>(aSubscriber, aDefaultCallType, std::move(aSubscribeEvents)), fNotifyProc(std::move(aProc)) {}
    protected:
        void Invoke(const IEventPtr<T>& aEvent) override {
            // Both levels are checked: the shared pointer may be null, and a function it points to
            // may be empty, in which case calling it would throw std::bad_function_call.
            if (!fNotifyProc || !*fNotifyProc) return;
            if (auto data = std::dynamic_pointer_cast<IEventWithData<T, D>>(aEvent)) (*fNotifyProc)(data);
        }

    private:
        // Shared with whoever else holds the function, and keeps it alive as long as this
        // subscription exists.
        TNotifyDataProc<T, D> fNotifyProc;
    };

    ISubscriptionPtr<T> Subscribe(const TSubscriberRef& aSubscriber, const TNotifyDataEvent<T, D>& aEvent,
                                  const TSubscribeEvents& aSubscribeEvents = {},
                                  TCallType aDefaultCallType = TCallType::Sync) override {
        auto s = std::make_shared<TNotifyEventDataProxy>(aSubscriber, aEvent, aDefaultCallType, aSubscribeEvents);
        // Registers the proxy itself, so the pointer returned to the caller and the registered
        // subscription are one object.
        TEvents<T>::Subscribe(s);
        return s;
    }

    ISubscriptionPtr<T> SubscribeProc(const TSubscriberRef& aSubscriber, const TNotifyDataProc<T, D>& aProc,
                                      const TSubscribeEvents& aSubscribeEvents = {},
                                      TCallType aDefaultCallType = TCallType::Sync) override {
        auto s = std::make_shared<TNotifyProcDataProxy>(aSubscriber, aProc, aDefaultCallType, aSubscribeEvents);
        TEvents<T>::Subscribe(s);
        return s;
    }

    std::vector<ITaskPtr> Call(const std::shared_ptr<IEventWithData<T, D>>& aEventData) override {
        // The upcast drops only the static type; the object keeps its data, which is what lets the
        // proxies recover it later.
        return TEvents<T>::Call(std::static_pointer_cast<IEvent<T>>(aEventData), TCallType::None);
    }

    std::vector<ITaskPtr> Call(int32_t aEventCode, const std::shared_ptr<IDataProvider<D>>& aData) override {
        // Stamps the event with the current publisher, then goes through the overload above, so
        // both data forms of Call reach the base class by one path.
        return Call(std::static_pointer_cast<IEventWithData<T, D>>(
            std::make_shared<TEventWithData<T, D>>(this->CurrentPublisher(), aEventCode, aData)));
    }
};

} // namespace dunel
