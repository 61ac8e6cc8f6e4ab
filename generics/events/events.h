#pragma once
// Subscriptions and the event source.
//
// A source holds its subscription list's monitor for the whole of a
// delivery, synchronous handlers included: deliveries of one source are
// serialised across threads, and a handler may publish on its own source
// from the same thread. Asynchronous deliveries run as pool tasks that the
// source keeps until they are found finished; it waits for them before it
// goes away (on the main thread serving the calls its handlers make there).
//
// Every call may come from any thread. The publisher and the registered
// codes are each kept behind their own lock, the subscriptions behind the
// list's monitor, and a subscription's filter behind its own lock.

#include "foundation/diag.h"
#include "foundation/threadpool.h"
#include "generics/collections/interfacedthreadlist.h"
#include "generics/collections/sync.h"
#include "generics/events/eventtypes.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace dunel {

template <typename T>
using TNotifyFunc = std::function<void(const IEventPtr<T>&)>;

// A handler that is a method of an object: the object is not counted, and
// the method identity makes Unsubscribe(aSubscriber, aEvent) possible.
template <typename T>
struct TNotifyEvent {
    TNotifyFunc<T> Handler;
    std::string MethodKey;

    explicit operator bool() const { return static_cast<bool>(Handler); }

    template <typename C>
    static TNotifyEvent Of(C* aObject, void (C::*aMethod)(const IEventPtr<T>&)) {
        TNotifyEvent e;
        if (aObject && aMethod) e.Handler = [aObject, aMethod](const IEventPtr<T>& aEvent) { (aObject->*aMethod)(aEvent); };
        e.MethodKey.assign(reinterpret_cast<const char*>(&aMethod), sizeof aMethod);
        return e;
    }
};

// A counted procedure reference: UnsubscribeProc finds it by identity.
template <typename T>
using TNotifyProc = std::shared_ptr<const TNotifyFunc<T>>;

template <typename T>
TNotifyProc<T> MakeNotifyProc(TNotifyFunc<T> aFunc) {
    return std::make_shared<const TNotifyFunc<T>>(std::move(aFunc));
}

// The subscriber as the events layer sees it: any counted object, held weakly.
using TSubscriberRef = std::shared_ptr<void>;

inline bool SameObject(const std::weak_ptr<void>& aLeft, const std::shared_ptr<void>& aRight) {
    return !aLeft.owner_before(aRight) && !aRight.owner_before(aLeft);
}

template <typename T>
class ISubscription {
public:
    virtual ~ISubscription() = default;
    virtual void Call(const IEventPtr<T>& aEvent) = 0;
    virtual ITaskPtr AsyncCall(const IEventPtr<T>& aEvent) = 0;
    virtual TCallType DefaultCallType() const = 0;
    virtual void SetDefaultCallType(TCallType aValue) = 0;
    virtual TSubscribeEvents SubscribeEvents() const = 0;
    virtual void SetSubscribeEvents(TSubscribeEvents aValue) = 0;
    virtual bool IsSubscriberValid() const = 0;
    virtual bool IsSubscriberPresented() const = 0;
    virtual bool IsSubscriberAssigned() const = 0;
    virtual TSubscriberRef Subscriber() const = 0;
};

template <typename T>
using ISubscriptionPtr = std::shared_ptr<ISubscription<T>>;

template <typename T>
class TCustomSubscription : public virtual ISubscription<T>, public TInterfacedObject {
public:
    TCustomSubscription(const TSubscriberRef& aSubscriber, TCallType aDefaultCallType, TSubscribeEvents aSubscribeEvents)
        : fSubscriber(aSubscriber),
          fSubscriberPresented(!fSubscriber.expired()),
          fDefaultCallType(aDefaultCallType),
          fSubscribeEvents(std::make_shared<const TSubscribeEvents>(std::move(aSubscribeEvents))) {}

