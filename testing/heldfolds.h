#pragma once
// Folds of recordings (clients/recordingfolds.h) that a test holds: each
// folder's fold waits on the fold's own thread until the test lets it go,
// then folds as the program does (FoldJournals); the folds are counted and
// the thread they ran on is kept. Made and dropped on the main thread; the
// folds go back to the program's own way when it goes.

#include "clients/recordingfolds.h"
#include "testing/pump.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace dunel {

// Long enough for a fold on a loaded machine; only a fault waits it out.
inline constexpr int kFoldWait = 120000;

// Until no fold waits or runs and each one's end is on the main thread.
inline bool WaitFoldsIdle() { return PumpUntil([] { return TRecordingFolds::Instance().Idle(); }, kFoldWait); }

class THeldFolds {
public:
    THeldFolds() {
        TRecordingFolds::Instance().SetFoldFolder([this](const QString& aFolder, const QStringList& aJournals, bool aWhole,
                                                         const TRecoveryProgress& aProgress) {
            {
                std::unique_lock lock(fSync);
                Thread = std::this_thread::get_id();
                ++Folds;
                fHeldCond.wait(lock, [this] { return !fHeld; });
            }
            return TRecordingFolds::FoldJournals(aFolder, aJournals, aWhole, aProgress);
        });
    }
    ~THeldFolds() {
        LetGo();
        EXPECT_TRUE(WaitFoldsIdle());
        TRecordingFolds::Instance().SetFoldFolder({});
    }
    void Hold() {
        std::lock_guard lock(fSync);
        fHeld = true;
    }
    void LetGo() {
        std::lock_guard lock(fSync);
        fHeld = false;
        fHeldCond.notify_all();
    }
    int Count() {
        std::lock_guard lock(fSync);
        return Folds;
    }
    std::thread::id FoldThread() {
        std::lock_guard lock(fSync);
        return Thread;
    }

private:
    std::mutex fSync;
    std::condition_variable fHeldCond;
    bool fHeld = false;
    int Folds = 0;
    std::thread::id Thread;
};

} // namespace dunel
