#include "foundation/xml/xmlarena.h"

#include <algorithm>
#include <cstdlib>

namespace dunel {

namespace {

constexpr size_t kMinPageSize = 1024;

// A page aligned to the largest page size, where its blocks find it.
void* AllocatePage(size_t aSize) {
    void* p = nullptr;
    if (posix_memalign(&p, TXmlArena::kMaxPageSize, aSize) != 0) throw std::bad_alloc();
    return p;
}

} // namespace

TXmlArena::TXmlArena(size_t aExpectedBytes)
    : fNextPageSize(std::clamp(Round(aExpectedBytes), kMinPageSize, kMaxPageSize)) {}

TXmlArena::~TXmlArena() { Retire(); }

void TXmlArena::Retire() noexcept {
    if (!fPage) return;
    // The page goes when its blocks do; the surplus is taken off at once.
    Release(fPage, kCutting - fCount);
    fPage = nullptr;
    fNext = fEnd = nullptr;
    fCount = 0;
}

void* TXmlArena::AllocateSlow(size_t aSize) {
    const size_t need = Round(aSize);
    if (need > kMaxBlock) throw std::length_error("TXmlArena");
    size_t size = fNextPageSize;
    while (size < need + Round(sizeof(TPage))) size *= 2;
    char* memory = static_cast<char*>(AllocatePage(size));
    Retire();
    fPage = ::new (memory) TPage{{kCutting}};
    fNext = memory + Round(sizeof(TPage));
    fEnd = memory + size;
    fNextPageSize = std::min(size * 2, kMaxPageSize);
    return Allocate(aSize);
}

void TXmlArena::FreePage(TPage* aPage) noexcept {
    aPage->~TPage();
    std::free(aPage);
}


} // namespace dunel
