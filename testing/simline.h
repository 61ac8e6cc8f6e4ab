#pragma once
// A byte transport to a simulated controller on a virtual clock. At a baud
// rate both directions are paced, one byte time (10 bits) per byte: what
// the session writes reaches the model byte by byte, and the model answers
// once the request's last byte is in; its answers arrive the same way (late
// when a fault delays them). Without a baud rate a write reaches the model
// at once and answers arrive whole. Nothing runs by itself: time moves only
// when the code under test sleeps on the clock, and the line catches up with
// it at the next port call, so tests of attempts and time-outs neither wait
// nor depend on the machine's speed.

#include "block/blockoperate.h"
#include "block/comport.h"
#include "foundation/clock.h"
#include "foundation/interfaced.h"
#include "testing/simcontroller.h"

#include <deque>
#include <functional>
#include <memory>

namespace dunel {

struct TSimLineStats {
    int Opens = 0;
    int Closes = 0;
    int Clears = 0;
    std::vector<TBytes> Writes;
    // For each write, the virtual milliseconds until the port was next asked
    // for input: the wait before reading.
    std::vector<int64_t> WaitsBeforeReading;
};

class TSimLine : public IComPort, public TInterfacedObject {
public:
    // aPaceBaud 0: writes and answers move at once; otherwise byte by byte,
    // one byte time (10 bits) apart.
    TSimLine(TSimController aSim, std::shared_ptr<TVirtualClock> aClock, uint32_t aPaceBaud = 0);

    // Runs aFn with the model, then puts whatever it queued on the line.
    template <typename F>
    auto Access(F&& aFn) {
        struct TFlushOnExit {
            TSimLine& Line;
            ~TFlushOnExit() { Line.Flush(); }
        } flush{*this};
        return std::forward<F>(aFn)(fSim);
    }
    TSimController& Sim() { return fSim; }
    const TSimLineStats& Stats() const { return fStats; }
    // The next aCount writes (or opens) fail with EComPortError.
    void FailWrites(int aCount) { fFailWrites = aCount; }
    void FailOpens(int aCount) { fFailOpens = aCount; }
    // Bytes that arrive unasked at the current time plus aDelayMs.
    void Inject(const TBytes& aBytes, int aDelayMs = 0);
    // Bytes that arrive whole just before the next clear of the port: after
    // every look before it, so that only what the clear itself drops holds
    // them.
    void InjectAtNextClear(const TBytes& aBytes) { fAtNextClear = aBytes; }
    // The controller stands still for aMs from now, as one whose program
    // was stopped: what the PC writes meanwhile waits on the line (a clear
    // of the port drops it, as a purge does) and reaches the controller
    // when it goes on.
    void Freeze(int aMs) { fFrozenUntilUs = fClock->NowUs() + int64_t{aMs} * 1000; }
    // Milliseconds by which each answer of the controller comes late (a
    // loaded machine); none by default.
    void SetLateness(std::function<int()> aMs) { fLateness = std::move(aMs); }

    void Lock() override {}
    void Unlock() override {}
    bool Active() override { return fActive; }
    void SetActive(bool aValue) override;
    TComPortProps Props() override { return fProps; }
    void SetProps(const TComPortProps& aValue) override { fProps = aValue; }
    TComPortTimeouts Timeouts() override { return fTimeouts; }
    void SetTimeouts(const TComPortTimeouts& aValue) override { fTimeouts = aValue; }
    bool ClearAll() override;
    void SendBytes(const TBytes& aBytes) override;
    TBytes ReceiveBytes(uint32_t aNeedSize) override;
    TBytes ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) override;
    TBytes ReceiveAllBytes() override;
    // The bytes of InjectAtNextClear arrive before the read.
    TBytes ReceiveAllBeforeSend() override;
    uint32_t CheckInputBytes() override;
    QStringList GetPortNames(const QStringList&, bool) override { return {}; }

private:
    struct TTimedByte {
        int64_t DueUs;
        uint8_t Byte;
    };
    void Flush(int64_t aFromUs);
    void Flush() { Flush(fClock->NowUs()); }
    void Schedule(const TBytes& aBytes, int64_t aStartUs);
    // Hands the model the written bytes whose time has come.
    void Deliver();
    void NoteRead();
    void CheckActive() const;
    // Puts the bytes of InjectAtNextClear on the line, all arrived by now.
    void ArriveBeforeClear();
    int64_t ByteUs() const { return fPaceBaud > 0 ? 10'000'000 / fPaceBaud : 0; }

    TSimController fSim;
    std::shared_ptr<TVirtualClock> fClock;
    uint32_t fPaceBaud;
    std::deque<TTimedByte> fLine;     // from the model to the port
    std::deque<TTimedByte> fInbound;  // written, on the way to the model
    int64_t fLastDueUs = 0;
    int64_t fLastInboundUs = 0;
    bool fWriteEnding = false;         // the last byte of a write is on the way
    int64_t fLastWriteUs = -1;         // a write not yet followed by a read
    bool fActive = false;
    int fFailWrites = 0;
    int fFailOpens = 0;
    TBytes fAtNextClear;
    int64_t fFrozenUntilUs = 0;
    std::function<int()> fLateness;
    TComPortProps fProps{QStringLiteral("sim"), 57600, false};
    TComPortTimeouts fTimeouts;
    TSimLineStats fStats;
};

// A protocol session over a simulated line, ready for a test: the session
// runs on the line's virtual clock and has its own connection settings.
struct TSimSession {
    std::shared_ptr<TVirtualClock> Clock;
    std::shared_ptr<TSimLine> Line;
    std::shared_ptr<TBlockConnectionInfo> Settings;
    std::shared_ptr<TNewBlockOperate> Op;

    // aTable: the session's code table (none: 256 zero bytes, which leave a
    // frame as it is).
    explicit TSimSession(TSimController aSim, const TBytes& aTable = {}, uint32_t aPaceBaud = 0);
    TSimController& Sim() { return Line->Sim(); }
};

// The program version value the session start sends, as the shell registers
// it; registered once per process.
void RegisterDunelVersion(uint8_t aVersion = 3);

} // namespace dunel
