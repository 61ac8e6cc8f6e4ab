// Makes the demonstration's data folder and simulated controller from the
// readable sources (see demodata.h and --help).

#include "demo/demodata.h"
#include "demo/demolog.h"
#include "foundation/exceptions.h"
#include "foundation/mainthread.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

using namespace dunel;

namespace {

// Kept as UTF-8 bytes: --help prints them unchanged with printf, while the error paths decode them
// with fromUtf8 for the QTextStream.
const char* const kUsage =
    "dunel-demodata: готовит демонстрацию программы без блока.\n"
    "\n"
    "Использование:\n"
    "  dunel-demodata --sources КАТАЛОГ --out КАТАЛОГ [--link ПУТЬ]\n"
    "\n"
    "  --sources  каталог demo/ проекта: package/ (документы пакета) и controller.xml\n"
    "  --out      каталог, в котором создаются data/ (папка данных программы, запущенной\n"
    "             из этого каталога с -P), Прошивки/ и sim/ (память и параметры симулятора блока)\n"
    "  --link     имя порта симулятора (по умолчанию <out>/ttyDEMO)\n";

} // namespace

// Exit codes: 0 for success or --help, 1 when MakeDemoData throws, 2 for a bad command line. The
// application object comes first because arguments() needs it, and the main-thread service must be
// installed before MakeDemoData runs.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InstallQtMainThread();
    const TScopedDemoLog log(TDemoLogEcho::Problems);
    QTextStream err(stderr);
    TDemoDataOptions options;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--help")) {
            std::printf("%s", kUsage);
            return 0;
        }
        // Points at the field the next argument fills, null for an unknown option. The value is
        // taken whatever it looks like: "--out --link x" sets Out to "--link", then x is refused
        // as unknown. A repeated option overwrites the earlier value.
        QString* value = args[i] == QLatin1String("--sources") ? &options.Sources
                         : args[i] == QLatin1String("--out")   ? &options.Out
                         : args[i] == QLatin1String("--link")  ? &options.LinkPath
                                                               : nullptr;
        if (!value || i + 1 >= args.size()) {
            err << QString::fromUtf8(kUsage);
            return 2;
        }
        *value = args[++i];
    }
    // Also catches an option given as an empty string. LinkPath may stay empty, since it has a
    // default.
    if (options.Sources.isEmpty() || options.Out.isEmpty()) {
        err << QString::fromUtf8(kUsage);
        return 2;
    }
    try {
        const TDemoData made = MakeDemoData(options);
        QTextStream out(stdout);
        out << QStringLiteral("Пакет: ") << made.PackageFile << '\n'
            << QStringLiteral("Папка данных: ") << made.DataFolder << '\n'
            << QStringLiteral("Параметры симулятора: ") << made.SimArgsFile << '\n';
    } catch (const std::exception& e) {
        err << ExceptionMessage(e) << '\n';
        return 1;
    }
    return 0;
}
