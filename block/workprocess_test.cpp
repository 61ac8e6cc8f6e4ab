// Work processes and their threads on a gated virtual clock: the thread
// runs freely up to the time the test allows and then waits there, so each
// polling pass is checked exactly and nothing depends on the machine's speed.

#include "testing/instantblock.h"
#include "block/newblocksensors.h"
#include "block/workprocess.h"
#include "block/workthread.h"
#include "foundation/mainthread.h"
#include "testing/modeltab.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"
#include "testing/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <limits>

using namespace dunel;

namespace {

// Sleeps advance the time at once up to the limit the test sets; a sleep
// past it takes the time to the limit and waits there until the test moves
// the limit on.
class TGatedClock final : public IClock {
public:
    int64_t NowMs() override {
        std::lock_guard g(fLock);
        return fNow;
    }
    void Sleep(int32_t aMs) override {
        std::unique_lock g(fLock);
        const int64_t target = fNow + std::max(aMs, 0);
        while (target > fLimit) {
            fNow = std::max(fNow, fLimit);
            ++fBlocked;
            fCond.notify_all();
            fCond.wait(g);
            --fBlocked;
        }
        fNow = std::max(fNow, target);
    }
    TDateTime LocalNow() override { return 0; }

    // Lets the sleeper run until aMs and waits until it waits there.
    void RunTo(int64_t aMs) {
        std::unique_lock g(fLock);
        fLimit = aMs;
        fCond.notify_all();
        fCond.wait(g, [&] { return fBlocked > 0 && fNow == fLimit; });
    }
    // No limit any more, so a thread being stopped can reach its check.
    void Release() {
        std::lock_guard g(fLock);
        fLimit = std::numeric_limits<int64_t>::max();
        fCond.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fCond;
    int64_t fNow = 0;
    int64_t fLimit = 0;
    int fBlocked = 0;
};

TSimController PollingController() {
    TSimController sim;
    for (uint8_t cmd : {0x30, 0x32, 0x34, 0x36, 0x38}) sim.DefineBlock(cmd, cmd + 1, H("11 22 33 44"));
    return sim;
}

class WorkProcesses : public ::testing::Test {
protected:
    WorkProcesses() {
        RegisterDunelVersion(3);
        const char* names[] = {"A", "B", "C", "D", "E"};
        for (int i = 0; i < 5; ++i) {
            auto sensor = Tab.Add<TNewBlockSensor>(QString::fromLatin1(names[i]));
            sensor->Props().SetPropValue(QStringLiteral("sz"), QStringLiteral("4"));
            sensor->Props().SetPropValue(QStringLiteral("r"), QString::number(0x30 + 2 * i, 16));
            Sensors.push_back(sensor);
        }
    }
    ~WorkProcesses() override {
        Clock->Release();
        Processes->Clear();
    }

    int Reads(int aSensor) { return Block->Session.Sim().CommandCount(static_cast<uint8_t>(0x30 + 2 * aSensor)); }
    std::vector<int> AllReads() {
        std::vector<int> out;
        for (int i = 0; i < 5; ++i) out.push_back(Reads(i));
        return out;
    }

