// The protocol session against the simulated controller on a virtual line:
// every wait runs on the virtual clock, so attempts and time-outs are exact.

#include "block/blockoperate.h"
#include "block/requestcommands.h"
#include "foundation/dataparts.h"
#include "orn/model/ansitext.h"
#include "testing/testbytes.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/qtprint.h"
#include "testing/simline.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace dunel;

namespace {

TBytes Range(size_t aCount, int aStep = 7) {
    TBytes out(aCount);
    for (size_t i = 0; i < aCount; ++i) out[i] = static_cast<uint8_t>(i * aStep + 3);
    return out;
}

// ID 1.2.3.4, serial "AB_DJ_*_" of 2024-03-15 number 42, a client and a
// firmware name in flash, 4 channels.
TSimController Example(TBytes aTable = {}) {
    TSimController sim(std::move(aTable));
    sim.SetBlockID(H("01 02 03 04"));
    sim.SetSerialNumber(H("41 42 00 44 4A 00 2A 00"));
    sim.SetClock(0x0E10);
    sim.WriteArea(TSimArea::smaFlash, kSimClientIdAddress, AnsiStringToBytes(QStringLiteral("Клиент-7"), 18, 0));
    sim.WriteArea(TSimArea::smaEEPROM, kSimFirmwareIdEeprom, AnsiStringToBytes(QStringLiteral("FW-1"), 16, 0));
    return sim;
}

std::vector<int> Commands(const TSimController& aSim) {
    std::vector<int> out;
    for (const TSimPacket& p : aSim.Received()) out.push_back(p.Command());
    return out;
}

std::vector<TBytes> DataOf(const TSimController& aSim, uint8_t aCommand) {
    std::vector<TBytes> out;
    for (const TSimPacket& p : aSim.Received())
        if (p.Command() == aCommand) out.push_back(p.Data);
    return out;
}

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        fLog = InstallMemoryLogger();
        RegisterDunelVersion(3);
    }
    void TearDown() override { RegisterLogger(nullptr); }

    std::shared_ptr<TMemoryLogBackend> fLog;
};

} // namespace

TEST_F(Session, InformationRecordSessionAndExtraInfo) {
    TSimSession s(Example());
    s.Op->RequestInfo(false);
    // No session yet: info, session start, info again, then the extra reads.
    EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{0, 6, 0, 10, 10, 10}));
    EXPECT_EQ(DataOf(s.Sim(), 10), (std::vector<TBytes>{H("00 3A 12"), H("E0 3A 10"), H("3D 10 01")}));
    EXPECT_EQ(s.Op->SessionID(), 1);
    EXPECT_EQ(s.Sim().SessionID(), 1);
    EXPECT_EQ(s.Sim().DunelVersion(), 3);
    auto info = std::dynamic_pointer_cast<TNewBlockInfo>(s.Op->Info());
    EXPECT_EQ(info->ID().ToString(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(info->SerialNumber().ToString(), QStringLiteral("AB_D00042-240315"));
    EXPECT_EQ(info->ClientID(), QStringLiteral("Клиент-7"));
    EXPECT_EQ(info->FirmwareID(), QStringLiteral("FW-1"));
    EXPECT_EQ(info->Channels(), 4);
    EXPECT_EQ(info->SessionID(), 1);
    EXPECT_EQ(info->DunelVersion(), 3);
    EXPECT_EQ(info->DateTime(), TVirtualClock::LocalBase()); // the session start's time, from the session's clock
    EXPECT_TRUE(s.Op->IsSerialNumberChanged());
    EXPECT_EQ(s.Op->BlockRestartCount(), 1);
    EXPECT_EQ(s.Op->BlockMode(), bmWork);
    EXPECT_TRUE(fLog->Texts(etInfo).contains(QStringLiteral("[block] [op] Подключён новый блок")));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] [op] Информация о блоке: 1.2.3.4 | ns: 1 | sn: AB_D00042-240315 | ch: 4")));
    // The wait before reading the info reply: the request's own 7 line bytes
    // (2 ms at 57600 baud), 17 reply bytes at 180 µs (3 ms) and 1 ms.
    EXPECT_EQ(s.Line->Stats().WaitsBeforeReading.front(), 6);

    // The session stands: one exchange, nothing changed.
    s.Sim().ClearReceived();
    s.Op->RequestInfo(false);
    EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{0}));
    EXPECT_FALSE(s.Op->IsSerialNumberChanged());

    // A reset reads the extra information again; the counter stays.
    s.Line->Access([](TSimController& sim) { sim.Restart(27); });
    EXPECT_THROW(s.Op->RequestInfo(false), ERestarted);
    EXPECT_EQ(s.Op->BlockRestartCount(), 2);
    s.Sim().ClearReceived();
    s.Op->RequestInfo(true);
    EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{0, 6, 0, 10, 10, 10})); // the restart lost the session
    EXPECT_TRUE(s.Op->IsSerialNumberChanged());
    EXPECT_EQ(s.Op->BlockRestartCount(), 2);

    // Another controller on the line.
    s.Sim().SetSerialNumber(H("41 42 43 44 4B 00 2B 00"));
    s.Sim().SetSessionID(0);
    fLog->Clear();
    s.Op->RequestInfo(false);
    EXPECT_EQ(s.Op->Info()->SerialNumber().ToString(), QStringLiteral("ABCD00043-240316"));
    EXPECT_EQ(s.Op->BlockRestartCount(), 1);
    EXPECT_TRUE(fLog->Contains(QStringLiteral("Подключён новый блок")));
}

namespace {

// Checks, at every line the session logs, that the information record shows
// one controller: the serial number, client and channel count of one of them.
class TInfoWatch : public ILogBackend {
public:
    struct TSeen {
        QString Serial, Client;
        int Channels;
        bool operator==(const TSeen&) const = default;
    };
    TInfoWatch(std::shared_ptr<IBlockInfo> aInfo, std::vector<TSeen> aAllowed)
        : fInfo(std::move(aInfo)), fAllowed(std::move(aAllowed)) {}
    void Add(const QString& aLine, TLogEventType) noexcept override {
        const TSeen seen{fInfo->SerialNumber().ToString(), fInfo->ClientID(), fInfo->Channels()};
        if (std::find(fAllowed.begin(), fAllowed.end(), seen) == fAllowed.end())
            fMixed << seen.Serial + u'/' + seen.Client + u'/' + QString::number(seen.Channels) + QStringLiteral(" at: ") + aLine;
    }
    QStringList fMixed;

private:
    std::shared_ptr<IBlockInfo> fInfo;
    std::vector<TSeen> fAllowed;
};

} // namespace

// Another controller on the line: the record changes from the one to the
// other as a whole, never field by field.
TEST_F(Session, InformationRecordChangesAsAWhole) {
    TSimSession s(Example());
    auto watch = std::make_shared<TInfoWatch>(
        s.Op->Info(), std::vector<TInfoWatch::TSeen>{{TSerialNumber().ToString(), QString(), 0},
                                                     {QStringLiteral("AB_D00042-240315"), QStringLiteral("Клиент-7"), 4},
                                                     {QStringLiteral("ABCD00043-240316"), QStringLiteral("Другой"), 6}});
    RegisterLogger(std::make_shared<TLyxQuickLogger>(watch));
    s.Op->RequestInfo(false);
    s.Line->Access([](TSimController& sim) {
        sim.SetSerialNumber(H("41 42 43 44 4B 00 2B 00"));
        sim.SetSessionID(0);
        sim.WriteArea(TSimArea::smaFlash, kSimClientIdAddress, AnsiStringToBytes(QStringLiteral("Другой"), 18, 0));
        sim.WriteArea(TSimArea::smaFlash, kSimChannelsAddress, {6});
    });
    s.Op->RequestInfo(false);
    EXPECT_EQ(s.Op->Info()->ClientID(), QStringLiteral("Другой"));
    EXPECT_TRUE(watch->fMixed.isEmpty()) << watch->fMixed.join(u'\n').toStdString();
    const TBlockInfoData snapshot = s.Op->Info()->Snapshot();
    EXPECT_EQ(snapshot.Channels, 6);
    EXPECT_EQ(snapshot.ClientID, QStringLiteral("Другой"));
}

// A long request is still on the wire while the session waits for its
// reply: the wait before reading covers the request's own time at the line's
// speed, so its acknowledgement is not taken by the next exchange.
TEST_F(Session, LongRequestsOnAPacedLineGetTheirOwnReplies) {
    const TBytes table = RandomTable(21);
    struct TCase {
        const char* Name;
        bool Cipher;
        TBytes Data;     // after the two address bytes
        int ReplyDelayMs; // the controller's own time for the write
    };
    const TCase cases[] = {
        // Without a table the bytes go as they are: every 0x55 is escaped.
        {"253 plain bytes, every one escaped", false, TBytes(251, 0x55), 0},
        {"255 enciphered bytes, a slow controller", true, Range(253), 10},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimSession s(Example(c.Cipher ? table : TBytes()), c.Cipher ? table : TBytes(), 57600);
        s.Op->RequestInfo(false);
        if (c.ReplyDelayMs > 0) s.Sim().InjectFault({TSimFaultKind::sfDelay, 11, 0, 0xFF, c.ReplyDelayMs});
        TBytes request(2 + c.Data.size());
        request[1] = 0x20; // address 0x2000
        std::copy(c.Data.begin(), c.Data.end(), request.begin() + 2);
        EXPECT_NO_THROW(s.Op->SendCommand(11, request));
        const TDataPartValuePairs read = s.Op->ReadFlashData(10, 0x2000, 4, {}, 4);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].Value, TBytes(c.Data.begin(), c.Data.begin() + 4));
        EXPECT_EQ(s.Sim().CommandCount(11), 1);
    }
}

