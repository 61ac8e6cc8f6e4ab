#include "orn/model/datarequests.h"
#include "foundation/mainthread.h"
#include "generics/events/events.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"
#include "testing/watchdog.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dunel;

namespace {

// A sensor as the requests see it: counts merges and error reports, and
// notes the state its request has while the merge runs.
class TFakeSensor final : public IDataRequestTarget, public TInterfacedObject {
public:
    void UpdateDataPart(const TDataPartValuePairs& aPairs) override {
        if (Fail) throw Exception(QStringLiteral("merge failed"));
        Merged.push_back(aPairs);
        if (Request) StateDuringMerge = Request->State();
    }
    void SetLastErrorMessage(const QString& aValue) override { Errors.push_back(aValue); }

    std::vector<TDataPartValuePairs> Merged;
    QStringList Errors;
    bool Fail = false;
    IDataRequest* Request = nullptr;
    TOperationResult StateDuringMerge = TOperationResult::None;
};

const TDataPartValuePairs kPairs{{TDataPart(2, 2), H("0A 0B")}};

enum class TOp { Received, Done, Error, Cancel };

} // namespace

TEST(DataRequests, ReadRequestStateTransitions) {
    using enum TOp;
    using R = TOperationResult;
    struct Case {
        std::vector<TOp> Ops;
        R State;
        size_t Merges;
        qsizetype Errors;
    };
    const Case cases[] = {
        {{}, R::Wait, 0, 0},
        {{Done, Done}, R::Done, 1, 0},
        {{Error, Error}, R::Error, 0, 1},
        {{Received}, R::Wait, 1, 0},
        {{Received, Done}, R::Done, 2, 0},
        {{Done, Received}, R::Done, 1, 0},
        {{Cancel, Done}, R::Done, 1, 0},
        {{Received, Cancel}, R::Canceled, 1, 0},
        {{Done, Cancel}, R::Canceled, 1, 0},
        {{Done, Error}, R::Error, 1, 1},
        {{Error, Done}, R::Done, 1, 1},
        {{Error, Cancel, Error}, R::Error, 0, 2},
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(n);
        auto sensor = std::make_shared<TFakeSensor>();
        auto request = std::make_shared<TReadDataRequest>(sensor);
        for (TOp op : cases[n].Ops) {
            switch (op) {
            case Received: request->Received(kPairs); break;
            case Done: request->Done(kPairs); break;
            case Error: request->Error(QStringLiteral("нет ответа")); break;
            case Cancel: request->Cancel(); break;
            }
        }
        EXPECT_EQ(request->State(), cases[n].State);
        EXPECT_EQ(sensor->Merged.size(), cases[n].Merges);
        EXPECT_EQ(sensor->Errors.size(), cases[n].Errors);
        for (const auto& merged : sensor->Merged) EXPECT_EQ(merged, kPairs);
    }
}

TEST(DataRequests, DoneMergesBeforeTheStateChangesAndAFailedMergeChangesNothing) {
    auto sensor = std::make_shared<TFakeSensor>();
    auto request = std::make_shared<TReadDataRequest>(sensor);
    sensor->Request = request.get();
    request->Done(kPairs);
    EXPECT_EQ(sensor->StateDuringMerge, TOperationResult::Wait);
    EXPECT_EQ(request->State(), TOperationResult::Done);

    auto failing = std::make_shared<TFakeSensor>();
    failing->Fail = true;
    auto second = std::make_shared<TReadDataRequest>(failing);
    EXPECT_EQ(ExceptionText([&] { second->Done(kPairs); }), QStringLiteral("Exception:merge failed"));
    EXPECT_EQ(second->State(), TOperationResult::Wait);

    const TDataParts parts{TDataPart(0, 4), TDataPart(8, 1, {0, 7})};
    second->SetDataParts(parts);
    EXPECT_EQ(second->DataParts(), parts);
    EXPECT_EQ(ExceptionText([] { TReadDataRequest request(nullptr); }),
              QStringLiteral("ENotAssigned:TReadDataRequest: \"aSensor\" not assigned!"));
}

