// A simulated controller on a pseudo-terminal for trying the program by hand:
// prints the terminal's path and serves until interrupted.

#include "foundation/exceptions.h"
#include "foundation/formatsettings.h"
#include "testing/simpty.h"

#include <QString>
#include <csignal>
#include <cstdio>

using namespace dunel;

namespace {

const char* const USAGE =
    "Использование: dunel-simcontroller [--table ФАЙЛ] [--index N] [--pace БОД] [--echo] [--loader]\n"
    "  --table ФАЙЛ  таблица кодов шифра (256 шестнадцатеричных чисел через пробел);\n"
    "                без неё блок не шифрует пакеты\n"
    "  --index N     начальный индекс кода\n"
    "  --pace БОД    передавать ответы по байту со скоростью линии (например 57600)\n"
    "  --echo        линия возвращает каждый переданный байт\n"
    "  --loader      блок в режиме загрузчика\n";

int Fail(const QString& aText) {
    std::fprintf(stderr, "%s\n%s", aText.toLocal8Bit().constData(), USAGE);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QString tableFile;
    int index = 0;
    TSimPtyOptions options;
    bool echo = false;
    bool loader = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const bool needsValue = arg == "--table" || arg == "--index" || arg == "--pace";
        if (needsValue && i + 1 >= argc) return Fail(QStringLiteral("Не задано значение параметра ") + arg);
        const QString value = needsValue ? QString::fromLocal8Bit(argv[++i]) : QString();
        int number = 0;
        if (needsValue && arg != "--table" && (!TryStrToInt(value, number) || number < 0))
            return Fail(QStringLiteral("Неверное значение параметра ") + arg + QStringLiteral(": ") + value);
        if (arg == "--table") tableFile = value;
        else if (arg == "--index") index = number;
        else if (arg == "--pace") options.PaceBaud = static_cast<uint32_t>(number);
        else if (arg == "--echo") echo = true;
        else if (arg == "--loader") loader = true;
        else return Fail(QStringLiteral("Неизвестный параметр: ") + arg);
    }

    // Wait for the end signals in this thread only; the server's thread
    // inherits the blocked mask.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    try {
        TSimController sim(tableFile.isEmpty() ? TBytes{} : TSimController::LoadCodeTable(tableFile));
        sim.SetCodeIndex(static_cast<uint8_t>(index));
        sim.SetEcho(echo);
        if (loader) sim.SetMode(TSimMode::smLoader);
        TSimPtyServer server(std::move(sim), options);
        server.Start();
        std::printf("%s\n", server.SlavePath().toLocal8Bit().constData());
        std::fflush(stdout);
        int received = 0;
        sigwait(&endSignals, &received);
        server.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", ExceptionMessage(e).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