    ITaskPtr AsyncCall(const IEventPtr<T>& aEvent) override {
        // The task holds the notification and the subscription until it has run.
        return TTask::Run([self = this->template SelfAs<ISubscription<T>>(), aEvent] { self->Call(aEvent); });
    }
    TCallType DefaultCallType() const override { return fDefaultCallType.load(std::memory_order_relaxed); }
    void SetDefaultCallType(TCallType aValue) override { fDefaultCallType.store(aValue, std::memory_order_relaxed); }
    TSubscribeEvents SubscribeEvents() const override { return *Filter(); }
    void SetSubscribeEvents(TSubscribeEvents aValue) override {
        fSubscribeEvents.SetValue(std::make_shared<const TSubscribeEvents>(std::move(aValue)));
    }
    // The filter as one whole array: a delivery sees the old or the new one.
    std::shared_ptr<const TSubscribeEvents> Filter() const { return fSubscribeEvents.Value(); }
    bool IsSubscriberValid() const override { return !(fSubscriberPresented && fSubscriber.expired()); }
    bool IsSubscriberPresented() const override { return fSubscriberPresented; }
    bool IsSubscriberAssigned() const override { return !fSubscriber.expired(); }
    TSubscriberRef Subscriber() const override { return fSubscriber.lock(); }
    bool IsSubscriber(const TSubscriberRef& aSubscriber) const {
        return aSubscriber ? SameObject(fSubscriber, aSubscriber) : fSubscriber.expired();
    }

protected:
    // Runs fn with the subscriber held for the whole handler, so it cannot be
    // destroyed in the middle of its own handler; nothing for a dead one.
    template <typename F>
    void Deliver(F&& aFunc) {
        TSubscriberRef hold;
        if (fSubscriberPresented) {
            hold = fSubscriber.lock();
            if (!hold) return;
        }
        aFunc();
    }

private:
    std::weak_ptr<void> fSubscriber;
    const bool fSubscriberPresented;
    std::atomic<TCallType> fDefaultCallType;
    mutable TSync<std::shared_ptr<const TSubscribeEvents>> fSubscribeEvents;
};

class ISubscriberAction {
public:
    virtual ~ISubscriberAction() = default;
    virtual QString Caption() const = 0;
    virtual void Execute(const std::shared_ptr<void>& aSource) = 0;
};

class ISubscriberInfo {
public:
    virtual ~ISubscriberInfo() = default;
    virtual QString SubscriberCaption() = 0;
    virtual std::shared_ptr<IList<ISubscriberAction>> SubscriberActions() = 0;
};

class TDelegatedSubscriberAction : public ISubscriberAction, public TInterfacedObject {
public:
    TDelegatedSubscriberAction(QString aCaption, std::function<void(const std::shared_ptr<void>&)> aExecuteProc)
        : fCaption(std::move(aCaption)), fExecuteProc(std::move(aExecuteProc)) {}
    QString Caption() const override { return fCaption; }
    void Execute(const std::shared_ptr<void>& aSource) override {
        if (fExecuteProc) fExecuteProc(aSource);
    }

private:
    QString fCaption;
    std::function<void(const std::shared_ptr<void>&)> fExecuteProc;
};

