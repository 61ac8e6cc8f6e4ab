#pragma once
// Memory for the many small objects of a tree read from text or copied:
// nodes with their reference counts, child arrays and attribute arrays.
//
// Blocks are cut one after another from pages of kMaxPageSize bytes,
// aligned to their size, so a block finds its page from its own address
// and needs no header: it can be freed on its own, on any thread, long after the
// arena that cut it is gone; a page is given back once its last block is
// freed. Freed blocks
// are not reused while other blocks of their page live: a sub-tree that
// outlives the rest of its tree keeps the pages it sits on.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace dunel {

class TXmlArena {
    struct TPage {
        std::atomic<size_t> Live;
    };
    struct TFreeRun {
        TPage* Page = nullptr;
        size_t Count = 0;
    };

public:
    TXmlArena() = default;
    ~TXmlArena();
    TXmlArena(const TXmlArena&) = delete;
    TXmlArena& operator=(const TXmlArena&) = delete;

    // A block of aSize bytes (at most kMaxBlock), aligned for any object of
    // at most 8 bytes alignment; free it with Free.
    void* Allocate(size_t aSize) {
        const size_t need = Round(aSize);
        if (need > static_cast<size_t>(fEnd - fNext)) return AllocateSlow(aSize);
        char* block = fNext;
        fNext += need;
        ++fCount;
        return block;
    }

    // Frees a block of Allocate (null does nothing).
    static void Free(void* aBlock) noexcept {
        if (!aBlock) return;
        TPage* page = reinterpret_cast<TPage*>(reinterpret_cast<uintptr_t>(aBlock) & ~(kMaxPageSize - 1));
        if (TFreeRun* run = tRun; run && run->Page == page) ++run->Count;
        else FreeOnPage(page);
    }

    // While one lives, the blocks this thread frees give their pages back a
    // run at a time: freeing a tree frees block after block of one page, and
    // each run costs one atomic step instead of one per block. Pages are
    // given back at the latest when the outermost one ends.
    class TFreeRuns {
    public:
        TFreeRuns() noexcept : fOuter(tRun != nullptr) {
            if (!fOuter) tRun = &fRun;
        }
        ~TFreeRuns() {
            if (fOuter) return;
            tRun = nullptr;
            if (fRun.Page) Release(fRun.Page, fRun.Count);
        }
        TFreeRuns(const TFreeRuns&) = delete;
        TFreeRuns& operator=(const TFreeRuns&) = delete;

    private:
        const bool fOuter;
        TFreeRun fRun;
    };

    // Names the arena that TXmlArenaAllocator takes on this thread while
    // the scope lasts.
    class TCurrentScope {
    public:
        explicit TCurrentScope(TXmlArena& aArena) noexcept : fOuter(tCurrent) { tCurrent = &aArena; }
        ~TCurrentScope() { tCurrent = fOuter; }
        TCurrentScope(const TCurrentScope&) = delete;
        TCurrentScope& operator=(const TCurrentScope&) = delete;

    private:
        TXmlArena* fOuter;
    };
    static TXmlArena& Current() noexcept { return *tCurrent; }

    static constexpr size_t kMaxPageSize = 32 * 1024;
    // Larger blocks would waste the rest of their page: they belong on the heap.
    static constexpr size_t kMaxBlock = kMaxPageSize / 4;

private:
    static inline thread_local TXmlArena* tCurrent = nullptr;
    static inline thread_local TFreeRun* tRun = nullptr;
    static void FreeOnPage(TPage* aPage) noexcept {
        TFreeRun* run = tRun;
        if (!run) return Release(aPage, 1);
        if (run->Page) Release(run->Page, run->Count);
        run->Page = aPage;
        run->Count = 1;
    }
    // While the arena cuts blocks from a page, the page's count carries
    // this surplus instead of one increment per block.
    static constexpr size_t kCutting = size_t(1) << 62;

    static size_t Round(size_t aSize) { return (aSize + 7) & ~size_t(7); }
    void* AllocateSlow(size_t aSize);
    void Retire() noexcept;
    static void Release(TPage* aPage, size_t aCount) noexcept {
        if (aPage->Live.fetch_sub(aCount, std::memory_order_acq_rel) == aCount) FreePage(aPage);
    }
    static void FreePage(TPage* aPage) noexcept;

    TPage* fPage = nullptr;
    char* fNext = nullptr;
    char* fEnd = nullptr;
    size_t fCount = 0; // blocks cut from the current page
};

// An allocator over an arena for std::allocate_shared (MakeInArena). It
// holds nothing, so the copy that std::allocate_shared keeps with every
// object costs no memory: allocate takes the arena that MakeInArena names
// for the calling thread, and freeing needs no arena.
template <typename T>
class TXmlArenaAllocator {
public:
    using value_type = T;
    static_assert(alignof(T) <= 8);

    TXmlArenaAllocator() noexcept = default;
    template <typename U>
    TXmlArenaAllocator(const TXmlArenaAllocator<U>&) noexcept {}

    T* allocate(size_t aCount) { return static_cast<T*>(TXmlArena::Current().Allocate(aCount * sizeof(T))); }
    void deallocate(T* aPtr, size_t) noexcept { TXmlArena::Free(aPtr); }

