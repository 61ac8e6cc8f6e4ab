/*
 * Runs the rule actions against a simulated controller and checks the flash, the sensor's data,
 * the log and the number of requests. The fixture builds a work tab with one flash sensor and one
 * rule; Load adds an action to that rule's list and RunAll executes the list. Requests normally
 * finish inside the call that makes them, so results can be checked right after RunAll. One test
 * swaps in the real connection, whose requests finish later, and polls for the results.
 */
#include "orn/rules/defaultactions.h"
#include "testing/rulestabtesting.h"
#include "orn/model/showevents.h"

#include "block/blockintf.h"
#include "block/blockmain.h"
#include "block/requestcommands.h"
#include "foundation/mainthread.h"
#include "testing/pump.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/testbytes.h"

#include <mutex>

namespace dunel {
namespace {

constexpr uint16_t kFlashAddr = 0x2000;
constexpr uint8_t kCmdReadFlash = 10;
constexpr uint8_t kCmdWriteFlash = 11;
// Size of both the sensor's data and the flash area the fixture fills, so a read of the whole
// sensor is 128 bytes.
constexpr int32_t kFlashSize = 128;

// The connection of a work tab, reduced to running each request at once, in
// the caller's thread, on a session with the simulated controller.
class TImmediateBlock final : public IBlock, public TInterfacedObject {
public:
    // Keeps only a reference, so the session has to outlive the block.
    explicit TImmediateBlock(TSimSession& aSession) : fSession(aSession) {}
    void Request(const std::shared_ptr<IRequest>& aRequest) override {
        // Actions run on pool threads but share one session, so requests take turns. The mutex is
        // not recursive: a callback running inside Execute must not make another request.
        std::lock_guard g(fLock);
        // Counted before execution, so a request the controller refuses counts as well.
        ++Requests;
        aRequest->Execute(fSession.Op);
    }
    std::shared_ptr<IConnectionInfo> ConnectionInfo() override { return fSession.Settings; }
    // Apart from Request and ConnectionInfo, the members are fixed answers of a connected block in
    // work mode. Info and Events give null, so code run against this block cannot rely on either.
    std::shared_ptr<IBlockInfo> Info() override { return nullptr; }
    TBlockMode BlockMode() override { return bmWork; }
    void SetBlockMode(TBlockMode) override {}
    TConnectionState ConnectionState() override { return TConnectionState::BlockConnected; }
    bool IsSerialNumberChanged() override { return false; }
    bool Connected() override { return true; }
    void Connect() override {}
    void Disconnect() override {}
    int32_t RequestsCount() override { return 0; }
    IEventsPtr<IBlock> Events() override { return nullptr; }
    void WriteFirmwareID(const QString&) override {}
    void WriteClientID(const QString&) override {}
    int32_t BlockRestartCount() override { return 0; }
    bool IsBad() override { return false; }
    TBlockStatuses Status() override { return {}; }
    uint32_t Generation() override { return 0; }
    bool Known() override { return true; }
    bool Held() override { return false; }
    void TakeOn(uint32_t) override {}