template <typename T>
class IEvents {
public:
    using Subscription = ISubscriptionPtr<T>;
    virtual ~IEvents() = default;
    virtual std::shared_ptr<T> Publisher() const = 0;
    virtual T* PublisherRaw() const = 0;
    virtual void SetPublisher(const TUncounted<T>& aPublisher) = 0;
    virtual TCallType OverrideCallType() const = 0;
    virtual void SetOverrideCallType(TCallType aValue) = 0;
    virtual std::vector<ITaskPtr> Call(int32_t aEventCode, TCallType aOverrideCallType = TCallType::None) = 0;
    virtual std::vector<ITaskPtr> Call(const IEventPtr<T>& aEvent, TCallType aOverrideCallType = TCallType::None) = 0;
    virtual void Await() = 0;
    virtual int32_t Count() = 0;
    virtual int32_t IndexOf(const Subscription& aSubscription) = 0;
    virtual void Subscribe(const Subscription& aSubscription) = 0;
    virtual Subscription Subscribe(const TSubscriberRef& aSubscriber, const TNotifyEvent<T>& aEvent,
                                   const TSubscribeEvents& aSubscribeEvents = {},
                                   TCallType aDefaultCallType = TCallType::Sync) = 0;
    virtual Subscription SubscribeProc(const TSubscriberRef& aSubscriber, const TNotifyProc<T>& aProc,
                                       const TSubscribeEvents& aSubscribeEvents = {},
                                       TCallType aDefaultCallType = TCallType::Sync) = 0;
    virtual Subscription SubscribeProc(const TSubscriberRef& aSubscriber, const std::function<void()>& aProc,
                                       const std::vector<int32_t>& aSubscribeEventCodes = {},
                                       TCallType aDefaultCallType = TCallType::Sync) = 0;
    virtual void Unsubscribe(const Subscription& aSubscription) = 0;
    virtual void Unsubscribe(const TSubscriberRef& aSubscriber, const TNotifyEvent<T>& aEvent) = 0;
    virtual void Unsubscribe(const TSubscriberRef& aSubscriber) = 0;
    virtual void UnsubscribeProc(const TSubscriberRef& aSubscriber, const TNotifyProc<T>& aProc) = 0;
    virtual std::shared_ptr<IThreadList<ISubscription<T>>> Subscriptions() = 0;
    virtual void AppendPossibleCodes(const std::vector<int32_t>& aPossibleCodes) = 0;

    // A handler given inline: a new procedure reference each time, so it is
    // removed by its subscription or its subscriber.
    Subscription SubscribeFunc(const TSubscriberRef& aSubscriber, TNotifyFunc<T> aFunc,
                               const TSubscribeEvents& aSubscribeEvents = {},
                               TCallType aDefaultCallType = TCallType::Sync) {
        return SubscribeProc(aSubscriber, MakeNotifyProc<T>(std::move(aFunc)), aSubscribeEvents, aDefaultCallType);
    }
};

template <typename T>
using IEventsPtr = std::shared_ptr<IEvents<T>>;

template <typename T>
class TEvents : public virtual IEvents<T>, public TInterfacedObject {
public:
    using Subscription = ISubscriptionPtr<T>;

    class TNotifyEventProxy : public TCustomSubscription<T> {
    public:
        TNotifyEventProxy(const TSubscriberRef& aSubscriber, TNotifyEvent<T> aEvent, TCallType aDefaultCallType,
                          TSubscribeEvents aSubscribeEvents)
            : TCustomSubscription<T>(aSubscriber, aDefaultCallType, std::move(aSubscribeEvents)), fNotifyEvent(std::move(aEvent)) {}
        void Call(const IEventPtr<T>& aEvent) override {
            if (!fNotifyEvent) return;
            this->Deliver([&] { fNotifyEvent.Handler(aEvent); });
        }
        const TNotifyEvent<T>& NotifyEvent() const { return fNotifyEvent; }

    private:
        TNotifyEvent<T> fNotifyEvent;
    };

    class TNotifyProcProxy : public TCustomSubscription<T> {
    public:
        TNotifyProcProxy(const TSubscriberRef& aSubscriber, TNotifyProc<T> aProc, TCallType aDefaultCallType,
                         TSubscribeEvents aSubscribeEvents)
            : TCustomSubscription<T>(aSubscriber, aDefaultCallType, std::move(aSubscribeEvents)), fProc(std::move(aProc)) {}
        void Call(const IEventPtr<T>& aEvent) override {
            if (!fProc || !*fProc) return;
            this->Deliver([&] { (*fProc)(aEvent); });
        }
        const TNotifyProc<T>& Proc() const { return fProc; }

    private:
        TNotifyProc<T> fProc;
    };

    class TProcProxy : public TCustomSubscription<T> {
    public:
        TProcProxy(const TSubscriberRef& aSubscriber, std::function<void()> aProc, TCallType aDefaultCallType,
                   TSubscribeEvents aSubscribeEvents)
            : TCustomSubscription<T>(aSubscriber, aDefaultCallType, std::move(aSubscribeEvents)), fProc(std::move(aProc)) {}
        void Call(const IEventPtr<T>&) override {
            if (!fProc) return;
            this->Deliver([&] { fProc(); });
        }