TEST_F(Session, AttemptsAndTimeOuts) {
    {
        // Only the echo comes back: three attempts, then the exchange's time-out.
        TSimSession s(Example());
        s.Sim().SetEcho(true);
        s.Sim().SetSilent(true);
        EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
                  QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа!"));
        EXPECT_EQ(s.Line->Stats().Writes.size(), 3u);
    }
    {
        // Silence at index 0 ends the exchange at once with the receive's time-out.
        TSimSession s(Example());
        s.Sim().SetSilent(true);
        const int64_t start = s.Clock->NowMs();
        EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
                  QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа - 50 мс"));
        EXPECT_EQ(s.Line->Stats().Writes.size(), 1u);
        // The drain (nothing pending: no time), the wait (the request's 7
        // bytes take 2 ms on the line, then 1 ms), then 50 ms of silence.
        EXPECT_EQ(s.Clock->NowMs() - start, 0 + 3 + 50);
    }
    {
        // At another index the silence resets the index and grants fresh
        // attempts; a controller silent under index 0 too has not lost its
        // index, which stays.
        TSimSession s(Example());
        s.Sim().SetSilent(true);
        s.Op->SetCryptIndex(0x38);
        EXPECT_THROW(s.Op->SendCommand(24, {}), EReceiveTimeout);
        EXPECT_EQ(s.Line->Stats().Writes.size(), 2u);
        EXPECT_EQ(s.Op->CryptIndex(), 0x38);
    }
    {
        // A checksum complaint of the controller: sent again.
        TSimSession s(Example());
        s.Sim().InjectFault({TSimFaultKind::sfCorruptRequest, 24, 6, 0x01});
        s.Op->SendCommand(24, {});
        EXPECT_EQ(s.Line->Stats().Writes.size(), 2u);
        EXPECT_EQ(s.Sim().Counters().Complaints, 1);
    }
    {
        // A refusal is raised with its code and text.
        TSimSession s(Example());
        s.Sim().InjectFault({TSimFaultKind::sfResultCode, 24, 0, 0xFF, 0, 5});
        EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
                  QStringLiteral("E_REZ_Error:Получен пакет с ошибкой: 05 - некорректные аргументы команды"));
        EXPECT_TRUE(fLog->Texts(etError).contains(
            QStringLiteral("[block] [op] Получен пакет с ошибкой: 05 - некорректные аргументы команды")));
    }
    {
        // A broken reply: the attempt fails with the checksum text and the next one succeeds.
        TSimSession s(Example());
        s.Sim().InjectFault({TSimFaultKind::sfCorruptByte, 24, 3, 0x01}); // the checksum byte
        s.Op->SendCommand(24, {});
        EXPECT_EQ(s.Line->Stats().Writes.size(), 2u);
        EXPECT_TRUE(fLog->Contains(QStringLiteral("не совпадает с рассчётной")));
    }
    {
        // The wait before reading grows with the reply's size: 10 line bytes
        // of the request (2 ms), 240 × 180 µs (43 ms) and 1 ms.
        TSimSession s(Example());
        s.Op->ReadFlashData(10, 0x2000, 240, {}, 240);
        EXPECT_EQ(s.Line->Stats().WaitsBeforeReading, std::vector<int64_t>{46});
    }
}

// A controller that does not answer a program whose code table file did
// not load: the time-out names the table's problem, since an enciphering
// controller simply stays silent; a session with its cipher off does not.
TEST_F(Session, ATimeOutNamesAMissingCodeTable) {
    const QString problem = QStringLiteral("Таблица шифра пакетов не загружена: файл \"x\" не найден.");
    TSimSession s(Example());
    s.Sim().SetSilent(true);
    s.Op->PacketCrypt()->SetTableProblem(problem);
    EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
              QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа - 50 мс. ") + problem);
    s.Op->PacketCrypt()->SetEnabled(false);
    EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
              QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа - 50 мс"));
}

TEST_F(Session, PortFailuresAndForeignPackets) {
    {
        TSimSession s(Example());
        s.Line->FailWrites(1);
        s.Op->SendCommand(24, {});
        EXPECT_EQ(s.Line->Stats().Closes, 1);
        EXPECT_EQ(s.Line->Stats().Opens, 2);
        EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] [op] Ошибка порта: Не удалось передать данные в порт \"sim\"")));
    }
    {
        TSimSession s(Example());
        s.Line->FailWrites(3);
        EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
                  QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа!"));
    }
    {
        TSimSession s(Example());
        // A port that cannot be opened says so, and why.
        s.Line->FailOpens(5);
        EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
                  QStringLiteral("EComPortError:Не удалось открыть порт: Can't open port \"sim\": simulated failure"));
        EXPECT_TRUE(s.Sim().Received().empty());
        // Once it opens, an attempt that is not answered is a time-out again.
        s.Line->FailOpens(2);
        s.Sim().SetSilent(true);
        EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
                  QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа - 50 мс"));
    }
    {
        // Packets for someone else, and no echo: a failed attempt.
        TSimSession s(Example());
        s.Sim().SetSilent(true);
        s.Line->SetActive(true);
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x01, .AddrTo = 2, .bCommand = 0x31}, {}).ToBytesForSend(), 2);
        EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }),
                  QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа - 50 мс"));
        EXPECT_TRUE(fLog->Texts(etError).contains(QStringLiteral("[block] [op] Ошибка получения \"зеркала\"!")));
        EXPECT_EQ(s.Line->Stats().Writes.size(), 2u);
    }
    {
        // An oversized packet is refused before anything is sent.
        TSimSession s(Example());
        EXPECT_THROW(s.Op->SendCommand(0x31, TBytes(300)), EArgumentOutOfRangeException);
        EXPECT_TRUE(s.Line->Stats().Writes.empty());
    }
}

TEST_F(Session, CipherFollowsTheSession) {
    const TBytes table = RandomTable(11);
    TSimSession s(Example(table), table);
    s.Op->RequestInfo(false);
    const uint8_t index = s.Op->CryptIndex();
    EXPECT_EQ(index, s.Sim().CodeIndex());
    // Twice the checksum of the session start's plain frame.
    const TSimPacket& start = s.Sim().Received()[1];
    ASSERT_EQ(start.Command(), 6);
    EXPECT_EQ(index, static_cast<uint8_t>(TPacketRec(6, start.Data).CRC() * 2));
    EXPECT_TRUE(fLog->Texts(etDebug).contains(QStringLiteral("[block] [op] CryptCodeIndex: %1").arg(index)));

    // A request lost at that index: the time-out resets the index to 0, the
    // controller complains under its own, the info reply's search finds it.
    s.Sim().ClearReceived();
    s.Sim().InjectFault({TSimFaultKind::sfLoseRequest, 0});
    s.Op->RequestInfo(false);
    EXPECT_EQ(s.Op->CryptIndex(), index);
    EXPECT_EQ(s.Sim().Counters().Complaints, 1);

    // A restart takes both sides back to index 0.
    bool restarted = false;
    s.Op->SetOnBlockRestart([&] { restarted = true; });
    s.Line->Access([](TSimController& sim) { sim.Restart(27); });
    EXPECT_EQ(ExceptionText([&] { s.Op->SendCommand(24, {}); }), QStringLiteral("ERestarted:Блок рестартовал, код: 0x1B"));
    EXPECT_TRUE(restarted);
    EXPECT_EQ(s.Op->CryptIndex(), 0);
    EXPECT_EQ(s.Op->BlockRestartData().Code, 27);
    EXPECT_TRUE(s.Op->RestartPacket().IsRestart());
    s.Op->SendCommand(24, {});
    s.Op->RequestInfo(false);
    EXPECT_EQ(s.Op->CryptIndex(), s.Sim().CodeIndex());
}

TEST_F(Session, CipherIndexFromTheSettingsAndPlainControllers) {
    const TBytes table = RandomTable(12);
    {
        TSimSession s(Example(table), table);
        for (auto [text, index] : {std::pair{"255", 255}, {"abc", 0}, {"300", 44}, {"0x38", 0x38}}) {
            s.Settings->SetValue(QStringLiteral("CryptIndex"), QString::fromLatin1(text));
            s.Op->SetConnectionInfo(s.Settings);
            EXPECT_EQ(s.Op->CryptIndex(), index) << text;
        }
        // An odd index works on both sides.
        s.Settings->SetValue(QStringLiteral("CryptIndex"), QStringLiteral("255"));
        s.Op->SetConnectionInfo(s.Settings);
        s.Sim().SetCodeIndex(255);
        s.Op->SendCommand(24, {});
        EXPECT_EQ(s.Line->Stats().Writes.size(), 1u);
    }
    {
        // A controller without the cipher complains in plain: the cipher goes off.
        TSimSession s(Example(), table);
        s.Op->SetCryptIndex(0x38);
        s.Op->RequestInfo(false);
        EXPECT_FALSE(s.Op->PacketCrypt()->Enabled());
        EXPECT_TRUE(fLog->Contains(QStringLiteral("Протокол не шифруется!")));
        EXPECT_EQ(s.Op->Info()->ClientID(), QStringLiteral("Клиент-7"));
    }
}

// The cipher went off for a plain controller, and an enciphering one takes
// its place on the line. Its complaint about the plain request reads in plain
// as shorter than it declares, for most tables: once the line is quiet it is
// tried enciphered too, and the cipher comes back on.
TEST_F(Session, AnEncipheringControllerAfterAPlainOne) {
    for (unsigned seed = 20; seed < 30; ++seed) {
        const TBytes table = RandomTable(seed);
        TSimSession s(Example(), table);
        s.Op->RequestInfo(false);
        ASSERT_FALSE(s.Op->PacketCrypt()->Enabled());
        s.Line->Access([&](TSimController& sim) { sim = Example(table); });
        EXPECT_NO_THROW(s.Op->RequestInfo(false)) << seed;
        EXPECT_TRUE(s.Op->PacketCrypt()->Enabled()) << seed;
        EXPECT_EQ(s.Op->CryptIndex(), s.Sim().CodeIndex()) << seed;
    }
}