    int Requests = 0;

private:
    std::mutex fLock;
    TSimSession& fSession;
};

// A sensor over the controller's flash at kFlashAddr: reads and writes go
// to the tab's connection as flash requests and complete from their callback.
class TFlashSensor final : public TSensor {
public:
    static const TSensorClass& Class() {
        static const TSensorClass c = TSensorClass::Make<TFlashSensor>(QStringLiteral("TFlashSensor"), QStringLiteral("Флэш"));
        return c;
    }

protected:
    // Gives the sensor 128 bytes. The tests rely on bytes not yet read being zero.
    void DoCreate() override { SetDataSize(kFlashSize); }
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override {
        TDataParts parts = aRequest->DataParts();
        // An empty range stands for the whole sensor here, which is how a command without offset
        // and size reads all 128 bytes.
        for (TDataPart& part : parts)
            if (part.IsEmpty()) part = TDataPart(0, kFlashSize);
        // The callback holds the request by a counted pointer, so the request lives until its
        // answer arrives.
        Block()->Request(commands::TReadFlashDataRequest::Create(
            kFlashAddr, kFlashSize, parts, kCmdReadFlash, 16, [aRequest](const std::shared_ptr<IResponseCallback>& aCallback) {
                if (aCallback->Error()) aRequest->Error(aCallback->ErrorMessage());
                else aRequest->Done(std::dynamic_pointer_cast<TDataPartsDelegatedResponseCallback>(aCallback)->DataPartValuePairs());
            }));
        // Leaves the outcome to the callback. With TImmediateBlock the callback has already run by
        // now, and the test of a failing read relies on the error state it set being kept.
        return TOperationResult::Wait;
    }
    TOperationResult DoWriteData(const IWriteDataRequestPtr& aRequest) override {
        TDataPartValuePairs pairs = aRequest->DataParts();
        // A write without a range is placed at offset 0, even when its data is shorter than the
        // sensor: the confirmation test writes the single byte AA this way.
        for (TDataPartValuePair& pair : pairs)
            if (pair.DataPart.IsEmpty()) pair.DataPart = TDataPart(0, kFlashSize);
        Block()->Request(commands::TWriteFlashDataRequest::Create(
            kFlashAddr, pairs, kCmdReadFlash, kCmdWriteFlash, 16, [aRequest](const std::shared_ptr<IResponseCallback>& aCallback) {
                if (aCallback->Error()) aRequest->Error(aCallback->ErrorMessage());
                else aRequest->Done({});
            }));
        return TOperationResult::Wait;
    }

private:
    // The constructor is private, so sensors are made through Class(), whose TSensorClass needs
    // this access.
    friend struct dunel::TSensorClass;
    TFlashSensor() = default;
    // Looked up for each request and not kept, so a test can exchange the connection while the
    // sensor exists. With no block registered the lookup fails, which is how a read that cannot
    // start is produced.
    std::shared_ptr<IBlock> Block() { return Get<IBlock>(*InterfaceContainer()); }
};

// The notification window: the texts it was given.
class TShownTexts final : public IShowEvents {
public:
    void Info(const QString& aText) override {
        // Info is called from the actions' pool threads while the test thread reads the texts.
        std::lock_guard g(fLock);
        fTexts << aText;
    }
    QStringList Texts() {
        std::lock_guard g(fLock);
        return fTexts;
    }

private:
    std::mutex fLock;
    QStringList fTexts;
};

// The user's answer to the action list's question, and what was asked where.
class TAnswer final : public IRuleActionConfirmation {
public:
    bool Confirm(const QString& aText) override {
        Questions << aText;
        // Records the calling thread, since the question must reach the user on the main thread
        // although the actions run elsewhere.
        OnMainThread = MainThread().IsMainThread();
        return Yes;
    }
    // Refuses until a test sets it.
    bool Yes = false;
    QStringList Questions;
    bool OnMainThread = false;
};

// A work tab with a filled flash, the sensor "Flash0" and the rule "Правило 1", whose "then" list
// receives the loaded actions.
class CommandActions : public RulesTabFixture {
protected:
    void SetUp() override {
        RulesTabFixture::SetUp();
        TBytes flash(kFlashSize);
        // The byte at offset i is i + 1, so offset 15 holds 0x10 and offset 18 holds 0x13. A read
        // or write at a wrong offset therefore shows in the values.
        for (int i = 0; i < kFlashSize; ++i) flash[i] = static_cast<uint8_t>(i + 1);
        session.Sim().WriteArea(TSimArea::smaFlash, kFlashAddr, flash);
        // Read once, as by a connection that has connected.
        RegisterDunelVersion(3);
        session.Op->RequestInfo(false);
        block = std::make_shared<TImmediateBlock>(session);
        Reg<IBlock>(tab->Registry, block);
        Reg<IShowEvents>(tab->Registry, shown);
        tab->WorkMode->SetCurrent(wmWork);
        // Has to exist before an action is loaded, because loading binds the sensor by this name.
        sensor = TFlashSensor::Class().Create(tab->Sensors, QStringLiteral("Flash0"));
        // The condition serves only as a way to its rule, which supplies the process and the name
        // seen in the log.
        auto condition = AddCondition<TTestCondition>(QStringLiteral("Правило 1"));
        process = condition->OwnerRuleItem()->Processes()->NewProcess(riptThen);
    }
    void TearDown() override {
        // What SetUp registered is removed while the tab still exists; the base ends the tab
        // afterwards.
        Unreg<IShowEvents>(tab->Registry);
        Unreg<IBlock>(tab->Registry);
        RulesTabFixture::TearDown();
    }

