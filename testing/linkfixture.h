#pragma once
// The fixture of the controller link's tests: a memory logger for the life
// of the test (the logger before it comes back afterwards) and the version
// value that a session start sends.

#include "testing/memorylogger.h"
#include "testing/simline.h"

#include <gtest/gtest.h>

namespace dunel {

class TLinkTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterDunelVersion(3); }

    TScopedMemoryLogger fLog;
};

} // namespace dunel
