#include "foundation/xml/xmlarena.h"

#include <algorithm>
#include <cstdlib>

namespace dunel {

namespace {

constexpr size_t kMinPageSize = 1024;

void* AllocateOrThrow(size_t aSize) {
    void* p = std::malloc(aSize);
    if (!p) throw std::bad_alloc();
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
    const size_t need = Round(aSize) + kHeader;
    // A block bigger than a quarter page would waste the rest of the page.
    if (need > kMaxPageSize / 4) return HeapAllocate(aSize);
    size_t size = fNextPageSize;
    while (size < need + sizeof(TPage)) size *= 2;
    char* memory = static_cast<char*>(AllocateOrThrow(size));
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

void* TXmlArena::HeapAllocate(size_t aSize) {
    char* memory = static_cast<char*>(AllocateOrThrow(Round(aSize) + kHeader));
    *reinterpret_cast<TPage**>(memory) = nullptr;
    return memory + kHeader;
}

void TXmlArena::HeapFree(void* aBlock) noexcept { std::free(static_cast<char*>(aBlock) - kHeader); }

} // namespace dunel
