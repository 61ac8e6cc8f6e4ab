/*
 * Tests the requests against a simulated controller: results, failures, the ownership between
 * request and callback, and the requests that change the controller's identity or mode. Each test
 * opens a TSimSession over the fixture's simulator and calls Execute directly, so a procedure has
 * already run when Execute returns. Procedures made by Recorder append what they saw to fOutcomes,
 * whose order is therefore the order of the Execute calls.
 */
#include "block/requestcommands.h"
#include "block/requestdefaults.h"
#include "foundation/dataparts.h"
#include "testing/testbytes.h"
#include "testing/exceptiontext.h"
#include "testing/memorylogger.h"
#include "testing/qtprint.h"
#include "testing/simline.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// GoogleTest builds a new fixture for each test, so fOutcomes and the simulator start afresh. The
// logger is registered outside the fixture, which is why TearDown has to take it out again.
class Requests : public ::testing::Test {
protected:
    void SetUp() override {
        fLog = InstallMemoryLogger();
        RegisterDunelVersion(3);
        fSim.SetSerialNumber(H("41 42 00 44 4A 00 2A 00"));
        // Later expectations rest on these six bytes: 0x2001 and 0x2002 hold 22 33, and 0x2004
        // holds 55 until a test overwrites it.
        fSim.WriteArea(TSimArea::smaFlash, 0x2000, H("11 22 33 44 55 66"));
    }
    void TearDown() override { RegisterLogger(nullptr); }

    // What the procedure saw, each call.
    struct TOutcome {
        bool Error;
        QString Message;
        TBytes Data;
        TDataPartValuePairs Pairs;
    };
    // The procedure captures the fixture by pointer, so it must not be called after the test ends.
    TResponseProc Recorder() {
        return [this](const std::shared_ptr<IResponseCallback>& aCallback) {
            // Values are copied out during the call, because a request made as a temporary is
            // gone, together with its callback, after its statement.
            TOutcome o{aCallback->Error(), aCallback->ErrorMessage(), aCallback->Data(), {}};
            // A plain callback gives null here and leaves Pairs empty.
            if (auto parts = std::dynamic_pointer_cast<TDataPartsDelegatedResponseCallback>(aCallback))
                o.Pairs = parts->DataPartValuePairs();
            fOutcomes.push_back(o);
        };
    }

    std::shared_ptr<TMemoryLogBackend> fLog;
    TSimController fSim;
    std::vector<TOutcome> fOutcomes;
};

} // namespace

TEST_F(Requests, CommandRequestsReportThroughTheirCallback) {
    TSimSession s(fSim);
    std::shared_ptr<IBlockOperate> op = s.Op;
    op->RequestInfo(false); // as a connection does before any request
    s.Sim().DefineBlock(0x20, 0x21, H("01 02 03 04 05"));

    commands::TReadDataRequest::Create(0x20, 0x21, 5, Recorder())->Execute(op);
    commands::TReadVarSizeDataRequest::Create(0x20, 0x21, 16, Recorder())->Execute(op); // length 0x0201 > what is there
    commands::TReadFixedDataRequest::Create(0x20, 5, Recorder())->Execute(op);
    commands::TSendCommandRequest::Create(24, {}, Recorder())->Execute(op);
    // Part (1, 2) means two bytes from offset 1, so 0x2001 and 0x2002 are expected back: 22 33.
    commands::TReadFlashDataRequest::Create(0x2000, 6, {TDataPart(1, 2)}, 10, 16, Recorder())->Execute(op);
    commands::TWriteFlashDataRequest::Create(0x2000, {TDataPartValuePair(TDataPart(4, 1), H("99"))}, 10, 11, 16, Recorder())->Execute(op);

    // ASSERT stops the test here if a callback was not called, since the indexing below would run
    // past the end of the vector.
    ASSERT_EQ(fOutcomes.size(), 6u);
    // For the variable-size read, outcome 1, this is the only check: its data is not compared.
    for (const TOutcome& o : fOutcomes) EXPECT_FALSE(o.Error) << o.Message.toStdString();
    EXPECT_EQ(fOutcomes[0].Data, H("01 02 03 04 05"));
    EXPECT_EQ(fOutcomes[2].Data, H("01 02 03 04 05"));
    EXPECT_TRUE(fOutcomes[3].Data.empty());
    ASSERT_EQ(fOutcomes[4].Pairs.size(), 1u);
    EXPECT_EQ(fOutcomes[4].Pairs[0].Value, H("22 33"));
    // Flash results travel as pairs only; nothing sets Data for them.
    EXPECT_TRUE(fOutcomes[4].Data.empty());
    ASSERT_EQ(fOutcomes[5].Pairs.size(), 1u);
    EXPECT_EQ(fOutcomes[5].Pairs[0].Value, H("99"));
    // Asks the simulator itself, not the callback: base 0x2000 plus offset 4 now holds 99 in place
    // of 55.
    EXPECT_EQ(s.Sim().ReadArea(TSimArea::smaFlash, 0x2004, 1), H("99"));
}