TEST(DataRequests, WriteRequestCompletedWithoutPairsMergesItsOwnParts) {
    auto sensor = std::make_shared<TFakeSensor>();
    auto request = std::make_shared<TWriteDataRequest>(sensor);
    EXPECT_EQ(request->State(), TOperationResult::Wait);
    // A bit part's own value is packed (bit i for the i-th listed bit); it
    // merges as the bytes of the part's range.
    const TDataPartValuePairs own{{TDataPart(0, 1), H("01")}, {TDataPart(1, 2, {3, 9}), H("03")}};
    request->SetDataParts(own);
    request->Done({});
    request->Done({});
    ASSERT_EQ(sensor->Merged.size(), 1u);
    EXPECT_EQ(sensor->Merged[0], (TDataPartValuePairs{{TDataPart(0, 1), H("01")}, {TDataPart(1, 2, {3, 9}), H("08 02")}}));

    auto other = std::make_shared<TWriteDataRequest>(sensor);
    other->SetDataParts(own);
    other->Done(kPairs); // the pairs the link reports win over its own
    EXPECT_EQ(sensor->Merged.back(), kPairs);
    other->Error(QStringLiteral("ошибка"));
    EXPECT_EQ(other->State(), TOperationResult::Error);
    EXPECT_EQ(sensor->Errors, QStringList{QStringLiteral("ошибка")});
}

TEST(DataRequests, ChangeEventCarriesItsPartsToSubscribers) {
    auto sensor = std::make_shared<TFakeSensor>();
    TEvents<TFakeSensor> events(sensor);
    TDataParts received;
    int32_t code = -1;
    auto subscriber = std::make_shared<int>(0);
    events.SubscribeFunc(subscriber, [&](const IEventPtr<TFakeSensor>& aEvent) {
        code = aEvent->Code();
        received = EventAs<TDataChangeEvent<TFakeSensor>>(aEvent)->DataParts();
        EXPECT_EQ(aEvent->Publisher(), sensor);
    });
    const TDataParts parts{TDataPart(2, 2), TDataPart(0, 1, {1})};
    events.Call(std::make_shared<TDataChangeEvent<TFakeSensor>>(sensor, parts));
    EXPECT_EQ(code, EVENT_CODE_CHANGE);
    EXPECT_EQ(received, parts);
}

TEST(DataRequests, IndexOfParameterFindsTheVeryReference) {
    auto a = std::make_shared<int>(1);
    auto b = std::make_shared<int>(1);
    const std::vector<std::shared_ptr<int>> list{b, a, a};
    EXPECT_EQ(IndexOfParameter(list, a), 1);
    EXPECT_EQ(IndexOfParameter(list, std::make_shared<int>(1)), -1); // an equal value is another reference
    EXPECT_EQ(IndexOfParameter<int>({}, a), -1);
}

// A waiter is woken by the end of its request, whichever way it ends, and
// gives up after its time on the clock it waits on; on the main thread the
// wait serves what a completing thread asks of it meanwhile.
TEST(DataRequests, WaitForEndsWithTheRequestOrAfterItsTime) {
    TDeadlockWatchdog watchdog("waiting for a data request");
    const std::function<void(IDataRequest&)> ends[] = {
        [](IDataRequest& aRequest) { aRequest.Done({}); },
        [](IDataRequest& aRequest) { aRequest.Error(QStringLiteral("нет ответа")); },
        [](IDataRequest& aRequest) { aRequest.Cancel(); },
    };
    for (size_t n = 0; n < std::size(ends); ++n) {
        SCOPED_TRACE(n);
        const auto request = std::make_shared<TReadDataRequest>(std::make_shared<TFakeSensor>());
        TVirtualClock clock;
        const int64_t start = clock.NowMs();
        EXPECT_FALSE(request->WaitFor(50, clock));
        EXPECT_EQ(clock.NowMs() - start, 50); // the whole time, on the clock's own time
        EXPECT_FALSE(request->WaitFor(0, clock));

        // Ended by a worker that first has the main thread run something:
        // the main thread's wait runs it and sees the end.
        bool ranOnMain = false;
        std::thread worker([&] {
            MainThread().Synchronize([&] { ranOnMain = true; });
            ends[n](*request);
        });
        EXPECT_TRUE(request->WaitFor(60000, *SystemClock()));
        worker.join();
        EXPECT_TRUE(ranOnMain);
        EXPECT_TRUE(request->WaitFor(0, clock));
        EXPECT_EQ(clock.NowMs() - start, 50);
    }

    // A waiter on another thread is woken as well.
    const auto request = std::make_shared<TReadDataRequest>(std::make_shared<TFakeSensor>());
    bool ended = false;
    std::thread waiter([&] { ended = request->WaitFor(60000, *SystemClock()); });
    request->Done({});
    waiter.join();
    EXPECT_TRUE(ended);
}