// Replies arriving byte by byte at 57600 baud from controllers at unknown
// indexes: the information request finds each index from the whole reply.
// A wrong index would be kept until the next information request; so the
// first request must succeed nearly always, and a second always.
TEST_F(Session, FindsTheIndexOfRepliesArrivingByteByByte) {
    int firstTryFailures = 0;
    const int sessions = 150;
    for (int seed = 1; seed <= sessions; ++seed) {
        const TBytes table = RandomTable(1000 + seed);
        TSimController sim = Example(table);
        sim.SetCodeIndex(static_cast<uint8_t>((seed * 37) & 0xFE));
        sim.SetSessionID(static_cast<uint8_t>(seed));
        TSimSession s(std::move(sim), table, 57600);
        s.Op->SetCryptIndex(static_cast<uint8_t>((seed * 37 + 0x38) & 0xFE));
        try {
            s.Op->RequestInfo(false);
        } catch (const Exception&) {
            ++firstTryFailures;
            s.Op->RequestInfo(false);
        }
        EXPECT_EQ(s.Op->CryptIndex(), s.Sim().CodeIndex()) << seed;
        EXPECT_EQ(s.Op->Info()->SerialNumber().ToString(), QStringLiteral("AB_D00042-240315")) << seed;
        EXPECT_EQ(s.Op->Info()->ClientID(), QStringLiteral("Клиент-7")) << seed;
    }
    EXPECT_LE(firstTryFailures * 100, sessions);
    RecordProperty("FirstTryFailures", firstTryFailures);
}

// Data the controller sends by itself while a read is under way is not its
// reply: a packet pending before the request was sent, and one beside a
// reply with the request's command, go to the pushed-data handler, and the
// read gets its own bytes. A reply with another command still counts when
// nothing else answers.
TEST_F(Session, PushedDataDuringAReadIsNotItsReply) {
    struct TCase {
        const char* Name;
        int PushAtMs;      // after the read begins; -1: pending before it
        uint8_t AddressTo; // of the pushed packet
    };
    const TCase cases[] = {
        {"pending before the request", -1, 9},
        {"while the reply is on its way", 1, 9},
        {"to everyone, while the reply is on its way", 1, 0},
    };
    const TBytes block = Range(16);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimController sim = Example();
        sim.DefineBlock(0x20, 0x21, block);
        TSimSession s(std::move(sim), {}, 57600);
        s.Op->RequestInfo(false);
        std::vector<std::pair<int, TBytes>> pushed;
        s.Op->SetOnDataReceived([&](uint8_t aCommand, const TBytes& aData) { pushed.emplace_back(aCommand, aData); });
        const TBytes push = TPacketRec({.bAddrFrom = 0x01, .AddrTo = c.AddressTo, .bCommand = 0x31}, H("07 08")).ToBytesForSend();
        if (c.PushAtMs < 0) {
            s.Line->Inject(push);
            s.Clock->Advance(1);
        } else {
            s.Line->Inject(push, c.PushAtMs);
        }
        EXPECT_EQ(s.Op->RequestData(0x20, 0x21, 16), block);
        EXPECT_EQ(pushed, (std::vector<std::pair<int, TBytes>>{{0x31, H("07 08")}}));
        EXPECT_EQ(s.Sim().CommandCount(0x20), 1);
    }
    {
        // A controller that answers with another command is still heard.
        TSimSession s(Example());
        s.Sim().SetSilent(true);
        s.Line->SetActive(true);
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x01, .AddrTo = 9, .bCommand = 0x31}, H("05")).ToBytesForSend(), 2);
        EXPECT_EQ(s.Op->RequestFixedData(0x22, 1), H("05"));
    }
}

TEST_F(Session, ConnectionCheck) {
    TSimSession s(Example());
    std::vector<std::pair<int, TBytes>> pushed;
    s.Op->SetOnDataReceived([&](uint8_t aCommand, const TBytes& aData) { pushed.emplace_back(aCommand, aData); });
    bool restarted = false;
    s.Op->SetOnBlockRestart([&] { restarted = true; });

    EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
    EXPECT_EQ(s.Sim().CommandCount(0), 2);
    // Within the interval: the stored state, nothing sent.
    const size_t writes = s.Line->Stats().Writes.size();
    EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
    s.Clock->Advance(2000);
    s.Settings->SetRequestInfoOnCheckConnection(false);
    EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
    EXPECT_EQ(s.Line->Stats().Writes.size(), writes);
    s.Settings->SetRequestInfoOnCheckConnection(true);
    // The session was not looked at for two seconds: the next check asks.
    s.Op->CheckConnection();
    EXPECT_EQ(s.Line->Stats().Writes.size(), writes + 1);

    // Data the controller sends by itself goes to the handler.
    s.Line->Access([](TSimController& sim) { sim.PushUnasked(0x31, H("01 02")); });
    s.Op->CheckConnection();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], (std::pair<int, TBytes>{0x31, H("01 02")}));
    EXPECT_EQ(s.Line->Stats().Writes.size(), writes + 1);

    // An initialisation notice forces a check at once.
    s.Line->Access([](TSimController& sim) { sim.SendInitNotice(); });
    s.Op->CheckConnection();
    EXPECT_GT(s.Line->Stats().Writes.size(), writes);
    EXPECT_TRUE(fLog->Texts(etDebug).contains(QStringLiteral("[block] [op] Получен пакет инициализации блока: ")));

    // A restart notice is handled and said once; the controller is asked
    // at once, within the same check, which finds it connected.
    s.Line->Access([](TSimController& sim) { sim.Restart(30, {}, false); });
    EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(fLog->Texts(etInfo).filter(QStringLiteral("Блок рестартовал, код: 0x1E")).size(), 1);
    EXPECT_TRUE(fLog->Texts(etError).filter(QStringLiteral("рестартовал")).isEmpty());
    EXPECT_EQ(s.Op->BlockMode(), bmLoader);
    EXPECT_TRUE(s.Op->BlockStatus().Contains(bsLoader));

    // A silent controller: the line is there, the controller is not. One
    // that answered a moment ago is asked again at the next check first.
    s.Sim().SetSilent(true);
    s.Clock->Advance(TNewBlockOperate::kLostAfterMs - 1000);
    EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
    EXPECT_TRUE(fLog->Texts(etWarning).contains(QStringLiteral("[block] [op] Блок не ответил на проверку соединения; он будет спрошен снова")));
    EXPECT_EQ(s.Op->CheckConnectionDueMs(), 1000);
    s.Clock->Advance(1000);
    EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::LineConnected);
    // A port that cannot be opened.
    s.Line->SetActive(false);
    s.Line->FailOpens(1);
    s.Clock->Advance(2000);
    EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::NotConnected);
}

// With no information asked on checks, a controller that restarted while
// connected is left to the requests that read it: the checks keep their
// interval instead of coming due at once, again and again.
TEST_F(Session, WithoutInformationOnChecksARestartKeepsTheCheckInterval) {
    TSimSession s(Example());
    EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
    s.Settings->SetRequestInfoOnCheckConnection(false);
    s.Line->Access([](TSimController& sim) { sim.Restart(30, {}, false); });
    s.Op->CheckConnection();
    s.Op->CheckConnection();
    EXPECT_GT(s.Op->CheckConnectionDueMs(), 0);
    // Asked again, a check reads the controller whole at once.
    s.Settings->SetRequestInfoOnCheckConnection(true);
    EXPECT_EQ(s.Op->CheckConnectionDueMs(), 0);
}

// The controller is heard again after a check found it not there: the next
// check asks it at once, instead of repeating what it found until the
// check's interval is over.
TEST_F(Session, TheControllerHeardAgainIsCheckedAtOnce) {
    struct TCase {
        const char* Name;
        std::function<void(TSimSession&)> Hear;
        bool DueAtOnce; // bytes on the line wake the connection thread by themselves
    };
    const TCase cases[] = {
        {"a read is answered", [](TSimSession& aS) { aS.Op->ReadFlashData(10, 0x3A00, 8, {}, 8); }, true},
        {"data sent by itself", [](TSimSession& aS) { aS.Line->Access([](TSimController& aSim) { aSim.PushUnasked(0x31, H("01")); }); },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimSession s(Example());
        EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
        s.Sim().SetSilent(true);
        s.Clock->Advance(TNewBlockOperate::kLostAfterMs);
        EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::LineConnected);
        const int64_t lost = s.Clock->NowMs();
        s.Sim().SetSilent(false);
        c.Hear(s);
        if (c.DueAtOnce) {
            EXPECT_EQ(s.Op->CheckConnectionDueMs(), 0);
        }
        EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
        EXPECT_LT(s.Clock->NowMs() - lost, 1000); // within what was the check's interval
    }
}

