// Opening the archive window over an archive of 10,000 clients: the list is
// read from the index in one statement and shown through a model. For
// reference, the texts of the list read the earlier way (a statement for
// the clients, then one for each client's parameters) and through the one
// statement.
//
// The archive: 10,000 clients in the index "db.sqlite3" (no folders: the
// list reads the index only), eight parameter names and four parameters per
// client, as a busy workshop's archive after some years.
//
// BM_FoldEnd/<seconds recorded>: a recording a crash ended (its journal
// only: a 400-byte sensor and the 8-byte time, 8 passes a second) in one of
// a client's 12 visits (each with restore points and data files), folded
// while the visits' tree shows the client, and said in the message window
// as the main window says it. Reported: the longest stretch in which the
// main thread's event loop did not come round (longest_ms), the fold until
// said (fold_ms) and the journal's size (journal_mb).

#include "clients/clients.h"
#include "clients/recordingfolds.h"
#include "clients/recordingjournal.h"
#include "clients/restorepoints.h"
#include "clients/sqlitedb.h"
#include "clients/ui/restorepointsframe.h"
#include "clients/ui/selectclientform.h"
#include "clients/ui/selectclientframe.h"
#include "controls/formmsg.h"
#include "orn/model/historystream.h"
#include "foundation/interfacecontainer.h"
#include "foundation/mainthread.h"
#include "foundation/quicklogger.h"
#include "foundation/streamutils.h"
#include "generics/collections/registrylookup.h"
#include "testing/memorylogger.h"
#include "testing/testfont.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace dunel;

