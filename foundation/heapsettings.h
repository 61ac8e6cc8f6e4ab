#pragma once
// The process heap's settings, fixed once at start-up before any thread
// runs (the program's main and the benchmarks that stand for it).
//
// By default glibc adjusts its thresholds as it goes and gives the free top
// of each heap back to the kernel: a program that loads a large document,
// frees it and does other work then faults every page in again at the next
// load, which costs far more than the load itself. Fixed thresholds keep
// freed memory for reuse up to a bound and serve blocks up to 32 MB from
// the heap, so that a file's bytes come from warm pages too.

namespace dunel {

// Free memory a heap keeps at its top before giving it back, in bytes.
constexpr int kHeapKeptFreeBytes = 128 * 1024 * 1024;
// Blocks from this size on are mapped on their own, in bytes.
constexpr int kHeapMapThresholdBytes = 32 * 1024 * 1024;

void FixHeapSettings();

} // namespace dunel
