#pragma once
// Ends the test program when a scope is not left within a generous time:
// a deadlock then fails the run at once, with the scope's name, instead of
// hanging it until the test runner's own time-out.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace dunel {

class TDeadlockWatchdog {
public:
    explicit TDeadlockWatchdog(const char* aWhat, int aSeconds = 60)
        : fThread([this, aWhat, aSeconds] {
              std::unique_lock lock(fMutex);
              if (!fCond.wait_for(lock, std::chrono::seconds(aSeconds), [this] { return fLeft; })) {
                  std::fprintf(stderr, "Deadlock: %s did not end within %d s\n", aWhat, aSeconds);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          }) {}
    ~TDeadlockWatchdog() {
        {
            std::lock_guard lock(fMutex);
            fLeft = true;
        }
        fCond.notify_all();
        fThread.join();
    }
    TDeadlockWatchdog(const TDeadlockWatchdog&) = delete;
    TDeadlockWatchdog& operator=(const TDeadlockWatchdog&) = delete;

private:
    std::mutex fMutex;
    std::condition_variable fCond;
    bool fLeft = false;
    std::thread fThread;
};

} // namespace dunel
