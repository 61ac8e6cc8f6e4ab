// Programming through the connection thread, met by a gap of the line while
// the package goes in or while the controller is read back after it: a
// short quiet, a restart heard with a request on the line, another
// controller after a quiet. On a local port and through the relay stand-in,
// plain and enciphering, against the simulated controller in real time.

#include "block/blockmain.h"
#include "block/relaycomport.h"
#include "block/writefirmwarerequest.h"
#include "orn/model/ansitext.h"
#include "testing/firmwareimages.h"
#include "testing/linkfixture.h"
#include "testing/pump.h"
#include "testing/relaystandin.h"
#include "testing/sessionscenarios.h"
#include "testing/simpty.h"
#include "testing/watchdog.h"

#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

using namespace dunel;

namespace {

constexpr int kGapWaitMs = 30000;

const TTestBrick kP0{0x0000, 0, 8}, kP1{0x0010, 0, 90}, kP2{0x0400, 0, 40}, kP3{0x0800, 1, 60};
const TBytes kGapEeprom = H("11 22 33 44");
constexpr uint16_t kGapEepromAt = 0x0100;
const TBytes kSwappedSerial = H("41 42 00 44 4B 00 2B 00");

TSimController GapController(const TBytes& aTable, bool aOther) {
    TSimController sim = ExampleController(aTable);
    sim.SetFirmwareID(aOther ? QStringLiteral("FW-2") : QStringLiteral("FW-1"));
    if (aOther) {
        // One waiting in its loader takes firmware blocks as they come.
        sim.SetSerialNumber(kSwappedSerial);
        sim.SetClientID(QStringLiteral("Клиент-9"));
        sim.SetMode(TSimMode::smLoader);
    }
    return sim;
}

enum class TPhase { Writing, ReadBack };
enum class TGap { Quiet, Restart, Swap, SwapRestarting };

struct TGapRow {
    TPhase Phase;
    TGap Gap;
    bool Relay;
    bool Enciphered;
};

std::string GapRowName(const TGapRow& aRow) {
    return std::string(aRow.Phase == TPhase::Writing ? "writing" : "read-back") + ", " +
           (aRow.Gap == TGap::Quiet     ? "quiet 1.5 s"
            : aRow.Gap == TGap::Restart ? "restart"
            : aRow.Gap == TGap::Swap    ? "another after 1.5 s"
                                        : "another, its start heard") + ", " +
           (aRow.Relay ? "relay" : "local") + ", " + (aRow.Enciphered ? "enciphered" : "plain");
}

// What the programming run ended with, as its callback said.
struct TProgOutcome {
    std::mutex Sync;
    bool Done = false;
    int Calls = 0;
    bool Error = false;
    QString Message;
};

// A connection to the simulated controller (through the relay stand-in when
// one is given) and a programming request on it whose progress sets off
// the gap at the row's phase.
class TProgrammingRun {
public:
    TProgrammingRun(const TGapRow& aRow, TRelayStandIn* aRelay)
        : fRow(aRow), fTable(aRow.Enciphered ? RandomTable(83) : TBytes{}), fServer(GapController(fTable, false)),
          fBlock(std::make_shared<TBlock>(SessionOn(nullptr, fTable, ScaledMs(300)))) {
        fServer.Start();
        fBlock->ConnectionInfo()->SetValue(QStringLiteral("PortName"), fServer.SlavePath());
        if (aRelay)
            fBlock->SetMakeTransport([address = aRelay->Address()] { return std::make_shared<TP2PComPort>(address); });
    }
    ~TProgrammingRun() {
        if (fAfterQuiet.joinable()) fAfterQuiet.join();
        fBlock->Disconnect();
    }

    bool Connect() {
        fBlock->Connect();
        return PumpUntil([&] { return fBlock->Connected() && fBlock->Known(); }, kGapWaitMs);
    }

    void Program() {
        auto request = std::make_shared<TWriteFirmwareRequest>(false);
        request->ImageDataList()->Add(MakeTestImage(QStringLiteral("main"), {kP0, kP1, kP2, kP3}));
        request->EEPROM()->Add(std::make_shared<TEEPROMData>(kGapEepromAt, kGapEeprom));
        request->SetWriteFirmwareID(wfSave);
        request->SetFirmwareID(QStringLiteral("FW-3"));
        const QString trigger = fRow.Phase == TPhase::Writing ? QStringLiteral("Программирование... 2/5")
                                                              : QStringLiteral("Ожидание готовности блока...");
        // On the connection thread, between two exchanges of the run.
        request->SetProgress(std::make_shared<TDelegatedProgressInfo>([this, trigger](int32_t, int32_t, const QString& aText) {
            if (aText == trigger && !fStruck.exchange(true)) Strike();
            return true;
        }));
        request->SetResponseCallback(std::make_shared<TDelegatedResponseCallback>(
            request, [this](const std::shared_ptr<IResponseCallback>& aCallback) {
                std::lock_guard lock(fOutcome.Sync);
                ++fOutcome.Calls;
                fOutcome.Done = true;
                fOutcome.Error = aCallback->Error();
                fOutcome.Message = aCallback->ErrorMessage();
            }));
        fBlock->Request(request);
    }

