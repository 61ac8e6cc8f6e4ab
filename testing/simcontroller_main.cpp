// A simulated controller on a pseudo-terminal for trying the program by hand:
// prints the port to open (the terminal's path, or the link given) and
// serves until interrupted. Its identity, memory, polled data blocks,
// periodic data and values that change by themselves come from the options.

#include "foundation/exceptions.h"
#include "testing/simargs.h"

#include <QString>
#include <QStringList>
#include <csignal>
#include <cstdio>

using namespace dunel;

int main(int argc, char** argv) {
    TSimArgs args;
    try {
        QStringList list;
        for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
        args = ParseSimArgs(list);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n%s", ExceptionMessage(e).toLocal8Bit().constData(), kSimUsage);
        return 2;
    }
    if (args.Help) {
        std::printf("%s", kSimUsage);
        return 0;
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
        TSimPtyServer server(MakeSimController(args), args.Options);
        server.Start();
        std::printf("%s\n", server.PortPath().toLocal8Bit().constData());
        std::fflush(stdout);
        int received = 0;
        sigwait(&endSignals, &received);
        server.Stop();
    } catch (const ESimLinkBusy& e) {
        // Another simulator serves the link: it is left as it is.
        std::fprintf(stderr, "%s\n", ExceptionMessage(e).toLocal8Bit().constData());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", ExceptionMessage(e).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
