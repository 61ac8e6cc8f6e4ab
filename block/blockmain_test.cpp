// The connection thread and the connection: queues, events and refusals
// over a scripted session (no line at all), the restart counting on a
// virtual clock, and the whole road to the simulated controller on a
// pseudo-terminal in real time (generous limits, no speed measured).

#include "block/blockmain.h"
#include "block/localcomport.h"
#include "block/relaycomport.h"
#include "block/requestcommands.h"
#include "foundation/mainthread.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/pump.h"
#include "testing/qtprint.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"
#include "testing/simpty.h"
#include "testing/testbytes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <optional>
#include <thread>

using namespace dunel;

namespace {

// A port that notes when its user is stopped (the connection's close).
class TAbortSeen : public TSimLine {
public:
    TAbortSeen() : TSimLine(TSimController(), std::make_shared<TVirtualClock>()) {}
    void Abort() override { Aborted = true; }
    std::atomic<bool> Aborted{false};
};

// A session whose connection check answers what the test says; it never
// touches its port, but for a check that the port's close cuts short.
class TScriptedSession : public TNewBlockOperate {
public:
    TConnectionState CheckConnection() override {
        ++Checks;
        if (StopInCheck) {
            InCheck = true;
            const auto port = std::dynamic_pointer_cast<TAbortSeen>(Port());
            while (port && !port->Aborted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw EPortStopped(PortStoppedText());
        }
        if (FailCheck) throw Exception(QStringLiteral("Порт недоступен"));
        // The check found the controller other than it was known.
        if (ChangedChecks > 0) {
            --ChangedChecks;
            fChanged = true;
        }
        return State;
    }
    TConnectionState CheckConnectionBeforeRequest() override { return CheckConnection(); }
    TBlockMode BlockMode() override { return Mode; }
    bool TakeInfoChanged() override { return std::exchange(fChanged, false); }
    // A request finds the controller other than it was known.
    void FindChanged() { fChanged = true; }

    std::atomic<TConnectionState> State{TConnectionState::BlockConnected};
    std::atomic<TBlockMode> Mode{bmWork};
    std::atomic<bool> FailCheck{false};
    std::atomic<int> Checks{0};
    // While set, a check waits for the port's close (a TAbortSeen port) and
    // ends as the close cuts it short.
    std::atomic<bool> StopInCheck{false};
    std::atomic<bool> InCheck{false};
    std::atomic<int> ChangedChecks{0};

private:
    bool fChanged = false; // the connection thread's
};

class TTestRequest : public TCustomRequest {
public:
    explicit TTestRequest(std::function<void()> aRun, bool aNeedConnected = true, bool aConnectionChanged = false)
        : fRun(std::move(aRun)) {
        fNeedConnected = aNeedConnected;
        fConnectionChanged = aConnectionChanged;
    }
    void Execute(const std::shared_ptr<IBlockOperate>&) override { fRun(); }
    QString ClassName() const override { return QStringLiteral("TTestRequest"); }

private:
    std::function<void()> fRun;
};

std::shared_ptr<IRequest> Req(std::function<void()> aRun, bool aNeedConnected = true, bool aConnectionChanged = false) {
    return std::make_shared<TTestRequest>(std::move(aRun), aNeedConnected, aConnectionChanged);
}

// What a connection published, in order, with the state it had then.
struct TRecorded {
    int32_t Code = 0;
    TConnectionState State = TConnectionState::NotConnected;
    QString Text;
    uint8_t Command = 0;
    TBytes Data;
    TBlockRestartData Restart;
};

class TEventRecorder {
public:
    // Made before the connection, so it outlives the connection's last event.
    void Attach(const std::shared_ptr<TBlock>& aBlock) {
        TBlock* block = aBlock.get();
        aBlock->Events()->SubscribeFunc(nullptr, [this, block](const IEventPtr<IBlock>& aEvent) {
            TRecorded r;
            r.Code = aEvent->Code();
            r.State = block->ConnectionState();
            if (auto m = std::dynamic_pointer_cast<TMessageEvent<IBlock>>(aEvent)) r.Text = m->Text();
            if (r.Code == EVENT_CODE_BLOCK_RESTARTED) r.Restart = block->Info()->BlockRestartData();
            if (auto d = std::dynamic_pointer_cast<TBlockReceivedDataEvent>(aEvent)) {
                r.Command = d->Command();
                r.Data = d->Data();
            }
            std::lock_guard lock(fSync);
            fEvents.push_back(std::move(r));
        });
    }
    std::vector<TRecorded> Events() {
        std::lock_guard lock(fSync);
        return fEvents;
    }
    std::vector<int32_t> Codes() {
        std::vector<int32_t> out;
        for (const TRecorded& r : Events()) out.push_back(r.Code);
        return out;
    }
    int Count(int32_t aCode) {
        const std::vector<int32_t> codes = Codes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), aCode));
    }
    bool Has(int32_t aCode) { return Count(aCode) > 0; }
    void Clear() {
        std::lock_guard lock(fSync);
        fEvents.clear();
    }