    bool Finished() {
        std::lock_guard lock(fOutcome.Sync);
        return fOutcome.Done;
    }
    TProgOutcome& Outcome() { return fOutcome; }
    TSimPtyServer& Server() { return fServer; }
    TBlock& Block() { return *fBlock; }
    bool Struck() const { return fStruck; }
    // What the controller swapped in took: blocks, pages, ends of
    // programming, EEPROM and flash writes.
    size_t OtherWrites() {
        std::lock_guard lock(fSwapSync);
        if (!fSwapped) return 0;
        return fServer.Access([](TSimController& s) {
            return s.FirmwareBlocks().size() + static_cast<size_t>(s.PagesDone() + s.AllDoneCount()) + s.Writes().size();
        });
    }
    // The controller programming was started for, as it is now (before a
    // swap), or as it was when it was swapped out.
    TSimController First() {
        std::lock_guard lock(fSwapSync);
        if (fFirst) return *fFirst;
        return fServer.Access([](TSimController& s) { return s; });
    }

private:
    void Strike() {
        switch (fRow.Gap) {
        case TGap::Restart:
            // It restarts as the next request reaches it and answers that
            // request as the restarted controller does; with its program
            // half written it stays in its loader.
            fServer.Access([&](TSimController& s) {
                s.SetHasFirmware(fRow.Phase == TPhase::ReadBack);
                s.InjectFault({.Kind = TSimFaultKind::sfRestartFirst,
                               .Command = fRow.Phase == TPhase::Writing ? blockcmd::kFirmwareData : blockcmd::kInfo,
                               .DelayMs = 5});
            });
            break;
        case TGap::SwapRestarting: {
            // Another controller starts on the line and says so (the swap's
            // lock before the line's, as everywhere here).
            std::lock_guard lock(fSwapSync);
            fServer.Access([&](TSimController& s) {
                fFirst = s;
                s = GapController(fTable, true);
                s.Restart(27, {}, false);
                fSwapped = true;
            });
            break;
        }
        case TGap::Quiet:
        case TGap::Swap:
            fServer.Access([](TSimController& s) { s.SetSilent(true); });
            fAfterQuiet = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                std::lock_guard lock(fSwapSync);
                fServer.Access([this](TSimController& s) {
                    if (fRow.Gap == TGap::Swap) {
                        fFirst = s;
                        s = GapController(fTable, true);
                        fSwapped = true;
                    }
                    s.SetSilent(false);
                });
            });
            break;
        }
    }

    const TGapRow fRow;
    const TBytes fTable;
    TSimPtyServer fServer;
    std::shared_ptr<TBlock> fBlock;
    TProgOutcome fOutcome;
    std::atomic<bool> fStruck{false};
    std::thread fAfterQuiet;
    std::mutex fSwapSync;
    bool fSwapped = false;
    std::optional<TSimController> fFirst;
};

// Whether the controller holds the whole package: every block whole (the
// last time its header came), the EEPROM item and the name, and the end of
// programming.
bool HoldsThePackage(const TSimController& aSim) {
    for (const TTestBrick& brick : {kP0, kP1, kP2, kP3}) {
        const auto& blocks = aSim.FirmwareBlocks();
        const auto last = std::find_if(blocks.rbegin(), blocks.rend(),
                                       [&](const TSimFirmwareBlock& aB) { return aB.Header == TestBrickHeader(brick); });
        if (last == blocks.rend() || last->Data != TestBrickBytes(brick)) return false;
    }
    return aSim.AllDoneCount() > 0 && aSim.ReadArea(TSimArea::smaEEPROM, kGapEepromAt, kGapEeprom.size()) == kGapEeprom &&
           aSim.ReadArea(TSimArea::smaEEPROM, kSimFirmwareIdEeprom, 16) == AnsiStringToBytes(QStringLiteral("FW-3"), 16, 0);
}