    TDeadlockWatchdog Watchdog{"work process test"};
    const std::shared_ptr<TInstantBlock> Block = std::make_shared<TInstantBlock>(PollingController());
    const std::shared_ptr<TGatedClock> Clock = std::make_shared<TGatedClock>();
    TModelTab Tab{{.Parts = {tpSensors}, .Connection = Block, .Clock = Clock}};
    const std::shared_ptr<TWorkProcesses> Processes = Tab.Services->WorkProcesses();
    std::vector<ISensorPtr> Sensors;
};

const TSensorReadKinds kPeriodic{srkPeriodically};
const TSensorReadKinds kAtStart{srkAtStart};
const TSensorReadKinds kBoth{srkAtStart, srkPeriodically};

} // namespace

TEST_F(WorkProcesses, EachPassReadsTheEntriesWhoseStepHasCome) {
    const IWorkProcessPtr process = Processes->NewWorkProcess();
    process->NewSensorReadinfo(Sensors[0], kPeriodic, 1);
    process->NewSensorReadinfo(Sensors[1], kPeriodic, 2);
    process->NewSensorReadinfo(Sensors[2], kPeriodic, 3);
    process->NewSensorReadinfo(Sensors[3], kBoth, 1);
    process->NewSensorReadinfo(nullptr, kBoth, 1);
    process->NewSensorReadinfo(Sensors[4], {}, 1);     // neither kind: never read
    process->NewSensorReadinfo(Sensors[4], kPeriodic, 0); // step 0: never due
    process->Start();
    EXPECT_TRUE(process->IsStarted());

    Clock->RunTo(0);
    EXPECT_EQ(AllReads(), (std::vector<int>{0, 0, 0, 1, 0}));
    Clock->RunTo(249);
    EXPECT_EQ(AllReads(), (std::vector<int>{0, 0, 0, 1, 0}));
    Clock->RunTo(250); // step 2
    EXPECT_EQ(AllReads(), (std::vector<int>{1, 1, 0, 2, 0}));
    Clock->RunTo(500); // step 3
    EXPECT_EQ(AllReads(), (std::vector<int>{2, 1, 1, 3, 0}));
    Clock->RunTo(750); // step 4
    EXPECT_EQ(AllReads(), (std::vector<int>{3, 2, 1, 4, 0}));
    EXPECT_EQ(Sensors[0]->Data(), H("11 22 33 44"));
    EXPECT_EQ(Tab.Log->Count(QStringLiteral("\"E\": шаг чтения 0")), 1);

    Clock->Release();
    process->Stop();
    EXPECT_FALSE(process->IsStarted());
}

TEST_F(WorkProcesses, PassesThatReadShareOneHistoryRecord) {
    Tab.HistoryEnabled->SetValue(true);
    const IWorkProcessPtr process = Processes->NewWorkProcess();
    process->NewSensorReadinfo(nullptr, kAtStart, 1);
    process->NewSensorReadinfo(Sensors[0], kPeriodic, 2);
    process->NewSensorReadinfo(Sensors[1], kPeriodic, 2);
    process->SetReadPeriod(100);
    process->Start();

    Clock->RunTo(0); // nothing read: no record
    EXPECT_EQ(Tab.DataIndex->Count(), 0);
    Clock->RunTo(100); // step 2
    EXPECT_EQ(Tab.DataIndex->Count(), 1);
    EXPECT_FALSE(Tab.DataIndex->IsAppending());
    Clock->RunTo(200); // step 3: nothing due
    EXPECT_EQ(Tab.DataIndex->Count(), 1);
    Clock->RunTo(300);
    EXPECT_EQ(Tab.DataIndex->Count(), 2);
    for (int i : {0, 1}) {
        EXPECT_EQ(Sensors[i]->History()->Count(), 2);
        EXPECT_EQ(Sensors[i]->History()->GetDataIndex(1), 1);
    }

    Tab.HistoryEnabled->SetValue(false);
    Clock->RunTo(500);
    EXPECT_EQ(Reads(0), 3);
    EXPECT_EQ(Tab.DataIndex->Count(), 2);
    EXPECT_EQ(Sensors[0]->History()->Count(), 2);
}

TEST_F(WorkProcesses, ReadsAreWaitedForWithinTheirLimits) {
    Block->Hold = true;
    Block->Stamp = [clock = Clock] { return clock->NowMs(); };
    const IWorkProcessPtr process = Processes->NewWorkProcess();
    process->NewSensorReadinfo(Sensors[0], kAtStart, 1)->SetWaitForCompleteTimeout(1000);
    process->NewSensorReadinfo(Sensors[1], kAtStart, 1);                       // the thread's 5000 ms
    process->NewSensorReadinfo(Sensors[2], kAtStart, 1)->SetWaitForComplete(false);
    process->NewSensorReadinfo(Sensors[3], kAtStart, 1)->SetWaitForCompleteTimeout(-1); // gives up at once
    process->NewSensorReadinfo(Sensors[4], kAtStart, 1);
    process->Start();
    Clock->RunTo(20000);
    EXPECT_EQ(Block->HeldAt(), (std::vector<int64_t>{0, 1001, 6002, 6002, 6002}));
}

// Period 0 and reads of 2 ms: a pass follows the last at once, and a
// thread waiting for the read list gets it in between.
TEST_F(WorkProcesses, PassesOfPeriodZeroFollowEachOtherAndGiveWayToTheList) {
    const IWorkProcessPtr process = Processes->NewWorkProcess();
    const ISensorReadListPtr list = process->SensorReadList();
    std::atomic<bool> contend{false};
    std::atomic<bool> entered{false};
    std::thread waiter; // started by the work thread, joined after its stop
    Block->BeforeExecute = [&, clock = Clock] {
        if (contend && !waiter.joinable()) {
            waiter = std::thread([&] {
                list->LockList();
                entered = true;
                list->UnlockList();
            });
            while (!list->HasWaiters()) std::this_thread::yield();
        }
        clock->Sleep(2);
    };
    process->SetReadPeriod(0);
    process->NewSensorReadinfo(Sensors[0], kPeriodic, 1);
    process->Start();
    Clock->RunTo(40);
    EXPECT_EQ(Reads(0), 20); // at 0, 2, … 38

    // The waiter starts in a pass and has had the list before the thread
    // stands at 80, inside a later pass that holds the list.
    contend = true;
    Clock->RunTo(80);
    EXPECT_TRUE(entered);
    Clock->Release();
    process->Stop();
    Block->BeforeExecute = nullptr;
    waiter.join();
}

TEST_F(WorkProcesses, FailedReadsAreReportedAndPollingGoesOn) {
    auto fixed = Tab.Add<TNewBlockReadFixedSensor>(QStringLiteral("F"));
    TCodesOf<IWorkProcesses> codes(Processes->Events());
    const IWorkProcessPtr process = Processes->NewWorkProcess();
    process->NewSensorReadinfo(fixed, kBoth, 1);
    process->NewSensorReadinfo(Sensors[0], kBoth, 1);
    Block->IsConnected = false;
    process->Start();
    Clock->RunTo(250);
    EXPECT_EQ(Tab.Log->Count(QStringLiteral("Ошибка чтения датчика \"F\": Соединение с блоком не установлено!")), 2);
    Block->IsConnected = true;
    Clock->RunTo(500);
    EXPECT_EQ(Reads(0), 1);
    MainThread().ProcessPending();
    EXPECT_EQ(codes.Codes, (std::vector<int32_t>{3, 3, kEventCodeStartReaded}));
    auto failure = std::dynamic_pointer_cast<TMessageEventWithData<IWorkProcesses, IWorkProcess>>(codes.Events[0]);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->Text(), QStringLiteral("Соединение с блоком не установлено!"));
    EXPECT_EQ(failure->Data()->Value(), process);
}