TEST_F(Requests, FailuresGoToTheCallbackNeverRaise) {
    TSimSession s(fSim);
    s.Op->RequestInfo(false); // as a connection does before any request
    s.Sim().SetSilent(true);
    auto request = commands::TReadDataRequest::Create(0x20, 0x21, 5, Recorder());
    EXPECT_NO_THROW(request->Execute(s.Op));
    ASSERT_EQ(fOutcomes.size(), 1u); // once, with the error
    EXPECT_TRUE(fOutcomes[0].Error);
    EXPECT_EQ(fOutcomes[0].Message, QStringLiteral("Истекло время ожидания ответа - 50 мс"));
    EXPECT_TRUE(fOutcomes[0].Data.empty());
    // A timeout is neither a stop, a restart nor an unknown controller, so it is logged at error
    // level, with the class name in front of the message.
    EXPECT_TRUE(fLog->Texts(etError).contains(QStringLiteral("[block] TReadDataRequest: Истекло время ожидания ответа - 50 мс")));

    // A need size that one byte cannot carry is refused before it is sent
    // (the controller the silence may have changed is read again first).
    s.Sim().SetSilent(false);
    // The request stores 300 whole in its uint16_t field; cut to one byte it would be 44 and pass
    // the check unnoticed.
    commands::TReadDataRequest::Create(0x20, 0x21, 300, Recorder())->Execute(s.Op);
    ASSERT_EQ(fOutcomes.size(), 2u);
    EXPECT_EQ(fOutcomes[1].Message, QStringLiteral("Размер запрашиваемых данных 300 больше 255"));
    // CheckReadDataSize throws ahead of RequestData, so no command 0x20 is counted.
    EXPECT_EQ(s.Sim().CommandCount(0x20), 0);

    // A failing procedure is not called again as a failure.
    int calls = 0;
    auto throwing = commands::TSendCommandRequest::Create(24, {}, [&](const std::shared_ptr<IResponseCallback>&) {
        ++calls;
        throw Exception(QStringLiteral("in the procedure"));
    });
    EXPECT_THROW(throwing->Execute(s.Op), Exception);
    // A second call from ExecuteWithCallback, reporting the exception as an error, would make this
    // 2.
    EXPECT_EQ(calls, 1);
}

