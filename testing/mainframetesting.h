#pragma once
// Main tabs for tests (the shell's and every tab built on the base):
// TMainFrameTestHost makes what a tab takes from the program, the way the
// program makes it, for the life of a test:
//   - a temporary program folder with the data folder beside it ("-P") and
//     the firmware folder "Прошивки" (the application paths point there);
//   - the start-up registrations a dashboard needs (the non-visual chain,
//     the indicator framework and the indicator library);
//   - in the global registry: the access level (2, as after start-up), the
//     hint window, the desktop (no file until a test saves one), the
//     configuration, the firmware collection over the firmware folder, and
//     a waiting window that records instead of showing;
//   - the message window (Messages() keeps what the tab reported);
//   - message boxes answered by the test (Answers, first one first; Yes
//     when none is left), the questions kept in Questions;
//   - a memory log (Log).
//
//   TMainFrameTestHost host;
//   host.AddPackage(MakeDashboardFirmware("FW1", {}, QString::fromLatin1(kTestFontFamily)));
//   auto* tab = host.NewTab<TCustomMainFrame>();          // 1280 x 800, shown
//   tab->FirmwareLoadEx("FW1");
//   ASSERT_TRUE(host.WaitLoaded(*tab));                   // pumps the main thread
//
// A descendant tab is made the same way (NewTab<TWorkMainFrame>(args…)):
// the host gives it a parent-less life and deletes what is left of it
// before the services go.
//
// Main thread.

#include "controls/formmsg.h"
#include "controls/hintwindow.h"
#include "foundation/apppaths.h"
#include "foundation/mainthread.h"
#include "foundation/ui/formutils.h"
#include "foundation/waiting.h"
#include "indicators/framework/frameworkregistration.h"
#include "indicators/library/libraryregistration.h"
#include "orn/firmware/collection.h"
#include "orn/tab/libraries.h"
#include "shell/config.h"
#include "shell/custommainframe.h"
#include "shell/desktop.h"
#include "testing/firmwarefixture.h"
#include "testing/indicatortesting.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <deque>
#include <mutex>

namespace dunel {

// A waiting window that only records what it is asked; any thread may
// report progress.
class TRecordingWaiting final : public ILyxWaiting, public TInterfacedObject {
public:
    void Start(const QString& aCaption, const QString& aDescription, TUserBreakFunc, bool) override {
        std::lock_guard g(fLock);
        ++fStarts;
        fCaption = aCaption;
        fDescription = aDescription;
    }
    void Stop() override {
        std::lock_guard g(fLock);
        ++fStops;
    }
    void Progress(int32_t aPos, int32_t aMax) override {
        std::lock_guard g(fLock);
        fProgress << QStringLiteral("%1/%2").arg(aPos).arg(aMax);
    }
    void QueueProgress(int32_t aPos, int32_t aMax) override { Progress(aPos, aMax); }
    QString Description() override {
        std::lock_guard g(fLock);
        return fDescription;
    }
    void SetDescription(const QString& aValue) override {
        std::lock_guard g(fLock);
        fDescription = aValue;
    }
    QString Caption() override {
        std::lock_guard g(fLock);
        return fCaption;
    }
    void SetCaption(const QString& aValue) override {
        std::lock_guard g(fLock);
        fCaption = aValue;
    }
    TUserBreakFunc OnUserBreak() override { return {}; }
    void SetOnUserBreak(TUserBreakFunc) override {}
    int32_t StartInterval() override { return fStartInterval; }
    void SetStartInterval(int32_t aValue) override { fStartInterval = aValue; }
    int32_t StopInterval() override { return fStopInterval; }
    void SetStopInterval(int32_t aValue) override { fStopInterval = aValue; }