TEST_F(WorkProcesses, StartingAndStoppingAreAnnounced) {
    const IWorkProcessPtr first = Processes->NewWorkProcess();
    const IWorkProcessPtr second = Processes->NewWorkProcess();
    TCodesOf<IWorkProcesses> codes(Processes->Events());
    Processes->StartAll();
    EXPECT_TRUE(Processes->IsStarted());
    Clock->Release();
    first->Stop();
    second->Stop();
    EXPECT_FALSE(Processes->IsStarted());
    // The at-start notices (4) come in whenever the stop serves the queue.
    std::erase(codes.Codes, kEventCodeStartReaded);
    std::erase_if(codes.Events, [](const IEventPtr<IWorkProcesses>& aEvent) { return aEvent->Code() == kEventCodeStartReaded; });
    ASSERT_EQ(codes.Codes, (std::vector<int32_t>{1, kEventCodeThreadEnded, kEventCodeThreadEnded, kEventCodeThreadEnded}));
    using TData = IEventWithData<IWorkProcesses, IWorkProcess>;
    EXPECT_EQ(std::dynamic_pointer_cast<TData>(codes.Events[1])->Data()->Value(), first);
    EXPECT_EQ(std::dynamic_pointer_cast<TData>(codes.Events[2])->Data()->Value(), second);
    EXPECT_EQ(std::dynamic_pointer_cast<TData>(codes.Events[3]), nullptr);

    Processes->StartAll();
    Processes->StopAll();
    EXPECT_EQ(codes.Codes.back(), 1);
    // Clearing running processes still tells of their ends.
    Processes->StartAll();
    codes.Codes.clear();
    Processes->Clear();
    std::erase(codes.Codes, kEventCodeStartReaded);
    EXPECT_EQ(codes.Codes, (std::vector<int32_t>{kEventCodeThreadEnded, kEventCodeThreadEnded, kEventCodeThreadEnded,
                                                 EVENT_CODE_CLEAR}));
    EXPECT_EQ(Processes->Count(), 0);
}

