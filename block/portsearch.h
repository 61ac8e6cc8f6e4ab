#pragma once
// Finding the port a controller answers on. Each port is probed once by a
// pool task with a session of its own: open the port, ask the controller
// for its information, close the port again. At most MaxParallel ports are
// probed at a time, no thread is kept per port, and the port is free again
// for the work tab's own connection as soon as its probe ends. A probe that
// has not ended after ProbeTimeoutMs (a transport that hangs) is given up:
// its port is reported as not answering and the next port goes ahead;
// whatever the abandoned probe finds later is dropped.
//
// Every port ends with a reason: a controller in its work program, a
// controller in its loader, the port busy, no permission for it, no answer,
// or the error met.
//
// Also the natural order of port names (COM2 before COM10).
//
// Threads: Add, Clear and Stop may be called from any thread; the result
// procedure runs on pool threads, one call at a time per probe, never after
// Clear or Stop has returned for a port of an earlier round.

#include "block/blockoperate.h"
#include "block/comport.h"
#include "foundation/threadpool.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace dunel {

// Natural order: runs of digits compare as numbers. -1, 0 or 1.
int CompareNaturalText(const QString& aA, const QString& aB);

using TStringCompare = std::function<int(const QString&, const QString&)>;
// In-place quicksort. Texts equal to the character give 0 without asking
// aCompare; without aCompare two integers compare by value, other texts by
// character codes.
void SortStringList(QStringList& aList, const TStringCompare& aCompare = {});

enum class TPortProbeState : uint8_t {
    ppsWaiting,  // queued
    ppsProbing,
    ppsFound,    // a controller in its work program
    ppsLoader,   // a controller in its loader
    ppsBusy,     // another program holds the port
    ppsNoAccess, // the account may not open it
    ppsNoAnswer, // nothing answered, or the probe hung
    ppsFailed,   // any other error
};

// A controller answered (in its work program or its loader).
inline bool IsBlockFound(TPortProbeState aState) {
    return aState == TPortProbeState::ppsFound || aState == TPortProbeState::ppsLoader;
}

struct TPortProbeResult {
    QString PortName;
    TPortProbeState State = TPortProbeState::ppsWaiting;
    TBlockMode Mode = bmUnknown;
    QString InfoText;  // the controller's identity
    QString ErrorText; // why the port has no usable controller; empty when it has
};

struct TPortSearchOptions {
    int32_t MaxParallel = 4;
    int32_t ProbeTimeoutMs = 5000;
    uint32_t PortSpeed = 57600;
    // Set: the ports of a remote PC through the relay at this address.
    QString RemoteURL;
    // The transport of one probe; by default a local serial port, or a relay
    // port when RemoteURL is set.
    std::function<std::shared_ptr<IComPort>()> MakePort;
    // The session of one probe; by default a new TNewBlockOperate.
    std::function<std::shared_ptr<TNewBlockOperate>()> MakeSession;
};

using TPortProbeProc = std::function<void(const TPortProbeResult&)>;

class TPortSearch : public std::enable_shared_from_this<TPortSearch> {
public:
    TPortSearch(TPortSearchOptions aOptions, TPortProbeProc aOnResult);
    ~TPortSearch();

    // Queues a probe of aPortName; reported at once as waiting.
    void Add(const QString& aPortName);
    // Forgets every queued port and drops the results of running probes.
    void Clear();
    // As Clear; no probe starts afterwards.
    void Stop();
    // Waits up to aTimeoutMs for the probes still running; true when none is.
    bool WaitIdle(int aTimeoutMs);

    // One probe, on the calling thread.
    static TPortProbeResult Probe(const QString& aPortName, const TPortSearchOptions& aOptions);
    // The text of a state as the list shows it.
    static QString StateText(TPortProbeState aState);

private:
    void Runner(uint64_t aRound);
    void Report(uint64_t aRound, const TPortProbeResult& aResult);

    const TPortSearchOptions fOptions;
    const TPortProbeProc fOnResult;
    std::mutex fLock; // guards the fields below and serialises the reports
    std::deque<QString> fQueue;
    uint64_t fRound = 0;
    int32_t fRunners = 0;
    bool fStopped = false;
    std::vector<ITaskPtr> fProbes; // the probe tasks, finished ones pruned
};

} // namespace dunel
