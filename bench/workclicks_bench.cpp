// The clicks "Запись" and "Остановить" in the program's own window, as a
// technician makes them over the demonstration: the program's main window
// (its registrations, its work and archive tabs) started from a program
// folder of the demonstration with "-P", offscreen at 1280 x 800, its work
// tab polling the simulated controller (in this process, on a
// pseudo-terminal, with the options the demonstration gives it) with the
// demonstration's package of 25 parameters kept in restore points. The log
// goes to the program's log folder as in the program.
//
// BM_WorkTabRecordAndStop/<rounds>: each round starts polling ("Получать
// данные", not measured), waits for the passes, clicks "Запись", records
// about two seconds, clicks "Остановить" and waits until the recording is
// in its file. Reported per click, the median of the rounds and the
// largest:
//   record_ms, stop_ms   the longest time the main thread served no event
//                        from the click until its work was done (the
//                        recording started; the recording in its file):
//                        what the user sees as the window's freeze;
//   *_handler_ms         the click's own handler, from trigger to return;
//   *_client_saves       writes of the client's file "<client>/data" (each
//                        a temporary file, an fsync, a rename and an fsync
//                        of the folder);
//   *_db_writes          write transactions of the client index.

#include "bench/benchsupport.h"
#include "block/packetcrypt.h"
#include "clients/clientfiles.h"
#include "controls/modal.h"
#include "demo/demodata.h"
#include "foundation/apppaths.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "foundation/settingscipher.h"
#include "foundation/ui/formutils.h"
#include "orn/model/tabstate.h"
#include "shell/mainform.h"
#include "shell/programlibraries.h"
#include "shell/workmainframe.h"
#include "testing/folderwatch.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/simargs.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>

using namespace dunel;

namespace {

constexpr int kWait = 60000;
const QString kDemoSources = QStringLiteral(DUNEL_DEMO_SOURCES);

struct TClickFigures {
    double StallMs = 0;
    double HandlerMs = 0;
    int ClientSaves = 0;
    int DbWrites = 0;
};

// The longest gap between the ticks of a timer of the main thread that ticks
// as often as it can: the longest time the thread served no event.
class THeartbeat {
public:
    THeartbeat() {
        fTimer.setInterval(0);
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            const qint64 now = fClock.nsecsElapsed();
            fLongest = std::max(fLongest, now - fLast);
            fLast = now;
        });
    }
    void Start() {
        fClock.start();
        fLast = 0;
        fLongest = 0;
        fTimer.start();
    }
    double Stop() {
        fTimer.stop();
        return std::max(fLongest, fClock.nsecsElapsed() - fLast) / 1e6;
    }

private:
    QTimer fTimer;
    QElapsedTimer fClock;
    qint64 fLast = 0;
    qint64 fLongest = 0;
};

// The demonstration's program folder with its simulated controller
// serving, and the program's window over it.
class TDemoWindow {
public:
    TDemoWindow() {
        {
            TScopedMemoryLogger quiet;
            fMade = MakeDemoData({.Sources = kDemoSources, .Out = fOut.path(), .LinkPath = fOut.filePath(QStringLiteral("ttyDEMO"))});
        }
        const TSimArgs args = ParseSimArgs(fMade.SimArgs);
        fServer = std::make_unique<TSimPtyServer>(MakeSimController(args), args.Options);
        fServer->Start();
        InitAppPaths(DemoProgramFile(fOut.path()), {QStringLiteral("-P")});
        RegisterQuickLogger(LogPath());
        SetLogLevel(ProgramLogLevel(QString()));
        TLyxSettingsCipher::SetKeyFile(DataPath() + QStringLiteral("settings.key"));
        fLibraries.emplace(ProgramLibraries());
        InstallPacketCodeTable(DataPath() + QStringLiteral("packet-codes.txt"));
        // Nothing should ask; if something does, it is answered at once.
        fPreviousBoxes = SetMessageBoxHandler([](const TMessageBoxRequest&) { return QMessageBox::No; });
        fPreviousModal = SetModalHandler([](QDialog& aDialog) {
            aDialog.reject();
            return aDialog.result();
        });
        TFormMainOptions options;
        options.Instance.RuntimeDir = fRuntime.path();
        options.DelayedInitMs = 0;
        fForm = std::make_unique<TFormMain>(options);
        fForm->resize(1280, 800);
        fForm->show();
    }
    ~TDemoWindow() {
        if (fForm) fForm->close();
        fForm.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainThread().ProcessPending();
        SetModalHandler(fPreviousModal);
        SetMessageBoxHandler(fPreviousBoxes);
        fLibraries.reset();
        RegisterLogger(nullptr);
        ClearAppPaths();
        fServer.reset();
    }

