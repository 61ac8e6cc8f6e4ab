#include "formula/threadreentry.h"

#include <algorithm>
#include <vector>

namespace dunel {

namespace {

// The objects busy on this thread, innermost last; a handful at most.
thread_local std::vector<const void*> tBusy;

} // namespace

TThreadReentry::TThreadReentry(const void* aKey) {
    if (std::find(tBusy.begin(), tBusy.end(), aKey) != tBusy.end()) return;
    tBusy.push_back(aKey);
    fEntered = true;
}

TThreadReentry::~TThreadReentry() {
    if (!fEntered) return;
    // Guards end in the reverse order of their start, so this is the last.
    tBusy.pop_back();
}

} // namespace dunel
