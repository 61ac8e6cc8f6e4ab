#pragma once
// While it lives, the calling thread works as an ordinary account does with
// files: the superuser's rights to pass over a file's owner and mode
// (reading, writing, linking another's file) are off for this thread only,
// and given back at the end. Applied() says whether it holds; a test skips
// when it does not (no such rights to take away).

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dunel {

class TNoOwnerOverride {
public:
    TNoOwnerOverride() {
        if (::syscall(SYS_capget, &fHead, fOld) != 0) return;
        __user_cap_data_struct now[2] = {fOld[0], fOld[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) now[cap / 32].effective &= ~(1u << (cap % 32));
        fApplied = ::geteuid() == 0 && ::syscall(SYS_capset, &fHead, now) == 0;
    }
    ~TNoOwnerOverride() {
        if (fApplied) ::syscall(SYS_capset, &fHead, fOld);
    }
    TNoOwnerOverride(const TNoOwnerOverride&) = delete;
    TNoOwnerOverride& operator=(const TNoOwnerOverride&) = delete;

    bool Applied() const { return fApplied; }

private:
    __user_cap_header_struct fHead{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct fOld[2]{};
    bool fApplied = false;
};

} // namespace dunel
