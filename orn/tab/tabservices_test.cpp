/*
 * Builds TMainTabServices with different TTabOptions and checks which services end up in its
 * registry, in what order they register and how they leave. Probe services and a probe connection
 * write to a shared journal while the tab is torn down, each noting the keys still registered at
 * that moment, so one comparison of the journal proves the whole teardown order. Other tests cover
 * the starting states, the swap of the firmware package, the clock handed to work processes and a
 * build step that throws. The hooks in options.Places run during the tab's constructor and are
 * where the probes get in.
 */
#include "orn/tab/tabservices.h"

#include "customprops/interfaces.h"
#include "formula/imodconsts.h"
#include "orn/firmware/firmware.h"
#include "orn/model/legacysensors.h"
#include "orn/model/showevents.h"
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"
#include "testing/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>

using namespace dunel;

namespace {

// What happened during a tab's life, in order.
using TJournal = std::shared_ptr<QStringList>;

// A service of a library above the builder; when it goes it notes which of
// the keys were still registered then.
class TProbe {
public:
    // The registry is kept by reference and read again in the destructor, so a probe has to go
    // before the registry it watches does.
    TProbe(QString aName, TJournal aJournal, TInterfaceContainer& aRegistry, QStringList aWatched)
        : fName(std::move(aName)), fJournal(std::move(aJournal)), fRegistry(aRegistry), fWatched(std::move(aWatched)) {}
    virtual ~TProbe() {
        // The registry is asked at the moment of destruction, and the keys found are joined in the
        // order of the watched list. A probe that leaves when nothing is registered writes empty
        // brackets, as in "~IIndicatorsContainer []".
        QStringList present;
        for (const QString& key : fWatched)
            if (fRegistry.Exists(key)) present << key;
        *fJournal << QStringLiteral("~%1 [%2]").arg(fName, present.join(u' '));
    }

private:
    const QString fName;
    const TJournal fJournal;
    TInterfaceContainer& fRegistry;
    const QStringList fWatched;
};

// Interfaces of the visual libraries, for the places they take.
class IIndicatorsContainerProbe {
public:
    static constexpr const char* InterfaceName = "IIndicatorsContainer";
    virtual ~IIndicatorsContainerProbe() = default;
};
class IStylesHolderProbe {
public:
    static constexpr const char* InterfaceName = "IIndicatorStylesHolder";
    virtual ~IStylesHolderProbe() = default;
};
class IAddedLaterProbe {
public:
    static constexpr const char* InterfaceName = "IAddedLater";
    virtual ~IAddedLaterProbe() = default;
};

// Joins an interface to the journal-writing base, so one template serves each interface that has
// no methods to implement. IShowEvents has a method and needs its own class below.
template <typename I>
class TProbeOf final : public I, public TProbe {
public:
    using TProbe::TProbe;
};

class TProbeShowEvents final : public IShowEvents, public TProbe {
public:
    using TProbe::TProbe;
    void Info(const QString&) override {}
};

// A connection that notes its disconnection and which keys were still
// registered then.
class TProbeConnection final : public IBlock, public TInterfacedObject {
public:
    TProbeConnection(TJournal aJournal, std::function<QString()> aPresent)
        : fJournal(std::move(aJournal)), fPresent(std::move(aPresent)) {}