// A controller that restarted or was lost is read whole again (client,
// package, channels) whatever session the link had to start meanwhile, and
// at the first connection check, not an interval later: one that went
// silent under a read (whose sends are given up, so the next request starts
// a session of the program's own) and comes back restarted with another
// package and client, one that comes back with its package name erased (a
// programming cut short) and the same session, and one whose restart is
// heard.
TEST_F(Session, AControllerThatRestartedOrWasLostIsReadWholeAgain) {
    struct TCase {
        const char* Name;
        bool Lost;     // silent under a read
        bool Restart;  // restarted meanwhile
        bool Heard;    // its restart notice reaches the session
        const char* Package;
        const char* Client;
        uint8_t Channels;
    };
    const TCase cases[] = {
        {"lost, back restarted with another package and client", true, true, false, "FW-2", "Клиент-8", 6},
        {"lost, back with its package name erased", true, false, false, "", "Клиент-7", 4},
        {"restart heard, another client and channels", false, true, true, "FW-1", "Клиент-9", 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimSession s(Example());
        s.Sim().WriteArea(TSimArea::smaFlash, 0x2000, Range(16));
        EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
        ASSERT_EQ(s.Op->Info()->FirmwareID(), QStringLiteral("FW-1"));
        if (c.Lost) {
            s.Sim().SetSilent(true);
            EXPECT_THROW(s.Op->ReadFlashData(10, 0x2000, 8, {}, 8), EReceiveTimeout);
        }
        s.Line->Access([&](TSimController& aSim) {
            aSim.SetSilent(false);
            aSim.SetFirmwareID(QString::fromUtf8(c.Package));
            aSim.SetClientID(QString::fromUtf8(c.Client));
            aSim.WriteArea(TSimArea::smaFlash, kSimChannelsAddress, {c.Channels});
            if (c.Restart && c.Heard) aSim.Restart(27);
            else if (c.Restart) aSim.SetSessionID(0); // its notice lost on the line
        });
        if (c.Heard) {
            EXPECT_THROW(s.Op->ReadFlashData(10, 0x2000, 8, {}, 8), ERestarted);
        } else {
            EXPECT_EQ(s.Op->ReadFlashData(10, 0x2000, 8, {}, 8)[0].Value, Range(8));
        }
        // The clock has not moved on to the check's interval.
        EXPECT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
        EXPECT_EQ(s.Op->Info()->FirmwareID(), QString::fromUtf8(c.Package));
        EXPECT_EQ(s.Op->Info()->ClientID(), QString::fromUtf8(c.Client));
        EXPECT_EQ(s.Op->Info()->Channels(), c.Channels);
    }
}

// A controller restarts into another package while it is polled, and its
// notices are not heard the usual way: they come in pieces with a pause
// between them just as a request empties the line, or just before the
// clear that precedes the request, or they are lost on the line. No value of
// the new package is returned while the record still says the old one and
// holds itself up to date, and the restart is seen within a few seconds of
// polling; a plain controller whose notices are lost for good is found by
// the periodic look at its session (its values meanwhile cannot be told).
TEST_F(Session, ASilentRestartIntoAnotherPackageWhilePolled) {
    enum TNotices { nSplit, nAtTheClear, nLost };
    struct TCase {
        const char* Name;
        bool Enciphered;
        TNotices Notices;
        bool Heard; // the restart is heard (its code kept)
    };
    const TCase cases[] = {
        {"plain, the notices in pieces as a request empties the line", false, nSplit, true},
        {"plain, the notices just before the clear", false, nAtTheClear, true},
        {"enciphered, the notices lost", true, nLost, false},
        {"plain, the notices lost", false, nLost, false},
    };
    const TBytes table = RandomTable(43);
    const TBytes oldValues = Range(16, 5);
    const TBytes newValues = Range(16, 11);
    constexpr int64_t kBoundMs = 3000;
    constexpr int32_t kPeriodMs = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes sessionTable = c.Enciphered ? table : TBytes{};
        TSimController sim = Example(sessionTable);
        sim.WriteArea(TSimArea::smaFlash, 0x2000, oldValues);
        TSimSession s(std::move(sim), sessionTable, 57600);
        int restarts = 0;
        s.Op->SetOnBlockRestart([&] { ++restarts; });
        ASSERT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
        ASSERT_EQ(s.Op->Info()->FirmwareID(), QStringLiteral("FW-1"));
        if (c.Enciphered) {
            ASSERT_NE(s.Op->CryptIndex(), 0);
        }
        // Polling as the connection thread does it: a check before each read.
        int64_t restartedAt = -1;
        int64_t seenAt = -1;
        int oldRecordNewValues = 0;
        for (int step = 0; step < 400 && seenAt < 0; ++step) {
            s.Op->CheckConnection();
            if (restartedAt >= 0 && s.Op->Info()->FirmwareID() == QStringLiteral("FW-2")) {
                seenAt = s.Clock->NowMs();
                break;
            }
            if (step == 20) {
                restartedAt = s.Clock->NowMs();
                const TBytes notices = s.Line->Access([&](TSimController& aSim) {
                    aSim.WriteArea(TSimArea::smaFlash, 0x2000, newValues);
                    aSim.SetFirmwareID(QStringLiteral("FW-2"));
                    aSim.Restart(27);
                    return aSim.TakeOutputBytes();
                });
                if (c.Notices == nSplit) {
                    // The first piece has arrived, the rest comes 8 ms later.
                    s.Line->Inject(TBytes(notices.begin(), notices.begin() + 4), -1);
                    s.Line->Inject(TBytes(notices.begin() + 4, notices.end()), 8);
                } else if (c.Notices == nAtTheClear) {
                    s.Line->InjectAtNextClear(notices);
                }
            }
            TBytes got;
            if (ExceptionText([&] { got = s.Op->ReadFlashData(10, 0x2000, 16, {}, 16)[0].Value; }) == QStringLiteral("no exception") &&
                got == newValues && s.Op->Info()->FirmwareID() == QStringLiteral("FW-1") && s.Op->Info()->UpToDate())
                ++oldRecordNewValues;
            s.Clock->Sleep(kPeriodMs);
        }
        EXPECT_GE(seenAt, 0) << "the restart was never seen";
        if (seenAt >= 0) {
            EXPECT_LE(seenAt - restartedAt, kBoundMs);
        }
        if (c.Enciphered || c.Heard) {
            EXPECT_EQ(oldRecordNewValues, 0) << "values of the new package read under the old record";
        }
        EXPECT_EQ(restarts, c.Heard ? 1 : 0);
        EXPECT_EQ(ExceptionText([&] { EXPECT_EQ(s.Op->ReadFlashData(10, 0x2000, 16, {}, 16)[0].Value, newValues); }),
                  QStringLiteral("no exception"));
    }
}

// A time-out at the session's code index makes the exchange fall back to
// index 0 and send again. What answers then is taken when the controller
// still holds the program's session (it lost a request, or its reply came
// late) and refused when it has lost it: it restarted unheard. A taken
// answer leaves the exchange in step: the next read is one request.
TEST_F(Session, AnAnswerAfterTheFallBackIsTakenOnlyFromTheSameSession) {
    struct TCase {
        const char* Name;
        bool AcceptsIndexZero;
        TSimFault Fault;
        bool RestartedUnheard;
        const char* Error;
        bool QuestionLost = false; // the question about the session goes unanswered
    };
    const TSimFault lost{TSimFaultKind::sfLoseRequest};
    const TCase cases[] = {
        {"a lost request, the controller takes index 0", true, lost, false, "no exception"},
        {"a lost request, the controller keeps its index", false, lost, false, "no exception"},
        {"a reply 1.6 waits late", false, {TSimFaultKind::sfDelay, 10, 0, 0xFF, 80}, false, "no exception"},
        {"restarted unheard, a request lost", true, lost, true,
         "ESessionLost:Блок перезапустился без уведомления: ответ не принят, сведения о блоке будут прочитаны заново"},
        // Only the silence is known: said so.
        {"a lost request, the question unanswered", true, {TSimFaultKind::sfLoseRequest, 10}, false,
         "EControllerUnknown:Блок не ответил на вопрос о сессии после возврата к индексу шифра 0: ответ не принят, сведения о "
         "блоке будут прочитаны заново",
         true},
    };
    const TBytes table = RandomTable(47);
    const TBytes flash = Range(32);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimController sim = Example(table);
        sim.WriteArea(TSimArea::smaFlash, 0x2000, flash);
        sim.SetAcceptsIndexZero(c.AcceptsIndexZero);
        TSimSession s(std::move(sim), table, 57600);
        ASSERT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
        ASSERT_NE(s.Op->CryptIndex(), 0);
        fLog->Clear();
        s.Line->Access([&](TSimController& aSim) {
            if (c.RestartedUnheard) {
                aSim.Restart(27);
                aSim.TakeOutputBytes(); // its notices lost on the line
            }
            aSim.InjectFault(c.Fault);
            if (c.QuestionLost) aSim.InjectFault({.Kind = TSimFaultKind::sfLoseRequest, .Command = 0, .Count = 3});
        });
        TBytes got;
        EXPECT_EQ(ExceptionText([&] { got = s.Op->ReadFlashData(10, 0x2000, 16, {}, 16)[0].Value; }), QString::fromUtf8(c.Error));
        EXPECT_EQ(s.Op->Info()->UpToDate(), !c.RestartedUnheard && !c.QuestionLost);
        if (!c.RestartedUnheard && !c.QuestionLost) {
            EXPECT_EQ(got, TBytes(flash.begin(), flash.begin() + 16));
            s.Sim().ClearReceived();
            EXPECT_EQ(ExceptionText([&] { got = s.Op->ReadFlashData(10, 0x2010, 16, {}, 16)[0].Value; }), QStringLiteral("no exception"));
            EXPECT_EQ(got, TBytes(flash.begin() + 16, flash.end()));
            EXPECT_EQ(Commands(s.Sim()), std::vector<int>{10});
            EXPECT_FALSE(fLog->Contains(QStringLiteral("перезапустился")));
        }
    }
}

