#pragma once
// Scenarios a protocol session must pass over any byte transport to the
// simulated controller on a pseudo-terminal, in real time: the local serial
// port runs them on the terminal itself, the relay port through the relay
// stand-in. Limits are generous; nothing here measures speed.

#include "block/blockoperate.h"
#include "block/comport.h"
#include "block/requestcommands.h"
#include "foundation/dataparts.h"
#include "orn/model/ansitext.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/qtprint.h"
#include "testing/simpty.h"
#include "testing/testbytes.h"
#include "testing/timescale.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace dunel {

// A port on the server's pseudo-terminal, set up as the connection does it.
using TPortTo = std::function<std::shared_ptr<IComPort>(const TSimPtyServer& aServer)>;

// ID 1.2.3.4, serial "AB_DJ_*_", a client name in flash.
inline TSimController ExampleController(TBytes aTable = {}) {
    TSimController sim(std::move(aTable));
    sim.SetBlockID(H("01 02 03 04"));
    sim.SetSerialNumber(H("41 42 00 44 4A 00 2A 00"));
    sim.WriteArea(TSimArea::smaFlash, kSimClientIdAddress, AnsiStringToBytes(QStringLiteral("Клиент-7"), 18, 0));
    return sim;
}

constexpr int32_t kPatientReceiveTimeout = 1000;
// What the session scenarios wait for a reply: beside busy
// loops on two cores a reply once took longer than a second.
constexpr int32_t kScenarioReceiveTimeout = ScaledMs(3000);

// A session over the port; the idle time-out is raised for a loaded machine.
// Scenarios that expect no time-out give it far more room still: a machine
// running sanitized tests in parallel can stall the simulator for that long.
inline std::shared_ptr<TNewBlockOperate> SessionOn(const std::shared_ptr<IComPort>& aPort, const TBytes& aTable = {},
                                                   int32_t aReceiveTimeout = 300) {
    auto op = std::make_shared<TNewBlockOperate>();
    op->SetPort(aPort);
    op->SetConnectionInfo(std::make_shared<TBlockConnectionInfo>());
    op->SetReceiveTimeout(aReceiveTimeout);
    // Without a table the controller is a plain one: the cipher is off.
    if (aTable.empty()) op->PacketCrypt()->SetEnabled(false);
    else op->PacketCrypt()->SetCodeTable(aTable);
    return op;
}

// The information record, flash writes and reads, the loader and back,
// notices the controller sends by itself, a restart, a request object.
inline void RunSessionScenario(const TPortTo& aPortTo) {
    TSimPtyServer server(ExampleController());
    server.Start();
    auto port = aPortTo(server);
    auto op = SessionOn(port, {}, kScenarioReceiveTimeout);

    op->RequestInfo(false);
    EXPECT_EQ(op->Info()->SerialNumber().ToString(), QStringLiteral("AB_D00042-240315"));
    EXPECT_EQ(op->Info()->ClientID(), QStringLiteral("Клиент-7"));
    EXPECT_EQ(op->Info()->Channels(), 4);

    const TBytes bytes = H("DE AD BE EF 55 AA");
    op->WriteFlashData(10, 11, 0x2000, {TDataPartValuePair(TDataPart::Empty(), bytes)}, 4);
    EXPECT_EQ(op->ReadFlashData(10, 0x2000, 6, {}, 4)[0].Value, bytes);
    EXPECT_EQ(server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaFlash, 0x2000, 6); }), bytes);

    op->GoToLoader();
    EXPECT_EQ(op->BlockMode(), bmLoader);
    op->GoToWork();
    EXPECT_EQ(op->BlockMode(), bmWork);

    // Notices the controller sends by itself. A check that asks the
    // controller opens the port again, which loses what came meanwhile: this
    // one leaves the next ones an interval to only look at the line.
    EXPECT_EQ(op->CheckConnection(), TConnectionState::BlockConnected);
    std::vector<TBytes> pushed;
    op->SetOnDataReceived([&](uint8_t, const TBytes& aData) { pushed.push_back(aData); });
    server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07")); });
    for (int i = 0; i < 500 && pushed.empty(); ++i) {
        op->CheckConnection();
        usleep(2000);
    }
    EXPECT_EQ(pushed, std::vector<TBytes>{H("07")});
    int restarts = 0;
    op->SetOnBlockRestart([&] { ++restarts; });
    server.Access([](TSimController& s) { s.Restart(30); });
    for (int i = 0; i < 2500 && port->CheckInputBytes() == 0; ++i) usleep(2000); // the notices are on the line
    EXPECT_THROW(op->SendCommand(24, {}), ERestarted);
    EXPECT_EQ(restarts, 1);
    op->RequestInfo(false); // a new session after the restart
    EXPECT_EQ(server.Access([](TSimController& s) { return s.SessionID(); }), op->SessionID());

    // A request through a request object, as the connection thread runs it.
    std::vector<TBytes> read;
    commands::TReadFlashDataRequest::Create(0x2000, 6, {}, 10, 6, [&](const std::shared_ptr<IResponseCallback>& c) {
        read.push_back(std::dynamic_pointer_cast<TDataPartsDelegatedResponseCallback>(c)->DataPartValuePairs()[0].Value);
    })->Execute(op);
    EXPECT_EQ(read, std::vector<TBytes>{bytes});
}