    template <typename U>
    bool operator==(const TXmlArenaAllocator<U>&) const noexcept {
        return true; // any copy frees any block
    }
};

// std::allocate_shared<T> with its object and counts in one arena block.
template <typename T, typename... A>
std::shared_ptr<T> MakeInArena(TXmlArena& aArena, A&&... aArgs) {
    const TXmlArena::TCurrentScope scope(aArena);
    return std::allocate_shared<T>(TXmlArenaAllocator<T>(), std::forward<A>(aArgs)...);
}

// A growable array in an arena block or a heap block: the child and
// attribute arrays of a node. A read tree gets arrays of the exact size from
// its arena (the heap for arrays larger than an arena block); an array that
// grows later moves to the heap.
template <typename T>
class TXmlArray {
    // The block starts with the counts; an empty array has no block, so it
    // costs its owner one word.
    struct THeader {
        uint32_t Size;
        uint32_t Capacity; // with kInArena when the block is an arena block
    };
    static_assert(alignof(T) <= sizeof(THeader));

public:
    TXmlArray() noexcept = default;
    TXmlArray(TXmlArray&& aOther) noexcept : fBlock(std::exchange(aOther.fBlock, nullptr)) {}
    TXmlArray& operator=(TXmlArray&& aOther) noexcept {
        if (this != &aOther) {
            TXmlArray old(std::move(*this));
            fBlock = std::exchange(aOther.fBlock, nullptr);
        }
        return *this;
    }
    TXmlArray(const TXmlArray&) = delete;
    TXmlArray& operator=(const TXmlArray&) = delete;
    ~TXmlArray() { Reset(); }

    // Room for exactly aCapacity elements, from aArena (the heap when null).
    static TXmlArray WithCapacity(size_t aCapacity, TXmlArena* aArena) {
        TXmlArray a;
        if (aCapacity >= kInArena) throw std::length_error("TXmlArray");
        if (aCapacity > 0) {
            const size_t bytes = sizeof(THeader) + aCapacity * sizeof(T);
            const bool inArena = aArena && bytes <= TXmlArena::kMaxBlock;
            a.fBlock = static_cast<THeader*>(inArena ? aArena->Allocate(bytes) : std::malloc(bytes));
            if (!a.fBlock) throw std::bad_alloc();
            *a.fBlock = {0, static_cast<uint32_t>(aCapacity) | (inArena ? kInArena : 0)};
        }
        return a;
    }
    // The elements of [aFirst, aLast) moved into an array of their number.
    template <typename It>
    static TXmlArray MoveFrom(It aFirst, It aLast, TXmlArena* aArena) {
        TXmlArray a = WithCapacity(static_cast<size_t>(aLast - aFirst), aArena);
        for (; aFirst != aLast; ++aFirst) a.EmplaceUnchecked(std::move(*aFirst));
        return a;
    }

    size_t size() const noexcept { return fBlock ? fBlock->Size : 0; }
    bool empty() const noexcept { return size() == 0; }
    T* begin() noexcept { return Data(); }
    T* end() noexcept { return Data() + size(); }
    const T* begin() const noexcept { return Data(); }
    const T* end() const noexcept { return Data() + size(); }
    T& operator[](size_t aIndex) noexcept { return Data()[aIndex]; }
    T& front() noexcept { return Data()[0]; }
    T& back() noexcept { return Data()[size() - 1]; }

    template <typename... A>
    T& emplace_back(A&&... aArgs) {
        if (size() == Capacity()) Grow();
        return EmplaceUnchecked(std::forward<A>(aArgs)...);
    }
    void PopBack() noexcept { Data()[--fBlock->Size].~T(); }
    // Destroys the elements and gives the block back.
    void Reset() noexcept {
        if (!fBlock) return;
        T* data = Data();
        for (uint32_t i = 0; i < fBlock->Size; ++i) data[i].~T();
        if (fBlock->Capacity & kInArena) TXmlArena::Free(fBlock);
        else std::free(fBlock);
        fBlock = nullptr;
    }

private:
    T* Data() const noexcept { return fBlock ? reinterpret_cast<T*>(fBlock + 1) : nullptr; }
    uint32_t Capacity() const noexcept { return fBlock ? fBlock->Capacity & ~kInArena : 0; }
    template <typename... A>
    T& EmplaceUnchecked(A&&... aArgs) {
        T* slot = ::new (static_cast<void*>(Data() + fBlock->Size)) T(std::forward<A>(aArgs)...);
        ++fBlock->Size;
        return *slot;
    }
    void Grow() {
        TXmlArray bigger = WithCapacity(Capacity() < 4 ? 4 : size_t(Capacity()) * 2, nullptr);
        T* data = Data();
        for (uint32_t i = 0; i < size(); ++i) bigger.EmplaceUnchecked(std::move(data[i]));
        *this = std::move(bigger);
    }

    static_assert(std::is_nothrow_move_constructible_v<T>);
    static constexpr uint32_t kInArena = uint32_t(1) << 31;
    THeader* fBlock = nullptr;
};

} // namespace dunel
