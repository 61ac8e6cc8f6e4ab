#include "block/requestqueues.h"

#include <chrono>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace dunel {

TBlockRequestQueues::TBlockRequestQueues() : fWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TBlockRequestQueues::~TBlockRequestQueues() {
    if (fWake >= 0) ::close(fWake);
}

void TBlockRequestQueues::SignalWake() {
    if (fWake < 0) return;
    const uint64_t one = 1;
    // Only a full counter refuses, and then the handle is readable anyway.
    [[maybe_unused]] const ssize_t written = ::write(fWake, &one, sizeof one);
}

bool TBlockRequestQueues::ResetWake() {
    if (fWake >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fWake, &count, sizeof count);
    }
    std::lock_guard lock(fSync);
    return !fClosed && !HasWork();
}

bool TBlockRequestQueues::Push(TLane aLane, std::shared_ptr<IRequest> aRequest) {
    {
        std::unique_lock lock(fSync);
        auto& lane = Lane(aLane);
        fSpace.wait(lock, [&] { return fClosed || static_cast<int32_t>(lane.size()) < kCapacity; });
        if (fClosed) return false;
        lane.push_back(std::move(aRequest));
    }
    // Woken after the lock is left: the connection thread, popping, would
    // otherwise wait for the lock while the wake's system call runs.
    // ResetWake looks at the lanes after it takes the handle's count, so no
    // request waits for a wake that came early.
    fWork.notify_one();
    SignalWake();
    return true;
}

std::shared_ptr<IRequest> TBlockRequestQueues::TryPop(TLane aLane) {
    std::lock_guard lock(fSync);
    auto& lane = Lane(aLane);
    if (lane.empty()) return nullptr;
    std::shared_ptr<IRequest> request = std::move(lane.front());
    lane.pop_front();
    // Producers of both lanes wait on one condition: wake them all, each
    // checks its own lane.
    fSpace.notify_all();
    return request;
}

int32_t TBlockRequestQueues::Count(TLane aLane) {
    std::lock_guard lock(fSync);
    return static_cast<int32_t>(Lane(aLane).size());
}

void TBlockRequestQueues::WaitForWork(int32_t aMs) {
    std::unique_lock lock(fSync);
    fWork.wait_for(lock, std::chrono::milliseconds(aMs), [&] { return fClosed || HasWork(); });
}

void TBlockRequestQueues::Close() {
    std::deque<std::shared_ptr<IRequest>> dropped;
    std::deque<std::shared_ptr<IRequest>> droppedQuick;
    {
        std::lock_guard lock(fSync);
        fClosed = true;
        dropped.swap(fNormal);
        droppedQuick.swap(fQuick);
        fSpace.notify_all();
        fWork.notify_all();
        SignalWake();
    }
    // Released outside the lock: a request's last reference may run any
    // destructor of its requester.
}

bool TBlockRequestQueues::Closed() {
    std::lock_guard lock(fSync);
    return fClosed;
}

} // namespace dunel