    // An action of the kind T loaded from its settings' XML text.
    template <typename T>
    std::shared_ptr<T> Load(const QString& aSettings) {
        // Make also puts the action into the list, so tests may drop the result. Several loads add
        // up, and RunAll then runs them all.
        auto action = TCustomRuleAction::Make<T>(process->Actions());
        action->LoadData(Parse(QStringLiteral("<a>") + aSettings + QStringLiteral("</a>")));
        return action;
    }
    // Waits for the actions only. That covers the requests with TImmediateBlock, but not with a
    // real connection.
    void RunAll() { TTask::WaitForAll(process->Actions()->ExecuteAll()); }
    // Reads the simulator directly, past the sensor, to tell what the controller holds from what
    // the sensor believes.
    TBytes Flash(uint32_t aOffset, size_t aCount) { return session.Sim().ReadArea(TSimArea::smaFlash, kFlashAddr + aOffset, aCount); }
    TBytes SensorBytes(int32_t aOffset, int32_t aCount) {
        const TBytes data = sensor->Data();
        // The range must lie within the sensor's 128 bytes; nothing checks it here.
        return TBytes(data.begin() + aOffset, data.begin() + aOffset + aCount);
    }
    QStringList Logged(TLogEventType aType) { return tab->Log->Texts(aType); }

