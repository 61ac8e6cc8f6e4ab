/*
 * Requests go through a queue to one worker thread, which executes them singly and in order of
 * arrival. Request appends under fLock and wakes Run; Run takes the front entry, releases the lock
 * and executes it against fOp. fQueue, fBusy and fStop are shared between the threads and guarded
 * by fLock, while fConnected is const and read without it.
 */
#pragma once
// For the window tests: a connection that only runs requests. Its own
// thread plays the connection thread and runs every queued request against
// a session the test sets up; nothing else of a connection is there.

#include "block/blockintf.h"
#include "foundation/guard.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dunel {

class TRequestRunnerBlock final : public IBlock {
public:
    TRequestRunnerBlock(std::shared_ptr<IBlockOperate> aOp, bool aConnected)
        : fOp(std::move(aOp)), fConnected(aConnected), fThread([this] { Run(); }) {}
    // Lets a request that is executing finish, but drops those still queued. It must not run on
    // the worker thread, which cannot join itself.
    ~TRequestRunnerBlock() override {
        {
            std::lock_guard g(fLock);
            fStop = true;
        }
        fWake.notify_all();
        fThread.join();
    }

    void Request(const std::shared_ptr<IRequest>& aRequest) override {
        // Thrown in the caller's thread before anything is queued. A request that needs no
        // connection is accepted either way.
        if (aRequest->NeedConnected() && !fConnected) throw Exception(QStringLiteral("Error on push request: not connected!"));
        {
            std::lock_guard g(fLock);
            fQueue.push_back(aRequest);
        }
        fWake.notify_all();
    }
    // Every queued request has run.
    bool Idle() {
        std::lock_guard g(fLock);
        // A running request has already left fQueue, so an empty queue alone does not mean idle.
        return fQueue.empty() && !fBusy;
    }

    std::shared_ptr<IConnectionInfo> ConnectionInfo() override { return fOp->ConnectionInfo(); }
    std::shared_ptr<IBlockInfo> Info() override { return fOp->Info(); }
    TBlockMode BlockMode() override { return fOp->BlockMode(); }
    void SetBlockMode(TBlockMode) override {}
    TConnectionState ConnectionState() override {
        return fConnected ? TConnectionState::BlockConnected : TConnectionState::NotConnected;
    }
    bool IsSerialNumberChanged() override { return false; }
    bool Connected() override { return fConnected; }
    void Connect() override {}
    void Disconnect() override {}
    int32_t RequestsCount() override {
        std::lock_guard g(fLock);
        // Leaves out the running request: of three queued with one taken, 2 remain.
        return static_cast<int32_t>(fQueue.size());
    }
    IEventsPtr<IBlock> Events() override { return nullptr; }
    void WriteFirmwareID(const QString&) override {}
    void WriteClientID(const QString&) override {}
    int32_t BlockRestartCount() override { return 0; }
    bool IsBad() override { return false; }
    TBlockStatuses Status() override { return {}; }

private:
    void Run() {
        std::unique_lock g(fLock);
        for (;;) {
            fWake.wait(g, [this] { return fStop || !fQueue.empty(); });
            if (fStop) return;
            const std::shared_ptr<IRequest> request = fQueue.front();
            fQueue.pop_front();
            fBusy = true;
            // The mutex is not recursive, so a request calling Request or Idle on this object
            // would deadlock if it stayed locked.
            g.unlock();
            RunLogged([&] { request->Execute(fOp); }, QStringLiteral("thread"));
            g.lock();
            fBusy = false;
        }
    }

    std::shared_ptr<IBlockOperate> fOp;
    const bool fConnected;
    std::mutex fLock;
    std::condition_variable fWake;
    std::deque<std::shared_ptr<IRequest>> fQueue;
    bool fBusy = false;
    bool fStop = false;
    std::thread fThread; // last: it starts once everything above is set
};

} // namespace dunel
