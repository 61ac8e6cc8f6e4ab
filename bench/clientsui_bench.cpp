// Opening the archive window over an archive of 10,000 clients: the list is
// read from the index in one statement and shown through a model. For
// reference, the texts of the list read the earlier way (a statement for
// the clients, then one for each client's parameters) and through the one
// statement.
//
// The archive: 10,000 clients in the index "db.sqlite3" (no folders: the
// list reads the index only), eight parameter names and four parameters per
// client, as a busy workshop's archive after some years.

#include "clients/clients.h"
#include "clients/sqlitedb.h"
#include "clients/ui/selectclientform.h"
#include "clients/ui/selectclientframe.h"
#include "foundation/interfacecontainer.h"
#include "foundation/quicklogger.h"
#include "generics/collections/registrylookup.h"
#include "testing/memorylogger.h"
#include "testing/testfont.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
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

} // namespace

BENCHMARK(BM_PerClientQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneStatement)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectClients)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSelectionForm)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallTestFont();
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    Reg<IClients>(GlobalInterfaceContainer(), Archive());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Unreg<IClients>(GlobalInterfaceContainer());
    return 0;
}