// One reply lost on a busy machine: the controller is quiet for 1.5 s (its
// program stopped, or deaf to what is sent), while a machine that is busy
// makes one reply in ten up to 120 ms late. The connection is used as the
// connection thread uses it: a check before each read, a read every 250 ms.
// The controller never counts as lost, and within a second of its return
// the link is back in step: a read gets its own bytes.
TEST_F(Session, OneLostReplyOnABusyMachineCostsNoConnection) {
    enum TQuiet { qStopped, qDeaf };
    struct TCase {
        const char* Name;
        TQuiet Quiet;
        bool Enciphered;
        unsigned Seed;
    };
    const TCase cases[] = {
        {"stopped, enciphered", qStopped, true, 1},  {"stopped, enciphered", qStopped, true, 2},
        {"deaf, enciphered", qDeaf, true, 3},        {"deaf, enciphered", qDeaf, true, 4},
        {"stopped, plain", qStopped, false, 5},      {"deaf, plain", qDeaf, false, 6},
    };
    const TBytes table = RandomTable(71);
    const TBytes block = H("34 12 02 03");
    constexpr int64_t kQuietAt = 5000;
    constexpr int64_t kQuietMs = 1500;
    constexpr int64_t kEndMs = 20000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Name << ", seed " << c.Seed);
        const TBytes sessionTable = c.Enciphered ? table : TBytes{};
        TSimController sim = Example(sessionTable);
        sim.SetAcceptsIndexZero(true);
        sim.DefineBlock(0x20, 0x21, block);
        TSimSession s(std::move(sim), sessionTable, 57600);
        std::mt19937 random(c.Seed);
        s.Line->SetLateness([&random] {
            return std::uniform_int_distribution<>(0, 9)(random) == 0 ? std::uniform_int_distribution<>(0, 120)(random) : 0;
        });
        for (int i = 0; i < 100 && s.Op->CheckConnection() != TConnectionState::BlockConnected; ++i) s.Clock->Sleep(100);
        ASSERT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
        const int64_t start = s.Clock->NowMs();
        auto now = [&] { return s.Clock->NowMs() - start; };
        TConnectionState was = TConnectionState::BlockConnected;
        QStringList lost;
        int64_t inStep = -1;
        int64_t nextRead = 0;
        bool quiet = false;
        while (now() < kEndMs) {
            if (!quiet && now() >= kQuietAt && now() < kQuietAt + kQuietMs) {
                quiet = true;
                if (c.Quiet == qStopped) s.Line->Freeze(static_cast<int>(kQuietMs));
                else s.Sim().SetSilent(true);
            }
            if (quiet && now() >= kQuietAt + kQuietMs) s.Sim().SetSilent(false);
            const bool readDue = now() >= nextRead;
            const TConnectionState state = readDue ? s.Op->CheckConnectionBeforeRequest() : s.Op->CheckConnection();
            if (state != was) lost << QStringLiteral("%1 ms: %2").arg(now()).arg(ConnectionStateToString(state));
            was = state;
            if (readDue && state == TConnectionState::BlockConnected) {
                nextRead = now() + 250;
                TBytes got;
                const bool good = ExceptionText([&] { got = s.Op->RequestData(0x20, 0x21, 4); }) == QStringLiteral("no exception");
                EXPECT_TRUE(!good || got == block) << now() << " ms";
                if (good && inStep < 0 && now() >= kQuietAt + kQuietMs) inStep = now() - (kQuietAt + kQuietMs);
            }
            s.Clock->Sleep(std::clamp<int32_t>(s.Op->CheckConnectionDueMs(), 1, static_cast<int32_t>(std::max<int64_t>(1, nextRead - now()))));
        }
        EXPECT_EQ(lost, QStringList());
        EXPECT_GE(inStep, 0);
        EXPECT_LE(inStep, 1000);
    }
}

// A controller goes quiet with the line open for half a second, one and a
// half or almost three (an engine start's dip, a loose connector), then
// another controller answers on that line (another serial number, package
// and client, a session of its own), or the same one. The connection is
// used as its thread uses it: a check before each read request (one every
// 100 or 250 ms), and a controller the link announces as changed is taken
// on by the program at once, as the work session does once its workflow has
// settled on it. No value of the other controller is given out before the
// program has taken it on, and it is announced within one check interval
// after it answers; the same controller is read again within one check
// interval, and its values are given out again.
TEST_F(Session, AfterAQuietTheControllerIsReadAgainBeforeItsValuesAreGivenOut) {
    struct TCase {
        int64_t QuietMs;
        bool Other;
        bool Enciphered;
        int32_t PeriodMs;
    };
    std::vector<TCase> cases;
    for (const bool enciphered : {false, true})
        for (const int32_t period : {100, 250})
            for (const bool other : {true, false})
                for (const int64_t quiet : {500, 1500, 2900}) cases.push_back({quiet, other, enciphered, period});
    const TBytes table = RandomTable(73);
    const TBytes oldBlock = H("11 12 13 14");
    const TBytes newBlock = H("91 92 93 94");
    constexpr int64_t kQuietAt = 3000;
    constexpr int64_t kCheckIntervalMs = 1000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Other ? "another controller" : "the same controller") << " after "
                                        << c.QuietMs << " ms, " << (c.Enciphered ? "enciphered" : "plain") << ", a read every "
                                        << c.PeriodMs << " ms");
        const TBytes sessionTable = c.Enciphered ? table : TBytes{};
        TSimController sim = Example(sessionTable);
        sim.DefineBlock(0x20, 0x21, oldBlock);
        TSimController other = Example(sessionTable);
        other.SetSerialNumber(H("41 42 00 44 4B 00 2B 00"));
        other.SetClientID(QStringLiteral("Клиент-9"));
        other.WriteArea(TSimArea::smaEEPROM, kSimFirmwareIdEeprom, AnsiStringToBytes(QStringLiteral("FW-2"), 16, 0));
        other.DefineBlock(0x20, 0x21, newBlock);
        TSimSession s(std::move(sim), sessionTable, 57600);
        for (int i = 0; i < 100 && s.Op->CheckConnection() != TConnectionState::BlockConnected; ++i) s.Clock->Sleep(100);
        ASSERT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
        const int64_t start = s.Clock->NowMs();
        auto now = [&] { return s.Clock->NowMs() - start; };
        const int64_t answersAt = kQuietAt + c.QuietMs;
        bool quiet = false;
        bool back = false;
        bool tookOn = false;   // the program took the other controller on
        int64_t announced = -1; // the other controller announced
        int64_t readAgain = -1; // the same controller read again
        int underOldRecord = 0;
        int newValues = 0;
        int oldValuesAfter = 0;
        // The thread announces what the session found after each check and
        // each request; the program takes the other controller on.
        auto heard = [&] {
            if (!s.Op->TakeInfoChanged() || !s.Op->Known() || s.Op->Info()->FirmwareID() != QStringLiteral("FW-2")) return;
            if (announced < 0) announced = now();
            s.Op->TakeOn(s.Op->Generation());
            tookOn = true;
        };
        int64_t nextRead = 0;
        while (now() < answersAt + 4000) {
            if (!quiet && now() >= kQuietAt) {
                quiet = true;
                s.Sim().SetSilent(true);
            }
            if (!back && now() >= answersAt) {
                back = true;
                s.Line->Access([&](TSimController& aSim) {
                    if (c.Other) aSim = other;
                    aSim.SetSilent(false);
                });
            }
            if (back && !c.Other && readAgain < 0 && s.Op->Known()) readAgain = now();
            const bool readDue = now() >= nextRead;
            const TConnectionState state = readDue ? s.Op->CheckConnectionBeforeRequest() : s.Op->CheckConnection();
            heard();
            if (readDue && state == TConnectionState::BlockConnected) {
                nextRead = now() + c.PeriodMs;
                commands::TReadDataRequest::Create(0x20, 0x21, 4, [&](const std::shared_ptr<IResponseCallback>& aCallback) {
                    if (aCallback->Error()) return;
                    const TBytes got = aCallback->Data();
                    if (got == newBlock) ++(tookOn ? newValues : underOldRecord);
                    else if (got == oldBlock && back) ++oldValuesAfter;
                })->Execute(s.Op);
                heard();
            }
            if (back && !c.Other && readAgain < 0 && s.Op->Known()) readAgain = now();
            s.Clock->Sleep(std::clamp<int32_t>(s.Op->CheckConnectionDueMs(), 1,
                                               static_cast<int32_t>(std::max<int64_t>(1, nextRead - now()))));
        }
        EXPECT_EQ(underOldRecord, 0) << "values of the other controller given out under the record before";
        if (c.Other) {
            EXPECT_GE(announced, 0) << "the other controller was never announced";
            EXPECT_LE(announced - answersAt, kCheckIntervalMs);
            EXPECT_GT(newValues, 0);
            EXPECT_EQ(s.Op->Info()->ClientID(), QStringLiteral("Клиент-9"));
        } else {
            EXPECT_LT(announced, 0);
            EXPECT_GE(readAgain, 0) << "the record never came up to date again";
            EXPECT_LE(readAgain - answersAt, kCheckIntervalMs);
            EXPECT_GT(oldValuesAfter, 0);
        }
    }
}

