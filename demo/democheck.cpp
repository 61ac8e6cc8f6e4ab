/*
 * Goes the work tab's road from end to end without the main window. RunDemoCheck registers the
 * libraries and services the main window would supply, then runs a chain of steps in which each
 * leaves its product in a field for later ones: the collection yields the package, the block
 * yields the package's ID, and both feed the tab that is polled. The first failed step stops the
 * chain, and its text goes to the result with whatever was gathered before it.
 * LoadDemoPackageIntoTab stands apart from the chain, so a package can also be loaded into a tab
 * that has no controller behind it.
 */
#include "demo/democheck.h"

#include "demo/demolog.h"

#include "block/blockmain.h"
#include "block/blockoperate.h"
#include "block/newblocksensors.h"
#include "block/packetcrypt.h"
#include "controls/hintwindow.h"
#include "foundation/apppaths.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/mainthread.h"
#include "foundation/settingscipher.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/react.h"
#include "indicators/framework/frameworkregistration.h"
#include "indicators/framework/indicatorscontainer.h"
#include "indicators/library/libraryregistration.h"
#include "orn/firmware/collection.h"
#include "orn/model/showevents.h"
#include "orn/model/tabstate.h"
#include "orn/tab/libraries.h"
#include "shell/desktop.h"
#include "testing/pump.h"

#include <QWidget>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace dunel {

namespace {

// What the rules' actions show, kept for the result.
class TRecordedShowEvents final : public IShowEvents, public TInterfacedObject {
public:
    // A rule's action may call this from a task while the check reads Texts(), so both sides take
    // the lock.
    void Info(const QString& aText) override {
        std::lock_guard g(fLock);
        fTexts << aText;
    }
    // The copy is made under the lock, so the caller can walk it while further texts arrive.
    QStringList Texts() const {
        std::lock_guard g(fLock);
        return fTexts;
    }

private:
    mutable std::mutex fLock;
    QStringList fTexts;
};

// A program-wide service the main window registers, for the check's life
// unless one is there already.
template <typename T>
class TGlobalServiceScope {
public:
    TGlobalServiceScope(const QString& aName, std::shared_ptr<T> aService) : fName(aName) {
        TInterfaceContainer& registry = GlobalInterfaceContainer();
        // A service registered earlier by someone else wins: aService is dropped and fOwned stays
        // false, so the destructor leaves that registration in place.
        if (registry.Exists(fName)) return;
        Reg<T>(registry, fName, std::move(aService));
        fOwned = true;
    }
    ~TGlobalServiceScope() {
        if (fOwned) GlobalInterfaceContainer().Unreg(fName);
    }
    // A copy would carry fOwned too and unregister the name a second time.
    TGlobalServiceScope(const TGlobalServiceScope&) = delete;
    TGlobalServiceScope& operator=(const TGlobalServiceScope&) = delete;

private:
    QString fName;
    bool fOwned = false;
};

TLibraryChain CheckLibraries() {
    TLibraryChain chain = NonVisualLibraries();
    chain.push_back(IndicatorFrameworkLibrary());
    chain.push_back(IndicatorLibraryLibrary());
    return chain;
}

// Counts the indicator elements of a dashboard by kind: those a registered
// class makes, and those nobody registered.
void CountKinds(const ILyxXmlNodePtr& aElement, QMap<QString, int>& aKnown, QMap<QString, int>& aUnknown) {
    // aElement itself is not counted, only what lies below it, so the caller adds the root.
    // Children are looked for in "Controls" and "Tabs" lists alone; other elements are passed
    // over.
    for (const ILyxXmlNodePtr& list : aElement->ChildNodes()->ToArray()) {
        if (list->NodeType() != ntElement || (list->NodeName() != u"Controls" && list->NodeName() != u"Tabs")) continue;
        for (const ILyxXmlNodePtr& child : list->ChildNodes()->ToArray()) {
            if (child->NodeType() != ntElement) continue;
            if (list->NodeName() == u"Tabs") {
                // A page in a "Tabs" list is counted as a grid panel without its class name being
                // read. A page control with three pages thus adds one for itself and three panels.
                ++aKnown[QStringLiteral("TDunelGridPanel")];
            } else {
                // "cn" wins over "ClassName" when both are present. Either spelling may match a
                // registered class below, but the count goes under the name as written, which
                // BuildTab compares with ClsName().
                const QString cn = child->HasAttribute(QStringLiteral("cn")) ? child->GetAttrs(QStringLiteral("cn"))
                                                                              : child->GetAttrs(QStringLiteral("ClassName"));
                const std::vector<TIndicatorClassItem> items = IndicatorClasses().Items();
                const bool known = std::any_of(items.begin(), items.end(), [&](const TIndicatorClassItem& aItem) {
                    return aItem.CN == cn || aItem.AClass->ClassName == cn;
                });
                ++(known ? aKnown : aUnknown)[cn];
                // The elements inside an unknown kind enter neither map; otherwise the expected
                // counts would include indicators whose parent has no class to make it.
                if (!known) continue;
            }
            CountKinds(child, aKnown, aUnknown);
        }
    }
}

// Holds references to the options and the result, so both must outlive it. One object serves one
// Run().
class TDemoCheck {
public:
    TDemoCheck(const TDemoCheckOptions& aOptions, TDemoCheckResult& aResult) : fOptions(aOptions), fResult(aResult) {}
    // Covers an exception that leaves Run() early, such as one from the Progress handler, which is
    // called outside the try block. After a normal Run() the pointers are already null and the
    // second call finds nothing to release.
    ~TDemoCheck() { Teardown(); }
    TDemoCheck(const TDemoCheck&) = delete;
    TDemoCheck& operator=(const TDemoCheck&) = delete;

