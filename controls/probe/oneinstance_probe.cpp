// A program that runs the single-instance guard, for the tests that start
// it twice as real processes. It writes every log line and every hand-over
// it receives to its standard output, one per line:
//   LOG <0|1> <text>, READY, ARGS <identifier> <arguments joined by "|">,
//   ACTIVATED.
// The first instance accepts handed-over arguments when DUNEL_PROBE_ACCEPT
// is "1", and ends after its first activation. With DUNEL_PROBE_HOLD set it
// says LOCKED once it holds the lock and starts answering only after a line
// on its standard input (a first start still on its way up).

#include "controls/oneinstance.h"

#include <QCoreApplication>
#include <QTextStream>

#include <iostream>
#include <string>

using namespace dunel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Differs from the file name on purpose: the lock must still be seen as
    // held by a live process.
    QCoreApplication::setApplicationName(QStringLiteral("Dunel Probe"));
    QTextStream out(stdout);
    auto say = [&out](const QString& aLine) {
        out << aLine << '\n';
        out.flush();
    };
    TLyxOneInstance guard([&](const QString& aText, bool aIsError) {
        say(QStringLiteral("LOG %1 %2").arg(aIsError ? 1 : 0).arg(aText));
    });
    if (guard.IsError()) return 2;
    if (!guard.IsOneInstance()) {
        guard.ActivatePrevInstance(QStringLiteral("TFormMain"));
        return 0;
    }
    if (qEnvironmentVariableIsSet("DUNEL_PROBE_HOLD")) {
        say(QStringLiteral("LOCKED"));
        std::string line;
        std::getline(std::cin, line);
    }
    const bool accept = qgetenv("DUNEL_PROBE_ACCEPT") == "1";
    const bool served = guard.Serve({
        .ClassName = QStringLiteral("TFormMain"),
        .OnCopyData =
            [&](uint32_t aIdentifier, const QStringList& aArguments) {
                say(QStringLiteral("ARGS %1 %2").arg(aIdentifier).arg(aArguments.join(u'|')));
                return accept;
            },
        .OnActivate =
            [&] {
                say(QStringLiteral("ACTIVATED"));
                QCoreApplication::quit();
            },
    });
    if (!served) return 3;
    say(QStringLiteral("READY"));
    return QCoreApplication::exec();
}