    int Starts() {
        std::lock_guard g(fLock);
        return fStarts;
    }
    int Stops() {
        std::lock_guard g(fLock);
        return fStops;
    }
    QStringList ProgressSteps() {
        std::lock_guard g(fLock);
        return fProgress;
    }

private:
    std::mutex fLock;
    int fStarts = 0;
    int fStops = 0;
    QString fCaption;
    QString fDescription;
    QStringList fProgress;
    std::atomic<int32_t> fStartInterval{0};
    std::atomic<int32_t> fStopInterval{0};
};

class TMainFrameTestHost {
public:
    TMainFrameTestHost() {
        InitAppPaths(fFolder.filePath(QStringLiteral("dunel")), {QStringLiteral("-P")});
        QDir().mkpath(FirmwarePath());
        fCollection->SetLoader(std::make_shared<TFirmwareCollectionXmlLoader>(FirmwareInfoFileName(), FirmwarePath()));
        fCollection->SetSaver(std::make_shared<TFirmwareCollectionXmlSaver>(FirmwareInfoFileName()));
        SetFormMsg(fMessages.get());
        fPreviousBoxes = SetMessageBoxHandler([this](const TMessageBoxRequest& aRequest) {
            Questions << aRequest.Text;
            if (Answers.empty()) return QMessageBox::Yes;
            const QMessageBox::StandardButton answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
    }
    ~TMainFrameTestHost() {
        // The tabs (and their indicators) go before the services they use.
        for (const QPointer<TCustomMainFrame>& tab : fTabs) delete tab.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainThread().ProcessPending();
        SetMessageBoxHandler(fPreviousBoxes);
        SetFormMsg(nullptr);
        fMessages.reset();
        ClearAppPaths();
    }
    TMainFrameTestHost(const TMainFrameTestHost&) = delete;
    TMainFrameTestHost& operator=(const TMainFrameTestHost&) = delete;

    // A tab of the kind T made with aArgs after its owner (none), sized and
    // shown; the user and configuration names are those of the host.
    template <typename T = TCustomMainFrame, typename... A>
    T* NewTab(A&&... aArgs) {
        T* tab = new T(nullptr, std::forward<A>(aArgs)...);
        tab->SetUserName(UserName);
        tab->SetUserConfigName(UserConfigName);
        tab->resize(Size);
        tab->show();
        fTabs.emplace_back(tab);
        return tab;
    }

    // Writes the package into the firmware folder with the program's saver
    // and lets the collection find it (a scan, waited for).
    QString AddPackage(const IFirmwarePtr& aFirmware) {
        const QString file = SaveFixtureFirmware(aFirmware, FirmwarePath());
        Rescan();
        return file;
    }
    void Rescan() {
        std::atomic<bool> scanned{false};
        const auto subscriber = std::make_shared<int>(0);
        fCollection->Events()->SubscribeFunc(subscriber, [&scanned](const IEventPtr<IFirmwareCollection>& aEvent) {
            if (aEvent->Code() == FirmwareCollectionScanned) scanned = true;
        });
        fCollection->Scan(FirmwarePath());
        // A bound only against a hang: a loaded machine may scan slowly.
        const bool ended = PumpUntil([&] { return scanned.load(); }, 120000);
        fCollection->Events()->Unsubscribe(subscriber);
        if (!ended) throw Exception(QStringLiteral("The scan of the firmware folder did not end"));
    }
    // Pumps the main thread until the tab has applied its last package load
    // and the waiting window is down.
    bool WaitLoaded(const TCustomMainFrame& aTab) {
        return PumpUntil([&] { return !aTab.FirmwareLoading() && Waiting()->Starts() == Waiting()->Stops(); });
    }

    const TMsgHistoryList& Messages() const { return fMessages->History(); }
    std::shared_ptr<TRecordingWaiting> Waiting() const { return fWaiting; }
    std::shared_ptr<TDunelDesktop> Desktop() const { return std::dynamic_pointer_cast<TDunelDesktop>(fDesktop.Service); }
    std::shared_ptr<IFirmwareCollection> Collection() const { return fCollection; }
    std::shared_ptr<IAccessLevel> AccessLevel() const { return fAccessLevel.Service; }
    QString Folder() const { return fFolder.path(); }

    QString UserName = QStringLiteral("техник");
    QString UserConfigName;
    QSize Size{1280, 800};
    std::deque<QMessageBox::StandardButton> Answers;
    QStringList Questions;
    // Installed first and removed last, so the teardown still logs.
    TScopedMemoryLogger Log;

private:
    QTemporaryDir fFolder;
    TRegisteredLibraries fLibraries{[] {
        TLibraryChain chain = NonVisualLibraries();
        chain.push_back(IndicatorFrameworkLibrary());
        chain.push_back(IndicatorLibraryLibrary());
        return chain;
    }()};
    TScopedGlobalService<IAccessLevel> fAccessLevel{std::make_shared<TAccessLevel>(2)};
    TScopedGlobalService<IHintWindow> fHintWindow{std::make_shared<TLyxHintWindow>()};
    TScopedGlobalService<IConfig> fConfig{std::make_shared<TConfig>()};
    TScopedGlobalService<IDesktop> fDesktop{std::make_shared<TDunelDesktop>()};
    const std::shared_ptr<TRecordingWaiting> fWaiting = std::make_shared<TRecordingWaiting>();
    TScopedGlobalService<ILyxWaiting> fWaitingScope{fWaiting};
    std::shared_ptr<TFirmwareCollection> fCollection = std::make_shared<TFirmwareCollection>();
    TScopedGlobalService<IFirmwareCollection> fCollectionScope{fCollection};
    std::unique_ptr<TFormMsg> fMessages = std::make_unique<TFormMsg>();
    TMessageBoxHandler fPreviousBoxes;
    std::vector<QPointer<TCustomMainFrame>> fTabs;
};

} // namespace dunel