    void Run() {
        Step(QStringLiteral("Ключ настроек и таблица шифра пакетов"), [&] { CheckSecrets(); });
        Step(QStringLiteral("Коллекция прошивок"), [&] { ScanCollection(); });
        Step(QStringLiteral("Подключение к блоку"), [&] { Connect(); });
        Step(QStringLiteral("Загрузка прошивки блока"), [&] { LoadFirmware(); });
        Step(QStringLiteral("Вкладка и панель индикаторов"), [&] { BuildTab(); });
        Step(QStringLiteral("Опрос блока рабочим процессом"), [&] { Poll(); });
        // The picture must be taken before Teardown() destroys the host. It is also taken after a
        // failed step, provided BuildTab() got as far as making the host.
        if (!fOptions.Picture.isEmpty() && fHost) fHost->grab().save(fOptions.Picture);
        Teardown();
        fResult.Passed = fResult.Failures.isEmpty();
    }

private:
    void Step(const QString& aCaption, const std::function<void()>& aStep) {
        // Later steps use fields set by earlier ones without testing them, so nothing runs after a
        // failure. If Connect() throws, LoadFirmware() never touches fBlock, and Failures holds
        // that single entry.
        if (!fResult.Failures.isEmpty()) return;
        if (fOptions.Progress) fOptions.Progress(aCaption + QStringLiteral("..."));
        try {
            aStep();
        } catch (const std::exception& e) {
            // The caption tells which step failed, as in "Подключение к блоку: не дождались: ...".
            Fail(aCaption + QStringLiteral(": ") + ExceptionMessage(e));
        }
    }
    void Fail(const QString& aText) { fResult.Failures << aText; }
    // Leaves the current step by throwing to Step(). The text is built before the condition is
    // tested, so its arguments must be valid in either case.
    void Require(bool aCondition, const QString& aText) {
        if (!aCondition) throw Exception(aText);
    }
    // Events keep being handled on this thread during the wait. TimeoutMs applies to each wait
    // separately, so a run with several slow steps can last longer than that.
    void Wait(const std::function<bool()>& aDone, const QString& aWhat) {
        Require(PumpUntil(aDone, fOptions.TimeoutMs), Format(QStringLiteral("не дождались: %s"), {aWhat}));
    }