private:
    std::mutex fSync;
    std::vector<TRecorded> fEvents;
};

// Notes which requests ran, in order.
class TRunOrder {
public:
    std::function<void()> Note(QString aName) {
        return [this, aName] {
            std::lock_guard lock(fSync);
            fNames << aName;
        };
    }
    QStringList Names() {
        std::lock_guard lock(fSync);
        return fNames;
    }

private:
    std::mutex fSync;
    QStringList fNames;
};

// A connection over a scripted session, its events recorded, connecting
// (through aPort when given).
struct TScriptedConnection {
    explicit TScriptedConnection(std::shared_ptr<IComPort> aPort = nullptr) {
        if (aPort) Block->SetMakeTransport([aPort] { return aPort; });
        Events.Attach(Block);
        Block->Connect();
    }
    std::shared_ptr<TScriptedSession> Op = std::make_shared<TScriptedSession>();
    // Made before the connection, which goes first.
    TEventRecorder Events;
    std::shared_ptr<TBlock> Block = std::make_shared<TBlock>(Op);
};

class Connection : public ::testing::Test {
protected:
    void SetUp() override { RegisterDunelVersion(3); }

    TScopedMemoryLogger fLog;
};

} // namespace

TEST_F(Connection, NewConnectionDefaultsAndRefusals) {
    EXPECT_EQ(ExceptionText([] { TBlock block(nullptr); }),
              QStringLiteral("ENotAssigned:TBlock: \"aBlockOp\" not assigned!"));
    EXPECT_EQ(ExceptionText([] { TComPortBlockThread thread(nullptr); }),
              QStringLiteral("ENotAssigned:TComPortBlockThread: \"aBlockOp\" not assigned!"));

    auto op = std::make_shared<TScriptedSession>();
    auto block = std::make_shared<TBlock>(op);
    EXPECT_EQ(block->ConnectionInfo()->GetValue(QStringLiteral("PortName")), QStringLiteral("COM1"));
    EXPECT_EQ(block->ConnectionInfo()->GetValue(QStringLiteral("PortSpeed")), QStringLiteral("57600"));
    EXPECT_EQ(op->ConnectionInfo(), block->ConnectionInfo());
    EXPECT_EQ(block->ConnectionState(), TConnectionState::NotConnected);
    EXPECT_EQ(block->RequestsCount(), 0);
    EXPECT_TRUE(std::dynamic_pointer_cast<ILegacyBlock>(std::make_shared<TLegacyBlockEmulator>()));

    // Never connected: no queue, so even a request that does not need the
    // connection is refused rather than left to wait for ever.
    const QString refused = QStringLiteral("Exception:Error on push request: not connected!");
    TRunOrder order;
    EXPECT_EQ(ExceptionText([&] { block->Request(Req(order.Note("a"))); }), refused);
    EXPECT_EQ(ExceptionText([&] { block->QuickRequest(Req(order.Note("b"), false)); }), refused);
    EXPECT_EQ(ExceptionText([&] { block->WriteClientID(QStringLiteral("Клиент")); }), refused);
    EXPECT_EQ(ExceptionText([&] { block->SetBlockMode(bmLoader); }), refused);

    // A speed that is no number fails before any thread exists.
    block->ConnectionInfo()->SetValue(QStringLiteral("PortSpeed"), QStringLiteral("fast"));
    EXPECT_THROW(block->Connect(), EConvertError);
    EXPECT_EQ(block->ConnectionState(), TConnectionState::NotConnected);
    block->ConnectionInfo()->Remove(QStringLiteral("PortName"));
    EXPECT_THROW(block->Connect(), Exception);

    // Only the line: requests that need the controller are refused, others run.
    block->ConnectionInfo()->SetValue(QStringLiteral("PortName"), QStringLiteral("ttyS9"));
    block->ConnectionInfo()->SetValue(QStringLiteral("PortSpeed"), QStringLiteral("57600"));
    op->State = TConnectionState::LineConnected;
    block->Connect();
    EXPECT_EQ(op->Port()->Props(), TComPortProps(QStringLiteral("ttyS9"), 57600, false));
    EXPECT_TRUE(std::dynamic_pointer_cast<TComPort>(op->Port()));
    ASSERT_TRUE(PumpUntil([&] { return block->ConnectionState() == TConnectionState::LineConnected; }));
    EXPECT_EQ(ExceptionText([&] { block->Request(Req(order.Note("needs"))); }), refused);
    block->Request(Req(order.Note("line"), false));
    ASSERT_TRUE(PumpUntil([&] { return order.Names().size() == 1; }));
    EXPECT_EQ(order.Names(), QStringList{QStringLiteral("line")});

    // Disconnected: the queue is gone, and so is the port.
    block->Disconnect();
    EXPECT_EQ(block->ConnectionState(), TConnectionState::NotConnected);
    EXPECT_EQ(ExceptionText([&] { block->Request(Req(order.Note("after"), false)); }), refused);
    EXPECT_FALSE(op->Port());

    // The relay address picks the relay transport, whatever the port name.
    block->ConnectionInfo()->SetValue(QStringLiteral("RemoteURL"), QStringLiteral("127.0.0.1:1/pc-7"));
    block->Connect();
    auto relay = std::dynamic_pointer_cast<TP2PComPort>(op->Port());
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->RemoteURL(), QStringLiteral("127.0.0.1:1/pc-7"));
    EXPECT_EQ(relay->Props().PortName, QStringLiteral("ttyS9"));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] Connecting... ")));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("RemoteURL = \"127.0.0.1:1/pc-7\"")));
}

