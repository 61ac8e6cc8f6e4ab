#pragma once
// The shared states that govern how a main tab records and shows
// controller data:
//   - the data index: how many records the tab's recording holds, which is
//     current, and whether one is being written (its index is Count - 1);
//   - the work mode: live work with a controller, or recorded data shown;
//   - the history switch: whether values are recorded at all;
//   - the developer mode: whether the tab offers its developer functions;
//   - the firmware-modified flag: the loaded package was changed by an
//     editor (rules, variables, constants, work processes), so the tab
//     saves it and marks its caption while it is set;
//   - the access level of the user (one in the application).
// A tab makes all but the last and registers them in its own service
// registry (orn/tab/tabservices.h); the access level lives in the
// global registry. Each lives as long as the registry that holds it.
//
// Threads: any thread may call every operation. The data index and the work
// mode keep their fields under a many-readers/one-writer lock and publish
// after releasing it, in the changing thread, so handlers may read them
// back; a handler that touches controls hands its work to the main thread.
// An exception of a synchronous handler reaches the caller after the new
// state is stored. The switch and the access level are reactive values.

#include "foundation/interfaced.h"
#include "generics/events/events.h"
#include "generics/events/react.h"

#include <cstdint>
#include <shared_mutex>

namespace dunel {

// The data-index code that says a record is complete and current (after
// EndAppend and NewCount); a record that starts publishes EVENT_CODE_ADD,
// Reset EVENT_CODE_CLEAR and SetCurrent EVENT_CODE_CHANGE.
constexpr int32_t kEventCodeDataIndexComplete = 12;

class IDataIndexProvider {
public:
    static constexpr const char* InterfaceName = "IDataIndexProvider";
    virtual ~IDataIndexProvider() = default;
    // The current record position; -1 when there is none.
    virtual int32_t GetCurrent() = 0;
    // Any position, also one beyond Count. Code 1.
    virtual void SetCurrent(int32_t aValue) = 0;
    virtual int32_t Count() = 0;
    // Count + 1, appending. Code 2.
    virtual void BeginAppend() = 0;
    // Current = Count - 1, no longer appending. Code 12.
    virtual void EndAppend() = 0;
    virtual bool IsAppending() = 0;
    // Count 0, Current -1; appending stays as it is. Code 8.
    virtual void Reset() = 0;
    // Count = aCount, Current = aCount - 1 (records loaded). Code 12.
    virtual void NewCount(int32_t aCount) = 0;
    // Publisher: the provider. Every call above publishes, changed or not.
    virtual IEventsPtr<IDataIndexProvider> Events() = 0;
};

enum class TWorkModeKind : uint8_t {
    wmNone = 0, // no mode chosen yet; counts as live work, but commands of rules need wmWork
    wmWork = 1, // live work: writes go to the controller, values are recorded while the switch is on
    wmView = 2, // recorded data: writes complete at once, nothing is recorded or sent
};
using enum TWorkModeKind;

class IWorkMode {
public:
    static constexpr const char* InterfaceName = "IWorkMode";
    virtual ~IWorkMode() = default;
    virtual TWorkModeKind GetCurrent() = 0;
    // Publishes code 1 only when the mode changes.
    virtual void SetCurrent(TWorkModeKind aValue) = 0;
    // Publisher: the work-mode object.
    virtual IEventsPtr<IWorkMode> OnChange() = 0;

    TWorkModeKind Current() { return GetCurrent(); }
};

// True while the tab records values; every write publishes code 1.
class IHistoryEnabled : public virtual IReactValue<bool> {
public:
    static constexpr const char* InterfaceName = "IHistoryEnabled";
};

// False when made; every write publishes code 1.
class IDevMode : public virtual IReactValue<bool> {
public:
    static constexpr const char* InterfaceName = "IDevMode";
};

// False when made and after the package is loaded or saved; every write
// publishes code 1.
class IFirmwareModified : public virtual IReactValue<bool> {
public:
    static constexpr const char* InterfaceName = "IFirmwareModified";
};

// The user's level: an indicator is shown from its visibility level up and
// usable from its access level up. Every write publishes code 1.
class IAccessLevel : public virtual IReactValue<int32_t> {
public:
    static constexpr const char* InterfaceName = "IAccessLevel";
};

class TDataIndexProvider final : public IDataIndexProvider, public TInterfacedObject {
public:
    TDataIndexProvider();

    int32_t GetCurrent() override;
    void SetCurrent(int32_t aValue) override;
    int32_t Count() override;
    void BeginAppend() override;
    void EndAppend() override;
    bool IsAppending() override;
    void Reset() override;
    void NewCount(int32_t aCount) override;
    IEventsPtr<IDataIndexProvider> Events() override { return fEvents; }

private:
    // Runs aChange under the write lock, then publishes aCode.
    template <typename F>
    void Change(int32_t aCode, F&& aChange);

    const IEventsPtr<IDataIndexProvider> fEvents;
    std::shared_mutex fSync;
    int32_t fCurrent = -1;
    int32_t fCount = 0;
    bool fAppending = false;
};

class TWorkMode final : public IWorkMode, public TInterfacedObject {
public:
    TWorkMode();

    TWorkModeKind GetCurrent() override;
    // The comparison and the store are two lock sections: two threads
    // setting different modes at once each publish.
    void SetCurrent(TWorkModeKind aValue) override;
    IEventsPtr<IWorkMode> OnChange() override { return fOnChange; }

private:
    std::shared_mutex fSync;
    TWorkModeKind fCurrent = wmNone;
    const IEventsPtr<IWorkMode> fOnChange;
};

class THistoryEnabled final : public TReactValue<bool>, public IHistoryEnabled {
public:
    explicit THistoryEnabled(bool aValue = false) : TReactValue<bool>(aValue) {}
};

class TDevMode final : public TReactValue<bool>, public IDevMode {
public:
    explicit TDevMode(bool aValue = false) : TReactValue<bool>(aValue) {}
};

class TFirmwareModified final : public TReactValue<bool>, public IFirmwareModified {
public:
    explicit TFirmwareModified(bool aValue = false) : TReactValue<bool>(aValue) {}
};

class TAccessLevel final : public TReactValue<int32_t>, public IAccessLevel {
public:
    explicit TAccessLevel(int32_t aValue = 0) : TReactValue<int32_t>(aValue) {}
};

} // namespace dunel
