#pragma once
// The thread that puts the main thread's files in place (AllowCommitsAway),
// held by a test: a commit that fails (a folder in the way) holds it in its
// report until Release, so the commits asked meanwhile wait, still pending.
// Made and finished on the main thread.

#include "foundation/streams.h"

#include <QDir>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace dunel {

class THeldCommits {
public:
    // aBlocker: a path below a temporary folder, made a folder.
    explicit THeldCommits(const QString& aBlocker) : fBlocker(aBlocker) {
        QDir().mkpath(aBlocker + QStringLiteral("/inside"));
        SetCommitAwayFailed([this](const QString& aFileName, const QString& aError) {
            std::unique_lock lock(fSync);
            fFailed << aFileName + QStringLiteral(": ") + aError;
            fHeld = true;
            fCond.notify_all();
            fCond.wait(lock, [this] { return fReleased; });
        });
        AllowCommitsAway();
        WriteFileAtomic(aBlocker, TBytes{9}, TCommitPlace::cpAwayFromTheMainThread);
        std::unique_lock lock(fSync);
        EXPECT_TRUE(fCond.wait_for(lock, std::chrono::seconds(60), [this] { return fHeld; }));
    }
    ~THeldCommits() { Finish(); }
    THeldCommits(const THeldCommits&) = delete;
    THeldCommits& operator=(const THeldCommits&) = delete;

    // Any thread: the committing thread goes on.
    void Release() {
        std::lock_guard lock(fSync);
        fReleased = true;
        fCond.notify_all();
    }
    bool Released() {
        std::lock_guard lock(fSync);
        return fReleased;
    }
    // Released, every commit in place, and commits made where asked again.
    void Finish() {
        if (fFinished) return;
        fFinished = true;
        Release();
        WaitForCommitsAway();
        AllowCommitsAway(false);
        SetCommitAwayFailed({});
    }
    // "<file>: <why>" of each commit away that failed, the blocker's first.
    QStringList Failed() {
        std::lock_guard lock(fSync);
        return fFailed;
    }
    const QString& Blocker() const { return fBlocker; }

private:
    const QString fBlocker;
    std::mutex fSync;
    std::condition_variable fCond;
    bool fHeld = false;
    bool fReleased = false;
    bool fFinished = false;
    QStringList fFailed;
};

} // namespace dunel