// Inside a secret scope no log line of the session or the port shows the
// bytes that pass, at any level; outside it the same exchange is dumped.
inline void RunSecretBytesScenario(const TPortTo& aPortTo, TMemoryLogBackend& aLog) {
    TSimPtyServer server(ExampleController());
    server.Start();
    auto op = SessionOn(aPortTo(server), {}, kScenarioReceiveTimeout);
    const TBytes pin = H("4B 7D 3C 21");
    const TBytes frame = PacketToBytesForSend(TPacketRec(11, Cat({H("00 20"), pin})), nullptr);
    const QStringList clear = {HexDump(pin), HexDump(frame), QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())).toBase64())};
    auto shows = [&](const QString& aText) {
        for (const QString& line : aLog.Texts())
            if (line.contains(aText)) return true;
        return false;
    };
    {
        const TSecretLogScope secret;
        op->WriteFlashData(10, 11, 0x2000, {TDataPartValuePair(TDataPart::Empty(), pin)}, 4);
        EXPECT_EQ(op->ReadFlashData(10, 0x2000, 4, {}, 4)[0].Value, pin);
    }
    for (const QString& text : clear) EXPECT_FALSE(shows(text)) << text.toStdString();
    EXPECT_TRUE(shows(QStringLiteral("** ** ** **")));
    op->WriteFlashData(10, 11, 0x2000, {TDataPartValuePair(TDataPart::Empty(), pin)}, 4);
    EXPECT_TRUE(shows(HexDump(pin)));
}

