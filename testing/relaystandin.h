#pragma once
// A stand-in for the relay server together with the agent on the remote PC,
// for tests of the relay transport. It listens on 127.0.0.1, takes one JSON
// object per line, answers the host handshake and every port command, and
// serves the port commands on a real serial device of this machine, such as
// the pseudo-terminal of a simulated controller (testing/simpty.h).
//
// It is written from the wire format alone and shares no code with the
// program's relay transport, so a mistake made there shows up here.
//
// Each connection has its own thread and its own opened device. As the relay
// does, "connect" on a connection whose device is open keeps it as it is
// (only "disconnect" lets it go), and a device that fails under a send
// answers with the agent's own port error, such as
//   Can't write data to port "/dev/pts/3", error: Input/output error (код: 5)
// Faults are planned ahead and hit the next requests whose command matches.
//
// Its threads are named "relay-standin", so that a measurement can leave
// their time out of the program's.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dunel {

enum class TRelayFaultKind {
    rfNoAnswer,        // the request is served, its reply is never sent
    rfLateAnswer,      // the reply is held back and goes out just before the
                       // reply to the next request on the same connection
    rfCloseConnection, // the connection is closed instead; the request is not served
    rfCloseAfterAnswer, // the reply goes out, then the connection is closed
    rfGarbageLine,     // the line Text goes out before the reply
    rfReplace,         // the line Text goes out instead of the reply
    rfWithoutEnd,      // the reply goes out without its line end
    rfOverlongLine,    // a line of more than 1 MiB goes out instead of the reply
    rfSilentClose,     // nothing is served or answered; DelayMs later the
                       // connection is closed (a relay that gives up on a
                       // host that does not answer)
    rfFreeze,          // the relay freezes at this request: from it on no
                       // request is served or answered on any connection,
                       // new ones included, until Thaw
    rfLate,            // the request is served at once and its reply goes
                       // out DelayMs later (plus up to JitterMs more, at
                       // random), as over a slow network: the requests that
                       // follow are served when they come, and their
                       // replies go out after it, in order
    rfSplit,           // the reply goes out in Pieces pieces, DelayMs apart
    rfHoldUntilInput,  // the reply goes out, then nothing more is served on
                       // the connection until its device has bytes waiting
                       // (or DelayMs pass): what comes to the line between
                       // this request and the next comes in that pause
};

struct TRelayFault {
    TRelayFaultKind Kind = TRelayFaultKind::rfNoAnswer;
    QString Command{}; // the request's "cmd" ("conn" for the handshake); empty: any
    QByteArray Text{};
    int Count = 1;
    // Above 0: the fault hits every Every-th matching request, Count times
    // (the matching requests between them pass).
    int Every = 0;
    int DelayMs = 0;  // rfSilentClose, rfLate, rfSplit, rfHoldUntilInput
    int JitterMs = 0; // rfLate
    int Pieces = 3;   // rfSplit
    // Not empty: the fault hits only a request that came with one of this
    // "cmd" right after it (the paired look "recv_all" and "in_waiting").
    QString Before{};
};

struct TRelayStandInOptions {
    QString HostID = QStringLiteral("comport"); // the one host a handshake may join
    QStringList PortNames;                      // what "get_port_names" lists
};

class TRelayStandIn {
public:
    explicit TRelayStandIn(TRelayStandInOptions aOptions = {});
    ~TRelayStandIn();
    TRelayStandIn(const TRelayStandIn&) = delete;
    TRelayStandIn& operator=(const TRelayStandIn&) = delete;

    // Listens on a free port of 127.0.0.1, or on aPort (a relay that comes
    // back where it was); EOSError when it cannot.
    void Start(uint16_t aPort = 0);
    void Stop();
    uint16_t Port() const { return fPort; }
    // "127.0.0.1:<port>/<host>", or without "/<host>" for an empty host.
    QString Address(const QString& aHostID) const;
    QString Address() const { return Address(fOptions.HostID); }

    void InjectFault(const TRelayFault& aFault);
    size_t PendingFaults() const;
    void ClearFaults();
    bool Frozen() const { return fFrozen; }
    // Within the pause of an rfHoldUntilInput.
    bool Holding() const { return fHolding; }
    void Thaw() { fFrozen = false; }

    // Every line received, as it came, in order.
    std::vector<QByteArray> Requests() const;
    // The "cmd" of every request received; with aMarkEmptyLooks, a
    // "recv_all" that found the line empty is given as "recv_all:empty".
    QStringList Commands(bool aMarkEmptyLooks = false) const;
    void ClearRequests();
    // The "props" of the last "connect".
    QJsonObject LastProps() const;
    int Accepted() const { return fAccepted; }
    int OpenConnections() const { return fOpen; }

private:
    struct TConnection;

    void AcceptLoop();
    void Serve(const std::shared_ptr<TConnection>& aConnection);
    // False: close the connection.
    bool Handle(TConnection& aConnection, const QByteArray& aLine, const QString& aNextCommand);
    // The reply to a request; empty for a request without one.
    QByteArray Reply(TConnection& aConnection, const QJsonObject& aRequest);
    bool TakeFault(const QString& aCommand, const QString& aNextCommand, TRelayFault& aFault);
    bool Write(TConnection& aConnection, const QByteArray& aBytes);
    // Queues aBytes to go out aDelayMs from now, after what is queued
    // before them; what is due goes out at once.
    bool Emit(TConnection& aConnection, const QByteArray& aBytes, int aDelayMs = 0);
    // Writes what is due; false when the connection failed.
    bool WriteDue(TConnection& aConnection);
    // Milliseconds until the next queued bytes are due; -1 when none are.
    static int NextDueMs(const TConnection& aConnection);

    TRelayStandInOptions fOptions;
    int fListen = -1;
    int fWake = -1;
    uint16_t fPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<bool> fFrozen{false};
    std::atomic<bool> fHolding{false};
    std::atomic<int> fAccepted{0};
    std::atomic<int> fOpen{0};
    std::thread fAcceptThread;
    mutable std::mutex fMutex; // guards what follows
    std::vector<std::shared_ptr<TConnection>> fConnections;
    struct TPlannedFault {
        TRelayFault Fault;
        int Seen = 0; // matching requests since the last hit
    };
    std::vector<TPlannedFault> fFaults;
    uint32_t fRandom = 0x2545F491; // the jitter's generator
    std::vector<QByteArray> fRequests;
    std::vector<size_t> fEmptyLooks; // indexes into fRequests
    QJsonObject fLastProps;
};

} // namespace dunel