    // Fixed answers of a block that is not connected. The tests look at the identity of this
    // object and at its Disconnect, so the other members do as little as the interface allows.
    std::shared_ptr<IConnectionInfo> ConnectionInfo() override { return nullptr; }
    std::shared_ptr<IBlockInfo> Info() override { return nullptr; }
    TBlockMode BlockMode() override { return bmUnknown; }
    void SetBlockMode(TBlockMode) override {}
    TConnectionState ConnectionState() override { return TConnectionState::NotConnected; }
    bool IsSerialNumberChanged() override { return false; }
    bool Connected() override { return false; }
    void Connect() override {}
    // The callback is asked at the moment of the call, which puts the registry's state during the
    // disconnection into the journal, not the state at construction.
    void Disconnect() override { *fJournal << QStringLiteral("disconnect [%1]").arg(fPresent()); }
    void Request(const std::shared_ptr<IRequest>&) override {}
    int32_t RequestsCount() override { return 0; }
    IEventsPtr<IBlock> Events() override { return fEvents; }
    void WriteFirmwareID(const QString&) override {}
    void WriteClientID(const QString&) override {}
    int32_t BlockRestartCount() override { return 0; }
    bool IsBad() override { return false; }
    TBlockStatuses Status() override { return {}; }
    uint32_t Generation() override { return 0; }
    bool Known() override { return true; }
    bool Held() override { return false; }
    void TakeOn(uint32_t) override {}

private:
    const TJournal fJournal;
    const std::function<QString()> fPresent;
    const IEventsPtr<IBlock> fEvents = std::make_shared<TEvents<IBlock>>(static_cast<IBlock*>(this));
};

// The registration order of a tab that has a connection and fills the three places: the indicators
// come first, the styles after ISysVars and the notifications after IParametersList. Without those
// hooks the three keys are missing, as the lists in the options test show.
const QStringList kWorkTabOrder{
    "IIndicatorsContainer", "IDataIndexProvider", "IHistoryEnabled", "IDevMode", "IFirmwareModified", "IWorkMode",
    "ISysVars", "IIndicatorStylesHolder", "ISensorsList", "IParametersList", "IShowEvents", "IRules", "IFirmware",
    "IOrnVars", "IMediaLib", "IModConsts", "IWorkProcesses", "ILegacyBlock", "IBlock", "IWriteFirmwareRequestProvider"};

// The keys of kWorkTabOrder registered in aRegistry now.
QString Present(TInterfaceContainer& aRegistry) {
    QStringList present;
    for (const QString& key : kWorkTabOrder)
        if (aRegistry.Exists(key)) present << key;
    return present.join(u' ');
}

// The keys registered ahead of aKey. For "IIndicatorStylesHolder", at index 7, that is the seven
// keys up to ISysVars; for the first key it is the empty string. A key outside the list gives
// index -1, for which mid returns the whole list.
QString Before(const QString& aKey) { return kWorkTabOrder.mid(0, kWorkTabOrder.indexOf(aKey)).join(u' '); }

} // namespace

TEST(TabServices, RegisterInTheTabsOrderAndLeaveInTheReverseOne) {
    const TJournal journal = std::make_shared<QStringList>();
    // Filled in by the indicators hook, since the registry does not exist before the tab's
    // constructor runs. The connection's callback dereferences it, so the hook has to run before
    // the first Disconnect.
    TInterfaceContainer* registry = nullptr;
    auto connection = std::make_shared<TProbeConnection>(journal, [&] { return Present(*registry); });
    const auto probe = [&](TMainTabServices& aTab, const QString& aName) {
        return std::make_shared<TProbeOf<IIndicatorsContainerProbe>>(aName, journal, aTab.Registry(), kWorkTabOrder);
    };
    TTabOptions options{.Connection = connection};
    options.Places.Indicators = [&](TMainTabServices& aTab) {
        registry = &aTab.Registry();
        // The callback holds its own reference to the journal, and its note marks the end of the
        // registry, which the expected journal places after the last service.
        aTab.Registry().OnDestroyAdd([journal] { *journal << QStringLiteral("registry released"); });
        aTab.Add<IIndicatorsContainerProbe>(probe(aTab, QStringLiteral("IIndicatorsContainer")));
    };
    options.Places.Styles = [&](TMainTabServices& aTab) {
        aTab.Add<IStylesHolderProbe>(
            std::make_shared<TProbeOf<IStylesHolderProbe>>(QStringLiteral("IIndicatorStylesHolder"), journal, aTab.Registry(), kWorkTabOrder));
    };
    options.Places.Notifications = [&](TMainTabServices& aTab) {
        aTab.Add<IShowEvents>(std::make_shared<TProbeShowEvents>(QStringLiteral("IShowEvents"), journal, aTab.Registry(), kWorkTabOrder));
    };
    // Held by a unique_ptr so that the test can end the tab at a chosen point and still read the
    // journal afterwards.
    auto tab = std::make_unique<TMainTabServices>(std::move(options));
    EXPECT_EQ(tab->Order(), kWorkTabOrder);
    // A service added after construction goes to the end of the order, so it has to be the first
    // one to leave.
    tab->Add<IAddedLaterProbe>(
        std::make_shared<TProbeOf<IAddedLaterProbe>>(QStringLiteral("IAddedLater"), journal, tab->Registry(), kWorkTabOrder));
    EXPECT_EQ(tab->Order().last(), QStringLiteral("IAddedLater"));
    EXPECT_EQ(Get<IBlock>(tab->Registry()), connection);
    // Gives up the test's own reference, so the connection is not kept alive by the test while the
    // tab goes down.
    connection.reset();

    tab.reset();
    // The connection goes down while every service is there; each service
    // leaves after those registered after it and before those before it.
    EXPECT_EQ(*journal, (QStringList{
                            "disconnect [" + kWorkTabOrder.join(u' ') + "]",
                            "~IAddedLater [" + kWorkTabOrder.join(u' ') + "]",
                            "~IShowEvents [" + Before("IShowEvents") + "]",
                            "~IIndicatorStylesHolder [" + Before("IIndicatorStylesHolder") + "]",
                            "~IIndicatorsContainer []",
                            "registry released",
                        }));
}