// Every fault the simulated controller can put on the line, and what the
// session makes of it.
inline void RunLineFaultsScenario(const TPortTo& aPortTo, TMemoryLogBackend& aLog) {
    struct TCase {
        const char* Name;
        TSimFault Fault;
        const char* Error; // empty: the read succeeds after a retry or a wait
    };
    const TCase cases[] = {
        {"lost request", {TSimFaultKind::sfLoseRequest, 10}, "EReceiveTimeout:Истекло время ожидания ответа - 300 мс"},
        {"lost reply", {TSimFaultKind::sfDropReply, 10}, "EReceiveTimeout:Истекло время ожидания ответа - 300 мс"},
        {"corrupted request", {TSimFaultKind::sfCorruptRequest, 10, 7, 0x10}, ""},
        {"corrupted reply", {TSimFaultKind::sfCorruptByte, 10, 8, 0x10}, ""},
        // A reply that came cut short is a corrupted one, no silence: sent again.
        {"reply cut short", {TSimFaultKind::sfDropByte, 10, -1}, ""},
        {"reply arriving late", {TSimFaultKind::sfDelay, 10, 5, 0xFF, 150}, ""},
        {"refusal", {TSimFaultKind::sfResultCode, 10, 0, 0xFF, 0, 9},
         "E_REZ_Error:Получен пакет с ошибкой: 09 - диапазон ADR - (ADR+NDROM) выходит за пределы последней страницы ROM"},
    };
    // Only a read that is to time out is given the short time-out its
    // message names; every other read gets what a loaded machine may need,
    // so that the load never decides a result.
    const int32_t patient = ScaledMs(2000);
    TSimPtyServer server(ExampleController());
    server.Start();
    auto op = SessionOn(aPortTo(server), {}, patient);
    op->RequestInfo(false);
    const TBytes expected = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaFlash, 0x3A00, 8); });
    for (const TCase& c : cases) {
        const QString error = QString::fromUtf8(c.Error);
        // Each fault meets a plain session at index 0: a corrupted reply turns
        // the cipher on, the tests' all-zero table leaves it on, and a new
        // session then moves the index, which grants a time-out more attempts.
        op->PacketCrypt()->SetEnabled(false);
        op->SetCryptIndex(0);
        op->SetReceiveTimeout(error.startsWith(QStringLiteral("EReceiveTimeout")) ? 300 : patient);
        server.Access([&](TSimController& s) { s.InjectFault(c.Fault); });
        EXPECT_EQ(ExceptionText([&] { EXPECT_EQ(op->ReadFlashData(10, 0x3A00, 8, {}, 8)[0].Value, expected); }),
                  error.isEmpty() ? QStringLiteral("no exception") : error)
            << c.Name;
        EXPECT_EQ(server.Access([](TSimController& s) { return s.PendingFaults(); }), 0u) << c.Name;
        // The next read is clean again: a late reply of the failed one is
        // not taken for its own.
        op->SetReceiveTimeout(patient);
        EXPECT_EQ(op->ReadFlashData(10, 0x3A00, 8, {}, 8)[0].Value, expected) << c.Name;
    }
    // A controller that is not ready after a session start, and one that
    // does not answer.
    server.Access([](TSimController& s) { s.SetNotReadySessionStarts(1); });
    op->GoToLoader();
    EXPECT_TRUE(aLog.Contains(QStringLiteral("Блок не готов, ещё раз")));
    server.Access([](TSimController& s) { s.SetSilent(true); });
    op->SetReceiveTimeout(300);
    EXPECT_THROW(op->SendCommand(24, {}), EReceiveTimeout);
}

// Enciphered replies coming one byte at a time at 57600 baud, from a
// controller at another code index than the session's.
inline void RunEncipheredScenario(const TPortTo& aPortTo) {
    for (unsigned seed : {21u, 22u, 23u}) {
        const TBytes table = RandomTable(seed);
        TSimController sim = ExampleController(table);
        sim.SetCodeIndex(static_cast<uint8_t>(seed * 10 & 0xFE));
        TSimPtyServer server(std::move(sim), {.PaceBaud = 57600, .IdleMs = 20});
        server.Start();
        auto op = SessionOn(aPortTo(server), table, kPatientReceiveTimeout);
        op->SetCryptIndex(0x38);
        op->RequestInfo(false);
        EXPECT_EQ(op->CryptIndex(), server.Access([](TSimController& s) { return s.CodeIndex(); })) << seed;
        EXPECT_EQ(op->Info()->ClientID(), QStringLiteral("Клиент-7")) << seed;
        const TBytes flash = server.Access([](TSimController& s) { return s.ReadArea(TSimArea::smaFlash, 0x1000, 200); });
        EXPECT_EQ(op->ReadFlashData(10, 0x1000, 200, {}, 200)[0].Value, flash) << seed;
    }
}

// An enciphering controller that takes the fall-back to index 0 loses one
// request: the exchange's answer under index 0 is taken, since the
// controller kept the program's session. One that restarted with its
// notices lost and then lost a request has lost the session: its answer is
// refused, and the record is read whole again.
inline void RunFallBackScenario(const TPortTo& aPortTo) {
    const TBytes table = RandomTable(53);
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "restarted unheard" : "a request lost");
        TSimController sim = ExampleController(table);
        sim.SetAcceptsIndexZero(true);
        const TBytes flash = RandomTable(54);
        sim.WriteArea(TSimArea::smaFlash, 0x2000, flash);
        TSimPtyServer server(std::move(sim), {.PaceBaud = 57600});
        server.Start();
        auto op = SessionOn(aPortTo(server), table, kScenarioReceiveTimeout);
        op->RequestInfo(false);
        // A session start whose checksum gives index 0 (the time it sends
        // makes that happen now and then) leaves nothing to fall back from.
        for (int i = 0; i < 8 && op->CryptIndex() == 0; ++i) op->InitSession();
        ASSERT_NE(op->CryptIndex(), 0);
        // Silence costs the time-out; the answers are waited for patiently.
        op->SetReceiveTimeout(ScaledMs(300));
        server.Access([&](TSimController& s) {
            if (restarted) {
                s.Restart(27);
                s.TakeOutput(); // the notices lost on the line
            }
            s.InjectFault({TSimFaultKind::sfLoseRequest});
        });
        TBytes got;
        const QString error = ExceptionText([&] { got = op->ReadFlashData(10, 0x2000, 16, {}, 16)[0].Value; });
        if (restarted) {
            EXPECT_EQ(error, QStringLiteral("ESessionLost:Блок перезапустился без уведомления: ответ не принят, сведения о "
                                            "блоке будут прочитаны заново"));
        } else {
            EXPECT_EQ(error, QStringLiteral("no exception"));
            EXPECT_EQ(got, TBytes(flash.begin(), flash.begin() + 16));
        }
        EXPECT_EQ(op->Info()->UpToDate(), !restarted);
    }
}