    void CheckSecrets() {
        // The key file has to be named before the cipher is used; the round trip below then shows
        // that encrypting and decrypting with it agree.
        TLyxSettingsCipher::SetKeyFile(DataPath() + QStringLiteral("settings.key"));
        TLyxSettingsCipher cipher;
        const QString text = QStringLiteral("проверка ключа");
        Require(cipher.DecryptString(cipher.EncryptString(text)) == text, QStringLiteral("ключ настроек не расшифровывает то, что зашифровал"));
        const TPacketCodeTableState table = InstallPacketCodeTable(DataPath() + QStringLiteral("packet-codes.txt"));
        Require(table.Loaded, table.Problem);
        // A table that loads with a warning still fails the step.
        Require(table.Warning.isEmpty(), table.Warning);
    }

    void ScanCollection() {
        fCollection = std::make_shared<TFirmwareCollection>();
        fCollection->SetLoader(std::make_shared<TFirmwareCollectionXmlLoader>(FirmwareInfoFileName(), FirmwarePath()));
        fCollection->SetSaver(std::make_shared<TFirmwareCollectionXmlSaver>(FirmwareInfoFileName()));
        // The handler holds its own share of the flag, so an event that comes after the wait has
        // timed out still finds it alive. It is atomic in case the event is raised on another
        // thread.
        auto scanned = std::make_shared<std::atomic<bool>>(false);
        fCollection->Events()->SubscribeFunc(scanned, [scanned](const IEventPtr<IFirmwareCollection>& aEvent) {
            if (aEvent->Code() == FirmwareCollectionScanned) *scanned = true;
        });
        // Starts after the subscription, so the end of even a very short scan is not missed.
        fCollection->Scan(FirmwarePath());
        Wait([&] { return scanned->load(); }, QStringLiteral("конец просмотра папки прошивок"));
        // A finished scan does not mean that a package was found, hence the separate check.
        Require(fCollection->Count() > 0, Format(QStringLiteral("в папке \"%s\" нет прошивок"), {FirmwarePath()}));
    }

    void Connect() {
        auto desktop = std::make_shared<TDunelDesktop>();
        desktop->Load(std::make_shared<TDesktopFileLoader>(DesktopFileName()));
        const ILyxXmlNodePtr block = desktop->GetXMLNode(QStringLiteral("DefaultFrames"))
                                         ->ChildNodes()->GetItems(QStringLiteral("TWorkMainFrame"))
                                         ->ChildNodes()->GetItems(QStringLiteral("block"));
        fResult.PortName = block->ChildNodes()->GetItems(QStringLiteral("PortName"))->Text();
        Require(!fResult.PortName.isEmpty(), Format(QStringLiteral("в \"%s\" не указан порт вкладки \"Блок\""), {DesktopFileName()}));
        // As the work tab does at start-up with its desktop node.
        fBlock = std::make_shared<TBlock>(std::make_shared<TNewBlockOperate>());
        fBlock->ConnectionInfo()->SetValue(QStringLiteral("PortName"), fResult.PortName);
        // Text that is missing or not a number turns into 0, so the block is given a number in any
        // case.
        fBlock->ConnectionInfo()->SetValue(QStringLiteral("CryptIndex"),
                                           QString::number(block->ChildNodes()->GetItems(QStringLiteral("ci"))->Text().toInt()));
        fBlock->Connect();
        // The return of Connect() is not taken as success; the step passes once the block reports
        // itself connected.
        Wait([&] { return fBlock->Connected(); }, Format(QStringLiteral("ответ блока на порту \"%s\""), {fResult.PortName}));
    }

    void LoadFirmware() {
        // Stored before the checks, so the result names the controller's package even when the
        // collection lacks it.
        fResult.FirmwareID = fBlock->Info()->FirmwareID();
        Require(!fResult.FirmwareID.isEmpty(), QStringLiteral("в блоке нет прошивки"));
        fFirmware = fCollection->FindByID(fResult.FirmwareID);
        Require(fFirmware != nullptr, Format(QStringLiteral("прошивки \"%s\" нет в коллекции"), {fResult.FirmwareID}));
        fFirmware->Load();
    }