// Quick requests go before the next normal one; the normal queue holds ten,
// and an eleventh producer waits until the thread has taken one.
TEST_F(Connection, QueuesServeQuickFirstAndHoldTen) {
    auto op = std::make_shared<TScriptedSession>();
    auto block = std::make_shared<TBlock>(op);
    block->Connect();
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }));

    TRunOrder order;
    std::latch running(1), gate(1);
    block->Request(Req([&] {
        order.Note(QStringLiteral("gate"))();
        running.count_down();
        gate.wait();
    }));
    running.wait();
    for (int i = 1; i <= 10; ++i) block->Request(Req(order.Note(QStringLiteral("n%1").arg(i))));
    std::atomic<bool> eleventhIn{false};
    std::thread producer([&] {
        block->Request(Req(order.Note(QStringLiteral("n11"))));
        eleventhIn = true;
    });
    block->QuickRequest(Req(order.Note(QStringLiteral("q"))));
    EXPECT_EQ(block->RequestsCount(), 10); // the quick one is not counted
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(eleventhIn);
    gate.count_down();
    producer.join();
    ASSERT_TRUE(PumpUntil([&] { return order.Names().size() == 13; }));
    QStringList expected{QStringLiteral("gate"), QStringLiteral("q")};
    for (int i = 1; i <= 11; ++i) expected << QStringLiteral("n%1").arg(i);
    EXPECT_EQ(order.Names(), expected);
    EXPECT_EQ(block->RequestsCount(), 0);
}

