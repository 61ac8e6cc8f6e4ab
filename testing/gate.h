#pragma once
// A gate where a thread waits until the test opens it (at most a minute, so
// a fault shows as a failure, not as a test that never ends). Any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dunel {

class TGate {
public:
    void Pass() {
        std::unique_lock lock(fLock);
        fEntered = true;
        fChanged.notify_all();
        fChanged.wait_for(lock, std::chrono::minutes(1), [this] { return fOpen; });
    }
    // A thread has come to the gate.
    bool Entered() {
        std::lock_guard lock(fLock);
        return fEntered;
    }
    // Until a thread has come to the gate (serving nothing meanwhile).
    bool WaitEntered() {
        std::unique_lock lock(fLock);
        return fChanged.wait_for(lock, std::chrono::minutes(1), [this] { return fEntered; });
    }
    void Open() {
        {
            std::lock_guard lock(fLock);
            fOpen = true;
        }
        fChanged.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    bool fEntered = false;
    bool fOpen = false;
};

} // namespace dunel