    // The steps of loading a package into a tab, in the tab's order.
    void BuildTab() {
        fHost = std::make_unique<QWidget>();
        fHost->resize(1280, 800);
        fContainer = TIndicatorsContainer::Make(fHost.get());
        TTabOptions options{.WorkMode = wmWork, .Connection = fBlock};
        // The places must be filled before the options are moved into the services on the next
        // line. fMessages goes in here, which is how the rules' texts reach Poll().
        fContainer->FillPlaces(options.Places, fMessages);
        fServices = std::make_unique<TMainTabServices>(std::move(options));
        LoadDemoPackageIntoTab(fFirmware, *fServices, *fContainer, fHost.get());
        const std::vector<IIndicatorPtr> indicators = fContainer->IndicatorsList()->ToArray();
        const ILyxXmlNodePtr dashboard = fFirmware->VisualXML()->ChildNodes()->GetItems(QStringLiteral("RootPanel"));
        fHost->show();

        QMap<QString, int> expected{{QStringLiteral("TDunelGridPanel"), 1}}; // the root panel
        CountKinds(dashboard, expected, fResult.Skipped);
        for (const IIndicatorPtr& indicator : indicators) ++fResult.Created[indicator->ClsName()];
        // The maps must match exactly, so one indicator too many fails like one too few: two "sp"
        // elements need two created. Kinds nobody registered are reported in Skipped and do not
        // fail the step.
        Require(fResult.Created == expected, QStringLiteral("созданы не все индикаторы известных видов"));
    }

    void Poll() {
        const std::shared_ptr<TWorkProcesses> processes = fServices->WorkProcesses();
        processes->LoadFromXML(fFirmware->WorkXML()->ChildNodes()->GetItems(QStringLiteral("Work")));
        Require(processes->Count() > 0, QStringLiteral("в прошивке нет рабочего процесса"));
        fResult.ReadPeriod = processes->GetItems(0)->ReadPeriod();
        // The subscription is kept in a field so that it lasts until Teardown(), and is made
        // before the processes start.
        fPushed = RoutePushedData(*fBlock, fServices->Sensors());
        // The engine speeds below are read from the history, so it must be on before the first
        // pass.
        fServices->HistoryEnabled()->SetValue(true);
        processes->StartAll();
        const std::shared_ptr<TDataIndexProvider> index = fServices->DataIndex();
        Wait([&] { return index->Count() >= fOptions.Records; }, Format(QStringLiteral("%d проходов опроса"), {fOptions.Records}));
        // Polling stops before the count is taken, so the count and the history read below belong
        // together. More records than asked for may have come in by then.
        processes->StopAll();
        fResult.Records = index->Count();

        const IParameterPtr rpm = fServices->Parameters()->FindByName(QStringLiteral("Обороты"));
        const IParameterPtr temperature = fServices->Parameters()->FindByName(QStringLiteral("Т перехода на газ"));
        Require(rpm && temperature, QStringLiteral("в прошивке нет параметров \"Обороты\" и \"Т перехода на газ\""));
        for (int32_t i = 0; i < fResult.Records; ++i) fResult.RpmSeen << rpm->GetHistoryData(i)->AsString();
        fResult.SwitchTemperature = temperature->Data()->AsString();
        const QStringList values = fResult.RpmSeen;
        // The set drops repeats: 780, 780, 812 leaves two values and passes, while 780 throughout
        // leaves one and fails.
        Require(std::set<QString>(values.begin(), values.end()).size() > 1,
                QStringLiteral("обороты не менялись: ") + values.join(QStringLiteral(", ")));
        // The rule on the mode acts in a task of its own.
        Wait([&] { return !fMessages->Texts().isEmpty(); }, QStringLiteral("сообщение правила"));
        fResult.Messages = fMessages->Texts();
    }

    // Works from any stage, since a failed step may leave later fields null. The sources of new
    // data are stopped first, then the objects that receive it are released.
    void Teardown() {
        if (fServices) {
            if (const auto processes = fServices->WorkProcesses()) processes->StopAll();
        }
        fPushed.reset();
        if (fBlock) fBlock->Disconnect();
        // The indicators go before the services they use.
        fHost.reset();
        // Calls already queued for the main thread run now, while the services and the container
        // still exist.
        MainThread().ProcessPending();
        fServices.reset();
        fContainer.reset();
        fBlock.reset();
        fCollection.reset();
    }