TEST_F(WorkProcesses, XmlOfProcessesKeepsEveryEntry) {
    TCodesOf<IWorkProcesses> codes(Processes->Events());
    const ILyxXmlNodePtr node = ParseXmlNode(QStringLiteral(
        "<w><process period=\"100\"><data>"
        "<read sensor=\"A\" step=\"2\" kind=\"ps\" wait=\"0\" wait_tmt=\"700\"/>"
        "<read sensor=\"Nope\" kind=\"x\" wait=\"1\"/>"
        "<read sensor=\"B\" kind=\"s\"/>"
        "</data></process><process/></w>"));
    Processes->LoadFromXML(node);
    ASSERT_EQ(Processes->Count(), 2);
    EXPECT_EQ(codes.Codes, (std::vector<int32_t>{EVENT_CODE_ADD, EVENT_CODE_ADD}));
    const IWorkProcessPtr first = Processes->GetItems(0);
    EXPECT_EQ(first->ReadPeriod(), 100);
    EXPECT_EQ(Processes->GetItems(1)->ReadPeriod(), 250);
    const auto entries = first->SensorReadList();
    ASSERT_EQ(entries->Count(), 3);
    EXPECT_EQ(entries->Get(0)->Sensor(), Sensors[0]);
    EXPECT_EQ(entries->Get(0)->ReadOnStep(), 2);
    EXPECT_EQ(entries->Get(0)->ReadKinds(), kBoth);
    EXPECT_FALSE(entries->Get(0)->WaitForComplete());
    EXPECT_EQ(entries->Get(0)->WaitForCompleteTimeout(), 700);
    EXPECT_EQ(entries->Get(1)->Sensor(), nullptr);
    EXPECT_EQ(entries->Get(1)->ReadKinds(), TSensorReadKinds{});
    EXPECT_EQ(entries->Get(1)->ReadOnStep(), 1);
    EXPECT_TRUE(entries->Get(2)->WaitForComplete());

    const ILyxXmlNodePtr saved = ParseXmlNode(QStringLiteral("<w old=\"1\"><junk/></w>"));
    Processes->SaveToXML(saved);
    const QString text = OneLineXml(saved);
    EXPECT_EQ(text, QStringLiteral("<w old=\"1\"><process period=\"100\"><data>"
                                   "<read sensor=\"A\" step=\"2\" kind=\"sp\" wait=\"0\" wait_tmt=\"700\"/>"
                                   "<read step=\"1\" kind=\"\" wait=\"1\"/>"
                                   "<read sensor=\"B\" step=\"1\" kind=\"s\" wait=\"1\"/>"
                                   "</data></process><process period=\"250\"><data/></process></w>"));

    // What was saved loads back the same; loading again without clearing
    // appends.
    const auto again = TWorkProcesses::Create(&Tab.Registry, Clock);
    again->LoadFromXML(saved);
    again->LoadFromXML(saved);
    EXPECT_EQ(again->Count(), 4);
    const ILyxXmlNodePtr resaved = ParseXmlNode(QStringLiteral("<w/>"));
    const auto once = TWorkProcesses::Create(&Tab.Registry, Clock);
    once->LoadFromXML(saved);
    once->SaveToXML(resaved);
    resaved->SetAttrs(QStringLiteral("old"), QStringLiteral("1"));
    EXPECT_EQ(OneLineXml(resaved), text);

    // The older form.
    const IWorkProcessPtr older = Processes->NewWorkProcess();
    older->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<x BaseCheckInterval=\"500\"><Sensors>"
        "<s Name=\"A\" ReadOnStart=\"true\" AutoRead=\"false\" CheckIntervalCount=\"4\"/><s Name=\"B\" AutoRead=\"1\"/>"
        "</Sensors></x>")));
    EXPECT_EQ(older->ReadPeriod(), 500);
    ASSERT_EQ(older->SensorReadList()->Count(), 2);
    EXPECT_EQ(older->SensorReadList()->Get(0)->ReadKinds(), kAtStart);
    EXPECT_EQ(older->SensorReadList()->Get(0)->ReadOnStep(), 4);
    EXPECT_EQ(older->SensorReadList()->Get(1)->Sensor(), Sensors[1]);
    EXPECT_EQ(older->SensorReadList()->Get(1)->ReadKinds(), kPeriodic);
    EXPECT_EQ(older->SensorReadList()->Get(1)->ReadOnStep(), 1);
}

