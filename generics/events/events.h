#pragma once
// Subscriptions and the event source.
//
// A source holds its subscription list's monitor for the whole of a
// delivery, synchronous handlers included: deliveries of one source are
// serialised across threads, and a handler may publish on its own source
// from the same thread. A delivery walks an array of the subscriptions that
// the source makes once per change of its list and shares until the next
// change (it copies nothing and takes no other lock per publication), and
// tests each subscriber's liveness with one load before it serves it.
// Asynchronous deliveries are batched (deliverybatch.h): those of one
// publication, and of the publications its synchronous handlers make on
// the same thread, run as one pool task. The source keeps its tasks until
// they are found finished and waits for them before it goes away (on the
// main thread serving the calls its handlers make there).
//
// Every call may come from any thread. The publisher and the registered
// codes are each kept behind their own lock, the subscriptions behind the
// list's monitor, and a subscription's filter behind its own lock.

#include "foundation/diag.h"
#include "foundation/threadpool.h"
#include "generics/collections/interfacedthreadlist.h"
#include "generics/collections/sync.h"
#include "generics/events/deliverybatch.h"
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
          fFilterEmpty(aSubscribeEvents.empty()),
          fSubscribeEvents(std::make_shared<const TSubscribeEvents>(std::move(aSubscribeEvents))) {}

    // Runs the handler with the subscriber held for the whole handler, so it
    // cannot be destroyed in the middle of its own handler; nothing for a
    // dead one.
    void Call(const IEventPtr<T>& aEvent) final {
        TSubscriberRef hold;
        if (fSubscriberPresented) {
            hold = fSubscriber.lock();
            if (!hold) return;
        }
        Invoke(aEvent);
    }
    ITaskPtr AsyncCall(const IEventPtr<T>& aEvent) override {
        // The task holds the notification and the subscription until it has run.
        return TTask::Run([self = this->template SelfAs<ISubscription<T>>(), aEvent] { self->Call(aEvent); });
    }
    TCallType DefaultCallType() const override { return fDefaultCallType.load(std::memory_order_relaxed); }
    void SetDefaultCallType(TCallType aValue) override { fDefaultCallType.store(aValue, std::memory_order_relaxed); }
    TSubscribeEvents SubscribeEvents() const override { return *Filter(); }
    void SetSubscribeEvents(TSubscribeEvents aValue) override {
        auto next = std::make_shared<const TSubscribeEvents>(std::move(aValue));
        fSubscribeEvents.Access([&](std::shared_ptr<const TSubscribeEvents>& aFilter) {
            fFilterEmpty.store(next->empty(), std::memory_order_release);
            aFilter.swap(next);
        });
    }
    // The filter as one whole array: a delivery sees the old or the new one.
    std::shared_ptr<const TSubscribeEvents> Filter() const { return fSubscribeEvents.Value(); }
    bool IsSubscriberValid() const override { return !IsSubscriberGone(); }
    bool IsSubscriberPresented() const override { return fSubscriberPresented; }
    bool IsSubscriberAssigned() const override { return !fSubscriber.expired(); }
    TSubscriberRef Subscriber() const override { return fSubscriber.lock(); }
    bool IsSubscriber(const TSubscriberRef& aSubscriber) const {
        return aSubscriber ? SameObject(fSubscriber, aSubscriber) : fSubscriber.expired();
    }

    // What a delivery asks, in the source's walk: whether a subscriber was
    // given and has died since (one load, no count taken)...
    bool IsSubscriberGone() const { return fSubscriberPresented && fSubscriber.expired(); }
    // ...and whether the filter lets aCode through, with the mode: aOverride
    // when it is not None, else the code's filter entry or the default. An
    // empty filter (the usual case) is not read at all.
    bool Accepts(int32_t aCode, TCallType aOverride, TCallType& aMode) const {
        if (fFilterEmpty.load(std::memory_order_acquire)) {
            aMode = aOverride != TCallType::None ? aOverride : DefaultCallType();
            return true;
        }
        const auto filter = Filter();
        if (!filter->empty() && !ContainsSubscribeEvent(*filter, aCode)) return false;
        aMode = aOverride != TCallType::None ? aOverride : GetSubscribeEventCallType(*filter, aCode, DefaultCallType());
        return true;
    }

protected:
    // The handler itself, with the subscriber alive and held.
    virtual void Invoke(const IEventPtr<T>& aEvent) = 0;

private:
    std::weak_ptr<void> fSubscriber;
    const bool fSubscriberPresented;
    std::atomic<TCallType> fDefaultCallType;
    // Follows fSubscribeEvents (written with it, under its lock).
    std::atomic<bool> fFilterEmpty;
    mutable TSync<std::shared_ptr<const TSubscribeEvents>> fSubscribeEvents;
};