// Stopping the thread lets the running request finish, drops the queued
// ones unexecuted, and fails a producer waiting for room instead of leaving
// it hanging.
TEST_F(Connection, StoppingDropsQueuedRequestsAndReleasesWaitingProducers) {
    auto op = std::make_shared<TScriptedSession>();
    TComPortBlockThread thread(op);
    thread.Start();
    const auto queues = thread.Queues();
    TRunOrder order;
    std::latch running(1), gate(1);
    ASSERT_TRUE(queues->Push(TBlockRequestQueues::rqNormal, Req([&] {
        order.Note(QStringLiteral("running"))();
        running.count_down();
        gate.wait();
    })));
    running.wait();
    std::weak_ptr<IRequest> queued;
    for (int i = 0; i < TBlockRequestQueues::kCapacity; ++i) {
        auto request = Req(order.Note(QStringLiteral("queued")));
        queued = request;
        ASSERT_TRUE(queues->Push(TBlockRequestQueues::rqNormal, request));
    }
    std::atomic<int> pushed{-1};
    std::thread producer([&] { pushed = queues->Push(TBlockRequestQueues::rqNormal, Req(order.Note(QStringLiteral("late")))); });

    thread.Terminate();
    gate.count_down();
    thread.WaitFor();
    producer.join();
    EXPECT_EQ(pushed, 0);
    EXPECT_EQ(order.Names(), QStringList{QStringLiteral("running")});
    EXPECT_TRUE(queued.expired());
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(queues->Count(TBlockRequestQueues::rqNormal), 0);
    EXPECT_FALSE(queues->Push(TBlockRequestQueues::rqQuick, Req(order.Note(QStringLiteral("after")))));
}

// 0x1101 for a new state (once however often it is checked), for a mode
// change and for a request that changed the connection; 3 with the message
// of a failed request; a failed check turns the state to NotConnected
// without a message event; 0 when the thread has ended.
TEST_F(Connection, ThreadEventsAreRepublished) {
    auto op = std::make_shared<TScriptedSession>();
    TEventRecorder events;
    auto block = std::make_shared<TBlock>(op);
    events.Attach(block);
    block->Connect();
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }));
    const int checks = op->Checks;
    ASSERT_TRUE(PumpUntil([&] { return op->Checks >= checks + 3; }));
    EXPECT_EQ(events.Codes(), std::vector<int32_t>{EVENT_CODE_CONNECTION_CHANGED});
    EXPECT_EQ(events.Events()[0].State, TConnectionState::BlockConnected);
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] [thread] Block thread started")));

    TRunOrder order;
    block->Request(Req([&] { op->Mode = bmLoader; }));
    block->Request(Req(order.Note(QStringLiteral("same mode"))));
    block->Request(Req(order.Note(QStringLiteral("identity")), true, true));
    block->Request(Req([] { throw Exception(QStringLiteral("Сбой запроса")); }));
    block->Request(Req(order.Note(QStringLiteral("after the failure"))));
    ASSERT_TRUE(PumpUntil([&] { return order.Names().size() == 3; }));
    EXPECT_EQ(events.Codes(), (std::vector<int32_t>{EVENT_CODE_CONNECTION_CHANGED, EVENT_CODE_CONNECTION_CHANGED,
                                                    EVENT_CODE_CONNECTION_CHANGED, EVENT_CODE_MESSAGE}));
    EXPECT_EQ(events.Events()[3].Text, QStringLiteral("Сбой запроса"));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] [thread] Сбой запроса")));

    events.Clear();
    op->FailCheck = true;
    ASSERT_TRUE(PumpUntil([&] { return block->ConnectionState() == TConnectionState::NotConnected; }));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] [thread] Ошибка проверки соединения: Порт недоступен")));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] [thread] Соединение с блоком: ")));

    block->Disconnect();
    EXPECT_EQ(events.Codes(), (std::vector<int32_t>{EVENT_CODE_CONNECTION_CHANGED, EVENT_CODE_DESTROY}));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] Block thread terminated")));
}

// A controller that the session found other than it was known (it
// restarted, was lost or started anew) is announced once, by a check or by
// a request that found it, also when neither the state nor the mode
// changed; one change of the state with it is one announcement.
TEST_F(Connection, AControllerFoundChangedIsAnnouncedOnce) {
    TScriptedConnection connection;
    const auto& op = connection.Op;
    const auto& block = connection.Block;
    TEventRecorder& events = connection.Events;
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }));
    TRunOrder order;
    // Every check before the request has run once it has.
    const auto settled = [&](const QString& aName) {
        block->Request(Req(order.Note(aName), false));
        return PumpUntil([&] { return order.Names().contains(aName); });
    };
    ASSERT_TRUE(settled(QStringLiteral("connected")));
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        int Announced;
    };
    const TCase cases[] = {
        {"found by a check", [&] { op->ChangedChecks = 1; }, 1},
        {"found by a request", [&] { block->Request(Req([&] { op->FindChanged(); })); }, 1},
        {"found by a request that says the connection changed",
         [&] { block->Request(Req([&] { op->FindChanged(); }, true, true)); }, 1},
        {"found by the check that finds the line only",
         [&] { block->Request(Req([&] { op->State = TConnectionState::LineConnected; op->ChangedChecks = 1; })); }, 1},
        {"nothing found", [] {}, 0},
    };
    int step = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        events.Clear();
        c.Change();
        ASSERT_TRUE(PumpUntil([&] { return op->ChangedChecks == 0; }));
        ASSERT_TRUE(settled(QString::number(++step)));
        EXPECT_EQ(events.Count(EVENT_CODE_CONNECTION_CHANGED), c.Announced);
    }
    block->Disconnect();
}