    private:
        std::function<void()> fProc;
    };

    // The publisher is held without a count; a raw pointer is enough when
    // the source is made in the publisher's constructor.
    explicit TEvents(T* aPublisher, const std::vector<int32_t>& aPossibleCodes = {})
        : TEvents(TUncounted<T>::From(aPublisher), aPossibleCodes) {}
    explicit TEvents(const std::shared_ptr<T>& aPublisher, const std::vector<int32_t>& aPossibleCodes = {})
        : TEvents(TUncounted<T>::From(aPublisher), aPossibleCodes) {}
    TEvents(TUncounted<T> aPublisher, const std::vector<int32_t>& aPossibleCodes)
        : fPublisher(std::move(aPublisher)),
          fPossibleCodes(std::make_shared<const std::vector<int32_t>>()),
          fTasks(std::make_shared<TInterfacedThreadList<ITask>>(dupAccept)),
          fList(std::make_shared<TInterfacedThreadList<ISubscription<T>>>(dupAccept)) {
        AppendPossibleCodes(aPossibleCodes);
    }

    ~TEvents() override {
        try {
            Await();
        } catch (const std::exception& e) {
            // A failed delivery must not escape a destructor.
            ReportDiag(TDiagLevel::Error, QStringLiteral("Events"), ExceptionMessage(e));
        }
    }

    std::shared_ptr<T> Publisher() const override { return CurrentPublisher().Lock(); }
    T* PublisherRaw() const override {
        return fPublisher.Access([](const TUncounted<T>& aPublisher) { return aPublisher.Raw; });
    }
    void SetPublisher(const TUncounted<T>& aPublisher) override { fPublisher.SetValue(aPublisher); }
    TCallType OverrideCallType() const override { return fOverrideCallType.load(std::memory_order_relaxed); }
    void SetOverrideCallType(TCallType aValue) override { fOverrideCallType.store(aValue, std::memory_order_relaxed); }

    std::vector<ITaskPtr> Call(int32_t aEventCode, TCallType aOverrideCallType = TCallType::None) override {
        if (aEventCode == EVENT_CODE_REPLACE)
            throw Exception(QStringLiteral("Call with EVENT_CODE_REPLACE is deprecated, use other call method with TReplaceEvent class"));
        return Call(std::make_shared<TEvent<T>>(CurrentPublisher(), aEventCode), aOverrideCallType);
    }

    std::vector<ITaskPtr> Call(const IEventPtr<T>& aEvent, TCallType aOverrideCallType = TCallType::None) override {
        if (!aEvent) throw Exception(QStringLiteral("Event must be assigned!"));
        CheckEventCode(aEvent->Code());
        PurgeFinishedTasks();
        bool invalidFound = false;
        std::vector<ITaskPtr> result;
        {
            auto locked = LockedList(fList);
            const std::vector<Subscription> copy = locked->ToArray();
            const int32_t code = aEvent->Code();
            for (const Subscription& s : copy) {
                if (!s->IsSubscriberValid()) {
                    invalidFound = true;
                    continue;
                }
                TCallType mode;
                if (auto* custom = dynamic_cast<TCustomSubscription<T>*>(s.get())) {
                    const auto filter = custom->Filter();
                    if (!filter->empty() && !ContainsSubscribeEvent(*filter, code)) continue;
                    mode = ChooseMode(aOverrideCallType, *filter, code, custom->DefaultCallType());
                } else {
                    const TSubscribeEvents filter = s->SubscribeEvents();
                    if (!filter.empty() && !ContainsSubscribeEvent(filter, code)) continue;
                    mode = ChooseMode(aOverrideCallType, filter, code, s->DefaultCallType());
                }
                aEvent->SetCallType(mode);
                switch (aEvent->CallType()) {
                case TCallType::Sync:
                    s->Call(aEvent);
                    break;
                case TCallType::Async: {
                    ITaskPtr task = s->AsyncCall(aEvent);
                    result.push_back(task);
                    fTasks->Add(std::move(task));
                    break;
                }
                case TCallType::None:
                    break;
                }
            }
        }
        if (invalidFound) PurgeInvalidSubscriptions();
        return result;
    }

