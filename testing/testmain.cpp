#include "foundation/mainthread.h"
#include "testing/timescale.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#if defined(DUNEL_THREAD_SANITIZER)
// Qt is not built with the thread sanitizer: its reference counts and locks
// are invisible to it, so memory that Qt frees or reads on behalf of
// implicitly shared values and queued calls would be reported as raced.
// Reports that arise inside Qt's own code are left out; our code is checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libQt6Core.so.6\n"; }
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    dunel::InstallQtMainThread();
    return RUN_ALL_TESTS();
}