// A close of the connection cuts a check or a request short: no check
// failed and no request did. Each is logged as stopped; the state is not
// turned to "Нет подключения" by it, and nothing is published but the
// thread's end.
TEST_F(Connection, AStopIsNoFailedCheckOrRequest) {
    TScriptedConnection connection(std::make_shared<TAbortSeen>());
    const auto& op = connection.Op;
    const auto& block = connection.Block;
    TEventRecorder& events = connection.Events;
    // The state is stored before it is published.
    ASSERT_TRUE(PumpUntil([&] { return events.Has(EVENT_CODE_CONNECTION_CHANGED); }));
    events.Clear();

    TRunOrder order;
    block->Request(Req([] { throw EPortStopped(PortStoppedText()); }));
    block->Request(Req(order.Note(QStringLiteral("after"))));
    ASSERT_TRUE(PumpUntil([&] { return order.Names().size() == 1; }));
    EXPECT_TRUE(events.Codes().empty());
    EXPECT_TRUE(fLog->Contains(QStringLiteral("[block] [thread] Запрос остановлен: Операция остановлена: подключение закрывается")));

    op->StopInCheck = true;
    ASSERT_TRUE(PumpUntil([&] { return op->InCheck.load(); }));
    block->Disconnect();
    EXPECT_EQ(events.Codes(), std::vector<int32_t>{EVENT_CODE_DESTROY});
    EXPECT_TRUE(fLog->Contains(
        QStringLiteral("[block] [thread] Проверка соединения остановлена: Операция остановлена: подключение закрывается")));
    EXPECT_FALSE(fLog->Contains(QStringLiteral("Ошибка проверки соединения")));
    EXPECT_FALSE(fLog->Contains(QStringLiteral("Соединение с блоком: Нет подключения")));
}

// The owner lets the connection go while the connection thread is inside
// one of its event handlers: the connection ends in the owner's hands, with
// its thread stopped and its end published, and leaves no thread behind
// that could outlive the program's main thread.
TEST_F(Connection, LetGoDuringAnEventItEndsInTheOwnersHands) {
    auto op = std::make_shared<TScriptedSession>();
    TEventRecorder events;
    auto block = std::make_shared<TBlock>(op);
    events.Attach(block);
    std::latch inHandler(1), release(1);
    std::atomic<bool> first{true};
    block->Events()->SubscribeFunc(nullptr, [&](const IEventPtr<IBlock>& aEvent) {
        if (aEvent->Code() != EVENT_CODE_CONNECTION_CHANGED || !first.exchange(false)) return;
        inHandler.count_down();
        release.wait();
    });
    block->Connect();
    inHandler.wait();
    // Run by the owner's wait for the thread, when it waits for it.
    MainThreadServicePtr()->Queue([&] { release.count_down(); });
    const std::weak_ptr<TBlock> weak = block;
    block.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(events.Codes(), (std::vector<int32_t>{EVENT_CODE_CONNECTION_CHANGED, EVENT_CODE_DESTROY}));
    // What a failure left running ends before the next test.
    ASSERT_TRUE(PumpUntil([&] { return op.use_count() == 1; }));
}

