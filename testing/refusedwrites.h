#pragma once
// While it lives, no byte more goes into any file this process writes, as
// on a full disk: a write fails ("файл слишком велик", the size this
// account may write is 0), a file is still made. Only the bytes of regular
// files count, so the test's own output goes on. Main thread; the program's
// other threads are refused alike meanwhile.

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace dunel {

class TRefusedWrites {
public:
    TRefusedWrites() {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &fOld), 0);
        fOldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = fOld;
        none.rlim_cur = 0;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    }
    ~TRefusedWrites() {
        ::setrlimit(RLIMIT_FSIZE, &fOld);
        std::signal(SIGXFSZ, fOldSignal);
    }
    TRefusedWrites(const TRefusedWrites&) = delete;
    TRefusedWrites& operator=(const TRefusedWrites&) = delete;

private:
    struct rlimit fOld {};
    void (*fOldSignal)(int) = nullptr;
};

} // namespace dunel