namespace {

constexpr int kClients = 10000;
constexpr int kParamNames = 8;
constexpr int kParamsPerClient = 4;

std::shared_ptr<TClients>& Archive() {
    static QTemporaryDir dir;
    static std::shared_ptr<TClients> clients = [] {
        QDir().mkpath(dir.path() + QStringLiteral("/storage"));
        auto made = TClients::Create(dir.path() + QStringLiteral("/storage/"));
        TSqlConnection& conn = *made->conn();
        TSqlTransaction transaction(conn);
        for (int n = 1; n <= kParamNames; ++n) {
            TSqlStatement insert = conn.Prepare("INSERT INTO [paramnames] ([name]) VALUES (:name)");
            insert.BindText(":name", QStringLiteral("Параметр %1").arg(n));
            insert.Execute();
        }
        const TDateTime start = Now() - 3 * 365;
        for (int c = 1; c <= kClients; ++c) {
            TSqlStatement client = conn.Prepare(
                "INSERT INTO [clients] ([vin], [SerialNumber], [create_time], [filename]) VALUES (:vin, :sn, :ct, :fn)");
            const QString vin = QStringLiteral("XTA2170%1").arg(c, 10, 10, QLatin1Char('0'));
            client.BindText(":vin", vin);
            client.BindText(":sn", QString::number(100000 + c));
            client.BindDateTime(":ct", start + c * (3 * 365.0 / kClients));
            client.BindText(":fn", vin);
            client.Execute();
            for (int p = 0; p < kParamsPerClient; ++p) {
                TSqlStatement param =
                    conn.Prepare("INSERT INTO [params] ([client_id], [paramname_id], [value]) VALUES (:c, :p, :v)");
                param.BindInt(":c", c);
                param.BindInt(":p", 1 + (c + p) % kParamNames);
                param.BindText(":v", QStringLiteral("значение %1").arg(c * 7 + p));
                param.Execute();
            }
        }
        transaction.Commit();
        return made;
    }();
    return clients;
}

// The earlier way: the clients, then the parameters client by client.
void BM_PerClientQueries(benchmark::State& state) {
    TSqlConnection& conn = *Archive()->conn();
    for (auto _ : state) {
        int64_t values = 0;
        TSqlStatement select = conn.Prepare(
            "SELECT [client_id], [vin], [SerialNumber], [filename], [create_time], [comment] FROM [clients]");
        while (select.Step()) {
            for (int c = 0; c < 6; ++c) values += select.ColumnText(c).size();
            TSqlStatement params = conn.Prepare("SELECT [paramname_id], [value] FROM [params] WHERE [client_id] = :client_id");
            params.BindInt(":client_id", select.ColumnInt(0));
            while (params.Step()) values += params.ColumnText(1).size();
        }
        benchmark::DoNotOptimize(values);
    }
}

// The same texts read through the one statement of the list.
void BM_OneStatement(benchmark::State& state) {
    TSqlConnection& conn = *Archive()->conn();
    for (auto _ : state) {
        int64_t values = 0;
        TSqlStatement select = conn.Prepare(
            "SELECT c.[client_id], c.[vin], c.[SerialNumber], c.[filename], c.[create_time], c.[comment], "
            "p.[paramname_id], p.[value] FROM [clients] c LEFT JOIN [params] p ON p.[client_id] = c.[client_id] "
            "ORDER BY c.[client_id], p.[param_id]");
        int64_t current = -1;
        while (select.Step()) {
            if (select.ColumnInt(0) != current) {
                current = select.ColumnInt(0);
                for (int c = 0; c < 6; ++c) values += select.ColumnText(c).size();
            }
            values += select.ColumnText(7).size();
        }
        benchmark::DoNotOptimize(values);
    }
}

// The rows of the list as the client database hands them out (times
// written as ISO 8601 with the local offset).
void BM_SelectClients(benchmark::State& state) {
    for (auto _ : state) {
        auto rows = Archive()->SelectClients(0);
        if (rows.size() != kClients) state.SkipWithError("wrong number of rows");
        benchmark::DoNotOptimize(rows);
    }
}

// The window made, filled, shown and drawn, then closed.
void BM_OpenSelectionForm(benchmark::State& state) {
    const IClientPtr current = Archive()->FindClientByClientID(QStringLiteral("XTA21700000005000"));
    for (auto _ : state) {
        TSelectClientForm form;
        form.Execute(current, false);
        form.repaint();
        QApplication::processEvents();
        if (form.SelectClientFrame()->Model()->Rows().size() != kClients) state.SkipWithError("wrong number of rows");
        form.close();
    }
}

// What the main window does with a note: the message window shows it.
class TNotesShown final : public IRecordingNotices {
public:
    void RecordingNote(const TRecordingNote& aNote) override { AddInfoMsg(aNote.Caption, aNote.Text, msmShowForm); }
};

void BM_FoldEnd(benchmark::State& state) {
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    Reg<IRecordingNotices>(GlobalInterfaceContainer(), std::make_shared<TNotesShown>());
    double longest = 0;
    double fold = 0;
    double journalMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root;
        const QString storage = root.filePath(QStringLiteral("storage")) + u'/';
        QDir().mkpath(storage);
        IVisitPtr crashed;
        {
            const auto clients = TClients::Create(storage);
            const IClientPtr client = clients->NewClient(QStringLiteral("VIN1"), QStringLiteral("SN1"), false);
            for (int day = 1; day <= 12; ++day) {
                const IVisitPtr visit = client->CreateVisit(EncodeDate(2024, 3, day));
                for (int i = 0; i < 3; ++i) visit->CreateRestorePointFile()->Save();
                for (int i = 0; i < 4; ++i) visit->DataFiles()->NewDataFile()->SetCaption(QStringLiteral("Запись %1").arg(i));
                crashed = visit;
            }
            auto sensor = std::make_shared<THistoryStream>();
            auto time = std::make_shared<THistoryStream>();
            TRecordingJournalOptions options;
            options.DataFileName = crashed->Folder() + QStringLiteral("0010.d");
            options.Items = {{QStringLiteral("Текущие данные"), false, sensor, 0}, {QStringLiteral("time"), true, time, 0}};
            TRecordingJournal journal(options);
            for (int64_t record = 0; record < state.range(0) * 8; ++record) {
                sensor->Append(static_cast<int32_t>(record), TBytes(400, static_cast<uint8_t>(record)));
                time->Append(static_cast<int32_t>(record), TBytes(8, static_cast<uint8_t>(record)));
                if (record % 8 == 7 && !journal.StepNow()) state.SkipWithError("journal not written");
            }
            journalMb = static_cast<double>(QFileInfo(TRecordingJournal::FileNameOf(options.DataFileName)).size()) / 1e6;
        }
        const auto clients = TClients::Create(storage);
        const auto archive = Find<IClients>(GlobalInterfaceContainer());
        Unreg<IClients>(GlobalInterfaceContainer());
        Reg<IClients>(GlobalInterfaceContainer(), std::static_pointer_cast<IClients>(clients));
        TFormMsg messages;
        SetFormMsg(&messages);
        TRestorePointsFrame tree;
        tree.resize(560, 380);
        tree.SetSelectedClient(clients->FindClientByClientID(QStringLiteral("VIN1")));
        tree.show();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 stretch = 0;
        QTimer beat;
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            stretch = std::max(stretch, now - last);
            last = now;
        });
        beat.start(0);
        // The tree lists every visit; the crashed one's journal is folded.
        tree.SetSelectedClient(tree.SelectedClient());
        while (!TRecordingFolds::Instance().Idle() || messages.TotalCount() == 0) QCoreApplication::processEvents();
        const double until = clock.nsecsElapsed() / 1e6;
        state.PauseTiming();
        beat.stop();
        if (messages.TotalCount() != 1) state.SkipWithError("not said");
        longest = std::max(longest, stretch / 1e6);
        fold = std::max(fold, until);
        SetFormMsg(nullptr);
        Unreg<IClients>(GlobalInterfaceContainer());
        Reg<IClients>(GlobalInterfaceContainer(), archive);
        state.ResumeTiming();
    }
    Unreg<IRecordingNotices>(GlobalInterfaceContainer());
    state.counters["longest_ms"] = longest;
    state.counters["fold_ms"] = fold;
    state.counters["journal_mb"] = journalMb;
}

