#pragma once
// The fixture of the controller link's tests: a memory logger for the life
// of the test (the logger before it comes back afterwards) and the version
// value that a session start sends; the port search's options for the
// simulated controllers.

#include "block/blockoperate.h"
#include "block/portsearch.h"
#include "testing/memorylogger.h"
#include "testing/simline.h"
#include "testing/timescale.h"

#include <gtest/gtest.h>

namespace dunel {

class TLinkTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterDunelVersion(3); }

    TScopedMemoryLogger fLog;
};

// Plain sessions that wait 300 ms for a reply (longer in sanitizer builds);
// a probe is given up after 30 s.
inline TPortSearchOptions PlainProbeOptions() {
    TPortSearchOptions options;
    options.ProbeTimeoutMs = 30000;
    options.MakeSession = [] {
        auto op = std::make_shared<TNewBlockOperate>();
        op->SetReceiveTimeout(ScaledMs(300));
        op->PacketCrypt()->SetEnabled(false);
        return op;
    };
    return options;
}

} // namespace dunel
