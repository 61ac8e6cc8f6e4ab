#pragma once
// The composition root of a main tab: its service registry, filled from an
// options struct in one fixed order, and emptied again in the reverse
// order. The program's tabs and every test fixture that needs a tab make
// their services here, so sensors, parameters, rules and work processes
// find the same services in both.
//
// The order (each entry an instance unless said otherwise):
//   [Places.Indicators]      indicator container, indicator list
//   IDataIndexProvider       the data index
//   IHistoryEnabled          the history switch (Options.HistoryEnabled)
//   IDevMode                 Options.DevMode, or a new one, false
//   IFirmwareModified        false
//   IWorkMode                Options.WorkMode
//   ISysVars                 empty; the tab makes its variables
//   [Places.Styles]          style holder
//   ISensorsList             tpSensors
//   IParametersList          tpParameters
//   [Places.Notifications]   notification window
//   IRules                   tpRules, empty
//   IFirmware, IOrnVars,     tpFirmware: factories that yield the current
//   IMediaLib, IModConsts    package (SetFirmware) or its parts, nil
//                            while none is set
// and, with a connection (a work tab):
//   IWorkProcesses           none yet; over Options.Clock
//   ILegacyBlock             the older controller interface's stand-in
//   IBlock                   a factory that yields Options.Connection
//   IWriteFirmwareRequestProvider  Options.WriteFirmwareProvider, or a new one
// A step of Places runs at its place and adds the services of a library
// above this one through Add and AddFunc; what is added after the
// constructor goes at the end. A visual tab fills Places with its own steps
// (the tab itself as indicator container, its style holder, its
// notification window) and then subscribes its handlers.
//
// Teardown (the destructor, or a build step that raises): the work
// processes stop, the connection is disconnected, the services leave the
// registry in the reverse order (each released there unless someone else
// holds it), and the registry is released last.
//
// Threads: made and torn down, and Add called, on the main thread (the
// steps of Places run there too). The registry, the accessors and the
// current package (a locked value) serve any thread.

#include "foundation/clock.h"
#include "block/blockintf.h"
#include "block/workprocess.h"
#include "block/writefirmwarerequest.h"
#include "foundation/types.h"
#include "generics/collections/registrylookup.h"
#include "generics/collections/sync.h"
#include "orn/model/firmwareapi.h"
#include "orn/model/parameterslist.h"
#include "orn/model/sensorslist.h"
#include "orn/model/sysvars.h"
#include "orn/model/tabstate.h"
#include "orn/rules/rules.h"

#include <QStringList>
#include <functional>
#include <memory>

namespace dunel {

// The package's lists and factories a tab makes; a fixture that needs only
// some leaves the others out (and may register stand-ins of its own).
enum class TTabPart : uint8_t { tpSensors, tpParameters, tpRules, tpFirmware };
using enum TTabPart;
using TTabParts = TSet<TTabPart>;
inline constexpr TTabParts kAllTabParts{tpSensors, tpParameters, tpRules, tpFirmware};

class TMainTabServices;
using TTabStep = std::function<void(TMainTabServices&)>;

// Where libraries above this one add their services; an empty step adds
// nothing. (Every field of the options has an initializer, so designated
// initializers may leave any of them out.)
struct TTabPlaces {
    TTabStep Indicators{};    // first of all
    TTabStep Styles{};        // after the system variables
    TTabStep Notifications{}; // after the parameter list
};

struct TTabOptions {
    TTabParts Parts = kAllTabParts;
    TWorkModeKind WorkMode = wmNone;
    bool HistoryEnabled = false;
    // Null: a new developer mode, false.
    std::shared_ptr<IDevMode> DevMode{};
    // The work tab's connection; null for a tab without one (the archive
    // tab), which then has none of the work tab's entries.
    std::shared_ptr<IBlock> Connection{};
    // The time source of the work processes; null: the system's.
    std::shared_ptr<IClock> Clock{};
    // Null: a new TWriteFirmwareRequestProvider.
    std::shared_ptr<IWriteFirmwareRequestProvider> WriteFirmwareProvider{};
    TTabPlaces Places{};
};

class TMainTabServices {
public:
    // Builds in the order above; a step that raises tears down what was
    // built and passes the exception on.
    explicit TMainTabServices(TTabOptions aOptions);
    ~TMainTabServices();
    TMainTabServices(const TMainTabServices&) = delete;
    TMainTabServices& operator=(const TMainTabServices&) = delete;

    TInterfaceContainer& Registry() { return *fRegistry; }
    // For holders that keep the registry without a count (the rule set).
    const std::shared_ptr<TInterfaceContainer>& SharedRegistry() const { return fRegistry; }
    // The keys in registration order (those that Add and AddFunc made).
    const QStringList& Order() const { return fOrder; }

    // Registers under T's key at the end of the order so far, so it leaves
    // before everything registered earlier.
    template <RegistryInterface T>
    void Add(std::shared_ptr<T> aService) {
        Reg<T>(*fRegistry, std::move(aService));
        fOrder << InterfaceKey<T>();
    }
    template <RegistryInterface T>
    void AddFunc(std::function<std::shared_ptr<T>()> aGetObjectFunc) {
        RegFunc<T>(*fRegistry, std::move(aGetObjectFunc));
        fOrder << InterfaceKey<T>();
    }

    // The package current in the tab; nil while none.
    IFirmwarePtr Firmware() { return fFirmware->Value(); }
    void SetFirmware(IFirmwarePtr aFirmware) { fFirmware->SetValue(std::move(aFirmware)); }

    // The data index reset and every history emptied (nothing recorded
    // shown yet: the first record is shown when its index is asked for).
    void InitHistory();

    // The services as registered now; null where the options left one out
    // or it is not registered any more.
    std::shared_ptr<TDataIndexProvider> DataIndex();
    std::shared_ptr<THistoryEnabled> HistoryEnabled();
    std::shared_ptr<IDevMode> DevMode();
    std::shared_ptr<TFirmwareModified> FirmwareModified();
    std::shared_ptr<TWorkMode> WorkMode();
    std::shared_ptr<TSysVars> SysVars();
    std::shared_ptr<TSensorsList> Sensors();
    std::shared_ptr<TParametersList> Parameters();
    std::shared_ptr<TRules> Rules();
    std::shared_ptr<TWorkProcesses> WorkProcesses();
    const std::shared_ptr<IBlock>& Connection() const { return fConnection; }

private:
    void Build(const TTabOptions& aOptions);
    void AddFirmwareFactories();
    void Teardown() noexcept;

    std::shared_ptr<TInterfaceContainer> fRegistry;
    QStringList fOrder;
    std::shared_ptr<IBlock> fConnection;
    // Shared with the registry's factories.
    const std::shared_ptr<TSync<IFirmwarePtr>> fFirmware = std::make_shared<TSync<IFirmwarePtr>>();
};

} // namespace dunel
