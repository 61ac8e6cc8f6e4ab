// A program that runs the single-instance guard, for the tests that start
// it twice as real processes. It writes every log line and every hand-over
// it receives to its standard output, one per line:
//   LOG <0|1> <text>, READY, ARGS <identifier> <arguments joined by "|">,
//   ACTIVATED, CLOSING (a later start found the first closing).
// The first instance accepts handed-over arguments when DUNEL_PROBE_ACCEPT
// is "1", and ends after its first activation. With DUNEL_PROBE_HOLD set it
// says LOCKED once it holds the lock and starts answering only after a line
// on its standard input (a first start still on its way up). With
// DUNEL_PROBE_CLOSING set the first instance answers as one that closes,
// and ends after a line on its standard input; a later start then waits
// for it to end (at most DUNEL_PROBE_CLOSING ms) and goes on as the first.

#include "controls/oneinstance.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QThread>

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
    const int closingWaitMs = qEnvironmentVariableIntValue("DUNEL_PROBE_CLOSING");
    const bool later = !guard.IsOneInstance();
    if (later) {
        guard.ActivatePrevInstance(QStringLiteral("TFormMain"));
        if (!guard.PrevClosing()) return 0;
        say(QStringLiteral("CLOSING"));
        if (!guard.WaitForPrevToEnd(closingWaitMs)) return 4;
    }
    if (qEnvironmentVariableIsSet("DUNEL_PROBE_HOLD")) {
        say(QStringLiteral("LOCKED"));
        std::string line;
        std::getline(std::cin, line);
    }
    const bool accept = qgetenv("DUNEL_PROBE_ACCEPT") == "1";
    // A first instance that closes ends after a line on its standard input.
    bool closing = false;
    if (closingWaitMs > 0 && !later) {
        closing = true;
        QThread* ending = QThread::create([] {
            std::string line;
            std::getline(std::cin, line);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        ending->start();
    }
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
        .Closing = [&] { return closing; },
    });
    if (!served) return 3;
    say(QStringLiteral("READY"));
    return QCoreApplication::exec();
}
