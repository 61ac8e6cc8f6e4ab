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

} // namespace