    // The work tab polling, its client known and its visit's restore point
    // written; nullptr when that did not come.
    TWorkMainFrame* Ready() {
        if (!PumpUntil([&] { return fForm->Initialized(); }, kWait)) return nullptr;
        auto* work = dynamic_cast<TWorkMainFrame*>(fForm->FindMainFrame(QStringLiteral("TWorkMainFrame")));
        if (!work) return nullptr;
        const bool ready = PumpUntil(
            [&] {
                const IClientPtr client = work->CurrentClient();
                const IVisitPtr visit = client ? client->SelectedVisit() : nullptr;
                return work->Firmware() && work->WorkProcesses()->IsStarted() && visit && visit->RestorePoints()->Count() > 0 &&
                       client->ParamCount() > 0;
            },
            kWait);
        return ready ? work : nullptr;
    }

private:
    QTemporaryDir fOut;
    QTemporaryDir fRuntime;
    TDemoData fMade;
    std::unique_ptr<TSimPtyServer> fServer;
    std::optional<TRegisteredLibraries> fLibraries;
    TMessageBoxHandler fPreviousBoxes;
    TModalHandler fPreviousModal;
    std::unique_ptr<TFormMain> fForm;
};

// Clicks aAction from within the event loop and serves events until aDone.
TClickFigures Click(QAction* aAction, const std::function<bool()>& aDone, TFolderWatch& aClient, TFolderWatch& aStorage) {
    aClient.Take();
    aStorage.Take();
    TClickFigures figures;
    THeartbeat heartbeat;
    heartbeat.Start();
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        QElapsedTimer handler;
        handler.start();
        aAction->trigger();
        figures.HandlerMs = handler.nsecsElapsed() / 1e6;
        clicked = true;
    });
    PumpUntil([&] { return clicked && aDone(); }, kWait);
    figures.StallMs = heartbeat.Stop();
    figures.ClientSaves = aClient.Take().MovedTo(QString::fromLatin1(kClientIniName));
    const TFolderEvents storage = aStorage.Take();
    figures.DbWrites = storage.Created(QStringLiteral("db.sqlite3-journal"));
    return figures;
}

double Median(std::vector<double> aValues) {
    if (aValues.empty()) return 0;
    std::sort(aValues.begin(), aValues.end());
    return aValues[aValues.size() / 2];
}

void Report(benchmark::State& state, const QString& aName, const std::vector<TClickFigures>& aRounds) {
    const auto report = [&](const char* aWhat, auto aField) {
        std::vector<double> values;
        for (const TClickFigures& f : aRounds) values.push_back(static_cast<double>(aField(f)));
        state.counters[(aName + QString::fromLatin1(aWhat)).toStdString()] = Median(values);
        state.counters[(aName + QString::fromLatin1(aWhat) + QStringLiteral("_max")).toStdString()] =
            values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    };
    report("_ms", [](const TClickFigures& f) { return f.StallMs; });
    report("_handler_ms", [](const TClickFigures& f) { return f.HandlerMs; });
    report("_client_saves", [](const TClickFigures& f) { return f.ClientSaves; });
    report("_db_writes", [](const TClickFigures& f) { return f.DbWrites; });
}

void BM_WorkTabRecordAndStop(benchmark::State& state) {
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TDemoWindow window;
        TWorkMainFrame* work = window.Ready();
        if (!work) {
            state.SkipWithError("the work tab did not poll the demonstration's controller");
            return;
        }
        const IClientPtr client = work->CurrentClient();
        TFolderWatch clientFolder(client->Folder());
        TFolderWatch storage(StoragePath());
        std::vector<TClickFigures> records, stops;
        const TWorkMainFrameActions& actions = work->WorkActions();
        for (int round = 0; round < rounds; ++round) {
            if (!work->WorkProcesses()->IsStarted()) actions.aWorkProcessStart->trigger();
            PumpUntil([&] { return work->WorkProcesses()->IsStarted(); }, kWait);
            records.push_back(Click(actions.aWorkProcessRecord, [&] { return work->HistoryEnabled(); }, clientFolder, storage));
            // About two seconds of recording at the demonstration's rate.
            const auto index = work->DataIndex();
            const int32_t from = index->Count();
            PumpUntil([&] { return index->Count() >= from + 8; }, kWait);
            const IVisitPtr visit = client->SelectedVisit();
            const IDataFilePtr file = visit ? visit->SelectedDataFile() : nullptr;
            if (!file) {
                state.SkipWithError("the recording has no file");
                return;
            }
            TFolderWatch visitFolder(visit->Folder());
            const QString fileName = QFileInfo(file->FullFileName()).fileName();
            int saved = 0;
            stops.push_back(Click(actions.aWorkProcessStop, [&] { return (saved += visitFolder.Take().MovedTo(fileName)) > 0; },
                                  clientFolder, storage));
        }
        Report(state, QStringLiteral("record"), records);
        Report(state, QStringLiteral("stop"), stops);
        state.counters["params"] = client->ParamCount();
    }
}

BENCHMARK(BM_WorkTabRecordAndStop)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