// Reads are queued before the controller is replaced (a heard restart into
// another package, another controller after a quiet) and run only once the
// program has taken the other on, as the old package's polling meets it:
// none of them is sent or answered, while a read queued after the take-on
// gets the other's values. Read again and found the same (a heard restart
// into the same package, a quiet), it takes no take-on: the reads queued
// before go on.
TEST_F(Session, ARequestQueuedBeforeAnotherControllerWasTakenOnIsNotRunForIt) {
    enum class TChange { chRestartHeard, chQuiet };
    struct TCase {
        const char* Name;
        TChange Change;
        bool Other;
    };
    const TCase cases[] = {
        {"a heard restart into another package", TChange::chRestartHeard, true},
        {"another controller after a quiet", TChange::chQuiet, true},
        {"a heard restart into the same package", TChange::chRestartHeard, false},
        {"the same controller after a quiet", TChange::chQuiet, false},
    };
    const TBytes table = RandomTable(29);
    const TBytes oldBlock = H("11 12 13 14");
    const TBytes newBlock = H("91 92 93 94");
    for (const bool enciphered : {false, true})
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << (enciphered ? ", enciphered" : ", plain"));
            const TBytes sessionTable = enciphered ? table : TBytes{};
            TSimController sim = Example(sessionTable);
            sim.DefineBlock(0x20, 0x21, oldBlock);
            TSimSession s(std::move(sim), sessionTable, 57600);
            ASSERT_EQ(s.Op->CheckConnection(), TConnectionState::BlockConnected);
            ASSERT_TRUE(s.Op->Known());
            struct TRead {
                std::shared_ptr<IRequest> Request;
                TBytes Got;
                bool Unknown = false;
            };
            // A read stamped as the connection stamps it when it is queued.
            const auto queue = [&](TRead& aRead) {
                aRead.Request = commands::TReadDataRequest::Create(0x20, 0x21, 4, [&aRead](const std::shared_ptr<IResponseCallback>& aCallback) {
                    aRead.Unknown = aCallback->ControllerUnknown();
                    if (!aCallback->Error()) aRead.Got = aCallback->Data();
                });
                aRead.Request->SetMadeFor(s.Op->TakenOn());
            };
            TRead before;
            TRead whileHeld;
            queue(before);
            const uint32_t generation = s.Op->Generation();
            const auto change = [&](TSimController& aSim) {
                if (c.Other) {
                    aSim.SetFirmwareID(QStringLiteral("FW-2"));
                    aSim.DefineBlock(0x20, 0x21, newBlock);
                }
                if (c.Change == TChange::chRestartHeard) aSim.Restart(27);
                if (c.Change == TChange::chQuiet && c.Other) aSim.SetSerialNumber(H("41 42 00 44 4B 00 2B 00"));
            };
            if (c.Change == TChange::chQuiet) {
                s.Sim().SetSilent(true);
                s.Clock->Sleep(1500);
                // The check misses the controller: a gap.
                s.Op->CheckConnection();
                s.Line->Access([&](TSimController& aSim) {
                    change(aSim);
                    aSim.SetSilent(false);
                });
            } else {
                s.Line->Access(change);
            }
            // The connection checks until the controller has been read again.
            for (int i = 0; i < 50 && (s.Op->Generation() == generation || !s.Op->Known()); ++i) {
                s.Op->CheckConnection();
                s.Clock->Sleep(100);
            }
            ASSERT_TRUE(s.Op->Known());
            ASSERT_NE(s.Op->Generation(), generation);
            EXPECT_EQ(s.Op->Held(), c.Other);
            if (c.Other) {
                queue(whileHeld);
                s.Op->TakeOn(s.Op->Generation());
                ASSERT_FALSE(s.Op->Held());
            }
            const int sent = s.Sim().CommandCount(0x20);
            before.Request->Execute(s.Op);
            if (c.Other) {
                whileHeld.Request->Execute(s.Op);
                for (const TRead* read : {&before, &whileHeld}) {
                    EXPECT_TRUE(read->Unknown);
                    EXPECT_TRUE(read->Got.empty()) << HexDump(read->Got).toStdString();
                }
                EXPECT_EQ(s.Sim().CommandCount(0x20), sent);
            } else {
                EXPECT_FALSE(before.Unknown);
                EXPECT_EQ(before.Got, oldBlock);
            }
            TRead after;
            queue(after);
            after.Request->Execute(s.Op);
            EXPECT_EQ(after.Got, c.Other ? newBlock : oldBlock);
        }
}

// A reply that comes corrupted (its start byte hit, so that no frame is
// seen at all; its length; a data byte) costs one attempt, at any code
// index: none is taken for the controller's silence, which makes the
// exchange fall back to index 0 once and ends it at the next silence. Two
// in a row cost two sends more and the read goes through; three use the
// three attempts.
TEST_F(Session, ACorruptedReplyCostsOneAttemptAndIsNoSilence) {
    const TBytes table = RandomTable(91);
    const TBytes flash = Range(16);
    for (const bool enciphered : {false, true})
        for (const int position : {0, 6, 8})
            for (const int count : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << (enciphered ? "enciphered" : "plain") << ", byte " << position << " of " << count
                                                << " replies in a row");
                const TBytes sessionTable = enciphered ? table : TBytes{};
                TSimController sim = Example(sessionTable);
                sim.WriteArea(TSimArea::smaFlash, 0x2000, flash);
                TSimSession s(std::move(sim), sessionTable, 57600);
                s.Op->RequestInfo(false);
                ASSERT_NE(s.Op->CryptIndex(), 0);
                const int sent = s.Sim().CommandCount(10);
                s.Sim().InjectFault({.Kind = TSimFaultKind::sfCorruptByte, .Command = 10, .Position = position, .Mask = 0x10, .Count = count});
                TBytes got;
                EXPECT_EQ(ExceptionText([&] { got = s.Op->ReadFlashData(10, 0x2000, 16, {}, 16)[0].Value; }),
                          count < 3 ? QStringLiteral("no exception") : QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа!"));
                EXPECT_EQ(s.Sim().CommandCount(10) - sent, std::min(count + 1, 3));
                if (count < 3) {
                    EXPECT_EQ(got, flash);
                }
            }
}

TEST_F(Session, DataBlocks) {
    TSimSession s(Example());
    const TBytes block = Range(500);
    s.Sim().DefineBlock(0x20, 0x21, block);
    EXPECT_EQ(s.Op->RequestData(0x20, 0x21, 500), block);
    // Only the offset's low byte travels.
    EXPECT_EQ(DataOf(s.Sim(), 0x20), (std::vector<TBytes>{H("00 F0")}));
    EXPECT_EQ(DataOf(s.Sim(), 0x21), (std::vector<TBytes>{H("F0 F0"), H("E0 14")}));
    s.Sim().ClearReceived();
    EXPECT_TRUE(s.Op->RequestData(0x20, 0x21, 0).empty());
    EXPECT_TRUE(s.Sim().Received().empty());

    // A block that tells its length: 0A 00 counts itself, 8 bytes follow.
    TBytes short10 = H("0A 00");
    const TBytes payload = Range(30, 3);
    short10.insert(short10.end(), payload.begin(), payload.end());
    s.Sim().DefineBlock(0x22, 0x23, short10);
    EXPECT_EQ(s.Op->RequestVarSizeData(0x22, 0x23, 16), TBytes(payload.begin(), payload.begin() + 8));
    TBytes long40 = H("28 00");
    long40.insert(long40.end(), payload.begin(), payload.end());
    long40.resize(50);
    s.Sim().DefineBlock(0x24, 0x25, long40);
    s.Sim().ClearReceived();
    EXPECT_EQ(s.Op->RequestVarSizeData(0x24, 0x25, 16), TBytes(long40.begin() + 2, long40.begin() + 40));
    EXPECT_EQ(DataOf(s.Sim(), 0x25), (std::vector<TBytes>{H("10 00 10"), H("20 00 08")}));
    EXPECT_EQ(ExceptionText([&] { s.Op->RequestVarSizeData(0x24, 0x25, 0); }),
              QStringLiteral("EArgumentOutOfRangeException:Размер буфера обмена с блоком должен быть больше 0"));

    s.Sim().DefineBlock(0x26, 0x27, Range(6));
    EXPECT_EQ(s.Op->RequestFixedData(0x26, 6), Range(6));
    EXPECT_EQ(ExceptionText([&] { s.Op->RequestFixedData(0x26, 8); }),
              QStringLiteral("Exception:Размер полученных данных \"6\" отличается от ожидаемого \"8\""));
}

TEST_F(Session, FlashAndEEPROM) {
    TSimSession s(Example());
    s.Sim().WriteArea(TSimArea::smaFlash, 0x2000, Range(64));

    // Whole block, and parts at their offsets.
    TDataPartValuePairs read = s.Op->ReadFlashData(10, 0x2000, 40, {}, 16);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Value, Range(40));
    EXPECT_TRUE(read[0].DataPart.IsEmpty());
    EXPECT_EQ(DataOf(s.Sim(), 10).back(), H("20 20 08"));
    read = s.Op->ReadFlashData(10, 0x2000, 8, {TDataPart(4, 2), TDataPart::Empty()}, 16);
    ASSERT_EQ(read.size(), 2u);
    const TBytes flash = Range(64);
    EXPECT_EQ(read[0].Value, TBytes(flash.begin() + 4, flash.begin() + 6));
    EXPECT_EQ(read[1].Value, Range(8));
    EXPECT_EQ(ExceptionText([&] { s.Op->ReadFlashData(10, 0xFFF0, 0x20, {}, 16); }),
              QStringLiteral("EArgumentOutOfRangeException:Диапазон адресов 0xFFF0 - 0x1000F выходит за пределы памяти блока"));

    // Whole bytes, then single bits: bit 3 of the first byte takes bit 0 of
    // the value, bit 12 (bit 4 of the second) takes bit 1.
    s.Sim().WriteArea(TSimArea::smaFlash, 0x3000, H("00 FF"));
    TDataPartValuePairs written = s.Op->WriteFlashData(
        10, 11, 0x3000, {TDataPartValuePair(TDataPart(4, 2), H("AB CD")), TDataPartValuePair(TDataPart(0, 2, {3, 12}), H("01 00"))},
        16);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].Value, H("AB CD"));
    EXPECT_EQ(written[1].Value, H("08 EF"));
    EXPECT_EQ(s.Sim().ReadArea(TSimArea::smaFlash, 0x3000, 6), H("08 EF FF FF AB CD"));
    // One value byte: one byte read, bit 12 ignored.
    s.Sim().ClearReceived();
    written = s.Op->WriteFlashData(10, 11, 0x3000, {TDataPartValuePair(TDataPart(0, 1, {3, 12}), H("00"))}, 16);
    EXPECT_EQ(written[0].Value, H("00"));
    EXPECT_EQ(DataOf(s.Sim(), 11), (std::vector<TBytes>{H("00 30 00")}));

    s.Sim().ClearReceived();
    const TBytes eeprom = Range(300);
    s.Op->WriteEEPROM(0x0100, eeprom);
    const std::vector<TBytes> packets = DataOf(s.Sim(), 13);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 242u);
    EXPECT_EQ(TBytes(packets[0].begin(), packets[0].begin() + 2), H("00 01"));
    EXPECT_EQ(packets[1].size(), 62u);
    EXPECT_EQ(TBytes(packets[1].begin(), packets[1].begin() + 2), H("F0 01"));
    EXPECT_EQ(s.Sim().ReadArea(TSimArea::smaEEPROM, 0x0100, 300), eeprom);
}