    // Declared before the block, hence destroyed after it, as the block refers to it.
    TSimSession session{TSimController()};
    std::shared_ptr<TImmediateBlock> block;
    std::shared_ptr<TShownTexts> shown = std::make_shared<TShownTexts>();
    std::shared_ptr<TSensor> sensor;
    IRuleItemProcessPtr process;
};

TEST_F(CommandActions, WriteConvertsItsDataAndWritesTheRange) {
    auto action = Load<TSendCmdRuleAction>(QStringLiteral(
        "<p n=\"s\"><v>Flash0</v></p><p n=\"w\"><v>1</v></p><p n=\"wd\"><v>01 FF</v></p><p n=\"bo\"><v>16</v></p><p n=\"bs\"><v>2</v></p>"));
    EXPECT_EQ(action->Sensor(), sensor);
    EXPECT_EQ(action->DisplayText(), QStringLiteral("Запись Flash0 16 (2)"));
    RunAll();
    EXPECT_EQ(Flash(16, 2), H("01 FF"));
    // The neighbours at 15 and 18 keep their initial values, so exactly two bytes were written.
    EXPECT_EQ(Flash(15, 1), H("10"));
    EXPECT_EQ(Flash(18, 1), H("13"));
    EXPECT_EQ(SensorBytes(16, 2), H("01 FF"));
    EXPECT_TRUE(Logged(etInfo).contains(
        QStringLiteral("Правило: Правило 1: запись данных датчика \"Flash0\", смещение: 0x0010, размер: 2")))
        << Logged(etInfo).join(u'\n').toStdString();

    // Data that does not convert fails before anything is logged or written.
    action->Props()->GetItemsByName(QStringLiteral("WriteData"))->SetValue(QStringLiteral("01 XY"));
    const int requests = block->Requests;
    const qsizetype infos = Logged(etInfo).size();
    RunAll();
    // An unchanged request count and no new info line show that the conversion failed first. The
    // failure reaches the log as one error that names the action.
    EXPECT_EQ(block->Requests, requests);
    EXPECT_EQ(Logged(etInfo).size(), infos);
    ASSERT_EQ(Logged(etError).size(), 1);
    EXPECT_TRUE(Logged(etError)[0].startsWith(QStringLiteral("[action] [Правило_1] действие \"Передать команду блоку\": ")))
        << Logged(etError)[0].toStdString();
}

// With offset and size unset the range is (0, 0): the log shows size 0, the sensor reads
// everything and the display text has no suffix.
TEST_F(CommandActions, ReadWithoutRangeReadsTheWholeSensor) {
    auto action = Load<TSendCmdRuleAction>(QStringLiteral("<p n=\"s\"><v>Flash0</v></p><p n=\"w\"><v>0</v></p>"));
    EXPECT_EQ(action->DisplayText(), QStringLiteral("Чтение Flash0"));
    RunAll();
    EXPECT_EQ(sensor->Data(), Flash(0, kFlashSize));
    EXPECT_TRUE(Logged(etInfo).contains(
        QStringLiteral("Правило: Правило 1: чтение данных датчика \"Flash0\", смещение: 0x0000, размер: 0")));
}

TEST_F(CommandActions, NothingWithoutSensorOrInViewMode) {
    auto action = Load<TSendCmdRuleAction>(QStringLiteral("<p n=\"s\"><v>Нет такого</v></p><p n=\"w\"><v>1</v></p><p n=\"wd\"><v>01</v></p>"));
    RunAll();
    EXPECT_EQ(Logged(etError), QStringList{"Правило: Правило 1: датчик не задан!"});
    // Now bound, so the next run gets past the sensor check and is stopped by view mode alone.
    action->SetSensor(sensor);
    tab->WorkMode->SetCurrent(wmView);
    RunAll();
    // No parameter "Mask" exists here, yet no second error appears, because the masked read tests
    // the work mode before its settings.
    auto masked = Load<TMaskedCmdAction>(
        QStringLiteral("<p n=\"m\"><v>Mask</v></p><p n=\"s\"><v>Flash0</v></p><p n=\"bs\"><v>32</v></p>"));
    RunAll();
    EXPECT_EQ(block->Requests, 0);
    EXPECT_EQ(Logged(etError).size(), 1);
}

TEST_F(CommandActions, MaskedReadReadsTheBlocksOfTheSetBits) {
    const IParameterPtr mask = AddParam(QStringLiteral("Mask"));
    // Sets bits 0 and 2, so with 32-byte blocks offsets 0 and 64 are read. The block at 32 is
    // skipped and its sensor bytes stay zero.
    mask->Data()->SetValue(H("05 00"));
    auto action = Load<TMaskedCmdAction>(
        QStringLiteral("<p n=\"m\"><v>Mask</v></p><p n=\"s\"><v>Flash0</v></p><p n=\"bs\"><v>32</v></p>"));
    EXPECT_EQ(action->MaskParam(), mask);
    RunAll();
    EXPECT_EQ(SensorBytes(0, 32), Flash(0, 32));
    EXPECT_EQ(SensorBytes(64, 32), Flash(64, 32));
    EXPECT_EQ(SensorBytes(32, 32), TBytes(32, 0));
    EXPECT_EQ(Logged(etInfo).filter(QStringLiteral("[action]")),
              (QStringList{"[action] [Правило_1] чтение данных датчика \"Flash0\" по маске \"0,2\" (размер блока: 32)",
                           "[action] [Правило_1] - смещение (бит: 0): 0x0000",
                           "[action] [Правило_1] - смещение (бит: 2): 0x0040"}));

    mask->Data()->SetValue(H("0F"));
    action->SetBlockSize(2);
    RunAll();
    EXPECT_TRUE(Logged(etInfo).contains(
        QStringLiteral("[action] [Правило_1] чтение данных датчика \"Flash0\" по маске \"0-3\" (размер блока: 2)")));
    // Two offset lines from the first run plus four from bits 0 to 3; the log is not cleared
    // between runs.
    EXPECT_EQ(Logged(etInfo).filter(QStringLiteral("- смещение")).size(), 2 + 4);

    mask->Data()->SetValue(H("00"));
    const int requests = block->Requests;
    RunAll();
    EXPECT_EQ(block->Requests, requests);
    EXPECT_EQ(Logged(etWarning),
              QStringList{"[action] [Правило_1] чтение данных датчика \"Flash0\" по маске \"\" - нет заданий для чтения"});

    // A deleted mask parameter unbinds and marks the rule set modified.
    mask->Delete();
    EXPECT_EQ(action->MaskParam(), nullptr);
    EXPECT_TRUE(rules->Modified());
    RunAll();
    // The whole error list is compared, so the earlier run with an empty mask must have logged a
    // warning and no error.
    EXPECT_EQ(Logged(etError), QStringList{"[action] [Правило_1] маскирующий параметр не задан!"});
}

TEST_F(CommandActions, MaskedReadThatFailsIsLogged) {
    const IParameterPtr mask = AddParam(QStringLiteral("Mask"));
    mask->Data()->SetValue(H("01"));
    Load<TMaskedCmdAction>(QStringLiteral("<p n=\"m\"><v>Mask</v></p><p n=\"s\"><v>Flash0</v></p><p n=\"bs\"><v>4</v></p>"));
    // The controller refuses the read: the request ends in its error state.
    session.Sim().InjectFault(TSimFault{.Kind = TSimFaultKind::sfResultCode, .Command = kCmdReadFlash, .Code = 5, .Count = 10});
    RunAll();
    EXPECT_EQ(Logged(etError).filter(QStringLiteral("[action]")),
              QStringList{"[action] [Правило_1] Ошибка чтения данных датчика \"Flash0\" по маске \"0\""});
    // The read cannot be started at all: its own message is not written.
    session.Sim().ClearFaults();
    // Without a block the sensor's lookup fails inside ReadData, so the action takes its catch
    // branch instead of checking a request's state.
    Unreg<IBlock>(tab->Registry);
    RunAll();
    EXPECT_EQ(Logged(etError).filter(QStringLiteral("[action]")).last(),
              QStringLiteral("[action] [Правило_1] чтение данных датчика \"Flash0\" по маске \"0\""));
    // Put back because TearDown removes it again.
    Reg<IBlock>(tab->Registry, block);
}

// The whole road: the sensors' requests go through the program's connection
// and its thread to the simulated controller on a pseudo-terminal (real
// time, generous limits).
TEST_F(CommandActions, ThroughTheConnectionToTheSimulatedController) {
    RegisterDunelVersion(3);
    TSimController sim = ExampleController();
    // Copies the fixture's pattern, so the expected values are the same as in the other tests.
    sim.WriteArea(TSimArea::smaFlash, kFlashAddr, Flash(0, kFlashSize));
    // The server takes the simulator over, so the test reaches it through Access from here on.
    TSimPtyServer server(std::move(sim));
    server.Start();
    auto connection = std::make_shared<TBlock>(SessionOn(nullptr));
    connection->ConnectionInfo()->SetValue(QStringLiteral("PortName"), server.SlavePath());
    connection->Connect();
    ASSERT_TRUE(PumpUntil([&] { return connection->Connected(); }, 20000));
    // The sensor made in SetUp is kept; it finds the new connection at its next request.
    Unreg<IBlock>(tab->Registry);
    Reg<IBlock>(tab->Registry, std::static_pointer_cast<IBlock>(connection));
    auto flashAt = [&](uint32_t aOffset, size_t aCount) {
        return server.Access([&](TSimController& aSim) { return aSim.ReadArea(TSimArea::smaFlash, kFlashAddr + aOffset, aCount); });
    };

    Load<TSendCmdRuleAction>(QStringLiteral(
        "<p n=\"s\"><v>Flash0</v></p><p n=\"w\"><v>1</v></p><p n=\"wd\"><v>01 FF</v></p><p n=\"bo\"><v>16</v></p><p n=\"bs\"><v>2</v></p>"));
    RunAll();
    // RunAll returns once the request is handed over, so the flash is polled. The sensor's data is
    // waited for separately, as it may follow later.
    EXPECT_TRUE(PumpUntil([&] { return flashAt(16, 2) == H("01 FF"); }, 20000));
    EXPECT_TRUE(PumpUntil([&] { return SensorBytes(16, 2) == H("01 FF"); }, 20000));

    // Without this the next RunAll would repeat the write.
    process->Actions()->Clear();
    const IParameterPtr mask = AddParam(QStringLiteral("Mask"));
    // Sets bit 2, which with 8-byte blocks selects offsets 16 to 23.
    mask->Data()->SetValue(H("04"));
    Load<TMaskedCmdAction>(QStringLiteral("<p n=\"m\"><v>Mask</v></p><p n=\"s\"><v>Flash0</v></p><p n=\"bs\"><v>8</v></p>"));
    RunAll();
    const TBytes expected = flashAt(16, 8);
    // The first two bytes come from the write above; 13 to 18 are the initial pattern at offsets
    // 18 to 23.
    EXPECT_EQ(expected, H("01 FF 13 14 15 16 17 18"));
    EXPECT_TRUE(PumpUntil([&] { return SensorBytes(16, 8) == expected; }, 20000));
    // The next block was not asked for, so the sensor still has zeros there.
    EXPECT_EQ(SensorBytes(24, 8), TBytes(8, 0));
    connection->Disconnect();
}

TEST_F(CommandActions, MessageShowsParameterValues) {
    AddParam(QStringLiteral("Temp"), QStringLiteral("42"));
    auto action = Load<TShowEventRuleAction>(QStringLiteral("<p n=\"m\"><v><![CDATA[Температура: $Temp]]></v></p>"));
    // The display text keeps the placeholder; only the shown message has the value.
    EXPECT_EQ(action->DisplayText(), QStringLiteral("Msg: Температура: $Temp"));
    RunAll();
    EXPECT_EQ(shown->Texts(), QStringList{"Температура: 42"});
}

TEST_F(CommandActions, ConfirmedListAsksOnTheMainThreadBeforeWriting) {
    // The message stands before the write in the list, so an empty window after a refusal shows
    // that the whole list was held back, not just the write.
    Load<TShowEventRuleAction>(QStringLiteral("<p n=\"m\"><v>Записано</v></p>"));
    Load<TSendCmdRuleAction>(QStringLiteral("<p n=\"s\"><v>Flash0</v></p><p n=\"w\"><v>1</v></p><p n=\"wd\"><v>AA</v></p>"));
    process->Actions()->SetConfirmation(true);
    process->Actions()->SetConfirmMessage(QStringLiteral("Записать данные в блок?"));
    auto answer = std::make_shared<TAnswer>();
    // Held by pointer so that the registration can be ended in the middle of the test.
    auto registered = std::make_unique<TScopedGlobal<IRuleActionConfirmation>>(answer);

    RunAll();
    EXPECT_EQ(answer->Questions, QStringList{"Записать данные в блок?"});
    EXPECT_TRUE(answer->OnMainThread);
    EXPECT_EQ(block->Requests, 0);
    EXPECT_TRUE(shown->Texts().isEmpty());

    answer->Yes = true;
    RunAll();
    // The write has no offset, so AA lands in the first byte.
    EXPECT_EQ(Flash(0, 1), H("AA"));
    EXPECT_EQ(shown->Texts(), QStringList{"Записано"});

    // Without anyone to ask nothing is written; a list that only reads does not ask.
    registered.reset();
    const int requests = block->Requests;
    RunAll();
    EXPECT_EQ(block->Requests, requests);
    // Item 1 is the command, as the message was loaded first. Clearing "Write" leaves a list that
    // only reads.
    std::dynamic_pointer_cast<TCustomRuleAction>(process->Actions()->GetItems(1))
        ->Props()
        ->GetItemsByName(QStringLiteral("Write"))
        ->SetAsBool(false);
    RunAll();
    // The single new request is the read, made with nobody registered to confirm it. The two
    // questions are those of the refused and the accepted run.
    EXPECT_EQ(block->Requests, requests + 1);
    EXPECT_EQ(answer->Questions.size(), 2);
}

} // namespace
} // namespace dunel