// The inner list of a source's subscriptions. Deliveries walk an array of
// it that is made on the first delivery after a change and shared by every
// delivery until the next change (every change, also one made through the
// locked list, drops it), so a publication copies nothing. Under the thread
// list's monitor, like the list itself.
template <typename T>
class TSubscriptionItems : public TInterfacedList<ISubscription<T>> {
    using Base = TInterfacedList<ISubscription<T>>;

public:
    using Ptr = ISubscriptionPtr<T>;
    struct TEntry {
        Ptr Subscription;
        // The same object when it is one of ours (found once, not per delivery).
        TCustomSubscription<T>* Custom;
    };
    using TSnapshot = std::vector<TEntry>;

    TSubscriptionItems() : Base(dupAccept) {}

    std::shared_ptr<const TSnapshot> Snapshot() {
        if (!fSnapshot) {
            auto snapshot = std::make_shared<TSnapshot>();
            snapshot->reserve(this->RawItems().size());
            for (const Ptr& item : this->RawItems())
                snapshot->push_back({item, dynamic_cast<TCustomSubscription<T>*>(item.get())});
            fSnapshot = std::move(snapshot);
        }
        return fSnapshot;
    }

    void Clear() override {
        fSnapshot.reset();
        Base::Clear();
    }
    void SetItems(int32_t aIndex, Ptr aValue) override {
        fSnapshot.reset();
        Base::SetItems(aIndex, std::move(aValue));
    }
    int32_t Add(Ptr aValue) override {
        fSnapshot.reset();
        return Base::Add(std::move(aValue));
    }
    void DeleteByIndex(int32_t aIndex) override {
        fSnapshot.reset();
        Base::DeleteByIndex(aIndex);
    }
    int32_t Remove(const Ptr& aItem) override {
        fSnapshot.reset();
        return Base::Remove(aItem);
    }
    void Insert(int32_t aIndex, Ptr aValue) override {
        fSnapshot.reset();
        Base::Insert(aIndex, std::move(aValue));
    }
    void Move(int32_t aCurIndex, int32_t aNewIndex) override {
        fSnapshot.reset();
        Base::Move(aCurIndex, aNewIndex);
    }

private:
    std::shared_ptr<const TSnapshot> fSnapshot;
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
        const TNotifyEvent<T>& NotifyEvent() const { return fNotifyEvent; }

    protected:
        void Invoke(const IEventPtr<T>& aEvent) override {
            if (fNotifyEvent) fNotifyEvent.Handler(aEvent);
        }