    void Await() override {
        PurgeFinishedTasks();
        std::vector<ITaskPtr> pending;
        {
            auto locked = LockedList(fTasks);
            pending = locked->ToArray();
        }
        // Waiting happens outside the lock, and never for the task we run in
        // (a source released inside its own asynchronous delivery).
        ITask* self = TTask::CurrentTask();
        std::erase_if(pending, [self](const ITaskPtr& aTask) { return aTask.get() == self; });
        if (!pending.empty()) TTask::WaitForAll(pending);
    }

    int32_t Count() override { return fList->Count(); }
    int32_t IndexOf(const Subscription& aSubscription) override { return fList->IndexOf(aSubscription); }
    void Subscribe(const Subscription& aSubscription) override { fList->Add(aSubscription); }

    Subscription Subscribe(const TSubscriberRef& aSubscriber, const TNotifyEvent<T>& aEvent,
                           const TSubscribeEvents& aSubscribeEvents = {},
                           TCallType aDefaultCallType = TCallType::Sync) override {
        auto s = std::make_shared<TNotifyEventProxy>(aSubscriber, aEvent, aDefaultCallType, aSubscribeEvents);
        Subscribe(s);
        return s;
    }

    Subscription SubscribeProc(const TSubscriberRef& aSubscriber, const TNotifyProc<T>& aProc,
                               const TSubscribeEvents& aSubscribeEvents = {},
                               TCallType aDefaultCallType = TCallType::Sync) override {
        auto s = std::make_shared<TNotifyProcProxy>(aSubscriber, aProc, aDefaultCallType, aSubscribeEvents);
        Subscribe(s);
        return s;
    }

    Subscription SubscribeProc(const TSubscriberRef& aSubscriber, const std::function<void()>& aProc,
                               const std::vector<int32_t>& aSubscribeEventCodes = {},
                               TCallType aDefaultCallType = TCallType::Sync) override {
        TSubscribeEvents filter;
        filter.reserve(aSubscribeEventCodes.size());
        for (int32_t c : aSubscribeEventCodes) filter.emplace_back(c, aDefaultCallType);
        auto s = std::make_shared<TProcProxy>(aSubscriber, aProc, aDefaultCallType, std::move(filter));
        Subscribe(s);
        return s;
    }

    void Unsubscribe(const Subscription& aSubscription) override { fList->Remove(aSubscription); }

    void Unsubscribe(const TSubscriberRef& aSubscriber, const TNotifyEvent<T>& aEvent) override {
        RemoveFirst([&](const Subscription& aCandidate) {
            auto* p = dynamic_cast<TNotifyEventProxy*>(aCandidate.get());
            return p && p->IsSubscriber(aSubscriber) && p->NotifyEvent().MethodKey == aEvent.MethodKey;
        });
    }

    void UnsubscribeProc(const TSubscriberRef& aSubscriber, const TNotifyProc<T>& aProc) override {
        RemoveFirst([&](const Subscription& aCandidate) {
            auto* p = dynamic_cast<TNotifyProcProxy*>(aCandidate.get());
            return p && p->IsSubscriber(aSubscriber) && p->Proc() == aProc;
        });
    }

    void Unsubscribe(const TSubscriberRef& aSubscriber) override {
        if (!aSubscriber) return;
        auto locked = LockedList(fList);
        for (int32_t i = locked->Count() - 1; i >= 0; --i) {
            const Subscription s = locked->GetItems(i);
            auto* custom = dynamic_cast<TCustomSubscription<T>*>(s.get());
            const bool same = custom ? (custom->IsSubscriberAssigned() && custom->IsSubscriber(aSubscriber))
                                     : (s->Subscriber() && SameObject(s->Subscriber(), aSubscriber));
            if (same) locked->DeleteByIndex(i);
        }
    }

