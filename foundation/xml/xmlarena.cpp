#include "foundation/xml/xmlarena.h"

#include <sys/mman.h>

#include <mutex>

namespace dunel {

namespace {

// The pages of every arena of the process. They come from large mappings
// aligned to the page size, so nothing is lost to alignment, and a freed
// page is kept for the next arena: a document loaded again finds its pages
// in memory. Beyond kKeptFreeBytes freed pages go back to the kernel but
// keep their addresses. Pages are never unmapped.
class TPagePool {
public:
    static TPagePool& Instance() {
        static TPagePool* const pool = new TPagePool; // never destroyed: blocks may be freed at exit
        return *pool;
    }

    void* Take() {
        const std::lock_guard<std::mutex> lock(fLock);
        if (TFreePage* page = fFree) {
            fFree = page->Next;
            if (page->Resident) fResidentFree -= kPage;
            return page;
        }
        if (fNext == fEnd) NewSlab();
        void* page = fNext;
        fNext += kPage;
        return page;
    }

    void Give(void* aPage) noexcept {
        const std::lock_guard<std::mutex> lock(fLock);
        const bool keep = fResidentFree + kPage <= kKeptFreeBytes;
        if (!keep) madvise(aPage, kPage, MADV_DONTNEED);
        else fResidentFree += kPage;
        fFree = ::new (aPage) TFreePage{fFree, keep};
    }

private:
    static constexpr size_t kPage = TXmlArena::kMaxPageSize;
    static constexpr size_t kSlab = 64 * kPage;
    static constexpr size_t kKeptFreeBytes = 64 * 1024 * 1024;
    struct TFreePage {
        TFreePage* Next;
        bool Resident;
    };

    void NewSlab() {
        // Mapped a page larger, then trimmed to the alignment.
        void* mapped = mmap(nullptr, kSlab + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (start + kPage - 1) & ~(kPage - 1);
        if (aligned > start) munmap(mapped, aligned - start);
        if (aligned + kSlab < start + kSlab + kPage)
            munmap(reinterpret_cast<void*>(aligned + kSlab), start + kSlab + kPage - aligned - kSlab);
        fNext = reinterpret_cast<char*>(aligned);
        fEnd = fNext + kSlab;
    }

    std::mutex fLock;
    TFreePage* fFree = nullptr;
    size_t fResidentFree = 0;
    char* fNext = nullptr;
    char* fEnd = nullptr;
};

} // namespace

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
    if (Round(aSize) > kMaxBlock) throw std::length_error("TXmlArena");
    char* memory = static_cast<char*>(TPagePool::Instance().Take());
    Retire();
    fPage = ::new (memory) TPage{{kCutting}};
    fNext = memory + Round(sizeof(TPage));
    fEnd = memory + kMaxPageSize;
    return Allocate(aSize);
}

void TXmlArena::FreePage(TPage* aPage) noexcept {
    aPage->~TPage();
    TPagePool::Instance().Give(aPage);
}

} // namespace dunel
