#pragma once
// An ILyxTimer whose named timers run only when the test fires them, for
// widgets whose delays must not make their tests depend on time. Fire runs
// a timer once and forgets it; Tick runs a repeating one as one period
// passing (it goes on unless its callback cancels it).

#include "foundation/timer.h"

#include <gtest/gtest.h>
#include <map>

namespace dunel {

class TManualTimer : public ILyxTimer {
public:
    struct TPending {
        TTimerProc Proc;
        int32_t Interval;
        bool Repeat = false;
    };
    void Run(const QString& aID, TTimerProc aProc, int32_t aInterval, bool aRepeat) override {
        fPending[aID] = {std::move(aProc), aInterval, aRepeat};
    }
    void Run(const TTimerEvent&, int32_t, bool) override {}
    void Cancel(const QString& aID) override { fPending.erase(aID); }
    void Cancel(const TTimerEvent&) override {}
    void CancelLast() override {}
    bool Exists(const QString& aID) override { return fPending.count(aID) > 0; }
    bool Exists(const TTimerEvent&) override { return false; }
    void StopAll() override { fPending.clear(); }

    int32_t Interval(const QString& aID) const { return fPending.count(aID) ? fPending.at(aID).Interval : -1; }
    size_t Count() const { return fPending.size(); }
    // Those whose names begin with aPrefix.
    size_t Count(const QString& aPrefix) const {
        size_t count = 0;
        for (const auto& [id, pending] : fPending) count += id.startsWith(aPrefix) ? 1 : 0;
        return count;
    }
    void Fire(const QString& aID) {
        auto it = fPending.find(aID);
        ASSERT_NE(it, fPending.end()) << aID.toStdString();
        TTimerProc proc = std::move(it->second.Proc);
        fPending.erase(it);
        proc();
    }
    void Tick(const QString& aID) {
        auto it = fPending.find(aID);
        ASSERT_NE(it, fPending.end()) << aID.toStdString();
        ASSERT_TRUE(it->second.Repeat) << aID.toStdString();
        // A copy: the callback may cancel or restart its own timer.
        const TTimerProc proc = it->second.Proc;
        proc();
    }

private:
    std::map<QString, TPending> fPending;
};

} // namespace dunel
