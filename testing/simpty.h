#pragma once
// Serves a simulated controller on a pseudo-terminal, so that the program's
// own serial-port code talks to it through /dev/pts/N as to a real line.
//
// One thread reads the master side, feeds the model and writes its answers,
// late ones when a fault delays them, byte by byte when pacing is asked for.
// Nothing is written while no one has the slave side open: like a line with
// nobody listening, what the controller sends then is lost. Periodic data
// the model is set to send (TSimController::SetPeriodicPush) go out on the
// server's clock, which also drives the values that change by themselves
// (TSimController::AddVariation).
//
// Unplugging the cable: Stop closes the controller's side, so the program's
// port reads a hang-up; Start makes a new pseudo-terminal with the model as
// it was. With LinkPath the port keeps one name across both, as a USB-serial
// device that goes and comes back: the link exists only while the server
// runs.

#include "foundation/exceptions.h"
#include "testing/simcontroller.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace dunel {

// Start on a link that another server serves (in this or another process).
DUNEL_DECLARE_EXCEPTION(ESimLinkBusy, EOSError);

struct TSimPtyOptions {
    // 0: an answer goes out in one write; otherwise one byte at a time, a
    // byte time (10 bits: start, 8 data, stop) at this baud rate apart.
    uint32_t PaceBaud = 0;
    // Quiet time after which an unfinished request frame counts as ended.
    int IdleMs = 20;
    // With PaceBaud: what the PC writes also takes its byte times to cross
    // the line, so the model answers no earlier than a request's last byte
    // would have arrived.
    bool PaceInbound = false;
    // When set: a symbolic link at this path names the current terminal
    // while the server runs (an entry already there is replaced, unless a
    // server serves it: a lock file beside it, the path + ".lock", says so).
    QString LinkPath = {};
};

class TSimPtyServer {
public:
    explicit TSimPtyServer(TSimController aSim, TSimPtyOptions aOptions = {});
    ~TSimPtyServer();
    TSimPtyServer(const TSimPtyServer&) = delete;
    TSimPtyServer& operator=(const TSimPtyServer&) = delete;

    // Makes the pseudo-terminal (and the link) and starts serving; EOSError
    // when it cannot, ESimLinkBusy when another server serves the link.
    void Start();
    // Stops serving, closes the controller's side and removes the link.
    void Stop();
    bool Running() const { return fThread.joinable(); }
    // The slave device for the program's port code, such as "/dev/pts/3".
    const QString& SlavePath() const { return fSlavePath; }
    // The name the program's port opens: LinkPath when set, else SlavePath.
    QString PortPath() const { return fOptions.LinkPath.isEmpty() ? fSlavePath : fOptions.LinkPath; }

    // Runs aFn with the model under the server's lock, then lets the server
    // send whatever aFn queued. What aFn returns comes back as a copy.
    template <typename F>
    auto Access(F&& aFn) {
        struct TWakeOnExit {
            TSimPtyServer& Server;
            ~TWakeOnExit() { Server.Wake(); }
        } wake{*this};
        std::lock_guard<std::mutex> lock(fMutex);
        return std::forward<F>(aFn)(fSim);
    }

private:
    void Run();
    void Wake();
    void WriteOut(const TBytes& aBytes);

    TSimController fSim;
    TSimPtyOptions fOptions;
    std::mutex fMutex;
    std::thread fThread;
    std::atomic<bool> fStop{false};
    int fMaster = -1;
    int fWake = -1;
    int fLinkLock = -1;
    QString fSlavePath;
};

} // namespace dunel
