/*
 * Exercises the update bracket, the lockers, the identity provider, the progress callback and
 * ECodeError, each test building its own objects. The locker tests play a second thread against
 * the holder and watch a flag that the second thread sets once it is in. Refusals are observed
 * through a diagnostic sink that captures local variables by reference, so the tests that install
 * one remove it before they return.
 */
#include "foundation/diag.h"
#include "foundation/exceptions.h"
#include "foundation/lockers.h"

#include <QStringList>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;
using namespace std::chrono_literals;

TEST(UpdatableObject, NestedBracketsAndUnderflow) {
    TUpdatableObject u;
    u.BeginUpdate();
    u.BeginUpdate();
    u.EndUpdate();
    EXPECT_TRUE(u.IsUpdating());
    u.EndUpdate();
    EXPECT_FALSE(u.IsUpdating());
    u.EndUpdate(); // unmatched: the count stays at 0
    u.BeginUpdate();
    EXPECT_TRUE(u.IsUpdating());
    u.EndUpdate();
    EXPECT_FALSE(u.IsUpdating());
}

TEST(UpdatableObject, TheScopeEndsTheUpdateHoweverItIsLeft) {
    // Counts the brackets; EndUpdate raises while Fail is set.
    struct TCounter {
        int Depth = 0;
        bool Fail = false;
        void BeginUpdate() { ++Depth; }
        void EndUpdate() {
            // Lowered before the raise, so Depth returns to 0 even where EndUpdate fails.
            --Depth;
            if (Fail) throw EListError("end");
        }
    } c;
    {
        const TUpdateScope outer(c);
        const TUpdateScope inner(c);
        EXPECT_EQ(c.Depth, 2);
    }
    EXPECT_EQ(c.Depth, 0);
    EXPECT_THROW(
        {
            const TUpdateScope update(c);
            throw EInvalidOperation("body");
        },
        EInvalidOperation);
    EXPECT_EQ(c.Depth, 0);
    // A failing EndUpdate: the body's exception wins, else its own comes out.
    c.Fail = true;
    // Two exceptions meet here: the scope sees one already in flight, calls EndUpdate and swallows
    // its EListError, since a second exception leaving a destructor during unwinding would end the
    // program.
    EXPECT_THROW(
        {
            const TUpdateScope update(c);
            throw EInvalidOperation("body");
        },
        EInvalidOperation);
    EXPECT_THROW({ const TUpdateScope update(c); }, EListError);
    EXPECT_EQ(c.Depth, 0);
}

TEST(UpdatableObject, UpdateIfNotUpdatingAndRaisingProc) {
    TUpdatableObject u;
    int calls = 0;
    u.BeginUpdate();
    u.UpdateIfNotUpdating([&] { ++calls; });
    u.EndUpdate();
    EXPECT_EQ(calls, 0);
    // Update opens a bracket itself, so the inner call finds the count at 1 and skips its
    // procedure.
    u.Update([&] { u.UpdateIfNotUpdating([&] { ++calls; }); });
    EXPECT_EQ(calls, 0);
    u.UpdateIfNotUpdating([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(u.Update([] { throw EListError("boom"); }), EListError);
    EXPECT_FALSE(u.IsUpdating());
}

// The second thread must wait until both acquisitions of the first are released. The sleeps give
// it time to get in wrongly; if it starts late, acquired is still false and the test does not fail
// for that.
template <typename L>
void CheckRecursiveExclusion() {
    L locker;
    locker.Lock();
    locker.Lock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        locker.Lock();
        acquired = true;
        locker.Unlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(acquired);
    locker.Unlock();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(acquired) << "free only after the second Unlock";
    locker.Unlock();
    other.join();
    EXPECT_TRUE(acquired);
}

TEST(Lockers, RecursiveExclusion) {
    CheckRecursiveExclusion<TCriticalSectionLocker>();
    CheckRecursiveExclusion<TMonitorLocker>();
}

// Destroyed by the thread that holds it, a locker lets go of every
// acquisition before its mutex goes, and quietly: nothing is reported as
// held by another thread or refused (a mutex destroyed while locked is what
// the thread sanitizer reports).
TEST(Lockers, DestroyedWhileHeldReleasesEveryAcquisition) {
    QStringList reports;
    SetDiagSink([&](TDiagLevel, const QString&, const QString& aText) { reports << aText; });
    auto* locker = new TMonitorLocker;
    locker->Lock();
    locker->Lock();
    EXPECT_EQ(locker->LockCount(), 2);
    // The destructor unlocks twice, LockCount going 2, 1, 0, before the lock member itself is
    // destroyed.
    delete locker;
    SetDiagSink(nullptr);
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u'\n').toStdString();
}

TEST(Lockers, UnlockByAnotherThreadIsRefusedAndReported) {
    // Atomic because the first refusal is reported from the other thread, the second from this
    // one.
    std::atomic<int> reports{0};
    SetDiagSink([&](TDiagLevel, const QString&, const QString&) { ++reports; });
    TCriticalSectionLocker locker;
    locker.Lock();
    std::thread([&] { locker.Unlock(); }).join();
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(locker.LockCount(), 1);
    // The lock is still ours: another thread cannot take it.
    std::atomic<bool> got{false};
    std::thread t([&] {
        locker.Lock();
        got = true;
        locker.Unlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got);
    locker.Unlock();
    t.join();
    EXPECT_TRUE(got);
    // An unmatched Unlock on the holder-less lock is refused too.
    locker.Unlock();
    // One report from the other thread, one from this Unlock, made after the depth had come back
    // to 0.
    EXPECT_EQ(reports.load(), 2);
    SetDiagSink(nullptr);
}

TEST(IdentityAndProgress, Basics) {
    // The provider returns the number after the last one, so starting at -1 makes 0 the first
    // identity.
    TDefaultIntegerIdentityProvider ids(-1);
    EXPECT_EQ(ids.GetID(), 0);
    EXPECT_EQ(ids.GetID(), 1);
    EXPECT_EQ(ids.GetID(), 2);
    ids.SetLastID(41);
    EXPECT_EQ(ids.GetID(), 42);
    EXPECT_EQ(ids.LastID(), 42);
    QString seen;
    TDelegatedProgressInfo p([&](int32_t pos, int32_t max, const QString& msg) {
        seen = QStringLiteral("%1/%2 %3").arg(pos).arg(max).arg(msg);
        return pos < max;
    });
    EXPECT_TRUE(p.Execute(1, 3, "a"));
    EXPECT_FALSE(p.Execute(3, 3, "b"));
    EXPECT_EQ(seen, "3/3 b");
}

TEST(CodeError, CarriesItsCode) {
    try {
        throw ECodeError(404, QStringLiteral("Прошивка не найдена"));
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Прошивка не найдена"));
        // The cast to a reference raises std::bad_cast if the caught object is not an ECodeError.
        EXPECT_EQ(dynamic_cast<const ECodeError&>(e).ErrorCode, 404u);
        EXPECT_STREQ(e.ClassName(), "ECodeError");
    }
}
