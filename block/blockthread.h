#pragma once
// The connection thread of one controller connection: everything that
// touches the session and its port happens here. Until stopped it checks
// the connection (without a look at the line when a request is queued:
// the request's exchange looks itself), runs every quick request, runs one
// normal request, and pauses: while its queues are empty and the line is
// quiet until the next connection check is due, a byte arrives or a request
// is pushed (a relay port is looked at again after a short while),
// otherwise (or on a port that cannot wait on its line) up to 1 ms, less
// when a request arrives. It publishes 0x1101 when the connection state or the
// controller's mode changes, when a request says the connection changed,
// and when the session found the controller other than it was known (it
// restarted, was lost or started anew); 0x1102 (after 0x1101) when the
// session has read the controller whole again after a gap; and 3, a message
// event, when a request fails. A check or request that the connection's close cut short
// (EPortStopped) is no failure: it is logged as stopped, nothing published;
// nor is a restart the session heard and handled in its check.
//
// Threads: the connection (TBlock) creates it on the main thread and owns it
// through a thread proxy; producers on any thread push into Queues();
// ConnectionState and Running may be read from any thread (the state under
// a read-write lock). Requests, the session, the port and the events all run
// on this thread. When the loop ends, by itself or when stopped, the queues
// are closed: what is still queued is dropped without running and every
// push fails from then on.
//
// Log lines carry the module names "block" and "thread".

#include "block/blockoperate.h"
#include "block/requestqueues.h"
#include "generics/collections/thread.h"
#include "generics/events/events.h"

#include <atomic>
#include <memory>
#include <shared_mutex>

namespace dunel {

class TComPortBlockThread : public TThread {
public:
    // Not started; ENotAssigned when aBlockOp is missing.
    explicit TComPortBlockThread(std::shared_ptr<IBlockOperate> aBlockOp);
    ~TComPortBlockThread() override;

    // The link's own codes, which the thread and the connection register.
    static std::vector<int32_t> EventCodes();

    TConnectionState ConnectionState() const;
    const std::shared_ptr<TBlockRequestQueues>& Queues() const { return fQueues; }
    const IEventsPtr<TComPortBlockThread>& Events() const { return fEvents; }
    // False once the loop has ended (its queues are closed then).
    bool Running() const { return fRunning; }

protected:
    void Execute() override;

private:
    void CheckConnection();
    void Idle();
    // True when the state changed (and was announced).
    bool SetConnectionState(TConnectionState aState);
    void RunRequest(const std::shared_ptr<IRequest>& aRequest);
    void ExecuteRequest(const std::shared_ptr<IRequest>& aRequest);
    void NotifyChanged();
    // 0x1102 once the session has read the controller whole again after a gap.
    void NotifyKnownAgain();
    void DoMessage(const QString& aText, bool aPublish);

    mutable std::shared_mutex fSync;
    std::shared_ptr<IBlockOperate> fBlockOp;
    std::shared_ptr<TBlockRequestQueues> fQueues;
    TConnectionState fConnectionState = TConnectionState::NotConnected;
    IEventsPtr<TComPortBlockThread> fEvents;
    std::atomic<bool> fRunning{true};
};

} // namespace dunel
