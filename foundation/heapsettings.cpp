/*
 * Fixes glibc's mmap and trim thresholds, which also stops their dynamic adjustment.
 */
#include "foundation/heapsettings.h"

#include <malloc.h>

namespace dunel {

void FixHeapSettings() {
    mallopt(M_MMAP_THRESHOLD, kHeapMapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kHeapKeptFreeBytes);
}

} // namespace dunel