TEST_F(Requests, CallbacksAndTheirRequests) {
    TSimSession s(fSim);
    // The data-parts reads need the data-parts callback; this error is raised.
    auto read = commands::TReadFlashDataRequest::Create(0x2000, 6, {}, 10, 16, Recorder());
    // Replaces the data-parts callback that Create had set with a plain one, which the cast in
    // Execute rejects.
    read->SetResponseCallback(std::make_shared<TDelegatedResponseCallback>(read, Recorder()));
    EXPECT_EQ(ExceptionText([&] { read->Execute(s.Op); }),
              QStringLiteral("Exception:ResponseCallback is NOT TDataPartsDelegatedResponseCallback"));
    EXPECT_TRUE(s.Sim().Received().empty());

    // Built directly and not through a Create, so it has no callback.
    TBlockModeRequest none(bmUnknown);
    EXPECT_EQ(ExceptionText([&] { none.ResponseCallback(); }), QStringLiteral("Exception:ResponseCallback not assigned!"));
    EXPECT_TRUE(none.NeedConnected());
    // Works without a callback, and for bmUnknown writes nothing to the line.
    none.Execute(s.Op);
    EXPECT_TRUE(s.Line->Stats().Writes.empty());
    EXPECT_EQ(ExceptionText([&] { none.Execute(nullptr); }),
              QStringLiteral("ENotAssigned:TBlockModeRequest.Execute: \"BlockOp\" not assigned!"));

    // The callback holds its request without a count; the request holds the callback.
    std::weak_ptr<IResponseCallback> callback;
    {
        // This local is the only lasting owner of the request. At the closing brace the request
        // goes and takes its callback along, unless the two held each other by count.
        auto request = commands::TSendCommandRequest::Create(24, {}, Recorder());
        callback = request->ResponseCallback();
        EXPECT_EQ(callback.lock()->Request(), request);
        callback.lock()->Props()->SetValue(QStringLiteral("sensor"), QStringLiteral("T1"));
        // The note set through one pointer is seen through the other: both lead to the same
        // callback and the same Props.
        EXPECT_EQ(request->ResponseCallback()->Props()->GetValue(QStringLiteral("sensor")), QStringLiteral("T1"));
    }
    EXPECT_TRUE(callback.expired());

    // A packet sent without waiting; its errors are the session's to log.
    commands::TSendRequest send(24, H("01"));
    send.Execute(s.Op);
    // The command 24 request in the block above was created but never executed, so only this
    // packet counts.
    EXPECT_EQ(s.Sim().CommandCount(24), 1);
}

TEST_F(Requests, ConnectionRequests) {
    TSimSession s(fSim);
    s.Op->RequestInfo(false);
    s.Sim().ClearReceived();

    // The connection requests here run without any callback; their effect is read from the session
    // and from the request itself.
    TWriteClientIDRequest client(QStringLiteral("Клиент-9"));
    client.Execute(s.Op);
    EXPECT_TRUE(client.ConnectionChanged());
    EXPECT_EQ(s.Op->Info()->ClientID(), QStringLiteral("Клиент-9"));
    EXPECT_TRUE(s.Op->IsSerialNumberChanged()); // read again as if new
    EXPECT_EQ(s.Sim().CommandCount(6), 1);

    TWriteFirmwareIDRequest firmware(QStringLiteral("FW-9"));
    firmware.Execute(s.Op);
    // Unlike a new client identifier, a new firmware identifier does not count as a connection
    // change.
    EXPECT_FALSE(firmware.ConnectionChanged());
    EXPECT_EQ(s.Op->Info()->FirmwareID(), QStringLiteral("FW-9"));

    TBlockModeRequest loader(bmLoader);
    loader.Execute(s.Op);
    EXPECT_EQ(s.Op->BlockMode(), bmLoader);
    TBlockModeRequest work(bmWork);
    work.Execute(s.Op);
    EXPECT_EQ(s.Op->BlockMode(), bmWork);

    // A controller that takes the identifier by restarting after the write:
    // no failure; it is read whole after its restart.
    s.Sim().SetRestartAfterClientID(27);
    // Remembered beforehand, because only the growth during the next request matters.
    const int32_t restarts = s.Op->BlockRestartCount();
    TWriteClientIDRequest taken(QStringLiteral("Клиент-10"));
    EXPECT_EQ(ExceptionText([&] { taken.Execute(s.Op); }), QStringLiteral("no exception"));
    EXPECT_GT(s.Op->BlockRestartCount(), restarts);
    EXPECT_TRUE(taken.ConnectionChanged());
    EXPECT_EQ(s.Op->Info()->ClientID(), QStringLiteral("Клиент-10"));
    // The firmware identifier written earlier is still there after the restart.
    EXPECT_EQ(s.Op->Info()->FirmwareID(), QStringLiteral("FW-9"));

    // Their errors reach the caller.
    s.Sim().SetSilent(true);
    // With no callback to carry it, the timeout is raised from Execute with its own type.
    EXPECT_THROW(TWriteClientIDRequest(QStringLiteral("X")).Execute(s.Op), EReceiveTimeout);
}