// A start opens an archive of kClients client folders whose index is in
// step with them (each start brings it so, reading every client's file and
// the index), and closes it.
void BM_OpenArchiveOfFolders(benchmark::State& state) {
    static QTemporaryDir dir;
    const QString storage = dir.path() + QStringLiteral("/storage/");
    if (!QFileInfo::exists(storage)) {
        for (int c = 1; c <= kClients; ++c) {
            const QString vin = QStringLiteral("XTA2170%1").arg(c, 10, 10, QLatin1Char('0'));
            QDir().mkpath(storage + vin);
            QFile file(storage + vin + QStringLiteral("/data"));
            if (!file.open(QIODevice::WriteOnly)) state.SkipWithError("no client file");
            QString text = QStringLiteral("[Main]\r\nClientID=%1\r\nSerialNumber=%2\r\n[Params]\r\n").arg(vin).arg(100000 + c);
            for (int p = 0; p < kParamsPerClient; ++p)
                text += QStringLiteral("Параметр %1=значение %2\r\n").arg(1 + (c + p) % kParamNames).arg(c * 7 + p);
            const TBytes bytes = EncodeText(text, kAnsiEncoding);
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        }
        TClients::Create(storage);
    }
    for (auto _ : state) {
        const auto clients = TClients::Create(storage);
        if (clients->Count() != kClients) state.SkipWithError("not every client indexed");
    }
}

} // namespace

BENCHMARK(BM_OpenArchiveOfFolders)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FoldEnd)->Arg(3600)->Arg(8 * 3600)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PerClientQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectClients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSelectionForm)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Offscreen unless a display is asked for (QT_QPA_PLATFORM=xcb).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallTestFont();
    InstallQtMainThread();
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    Reg<IClients>(GlobalInterfaceContainer(), Archive());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Unreg<IClients>(GlobalInterfaceContainer());
    return 0;
}