TEST_F(Session, ClientAndFirmwareNames) {
    TSimSession s(Example());
    s.Op->WriteClientID(QStringLiteral("ABCDE"));
    EXPECT_EQ(DataOf(s.Sim(), 11), (std::vector<TBytes>{H("00 3A 41 42 43 44 45 00 00 00 00 00 00 00 00 00 00 00 00 00")}));
    EXPECT_EQ(s.Op->Info()->ClientID(), QStringLiteral("ABCDE"));
    // A longer identifier would run over what follows its field.
    s.Sim().ClearReceived();
    EXPECT_EQ(ExceptionText([&] { s.Op->WriteClientID(QStringLiteral("ABCDEFGHIJKLMNOPQRST")); }),
              QStringLiteral("Exception:Идентификатор клиента длиннее 18 символов"));
    EXPECT_TRUE(s.Sim().Received().empty());

    s.Op->WriteFirmwareID(QStringLiteral("Прошивка-2"));
    EXPECT_EQ(s.Sim().CommandCount(13), 1);
    EXPECT_EQ(s.Op->Info()->FirmwareID(), QString()); // shown by the next information request
    s.Op->RequestInfo(true);
    EXPECT_EQ(s.Op->Info()->FirmwareID(), QStringLiteral("Прошивка-2"));
    EXPECT_THROW(s.Op->WriteFirmwareID(QStringLiteral("12345678901234567")), Exception);

    // Flash the program never wrote: the identifier shows what the records
    // can keep.
    s.Sim().WriteArea(TSimArea::smaFlash, kSimClientIdAddress, H("20 0D 0A 41 42 09 43 20 00"));
    s.Op->RequestInfo(true);
    EXPECT_EQ(s.Op->Info()->ClientID(), QStringLiteral("AB_C"));
}

TEST_F(Session, FirmwareBlocks) {
    TSimController loader = Example();
    loader.SetMode(TSimMode::smLoader);
    const TBytes header = H("10 20 30 40");
    const TBytes data = Range(500);
    {
        TSimSession s(loader);
        s.Op->WriteFirmwareBlock(0x38, header, data);
        EXPECT_EQ(DataOf(s.Sim(), 1), (std::vector<TBytes>{H("38 10 20 30 40")}));
        std::vector<size_t> sizes;
        for (const TBytes& d : DataOf(s.Sim(), 2)) sizes.push_back(d.size());
        EXPECT_EQ(sizes, (std::vector<size_t>{240, 240, 20}));
        s.Op->WriteFirmwarePageDone();
        s.Op->WriteFirmwareALLDone();
        ASSERT_EQ(s.Sim().FirmwareBlocks().size(), 1u);
        EXPECT_EQ(s.Sim().FirmwareBlocks()[0].Data, data);
        EXPECT_EQ(s.Sim().AllDoneCount(), 1);
    }
    {
        // Refused chunks are halved, never below 15; the fifth failure ends the pass.
        TSimSession s(loader);
        s.Sim().InjectFault({TSimFaultKind::sfResultCode, 2, 0, 0xFF, 0, 5, 6});
        s.Op->WriteFirmwareBlock(0x38, header, data);
        std::vector<size_t> sizes;
        for (const TBytes& d : DataOf(s.Sim(), 2)) sizes.push_back(d.size());
        EXPECT_EQ(std::vector<size_t>(sizes.begin(), sizes.begin() + 7), (std::vector<size_t>{240, 120, 60, 30, 15, 15, 15}));
        EXPECT_EQ(s.Sim().CommandCount(1), 2);
        s.Op->WriteFirmwarePageDone();
        EXPECT_EQ(s.Sim().FirmwareBlocks().back().Data, data);
    }
    {
        // The controller lost the block's header: a new pass at once, same chunk size.
        TSimSession s(loader);
        s.Sim().InjectFault({TSimFaultKind::sfResultCode, 2, 0, 0xFF, 0, 11, 1});
        s.Op->WriteFirmwareBlock(0x38, header, data);
        EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{1, 2, 1, 2, 2, 2}));
    }
    {
        // Still failing after the sixth pass: an error, not success.
        TSimSession s(loader);
        s.Sim().InjectFault({TSimFaultKind::sfResultCode, 2, 0, 0xFF, 0, 5, 1000});
        EXPECT_EQ(ExceptionText([&] { s.Op->WriteFirmwareBlock(0x38, header, data); }),
                  QStringLiteral("E_REZ_Error:Получен пакет с ошибкой: 05 - некорректные аргументы команды"));
        EXPECT_EQ(s.Sim().CommandCount(1), 6);
        EXPECT_EQ(s.Sim().CommandCount(2), 30);
    }
    {
        // A refused header ends it at once; page done without a block is a warning only.
        TSimSession s(loader);
        s.Sim().InjectFault({TSimFaultKind::sfResultCode, 1, 0, 0xFF, 0, 8, 1});
        EXPECT_THROW(s.Op->WriteFirmwareBlock(0x38, header, data), E_REZ_Error);
        EXPECT_EQ(s.Sim().CommandCount(2), 0);
        s.Op->WriteFirmwarePageDone();
        EXPECT_TRUE(fLog->Texts(etWarning).contains(QStringLiteral(
            "[block] [op] Выполнение команды BWR_ROM3: Получен пакет с ошибкой: 0D - перед командой BWR_ROM3 не было "
            "команды BWR_ROM1 и  BWR_ROM2")));
        EXPECT_THROW(s.Op->ResetALARM(), E_REZ_Error); // the loader does not know it
    }
}

TEST_F(Session, ModeSwitches) {
    const TBytes table = RandomTable(13);
    {
        TSimSession s(Example(table), table);
        s.Op->RequestInfo(false);
        ASSERT_NE(s.Op->CryptIndex(), 0);
        s.Sim().ClearReceived();
        s.Op->GoToLoader();
        EXPECT_EQ(s.Sim().Mode(), TSimMode::smLoader);
        EXPECT_EQ(s.Op->BlockMode(), bmLoader);
        // A restart, also the one asked for: the controller is read whole again.
        EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{25, 6, 0, 10, 10, 10}));
        EXPECT_EQ(s.Op->CryptIndex(), s.Sim().CodeIndex());
        EXPECT_TRUE(fLog->Texts(etInfo).contains(QStringLiteral("[block] [op] Блок успешно перешёл в загрузчик")));

        s.Sim().ClearReceived();
        s.Op->GoToWork();
        EXPECT_EQ(s.Sim().Mode(), TSimMode::smWork);
        EXPECT_EQ(s.Op->BlockMode(), bmWork);
        EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{5}));
        s.Op->ResetALARM();
        s.Op->CalibrateADC();
        EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{5, 24, 26}));
    }
    {
        // Not ready after the session start (bit 7 clear): one more start.
        TSimSession s(Example());
        s.Sim().SetNotReadySessionStarts(1);
        s.Op->GoToLoader();
        EXPECT_EQ(s.Sim().CommandCount(6), 2);
        EXPECT_TRUE(fLog->Texts(etInfo).contains(QStringLiteral("[block] [op] Блок не готов, ещё раз")));
        EXPECT_EQ(s.Op->BlockMode(), bmLoader);
    }
    {
        // No firmware to start: the loader says so with a restart notice.
        TSimSession s(Example());
        s.Sim().SetMode(TSimMode::smLoader);
        s.Sim().SetHasFirmware(false);
        EXPECT_EQ(ExceptionText([&] { s.Op->GoToWork(); }), QStringLiteral("ERestarted:Блок рестартовал, код: 0x1D"));
    }
    {
        // The notice comes late, after another packet: the line is watched until
        // it has been silent for 3000 ms.
        TSimSession s(Example());
        s.Sim().SetMode(TSimMode::smLoader);
        s.Sim().InjectFault({TSimFaultKind::sfDelay, 5, 0, 0xFF, 1000});
        s.Line->SetActive(true);
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x81, .AddrTo = 9, .bCommand = 0x31}, {}).ToBytesForSend(), 3);
        const int64_t start = s.Clock->NowMs();
        s.Op->GoToWork();
        EXPECT_GE(s.Clock->NowMs() - start, 4000);
        s.Sim().InjectFault({TSimFaultKind::sfDropReply, 5});
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x01, .AddrTo = 9, .bCommand = 0x31}, {}).ToBytesForSend(), 3);
        EXPECT_EQ(ExceptionText([&] { s.Op->GoToWork(); }),
                  QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа - 3000 мс"));
        // Packets, but no notice among them.
        s.Sim().InjectFault({TSimFaultKind::sfDropReply, 5});
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x01, .AddrTo = 9, .bCommand = 0x31}, {}).ToBytesForSend(), 3);
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x01, .AddrTo = 9, .bCommand = 0x31}, {}).ToBytesForSend(), 500);
        EXPECT_EQ(ExceptionText([&] { s.Op->GoToWork(); }),
                  QStringLiteral("Exception:Не удалось перевести блок в рабочий режим!"));
    }
    {
        // Another restart than the one asked for ends the switch: done when the
        // controller stays in its loader, failed when it went back to work.
        TSimSession s(Example());
        s.Line->SetActive(true);
        s.Sim().InjectFault({TSimFaultKind::sfLoseRequest, 25});
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x81, .bCommand = 0x30, .bREZ = 29}, {}).ToBytesForSend(), 2);
        s.Op->GoToLoader();
        EXPECT_EQ(s.Op->BlockMode(), bmLoader);
        EXPECT_EQ(s.Sim().CommandCount(6), 0);
        s.Sim().InjectFault({TSimFaultKind::sfLoseRequest, 25});
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x81, .bCommand = 0x30, .bREZ = 27}, {}).ToBytesForSend(), 2);
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x01, .bCommand = 0x30}, {}).ToBytesForSend(), 2);
        EXPECT_EQ(ExceptionText([&] { s.Op->GoToLoader(); }),
                  QStringLiteral("Exception:Не удалось перевести блок в режим загрузчика!"));
        EXPECT_EQ(s.Op->BlockMode(), bmWork);
    }
}