// Restarts within 15 s of the one before count up; from the third such
// one on the controller is bad; a pause of 15 s or more starts again at 0.
TEST_F(Connection, QuickRestartsMarkTheControllerBad) {
    auto op = std::make_shared<TScriptedSession>();
    auto clock = std::make_shared<TVirtualClock>();
    TEventRecorder events;
    auto block = std::make_shared<TBlock>(op);
    events.Attach(block);
    block->SetClock(clock);
    struct TStep {
        int64_t AtMs;
        int32_t Count;
        bool Bad;
    };
    const TStep steps[] = {{0, 0, false},     {10000, 1, false}, {20000, 2, false}, {30000, 3, true},
                           {50000, 0, false}, {64999, 1, false}, {79999, 0, false}};
    int64_t now = 0;
    for (const TStep& step : steps) {
        clock->Advance(step.AtMs - now);
        now = step.AtMs;
        op->OnBlockRestart()();
        EXPECT_EQ(block->QuickRestartCount(), step.Count) << step.AtMs;
        EXPECT_EQ(block->Status().Contains(bsRestartError), step.Bad) << step.AtMs;
        EXPECT_EQ(block->IsBad(), step.Bad) << step.AtMs;
    }
    EXPECT_EQ(events.Count(EVENT_CODE_BLOCK_RESTARTED), 7);

    // The session's own marks: loader alone is not bad, a boot error is.
    op->SetBlockStatus(TBlockStatuses{bsLoader});
    EXPECT_FALSE(block->IsBad());
    op->SetBlockStatus(TBlockStatuses{bsBootError});
    EXPECT_TRUE(block->IsBad());
}

// A restart the connection hears and handles while the controller is
// connected: it is said once, as what it is, at info level; no check fails
// for it, the state does not blink to "Нет подключения" and back, and
// nothing but the restart itself is published, and then that the
// controller, read whole again, is known again.
TEST_F(Connection, AHeardRestartIsSaidOnceAndTheStateHolds) {
    TSimPtyServer server(ExampleController());
    server.Start();
    auto op = SessionOn(nullptr, {}, ScaledMs(kPatientReceiveTimeout));
    TEventRecorder events;
    auto block = std::make_shared<TBlock>(op);
    events.Attach(block);
    block->ConnectionInfo()->SetValue(QStringLiteral("PortName"), server.SlavePath());
    block->Connect();
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }, 20000));
    // The connect's own changes are told before a request run after it.
    std::atomic<bool> settled{false};
    block->Request(Req([&] { settled = true; }));
    ASSERT_TRUE(PumpUntil([&] { return settled.load(); }, 20000));
    events.Clear();
    fLog->Clear();

    server.Access([](TSimController& s) { s.Restart(0x1B); });
    ASSERT_TRUE(PumpUntil([&] { return events.Has(EVENT_CODE_BLOCK_RESTARTED); }, 20000));
    // Read whole again, and settled: a request run after that has run.
    ASSERT_TRUE(PumpUntil([&] { return block->Info()->UpToDate(); }, 20000));
    settled = false;
    block->Request(Req([&] { settled = true; }));
    ASSERT_TRUE(PumpUntil([&] { return settled.load(); }, 20000));

    EXPECT_EQ(events.Codes(), (std::vector<int32_t>{EVENT_CODE_BLOCK_RESTARTED, EVENT_CODE_CONTROLLER_KNOWN}));
    EXPECT_TRUE(block->Connected());
    EXPECT_EQ(fLog->Texts(etError), QStringList());
    EXPECT_EQ(fLog->Count(QStringLiteral("Блок рестартовал, код: 0x1B")), 1) << fLog->Texts().join(u'\n').toStdString();
    EXPECT_EQ(fLog->Texts(etInfo).filter(QStringLiteral("Блок рестартовал, код: 0x1B")).size(), 1);
    EXPECT_FALSE(fLog->Contains(QStringLiteral("Соединение с блоком: Нет подключения")));
    block->Disconnect();
}

