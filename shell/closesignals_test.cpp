#include "shell/closesignals.h"

#include "testing/pump.h"

#include <csignal>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Each of the three signals reaches the owner's function on the main
// thread, through the event loop, once per signal; afterwards the handlers
// that were there before are back.
TEST(CloseSignals, EachSignalReachesTheMainThreadOnce) {
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        std::vector<int> seen;
        const std::thread::id main = std::this_thread::get_id();
        bool onMain = true;
        const TCloseSignals closing([&](int aSignal) {
            seen.push_back(aSignal);
            onMain = onMain && std::this_thread::get_id() == main;
        });
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            ASSERT_EQ(::raise(signal), 0);
            ASSERT_TRUE(PumpUntil([&] { return !seen.empty() && seen.back() == signal; })) << signal;
        }
        EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
        EXPECT_TRUE(onMain);
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A signal that comes while the main thread serves no loop (the close
// busy saving) is handed on when the program ends, as the close under way,
// not lost; one after that is ignored.
TEST(CloseSignals, ASignalStillPendingAtTheEndIsHandedOn) {
    struct sigaction before[3] {};
    for (size_t i = 0; i < std::size(TCloseSignals::kSignals); ++i) ::sigaction(TCloseSignals::kSignals[i], nullptr, &before[i]);
    std::vector<int> seen;
    {
        TCloseSignals closing([&](int aSignal) { seen.push_back(aSignal); });
        // No loop runs: the signal waits in the pipe.
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_TRUE(seen.empty());
        closing.IgnoreFromNowOn();
        EXPECT_EQ(seen, std::vector<int>{SIGTERM});
        ASSERT_EQ(::raise(SIGTERM), 0);
    }
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(seen, std::vector<int>{SIGTERM});
    for (size_t i = 0; i < std::size(TCloseSignals::kSignals); ++i) ::sigaction(TCloseSignals::kSignals[i], &before[i], nullptr);
}

} // namespace