TEST_F(Session, SendRequestDoesNotWait) {
    TSimSession s(Example());
    const int64_t start = s.Clock->NowMs();
    s.Op->SendRequest(TPacketRec(24, {}));
    EXPECT_EQ(s.Clock->NowMs(), start);
    EXPECT_EQ(s.Sim().CommandCount(24), 1);
    EXPECT_TRUE(s.Line->Active());
    EXPECT_EQ(s.Op->ReceiveAllData().size(), 7u); // the reply, left on the line
    s.Line->FailWrites(1);
    s.Op->SendRequest(TPacketRec(24, {}));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] [op] Ошибка при передаче данных: Не удалось передать данные")));
}

namespace {

// A port whose confirmation of a send can fail after the bytes went out, as
// a relay that wrote the frame to the controller and then answered the
// program with garbage: the session cannot tell whether the request arrived.
class TUnconfirmedSends : public IComPort, public TInterfacedObject {
public:
    explicit TUnconfirmedSends(std::shared_ptr<TSimLine> aLine) : fLine(std::move(aLine)) {}
    void FailNextSends(int aCount) { fFail = aCount; }

    void Lock() override {}
    void Unlock() override {}
    bool Active() override { return fLine->Active(); }
    void SetActive(bool aValue) override { fLine->SetActive(aValue); }
    TComPortProps Props() override { return fLine->Props(); }
    void SetProps(const TComPortProps& aValue) override { fLine->SetProps(aValue); }
    TComPortTimeouts Timeouts() override { return fLine->Timeouts(); }
    void SetTimeouts(const TComPortTimeouts& aValue) override { fLine->SetTimeouts(aValue); }
    bool ClearAll() override { return fLine->ClearAll(); }
    void SendBytes(const TBytes& aBytes) override {
        fLine->SendBytes(aBytes);
        if (fFail > 0) {
            --fFail;
            throw Exception(QStringLiteral("Ответ не получен!"));
        }
    }
    TBytes ReceiveBytes(uint32_t aNeedSize) override { return fLine->ReceiveBytes(aNeedSize); }
    TBytes ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) override { return fLine->ReceiveBytesWait(aNeedSize, aTimeout); }
    TBytes ReceiveAllBytes() override { return fLine->ReceiveAllBytes(); }
    uint32_t CheckInputBytes() override { return fLine->CheckInputBytes(); }
    QStringList GetPortNames(const QStringList&, bool) override { return {}; }

private:
    std::shared_ptr<TSimLine> fLine;
    int fFail = 0;
};

} // namespace

// A reply is taken only by the exchange it answers. A request whose send was
// not confirmed, or that was answered too late, is answered once more than
// the session waited for; reads of one command at other addresses and sizes
// follow, and none of them may take such a reply for its own.
TEST_F(Session, AReplyAnswersOnlyItsOwnExchange) {
    struct TCase {
        const char* Name;
        bool Unconfirmed;  // the first send of the read is not confirmed
        bool Lost;         // and it never reached the controller
        int DelayMs;       // the controller answers that first frame late
        bool FirstFails;   // the read itself times out
        int Sends;         // requests the controller got for the read (an
                           // unconfirmed one is waited for, not sent again);
                           // 0: not counted (a time-out at the session's
                           // code index is tried again at index 0)
    };
    const TCase cases[] = {
        {"unconfirmed send, prompt answer", true, false, 0, false, 1},
        {"unconfirmed send, answer 30 ms late", true, false, 30, false, 1},
        {"unconfirmed send, answer 150 ms late", true, false, 150, false, 1},
        {"unconfirmed send that never arrived", true, true, 0, false, 1},
        {"answer 400 ms late, after the read gave up", false, false, 400, true, 0},
    };
    const TBytes flash = Range(0x400, 13);
    const uint16_t base = 0x2000;
    const int sizes[] = {1, 16, 240, 16, 1, 240};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimController sim = Example();
        sim.WriteArea(TSimArea::smaFlash, base, flash);
        TSimSession s(std::move(sim), {}, 57600);
        auto port = std::make_shared<TUnconfirmedSends>(s.Line);
        s.Op->SetPort(port);
        s.Op->RequestInfo(false);
        uint32_t address = base;
        auto expected = [&](uint32_t aAddress, int aSize) {
            return TBytes(flash.begin() + (aAddress - base), flash.begin() + (aAddress - base + aSize));
        };
        for (int size : sizes) {
            SCOPED_TRACE(size);
            if (c.Unconfirmed) port->FailNextSends(1);
            if (c.Lost) s.Sim().InjectFault({TSimFaultKind::sfLoseRequest, 10});
            if (c.DelayMs > 0) s.Sim().InjectFault({TSimFaultKind::sfDelay, 10, 0, 0xFF, c.DelayMs});
            const int before = s.Sim().CommandCount(10);
            TBytes got;
            const QString error = ExceptionText([&] { got = s.Op->ReadFlashData(10, address, size, {}, size)[0].Value; });
            if (c.FirstFails) EXPECT_EQ(error, QStringLiteral("EReceiveTimeout:Истекло время ожидания ответа - 50 мс"));
            else EXPECT_EQ(got, expected(address, size)) << error.toStdString();
            if (c.Sends > 0) {
                EXPECT_EQ(s.Sim().CommandCount(10) - before, c.Sends);
            }
            address += 0x31;
            // The next read, clean on the controller's side, gets its own bytes.
            const int next = size == 240 ? 16 : size + 15;
            EXPECT_EQ(ExceptionText([&] { EXPECT_EQ(s.Op->ReadFlashData(10, address, next, {}, next)[0].Value, expected(address, next)); }),
                      QStringLiteral("no exception"));
            address += 0x31;
        }
    }
    {
        // A reply of another length, however it came, never completes a read.
        TSimSession s(Example());
        s.Op->RequestInfo(false);
        s.Sim().SetSilent(true);
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x01, .AddrTo = 9, .bCommand = 10}, H("01 02 03")).ToBytesForSend(), 2);
        EXPECT_EQ(ExceptionText([&] { s.Op->ReadFlashData(10, 0x2000, 16, {}, 16); }),
                  QStringLiteral("Exception:Размер полученных данных \"3\" отличается от ожидаемого \"16\""));
        s.Line->Inject(TPacketRec({.bAddrFrom = 0x01, .AddrTo = 9, .bCommand = 0x20}, H("01 02 03")).ToBytesForSend(), 2);
        EXPECT_EQ(ExceptionText([&] { s.Op->RequestData(0x20, 0x21, 1); }),
                  QStringLiteral("Exception:Размер полученных данных \"3\" отличается от ожидаемого \"1\""));
    }
}

// The controller answers a read later than the session waits for it, however
// late: the reads that follow, of the same command and length at other
// addresses, look alike on the line (the protocol carries no packet
// counter), and none of them may take that answer, or the answer to the
// read's send made again, for its own. Once the controller answers in time
// again, the reads get their own bytes.
TEST_F(Session, AReplyLaterThanTheSessionsWaitNeverCompletesAnotherRead) {
    struct TCase {
        const char* Name;
        bool Unconfirmed; // the port did not confirm the read's send
        bool Enciphered;
        int DelayMs;      // the controller answers the read that late
        int Size;
    };
    const TCase cases[] = {
        {"the read gave up, 0.7 s", false, false, 700, 16},
        {"the read gave up, 1.2 s", false, false, 1200, 1},
        {"the read gave up, 3 s, enciphered", false, true, 3000, 16},
        {"the read gave up, 10 s", false, false, 10000, 16},
        {"unconfirmed send, 0.7 s", true, false, 700, 16},
        {"unconfirmed send, 1.2 s, enciphered", true, true, 1200, 240},
        {"unconfirmed send, 10 s", true, false, 10000, 1},
    };
    const TBytes table = RandomTable(41);
    const TBytes flash = Range(0x400, 13);
    const uint32_t base = 0x2000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes sessionTable = c.Enciphered ? table : TBytes{};
        TSimController sim = Example(sessionTable);
        sim.WriteArea(TSimArea::smaFlash, base, flash);
        TSimSession s(std::move(sim), sessionTable, 57600);
        auto port = std::make_shared<TUnconfirmedSends>(s.Line);
        s.Op->SetPort(port);
        s.Op->RequestInfo(false);
        if (c.Unconfirmed) port->FailNextSends(1);
        s.Sim().InjectFault({TSimFaultKind::sfDelay, 10, 0, 0xFF, c.DelayMs});
        const int64_t start = s.Clock->NowMs();
        bool good = false;
        int reads = 0;
        // Until well after the late answer, and a read that got its own bytes.
        while (reads < 1000 && !(good && s.Clock->NowMs() > start + c.DelayMs + 1000)) {
            const uint32_t address = base + static_cast<uint32_t>(reads * 0x13 % 0x300);
            TBytes got;
            good = ExceptionText([&] { got = s.Op->ReadFlashData(10, address, c.Size, {}, c.Size)[0].Value; }) ==
                   QStringLiteral("no exception");
            if (good) {
                EXPECT_EQ(got, TBytes(flash.begin() + (address - base), flash.begin() + (address - base + c.Size)))
                    << "read " << reads << ", " << s.Clock->NowMs() - start << " ms after the first";
            }
            ++reads;
        }
        EXPECT_TRUE(good);
    }
}