    const TDemoCheckOptions& fOptions;
    TDemoCheckResult& fResult;
    const std::shared_ptr<TRecordedShowEvents> fMessages = std::make_shared<TRecordedShowEvents>();
    std::shared_ptr<TFirmwareCollection> fCollection;
    std::shared_ptr<TBlock> fBlock;
    IFirmwarePtr fFirmware;
    std::unique_ptr<QWidget> fHost;
    std::shared_ptr<TIndicatorsContainer> fContainer;
    std::unique_ptr<TMainTabServices> fServices;
    ISubscriptionPtr<IBlock> fPushed;
};

} // namespace

// The order matters: parameters are bound to sensors, so sensors load first, and styles are in
// place before the panel is built. Initialising starts only when everything is loaded. Exceptions
// pass to the caller.
void LoadDemoPackageIntoTab(const IFirmwarePtr& aFirmware, TMainTabServices& aServices, TIndicatorsContainer& aContainer,
                            QWidget* aHost) {
    aServices.SetFirmware(aFirmware);
    const ILyxXmlNodesPtr work = aFirmware->WorkXML()->ChildNodes();
    aServices.Sensors()->LoadFromXML(work->GetItems(QStringLiteral("Sensors")));
    aServices.Parameters()->LoadFromXML(work->GetItems(QStringLiteral("Parameters")));
    aServices.Rules()->LoadData(work->GetItems(QStringLiteral("Rules")));
    aContainer.StylesHolder()->LoadFromXMLNode(aFirmware->StylesXML()->ChildNodes()->GetItems(QStringLiteral("Styles")));
    aContainer.BuildRootPanel(aHost, aFirmware->VisualXML()->ChildNodes()->GetItems(QStringLiteral("RootPanel")));
    // One list serves both loops, so the indicators that get LoadComplete() are the same ones that
    // get Init().
    const std::vector<IIndicatorPtr> indicators = aContainer.IndicatorsList()->ToArray();
    // A loop of its own, so that all indicators are complete before the rules run and before the
    // first of them is initialised.
    for (const IIndicatorPtr& indicator : indicators) indicator->LoadComplete();
    aServices.Rules()->Init();
    aServices.Rules()->Execute();
    for (const ISensorPtr& sensor : aServices.Sensors()->ToArray()) sensor->Init(true);
    for (const IParameterPtr& parameter : aServices.Parameters()->ToArray()) parameter->Init();
    for (const IIndicatorPtr& indicator : indicators) indicator->Init();
}

// The application paths must be set beforehand, because the steps take the data folder, the
// desktop file and the package folder from them. A failed step does not throw from here; it shows
// in Failures.
TDemoCheckResult RunDemoCheck(const TDemoCheckOptions& aOptions) {
    TDemoCheckResult result;
    // Made before the libraries and destroyed after them, so it also catches what they log while
    // being registered and removed.
    const TScopedDemoLog log(TDemoLogEcho::None);
    {
        const TRegisteredLibraries libraries(CheckLibraries());
        // What the main window registers at start-up: the access level (2
        // after its delayed start), the hint window, the version sent to the
        // controller.
        const TGlobalServiceScope<IAccessLevel> accessLevel(InterfaceKey<IAccessLevel>(), std::make_shared<TAccessLevel>(2));
        const TGlobalServiceScope<IHintWindow> hintWindow(InterfaceKey<IHintWindow>(), std::make_shared<TLyxHintWindow>());
        const TGlobalServiceScope<IReactValue<uint8_t>> version(QStringLiteral("DunelVersion"), std::make_shared<TReactValue<uint8_t>>(3));
        // The temporary is destroyed at the end of this statement, while the services and
        // libraries above are still registered.
        TDemoCheck(aOptions, result).Run();
    }
    // Read after the inner block has closed, so problems logged during its clean-up are included.
    result.Problems = log.Backend().Problems();
    return result;
}

} // namespace dunel