TEST(TabServices, OptionsChooseTheEntriesAndTheirStart) {
    struct Case {
        TTabParts Parts;
        bool WorkTab;
        QStringList Order;
    };
    const QStringList base{"IDataIndexProvider", "IHistoryEnabled", "IDevMode", "IFirmwareModified", "IWorkMode", "ISysVars"};
    const QStringList firmware{"IFirmware", "IOrnVars", "IMediaLib", "IModConsts"};
    const QStringList work{"IWorkProcesses", "ILegacyBlock", "IBlock", "IWriteFirmwareRequestProvider"};
    // Each row adds to the six base entries. The last one, with the sensors and a connection,
    // expects 6 + 1 + 4 = 11 keys: the connection brings the four work entries, while the firmware
    // entries stay out because their part was not asked for.
    const Case cases[] = {
        {{}, false, base},
        {{tpSensors}, false, base + QStringList{"ISensorsList"}},
        {{tpParameters, tpRules}, false, base + QStringList{"IParametersList", "IRules"}},
        {kAllTabParts, false, base + QStringList{"ISensorsList", "IParametersList", "IRules"} + firmware},
        {{tpSensors}, true, base + QStringList{"ISensorsList"} + work},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Order.join(u' ').toStdString());
        TTabOptions options{.Parts = c.Parts};
        // The presence of a connection is what makes a work tab here. Its journal is not read, so
        // the callback may return an empty string.
        if (c.WorkTab) options.Connection = std::make_shared<TProbeConnection>(std::make_shared<QStringList>(), [] { return QString(); });
        const TMainTabServices tab(std::move(options));
        EXPECT_EQ(tab.Order(), c.Order);
    }

    // The starting states, and the instances given.
    const auto devMode = std::make_shared<TDevMode>(true);
    const auto provider = std::make_shared<TWriteFirmwareRequestProvider>();
    const auto connection = std::make_shared<TProbeConnection>(std::make_shared<QStringList>(), [] { return QString(); });
    // The designated initializers must follow the declaration order of TTabOptions. Parts keeps
    // its default, which has to include the sensor and parameter lists, because the checks below
    // use both.
    TMainTabServices tab({.WorkMode = wmView,
                          .HistoryEnabled = true,
                          .DevMode = devMode,
                          .Connection = connection,
                          .WriteFirmwareProvider = provider});
    EXPECT_EQ(tab.WorkMode()->Current(), wmView);
    EXPECT_TRUE(tab.HistoryEnabled()->Value());
    EXPECT_EQ(tab.DevMode(), devMode);
    EXPECT_FALSE(tab.FirmwareModified()->Value());
    EXPECT_EQ(tab.SysVars()->Count(), 0);
    EXPECT_EQ(Get<IWriteFirmwareRequestProvider>(tab.Registry()), provider);
    EXPECT_EQ(tab.Connection(), connection);
    EXPECT_NE(Get<ILegacyBlock>(tab.Registry()), nullptr);
    // The lists work over the tab's registry.
    EXPECT_EQ(&tab.Sensors()->InterfaceContainer(), &tab.Registry());
    EXPECT_EQ(&tab.Parameters()->InterfaceContainer(), &tab.Registry());
    EXPECT_EQ(tab.Parameters()->DataIndex(), tab.DataIndex());
    EXPECT_EQ(tab.WorkProcesses()->Count(), 0);
}