    std::shared_ptr<IThreadList<ISubscription<T>>> Subscriptions() override { return fList; }

    // The codes before a duplicate are registered, then EDuplicateEventCode.
    // The list is replaced, never changed in place: a delivery reads the one
    // it took.
    void AppendPossibleCodes(const std::vector<int32_t>& aPossibleCodes) override {
        fPossibleCodes.Access([&](std::shared_ptr<const std::vector<int32_t>>& aCodes) {
            auto next = std::make_shared<std::vector<int32_t>>(*aCodes);
            for (int32_t c : aPossibleCodes) {
                if (IsRegistered(*next, c)) {
                    aCodes = std::move(next);
                    throw EDuplicateEventCode(c);
                }
                next->push_back(c);
            }
            aCodes = std::move(next);
        });
    }

    // The codes registered, 0 to 15 first.
    std::vector<int32_t> PossibleCodes() const {
        std::vector<int32_t> all;
        for (int32_t c = 0; c <= EVENT_CODE_LAST_STANDARD; ++c) all.push_back(c);
        const auto codes = fPossibleCodes.Value();
        all.insert(all.end(), codes->begin(), codes->end());
        return all;
    }

protected:
    // A publisher made with its source in its constructor has no counted
    // reference yet then; it is resolved at the first use after that.
    TUncounted<T> CurrentPublisher() const {
        return fPublisher.Access([](TUncounted<T>& aPublisher) {
            aPublisher.Resolve();
            return aPublisher;
        });
    }

private:
    TCallType ChooseMode(TCallType aOverride, const TSubscribeEvents& aFilter, int32_t aCode, TCallType aDefault) const {
        if (aOverride != TCallType::None) return aOverride;
        const TCallType own = OverrideCallType();
        if (own != TCallType::None) return own;
        return GetSubscribeEventCallType(aFilter, aCode, aDefault);
    }

    static bool IsRegistered(const std::vector<int32_t>& aCodes, int32_t aCode) {
        if (aCode >= 0 && aCode <= EVENT_CODE_LAST_STANDARD) return true;
        return std::find(aCodes.begin(), aCodes.end(), aCode) != aCodes.end();
    }

    void CheckEventCode(int32_t aCode) const {
        if (aCode >= 0 && aCode <= EVENT_CODE_LAST_STANDARD) return;
        if (!IsRegistered(*fPossibleCodes.Value(), aCode)) throw EUnregisteredEventCode(aCode);
    }

    void PurgeFinishedTasks() {
        std::vector<ITaskPtr> finished;
        {
            auto locked = LockedList(fTasks);
            const int32_t n = locked->Count();
            for (int32_t i = 0; i < n; ++i) {
                ITaskPtr t = locked->GetItems(i);
                if (t->IsFinished()) finished.push_back(std::move(t));
            }
        }
        for (const ITaskPtr& t : finished) fTasks->Remove(t);
    }

    void PurgeInvalidSubscriptions() {
        auto locked = LockedList(fList);
        for (int32_t i = locked->Count() - 1; i >= 0; --i)
            if (!locked->GetItems(i)->IsSubscriberValid()) locked->DeleteByIndex(i);
    }

    template <typename Pred>
    void RemoveFirst(Pred aPred) {
        auto locked = LockedList(fList);
        const int32_t n = locked->Count();
        for (int32_t i = 0; i < n; ++i) {
            if (aPred(locked->GetItems(i))) {
                locked->DeleteByIndex(i);
                return;
            }
        }
    }

    mutable TSync<TUncounted<T>> fPublisher;
    mutable TSync<std::shared_ptr<const std::vector<int32_t>>> fPossibleCodes; // beyond 0..15
    std::shared_ptr<TInterfacedThreadList<ITask>> fTasks;
    std::shared_ptr<TInterfacedThreadList<ISubscription<T>>> fList;
    std::atomic<TCallType> fOverrideCallType{TCallType::None};
};

} // namespace dunel