    private:
        TNotifyEvent<T> fNotifyEvent;
    };

    class TNotifyProcProxy : public TCustomSubscription<T> {
    public:
        TNotifyProcProxy(const TSubscriberRef& aSubscriber, TNotifyProc<T> aProc, TCallType aDefaultCallType,
                         TSubscribeEvents aSubscribeEvents)
            : TCustomSubscription<T>(aSubscriber, aDefaultCallType, std::move(aSubscribeEvents)), fProc(std::move(aProc)) {}
        const TNotifyProc<T>& Proc() const { return fProc; }

    protected:
        void Invoke(const IEventPtr<T>& aEvent) override {
            if (fProc && *fProc) (*fProc)(aEvent);
        }

    private:
        TNotifyProc<T> fProc;
    };

    class TProcProxy : public TCustomSubscription<T> {
    public:
        TProcProxy(const TSubscriberRef& aSubscriber, std::function<void()> aProc, TCallType aDefaultCallType,
                   TSubscribeEvents aSubscribeEvents)
            : TCustomSubscription<T>(aSubscriber, aDefaultCallType, std::move(aSubscribeEvents)), fProc(std::move(aProc)) {}
    protected:
        void Invoke(const IEventPtr<T>&) override {
            if (fProc) fProc();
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
          fItems(std::make_shared<TSubscriptionItems<T>>()),
          fList(std::make_shared<TInterfacedThreadList<ISubscription<T>>>(fItems)) {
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
        const int32_t code = aEvent->Code();
        CheckEventCode(code);
        PurgeFinishedTasks();
        const TCallType override = aOverrideCallType != TCallType::None ? aOverrideCallType : OverrideCallType();
        bool invalidFound = false;
        std::vector<ITaskPtr> result;
        // Asynchronous deliveries made from here on, nested publications of
        // synchronous handlers included, start as one task when the
        // outermost publication of this thread returns.
        const TDeliveryBatch::TScope batch;
        {
            const TListHold hold(*fList);
            // The walk goes over the array of the list as it was: handlers
            // that subscribe or unsubscribe change the next delivery's.
            const std::shared_ptr<const typename TSubscriptionItems<T>::TSnapshot> snapshot = fItems->Snapshot();
            // This publication's asynchronous deliveries: places in the array.
            std::shared_ptr<std::vector<uint32_t>> later;
            for (uint32_t i = 0; i < snapshot->size(); ++i) {
                const auto& entry = (*snapshot)[i];
                TCallType mode;
                if (const TCustomSubscription<T>* custom = entry.Custom) {
                    if (custom->IsSubscriberGone()) {
                        invalidFound = true;
                        continue;
                    }
                    if (!custom->Accepts(code, override, mode)) continue;
                } else {
                    const Subscription& s = entry.Subscription;
                    if (!s->IsSubscriberValid()) {
                        invalidFound = true;
                        continue;
                    }
                    const TSubscribeEvents filter = s->SubscribeEvents();
                    if (!filter.empty() && !ContainsSubscribeEvent(filter, code)) continue;
                    mode = override != TCallType::None ? override : GetSubscribeEventCallType(filter, code, s->DefaultCallType());
                }
                aEvent->SetCallType(mode);
                switch (aEvent->CallType()) {
                case TCallType::Sync:
                    entry.Subscription->Call(aEvent);
                    break;
                case TCallType::Async:
                    // One element of the batch per publication (a new one
                    // when a handler started the batch meanwhile). It holds
                    // the notification and the array, so the subscriptions,
                    // until it has run; validity is tested again there.
                    if (!later || !TDeliveryBatch::IsGathering(result.back())) {
                        later = std::make_shared<std::vector<uint32_t>>();
                        ITaskPtr task = TDeliveryBatch::Add([snapshot, aEvent, later] {
                            TDeliveryBatch::DeliverEach(later->size(), [&](size_t aIndex) {
                                (*snapshot)[(*later)[aIndex]].Subscription->Call(aEvent);
                            });
                        });
                        if (result.empty() || result.back() != task) {
                            AddTask(task);
                            result.push_back(std::move(task));
                        }
                    }
                    later->push_back(i);
                    break;
                case TCallType::None:
                    break;
                }
            }
        }
        if (invalidFound) PurgeInvalidSubscriptions();
        return result;
    }

    void Await() override {
        // Deliveries this thread has gathered but not started go now: the
        // wait below may be for them.
        TDeliveryBatch::Flush();
        PurgeFinishedTasks();
        std::vector<ITaskPtr> pending;
        {
            const std::lock_guard g(fTasksLock);
            pending = fTasks;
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
    static bool IsRegistered(const std::vector<int32_t>& aCodes, int32_t aCode) {
        if (aCode >= 0 && aCode <= EVENT_CODE_LAST_STANDARD) return true;
        return std::find(aCodes.begin(), aCodes.end(), aCode) != aCodes.end();
    }

    void CheckEventCode(int32_t aCode) const {
        if (aCode >= 0 && aCode <= EVENT_CODE_LAST_STANDARD) return;
        if (!IsRegistered(*fPossibleCodes.Value(), aCode)) throw EUnregisteredEventCode(aCode);
    }

    void AddTask(const ITaskPtr& aTask) {
        const std::lock_guard g(fTasksLock);
        fTasks.push_back(aTask);
        fHasTasks.store(true, std::memory_order_release);
    }

    void PurgeFinishedTasks() {
        // Most sources never deliver asynchronously: one load, no lock.
        if (!fHasTasks.load(std::memory_order_acquire)) return;
        std::vector<ITaskPtr> finished; // released after the lock
        const std::lock_guard g(fTasksLock);
        std::erase_if(fTasks, [&finished](const ITaskPtr& aTask) {
            if (!aTask->IsFinished()) return false;
            finished.push_back(aTask);
            return true;
        });
        fHasTasks.store(!fTasks.empty(), std::memory_order_release);
    }

    // The list's monitor for one delivery's walk.
    class TListHold {
    public:
        explicit TListHold(IThreadList<ISubscription<T>>& aList) : fList(aList) { (void)fList.LockList(); }
        ~TListHold() { fList.UnlockList(); }
        TListHold(const TListHold&) = delete;
        TListHold& operator=(const TListHold&) = delete;

    private:
        IThreadList<ISubscription<T>>& fList;
    };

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
    // The asynchronous deliveries started and not yet found finished.
    std::mutex fTasksLock;
    std::vector<ITaskPtr> fTasks;
    std::atomic<bool> fHasTasks{false};
    std::shared_ptr<TSubscriptionItems<T>> fItems; // the inner list of fList
    std::shared_ptr<TInterfacedThreadList<ISubscription<T>>> fList;
    std::atomic<TCallType> fOverrideCallType{TCallType::None};
};

} // namespace dunel