class ProgrammingMetByAGap : public TLinkTest {};

} // namespace

// Programming ends in one of two ways whatever the line does: it succeeds
// with the whole package in the controller it was started for, or it fails
// with a Russian message. Nothing goes into a controller swapped in after
// a quiet and no success is reported for it; afterwards the link reads the
// controller again: the same one as known, another one held for the
// program to take on.
TEST_F(ProgrammingMetByAGap, EndsInTheControllerItWasStartedForOrFails) {
    TDeadlockWatchdog watchdog("programming met by a gap", 900 * kSanitizerSlowdown);
    // Each kind of gap once on each line, the phase taking turns, so that
    // each gap meets each phase on two lines.
    std::vector<TGapRow> rows;
    int line = 0;
    for (const bool relay : {false, true})
        for (const bool enciphered : {false, true}) {
            int kind = 0;
            for (const TGap gap : {TGap::Quiet, TGap::Restart, TGap::Swap, TGap::SwapRestarting})
                rows.push_back({(line + kind++) % 2 == 0 ? TPhase::Writing : TPhase::ReadBack, gap, relay, enciphered});
            ++line;
        }
    std::optional<TRelayStandIn> relay;
    for (const TGapRow& row : rows) {
        SCOPED_TRACE(GapRowName(row));
        if (row.Relay && !relay) relay.emplace().Start();
        const auto started = std::chrono::steady_clock::now();
        TProgrammingRun run(row, row.Relay ? &*relay : nullptr);
        ASSERT_TRUE(run.Connect()) << fLog->Texts().join(u'\n').toStdString();
        fLog->Clear();
        run.Program();
        ASSERT_TRUE(PumpUntil([&] { return run.Finished(); }, kGapWaitMs)) << fLog->Texts().join(u'\n').toStdString();
        EXPECT_TRUE(run.Struck());
        TProgOutcome& outcome = run.Outcome();
        std::lock_guard outcomeLock(outcome.Sync);
        EXPECT_EQ(outcome.Calls, 1);
        const size_t otherWrites = run.OtherWrites();
        const bool whole = HoldsThePackage(run.First());
        std::cout << GapRowName(row) << ": " << (outcome.Error ? "failed: " + outcome.Message.toStdString() : std::string("done"))
                  << (whole ? ", the package whole in the first controller" : "") << ", " << otherWrites
                  << " writes into another; ";
        if (outcome.Error) {
            static const QRegularExpression kCyrillic(QStringLiteral("[А-Яа-яЁё]{3}"));
            EXPECT_TRUE(outcome.Message.contains(kCyrillic)) << outcome.Message.toStdString();
        } else {
            EXPECT_FALSE(row.Gap == TGap::Swap || row.Gap == TGap::SwapRestarting) << "success reported with another controller on the line";
            EXPECT_TRUE(whole) << "success reported without the whole package in the controller\n"
                               << fLog->Texts().join(u'\n').toStdString();
        }
        EXPECT_EQ(otherWrites, 0u) << "written into the controller swapped in\n" << fLog->Texts().join(u'\n').toStdString();
        // Read again afterwards: the record is the controller on the line,
        // and another one is held until the program takes it on.
        const bool other = row.Gap == TGap::Swap || row.Gap == TGap::SwapRestarting;
        const bool settled = PumpUntil([&] {
            if (!run.Block().Known() || (other && !run.Block().Held())) return false;
            const auto [serial, firmware, client] = run.Server().Access([](TSimController& s) {
                return std::tuple(s.SerialNumber(), s.FirmwareID(), s.ClientID());
            });
            const auto info = run.Block().Info();
            return info->SerialNumber().IsEqual(TSerialNumber::FromBytes(serial)) && info->FirmwareID() == firmware && info->ClientID() == client;
        }, kGapWaitMs);
        EXPECT_TRUE(settled) << "known " << run.Block().Known() << ", held " << run.Block().Held() << ", record "
                             << run.Block().Info()->DisplayText().toStdString() << ", "
                             << run.Block().Info()->FirmwareID().toStdString() << ", " << run.Block().Info()->ClientID().toStdString()
                             << "; on the line "
                             << run.Server().Access([](TSimController& s) { return (s.FirmwareID() + u' ' + s.ClientID()).toStdString(); })
                             << "\n"
                             << fLog->Texts().join(u'\n').toStdString();
        std::cout << "read again " << (other ? "as another" : "as itself") << (settled ? "" : ": NOT SETTLED") << "; "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
                  << " ms\n";
    }
    if (relay) relay->Stop();
}