TEST_F(WorkProcesses, EntriesFollowTheirSensorsDeletionAndReplacement) {
    const IWorkProcessPtr process = Processes->NewWorkProcess();
    const ISensorReadInfoPtr entry = process->NewSensorReadinfo(Sensors[0], kPeriodic, 1);
    TCodesOf<IWorkProcesses> codes(Processes->Events());

    // A newer sensor of the same name comes first in the list: a replacement
    // notice moves the entry to it.
    auto newer = Tab.Add<TNewBlockSensor>(QStringLiteral("A"));
    Tab.Sensors->Move(Tab.Sensors->IndexOf(newer), 0);
    Sensors[0]->Events()->Call(std::make_shared<TReplaceEvent<ISensor>>(TUncounted<ISensor>::From(Sensors[0]), newer));
    EXPECT_EQ(entry->Sensor(), newer);
    EXPECT_EQ(codes.Codes, std::vector<int32_t>{EVENT_CODE_CHANGE});
    Sensors[0]->Events()->Call(EVENT_CODE_DELETE); // no longer followed
    EXPECT_EQ(entry->Sensor(), newer);

    newer->Events()->Call(EVENT_CODE_DELETE);
    EXPECT_EQ(entry->Sensor(), nullptr);
    EXPECT_EQ(codes.Codes, (std::vector<int32_t>{EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));
}

namespace {

// A clock whose time stands still: a wait on it ends only when its signal
// moves, however long that takes, as a read held by a relay that hangs.
class TStillClock final : public IClock {
public:
    int64_t NowMs() override { return 0; }
    void Sleep(int32_t) override {}
    TDateTime LocalNow() override { return 0; }
    void WaitForSignal(TWakeSignal& aSignal, uint64_t aSeen, int32_t) override {
        while (aSignal.Count() == aSeen) aSignal.WaitForChange(aSeen, 60000);
    }
};

} // namespace

// Stopping while a read hangs: the stop cancels the read it waits for and
// reads nothing more; it does not wait for the read, which here would never
// end by itself (the test lets it go after a long while, and the stop must
// have returned before that).
TEST_F(WorkProcesses, StoppingDoesNotWaitForAReadThatHangs) {
    Block->Hold = true;
    auto still = std::make_shared<TStillClock>();
    TModelTab tab{{.Parts = {tpSensors}, .Connection = Block, .Clock = still}};
    std::vector<ISensorPtr> sensors;
    for (const char* name : {"A", "B"}) {
        auto sensor = tab.Add<TNewBlockSensor>(QString::fromLatin1(name));
        sensor->Props().SetPropValue(QStringLiteral("sz"), QStringLiteral("4"));
        sensor->Props().SetPropValue(QStringLiteral("r"), QStringLiteral("30"));
        sensors.push_back(sensor);
    }
    const auto processes = tab.Services->WorkProcesses();
    const IWorkProcessPtr process = processes->NewWorkProcess();
    process->NewSensorReadinfo(sensors[0], kAtStart, 1);
    process->NewSensorReadinfo(sensors[1], kAtStart, 1);
    process->Start();
    ASSERT_TRUE(MainThread().WaitServing([&] { return Block->HeldAt().size() == 1; }, 30000));

    std::mutex lock;
    std::condition_variable stopped;
    bool returned = false;
    bool released = false;
    std::thread rescue([&] {
        std::unique_lock g(lock);
        if (stopped.wait_for(g, std::chrono::seconds(20), [&] { return returned; })) return;
        released = true;
        g.unlock();
        Block->RunHeld();
    });
    processes->StopAll();
    {
        std::lock_guard g(lock);
        returned = true;
        EXPECT_FALSE(released);
    }
    stopped.notify_all();
    rescue.join();
    EXPECT_FALSE(process->IsStarted());
    EXPECT_EQ(Block->HeldAt().size(), 1u); // the second entry was not read
    processes->Clear();
}
