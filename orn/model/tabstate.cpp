/*
 * Holds the data index and the work mode of a tab and tells subscribers about their changes.
 * Readers share the lock; a writer takes it alone, changes the fields, releases it and then
 * publishes. The data index sends every change through one helper, while the work mode first
 * compares and stays silent when nothing would change.
 */
#include "orn/model/tabstate.h"

#include <mutex>

namespace dunel {

TDataIndexProvider::TDataIndexProvider()
    : fEvents(std::make_shared<TEvents<IDataIndexProvider>>(static_cast<IDataIndexProvider*>(this))) {}

template <typename F>
void TDataIndexProvider::Change(int32_t aCode, F&& aChange) {
    {
        std::unique_lock g(fSync);
        aChange();
    }
    // The inner block has ended, so the lock is free here. std::shared_mutex is not recursive: a
    // handler calling GetCurrent under the write lock could block its own thread.
    fEvents->Call(aCode);
}

int32_t TDataIndexProvider::GetCurrent() {
    std::shared_lock g(fSync);
    return fCurrent;
}

void TDataIndexProvider::SetCurrent(int32_t aValue) {
    Change(EVENT_CODE_CHANGE, [&] { fCurrent = aValue; });
}

int32_t TDataIndexProvider::Count() {
    std::shared_lock g(fSync);
    return fCount;
}

void TDataIndexProvider::BeginAppend() {
    Change(EVENT_CODE_ADD, [&] {
        ++fCount;
        fAppending = true;
    });
}

void TDataIndexProvider::EndAppend() {
    Change(kEventCodeDataIndexComplete, [&] {
        fCurrent = fCount - 1;
        fAppending = false;
    });
}

bool TDataIndexProvider::IsAppending() {
    std::shared_lock g(fSync);
    return fAppending;
}

void TDataIndexProvider::Reset() {
    Change(EVENT_CODE_CLEAR, [&] {
        fCount = 0;
        fCurrent = -1;
    });
}

void TDataIndexProvider::NewCount(int32_t aCount) {
    Change(kEventCodeDataIndexComplete, [&] {
        // Ten loaded records give Current 9; a count of 0 gives -1, the same "none" as after
        // Reset.
        fCount = aCount;
        fCurrent = aCount - 1;
    });
}

TWorkMode::TWorkMode() : fOnChange(std::make_shared<TEvents<IWorkMode>>(static_cast<IWorkMode*>(this))) {}

TWorkModeKind TWorkMode::GetCurrent() {
    std::shared_lock g(fSync);
    return fCurrent;
}

void TWorkMode::SetCurrent(TWorkModeKind aValue) {
    if (GetCurrent() == aValue) return;
    {
        std::unique_lock g(fSync);
        fCurrent = aValue;
    }
    fOnChange->Call(EVENT_CODE_CHANGE);
}

} // namespace dunel