// The controller restarts just as a read reaches it and answers that read
// once its restart has been heard, 10 to 200 ms later, while reads of the
// same command and size at other addresses follow back to back, as a
// connection's requests run (0x1000, 0x4100, ...), in every other round
// each after a look at the connection, as its thread makes before a
// request. In 64 rounds, with a
// plain or an enciphering controller, every read brings its own address's
// bytes or fails, none another's, and no reply is given out as data the
// controller sent by itself.
inline void RunRestartUnderReadsScenario(const TPortTo& aPortTo, bool aEnciphered) {
    constexpr int kRounds = 64;
    constexpr int kReads = 4;
    const uint16_t addresses[] = {0x1000, 0x4100};
    auto own = [](uint16_t aAddress) { return TBytes{static_cast<uint8_t>(aAddress >> 8), 1, 2, 3, 4, 5, 6, 7}; };
    const TBytes table = aEnciphered ? RandomTable(79) : TBytes{};
    TSimController sim = ExampleController(table);
    for (const uint16_t address : addresses) sim.WriteArea(TSimArea::smaFlash, address, own(address));
    TSimPtyServer server(std::move(sim));
    server.Start();
    auto op = SessionOn(aPortTo(server), table, ScaledMs(300));
    int pushedReplies = 0;
    op->SetOnDataReceived([&](uint8_t aCommand, const TBytes&) {
        if (aCommand == 10) ++pushedReplies;
    });
    op->RequestInfo(false);
    int restarts = 0;
    int failed = 0;
    QStringList wrong;
    for (int round = 0; round < kRounds; ++round) {
        const int32_t restartCount = op->BlockRestartCount();
        server.Access([round](TSimController& s) {
            s.InjectFault({.Kind = TSimFaultKind::sfRestartFirst, .Command = 10, .DelayMs = 10 + round * 37 % 200});
        });
        for (int i = 0; i < kReads; ++i) {
            const uint16_t address = addresses[i % 2];
            // A check that fails is the thread's to report.
            if (round % 2 == 1) ExceptionText([&] { op->CheckConnectionBeforeRequest(); });
            commands::TReadFlashDataRequest::Create(address, 8, {}, 10, 8, [&](const std::shared_ptr<IResponseCallback>& aCallback) {
                const auto parts = std::dynamic_pointer_cast<TDataPartsDelegatedResponseCallback>(aCallback);
                if (aCallback->Error() || !parts) ++failed;
                else if (parts->DataPartValuePairs().empty() || parts->DataPartValuePairs()[0].Value != own(address))
                    wrong << QStringLiteral("%1: 0x%2").arg(round).arg(address, 4, 16, QLatin1Char('0'));
            })->Execute(op);
        }
        if (op->BlockRestartCount() != restartCount) ++restarts;
    }
    std::cout << (aEnciphered ? "enciphered: " : "plain: ") << restarts << " restarts heard in " << kRounds << " rounds, "
              << failed << " of " << kRounds * kReads << " reads failed, " << wrong.size() << " brought another's bytes, "
              << pushedReplies << " replies given out as data sent by the controller itself\n";
    EXPECT_EQ(wrong, QStringList());
    EXPECT_EQ(pushedReplies, 0);
}

} // namespace dunel
