/*
 * Fills a tab's registry, looks services up in it again and takes it down. Add and AddFunc note
 * their keys as they register, and Teardown walks those keys backwards, so the order of calls in
 * Build also decides the order of release. Teardown serves both the destructor and a failed build
 * and therefore copes with a half-filled registry. The firmware package is not registered itself:
 * factories read it from a locked value they share with the tab.
 */
#include "orn/tab/tabservices.h"

#include "block/blockmain.h"
#include "customprops/interfaces.h"
#include "foundation/diag.h"
#include "formula/imodconsts.h"

namespace dunel {

namespace {

const QString kTabServicesModule = QStringLiteral("TabServices");

// Keeps one failing step from stopping the steps after it: the exception is reported and dropped.
// Nothing may escape, since Teardown is noexcept and an exception leaving it would end the
// program.
template <typename F>
void TeardownStep(const QString& aWhat, F&& aStep) noexcept {
    try {
        aStep();
    } catch (const std::exception& e) {
        ReportDiag(TDiagLevel::Warning, kTabServicesModule, aWhat + QStringLiteral(": ") + ExceptionMessage(e));
    } catch (...) {
        ReportDiag(TDiagLevel::Warning, kTabServicesModule, aWhat);
    }
}

// The service registered under T's key as the class C, or null.
template <RegistryInterface T, typename C>
std::shared_ptr<C> Registered(TInterfaceContainer& aRegistry) {
    return std::dynamic_pointer_cast<C>(Find<T>(aRegistry));
}

} // namespace

TMainTabServices::TMainTabServices(TTabOptions aOptions) : fRegistry(std::make_shared<TInterfaceContainer>()) {
    try {
        Build(aOptions);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the cleanup has to be done here
        // before the exception goes on.
        Teardown();
        throw;
    }
}

TMainTabServices::~TMainTabServices() { Teardown(); }

void TMainTabServices::Build(const TTabOptions& aOptions) {
    // Calling an empty std::function would throw. A step receives the object while it is still
    // being built and finds only what was added before its place.
    auto runPlace = [this](const TTabStep& aStep) {
        if (aStep) aStep(*this);
    };
    runPlace(aOptions.Places.Indicators);
    Add<IDataIndexProvider>(std::make_shared<TDataIndexProvider>());
    Add<IHistoryEnabled>(std::make_shared<THistoryEnabled>(aOptions.HistoryEnabled));
    Add<IDevMode>(aOptions.DevMode ? aOptions.DevMode : std::make_shared<TDevMode>(false));
    Add<IFirmwareModified>(std::make_shared<TFirmwareModified>(false));
    const auto workMode = std::make_shared<TWorkMode>();
    // Set before registration, so nobody can find the service in another mode.
    workMode->SetCurrent(aOptions.WorkMode);
    Add<IWorkMode>(workMode);
    Add<ISysVars>(std::make_shared<TSysVars>());
    runPlace(aOptions.Places.Styles);
    if (aOptions.Parts.Contains(tpSensors)) Add<ISensorsList>(std::make_shared<TSensorsList>(fRegistry.get()));
    if (aOptions.Parts.Contains(tpParameters)) Add<IParametersList>(std::make_shared<TParametersList>(fRegistry.get()));
    runPlace(aOptions.Places.Notifications);
    if (aOptions.Parts.Contains(tpRules)) Add<IRules>(TRules::Create(fRegistry));
    if (aOptions.Parts.Contains(tpFirmware)) AddFirmwareFactories();

    if (!aOptions.Connection) return;
    // Kept before the remaining services are made, so Teardown disconnects it even when one of
    // them raises.
    fConnection = aOptions.Connection;
    Add<IWorkProcesses>(TWorkProcesses::Create(fRegistry.get(), aOptions.Clock));
    Add<ILegacyBlock>(std::make_shared<TLegacyBlockEmulator>());
    AddFunc<IBlock>([connection = fConnection] { return connection; });
    Add<IWriteFirmwareRequestProvider>(aOptions.WriteFirmwareProvider ? aOptions.WriteFirmwareProvider
                                                                      : std::make_shared<TWriteFirmwareRequestProvider>());
}

void TMainTabServices::AddFirmwareFactories() {
    // Each lookup reads the package anew, so every object of the tab gets
    // the one current at the moment it asks.
    const auto firmware = fFirmware;
    // The factories capture the shared holder, not the package, so a later SetFirmware shows in
    // the next lookup.
    AddFunc<IFirmware>([firmware] { return firmware->Value(); });
    AddFunc<IOrnVars>([firmware]() -> IOrnVarsPtr {
        // Read once into a local: another thread may replace the package between the test and the
        // use, and the local keeps this one alive.
        const IFirmwarePtr current = firmware->Value();
        return current ? current->Variables() : nullptr;
    });
    AddFunc<IMediaLib>([firmware]() -> std::shared_ptr<IMediaLib> {
        const IFirmwarePtr current = firmware->Value();
        return current ? current->MediaLib() : nullptr;
    });
    AddFunc<IModConsts>([firmware]() -> std::shared_ptr<IModConsts> {
        const IFirmwarePtr current = firmware->Value();
        return current ? current->ModConsts() : nullptr;
    });
}

void TMainTabServices::Teardown() noexcept {
    // A null registry means the teardown is already done.
    if (!fRegistry) return;
    // Nothing reads the controller any more and its thread has ended before
    // the services go: a handler of that thread may still look into the
    // registry while it runs.
    TeardownStep(QStringLiteral("Stopping the work processes"), [this] {
        if (const auto processes = Find<IWorkProcesses>(*fRegistry)) processes->StopAll();
    });
    TeardownStep(QStringLiteral("Disconnecting"), [this] {
        if (fConnection) fConnection->Disconnect();
    });
    // Each key is its own step, so a service that fails to leave does not hold back those
    // registered before it.
    for (auto it = fOrder.crbegin(); it != fOrder.crend(); ++it)
        TeardownStep(*it, [&] { fRegistry->Unreg(*it); });
    fOrder.clear();
    fConnection.reset();
    // The holder may outlive the tab in a copied factory, so it is emptied explicitly and such a
    // factory then yields null.
    fFirmware->SetValue(nullptr);
    fRegistry.reset();
}

std::shared_ptr<TDataIndexProvider> TMainTabServices::DataIndex() {
    return Registered<IDataIndexProvider, TDataIndexProvider>(*fRegistry);
}
std::shared_ptr<THistoryEnabled> TMainTabServices::HistoryEnabled() {
    return Registered<IHistoryEnabled, THistoryEnabled>(*fRegistry);
}
// Returned as the interface because the options may supply an object of any class.
std::shared_ptr<IDevMode> TMainTabServices::DevMode() { return Find<IDevMode>(*fRegistry); }
std::shared_ptr<TFirmwareModified> TMainTabServices::FirmwareModified() {
    return Registered<IFirmwareModified, TFirmwareModified>(*fRegistry);
}
std::shared_ptr<TWorkMode> TMainTabServices::WorkMode() { return Registered<IWorkMode, TWorkMode>(*fRegistry); }
std::shared_ptr<TSysVars> TMainTabServices::SysVars() { return Registered<ISysVars, TSysVars>(*fRegistry); }
std::shared_ptr<TSensorsList> TMainTabServices::Sensors() { return Registered<ISensorsList, TSensorsList>(*fRegistry); }
std::shared_ptr<TParametersList> TMainTabServices::Parameters() {
    return Registered<IParametersList, TParametersList>(*fRegistry);
}
std::shared_ptr<TRules> TMainTabServices::Rules() { return Registered<IRules, TRules>(*fRegistry); }
std::shared_ptr<TWorkProcesses> TMainTabServices::WorkProcesses() {
    return Registered<IWorkProcesses, TWorkProcesses>(*fRegistry);
}

// Needs a tab built with both tpSensors and tpParameters, as the lists are used without a null
// check.
void TMainTabServices::InitHistory() {
    DataIndex()->Reset();
    for (const ISensorPtr& sensor : Sensors()->ToArray()) {
        // Only items that need a history have it cleared, but the index goes back to -1 for all of
        // them.
        if (sensor->NeedHistory()) sensor->History()->Clear();
        sensor->SetHistoryDataIndex(-1);
    }
    for (const IParameterPtr& parameter : Parameters()->ToArray()) {
        if (parameter->NeedHistory()) parameter->History()->Clear();
        parameter->SetHistoryDataIndex(-1);
    }
}

} // namespace dunel