TEST(TabServices, TheFirmwareEntriesFollowTheCurrentPackage) {
    TMainTabServices tab({});
    TInterfaceContainer& registry = tab.Registry();
    // The four entries are expected to give null while no package is set, though their keys are in
    // the tab's order from the start.
    const auto none = [&] {
        return !Get<IFirmware>(registry) && !Get<IOrnVars>(registry) && !Get<IMediaLib>(registry) && !Get<IModConsts>(registry);
    };
    EXPECT_TRUE(none());
    // The second pass replaces a package that is already set, so an entry that kept pointing into
    // the first one would fail here.
    for (int i = 0; i < 2; ++i) {
        const auto package = std::make_shared<TFirmware>();
        tab.SetFirmware(package);
        EXPECT_EQ(tab.Firmware(), package);
        EXPECT_EQ(Get<IFirmware>(registry), package);
        EXPECT_EQ(Get<IOrnVars>(registry), package->Variables());
        EXPECT_EQ(Get<IMediaLib>(registry), package->MediaLib());
        EXPECT_EQ(Get<IModConsts>(registry), package->ModConsts());
    }
    tab.SetFirmware(nullptr);
    EXPECT_TRUE(none());
}

namespace {

// Counts the reads of its time and lets every pause pass at once.
class TCountingClock final : public IClock {
public:
    int64_t NowMs() override {
        {
            std::lock_guard g(fLock);
            ++fReads;
        }
        // Notified after the lock is released, so a woken waiter can take it at once.
        fRead.notify_all();
        return 0;
    }
    void Sleep(int32_t) override { std::this_thread::yield(); }
    TDateTime LocalNow() override { return 0; }
    void WaitUntilRead() {
        std::unique_lock g(fLock);
        // The predicate looks at the count, so a read that happened before this call is seen too
        // and the wait returns immediately.
        fRead.wait(g, [&] { return fReads > 0; });
    }

private:
    std::mutex fLock;
    std::condition_variable fRead;
    int fReads = 0;
};

} // namespace

TEST(TabServices, WorkProcessesRunOnTheClockGiven) {
    // Declared first and therefore destroyed last, so the tab's teardown, which has to stop the
    // running process, falls within its lifetime.
    TDeadlockWatchdog watchdog("work process on the tab's clock");
    const auto clock = std::make_shared<TCountingClock>();
    const auto connection = std::make_shared<TProbeConnection>(std::make_shared<QStringList>(), [] { return QString(); });
    TMainTabServices tab({.Parts = {tpSensors}, .Connection = connection, .Clock = clock});
    const IWorkProcessPtr process = tab.WorkProcesses()->NewWorkProcess();
    process->Start();
    // Blocks until the process has read this clock, which proves that it runs on the given one; a
    // process using another clock would leave the test waiting here.
    clock->WaitUntilRead();
    // Still running: the teardown stops it.
    EXPECT_TRUE(process->IsStarted());
}

TEST(TabServices, AStepThatFailsTakesOutWhatWasBuilt) {
    const TJournal journal = std::make_shared<QStringList>();
    TTabOptions options;
    options.Places.Indicators = [&](TMainTabServices& aTab) {
        aTab.Registry().OnDestroyAdd([journal] { *journal << QStringLiteral("registry released"); });
        aTab.Add<IIndicatorsContainerProbe>(std::make_shared<TProbeOf<IIndicatorsContainerProbe>>(
            QStringLiteral("IIndicatorsContainer"), journal, aTab.Registry(), kWorkTabOrder));
    };
    // The notifications step comes after the indicators one, so a registered service already
    // exists when the exception leaves the tab's constructor. Releasing it is then up to the
    // unwinding of the construction.
    options.Places.Notifications = [](TMainTabServices&) { throw Exception(QStringLiteral("нет окна")); };
    EXPECT_EQ(ExceptionText([&] { TMainTabServices tab(std::move(options)); }), QStringLiteral("Exception:нет окна"));
    // The empty brackets show that the services registered after the probe, such as ISysVars, had
    // left before it, the same order as in a normal teardown.
    EXPECT_EQ(*journal, (QStringList{"~IIndicatorsContainer []", "registry released"}));
}