// The whole road to the simulated controller: the line comes first (the
// controller is silent), then the controller; a restart notice, pushed
// data and a read request; then the controller's side of the line closes
// and opens again, and the connection finds it again by itself.
TEST_F(Connection, TalksToTheSimulatedControllerAndReconnects) {
    TSimController sim = ExampleController();
    sim.SetSilent(true);
    sim.DefineBlock(0x20, 0x21, H("10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"));
    // The port is named by a link that follows the terminal across restarts
    // of the server; no link exists while the server is down.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttySim"));
    TSimPtyServer server(std::move(sim), {.LinkPath = link});
    server.Start();

    auto op = SessionOn(nullptr);
    TEventRecorder events;
    auto block = std::make_shared<TBlock>(op);
    events.Attach(block);
    block->ConnectionInfo()->SetValue(QStringLiteral("PortName"), link);
    block->Connect();
    ASSERT_TRUE(PumpUntil([&] { return block->ConnectionState() == TConnectionState::LineConnected; }, 20000));
    server.Access([](TSimController& s) { s.SetSilent(false); });
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }, 20000));
    EXPECT_EQ(block->Info()->SerialNumber().ToString(), QStringLiteral("AB_D00042-240315"));

    // The restart is told before the connection drops for it, so the
    // connection is waited for only once later data came in.
    server.Access([](TSimController& s) { s.Restart(28, H("01 02")); });
    ASSERT_TRUE(PumpUntil([&] { return events.Has(EVENT_CODE_BLOCK_RESTARTED); }, 20000));
    server.Access([](TSimController& s) { s.PushUnasked(0x31, H("07 08")); });
    ASSERT_TRUE(PumpUntil([&] { return events.Has(EVENT_CODE_BLOCK_DATA_RECEIVED); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }, 20000));

    // Each time the controller is read whole after a gap (the connect, the
    // restart) it is known again (0x1102); the other events in their order.
    // The connection holds across a heard restart, so the reading after it
    // is waited for by its own event.
    const auto known = [&] {
        const std::vector<TRecorded> all = events.Events();
        return std::count_if(all.begin(), all.end(), [](const TRecorded& r) { return r.Code == EVENT_CODE_CONTROLLER_KNOWN; });
    };
    ASSERT_TRUE(PumpUntil([&] { return known() >= 2; }, 20000)) << known() << " times known";
    std::vector<TRecorded> seen = events.Events();
    EXPECT_EQ(known(), 2);
    std::erase_if(seen, [](const TRecorded& r) { return r.Code == EVENT_CODE_CONTROLLER_KNOWN; });
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].Code, EVENT_CODE_CONNECTION_CHANGED);
    EXPECT_EQ(seen[0].State, TConnectionState::LineConnected);
    EXPECT_EQ(seen[1].Code, EVENT_CODE_CONNECTION_CHANGED);
    EXPECT_EQ(seen[1].State, TConnectionState::BlockConnected);
    EXPECT_EQ(seen[2].Code, EVENT_CODE_BLOCK_RESTARTED);
    EXPECT_EQ(seen[2].Restart.Code, 28); // in Info when the event comes
    EXPECT_EQ(seen[2].Restart.Data, H("01 02"));
    // Connection changes may follow it: the pushed data are looked up.
    const auto pushed = std::find_if(seen.begin(), seen.end(),
                                     [](const TRecorded& r) { return r.Code == EVENT_CODE_BLOCK_DATA_RECEIVED; });
    ASSERT_NE(pushed, seen.end());
    EXPECT_EQ(pushed->Command, 0x31);
    EXPECT_EQ(pushed->Data, H("07 08"));

    std::mutex sync;
    TBytes read;
    std::optional<QString> readError;
    block->Request(commands::TReadDataRequest::Create(0x20, 0x21, 16, [&](const std::shared_ptr<IResponseCallback>& aCallback) {
        std::lock_guard lock(sync);
        read = aCallback->Data();
        readError = aCallback->ErrorMessage();
    }));
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(sync);
        return readError.has_value();
    }, 20000));
    EXPECT_EQ(*readError, QString()) << fLog->Texts().join(u'\n').toStdString();
    EXPECT_EQ(read, H("10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"));

    // The far side closes; the connection notices, and finds it again.
    server.Stop();
    ASSERT_TRUE(PumpUntil([&] { return block->ConnectionState() == TConnectionState::NotConnected; }, 20000));
    server.Start();
    ASSERT_TRUE(PumpUntil([&] { return block->Connected(); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return events.Events().back().Code == EVENT_CODE_CONTROLLER_KNOWN; }, 20000));
    const std::vector<TRecorded> last = events.Events();
    EXPECT_EQ(last[last.size() - 2].Code, EVENT_CODE_CONNECTION_CHANGED);

    block->Disconnect();
    EXPECT_EQ(events.Codes().back(), EVENT_CODE_DESTROY);
}
