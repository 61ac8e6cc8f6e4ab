// Programming against the simulated controller on a virtual line: what the
// loader received, in which order, and how a failure ends.

#include "block/writefirmwarerequest.h"
#include "orn/model/ansitext.h"
#include "testing/firmwareimages.h"
#include "testing/linkfixture.h"
#include "testing/qtprint.h"
#include "testing/simline.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// One recorded progress call. The defaulted comparison lets a test match the whole sequence
// against a list in one expectation.
struct TProgressStep {
    int32_t Position;
    int32_t Maximum;
    QString Message;
    bool operator==(const TProgressStep&) const = default;
};

// GoogleTest finds this by the type's namespace and prints a failed step as "5/6 text" instead of
// raw bytes.
void PrintTo(const TProgressStep& aStep, std::ostream* aOut) {
    *aOut << aStep.Position << "/" << aStep.Maximum << " " << aStep.Message.toStdString();
}

// The identity is the same in every test, so only the starting mode decides which way Run takes to
// the loader.
TSimController ProgController(TSimMode aMode) {
    TSimController sim;
    sim.SetBlockID(H("01 02 03 04"));
    sim.SetSerialNumber(H("41 42 00 44 4A 00 2A 00"));
    sim.SetMode(aMode);
    return sim;
}

// A request on a session over the simulated line, with its progress and
// outcome recorded.
class Programming : public TLinkTest {
protected:
    std::shared_ptr<TWriteFirmwareRequest> NewRequest(TSimSession& aSession, bool aForce = false) {
        auto request = std::make_shared<TWriteFirmwareRequest>(aForce);
        // Puts the request's waits on the session's virtual time; on the system clock the power
        // cycle test would really wait for seconds.
        request->SetClock(aSession.Clock);
        request->SetProgress(std::make_shared<TDelegatedProgressInfo>([this](int32_t aPos, int32_t aMax, const QString& aText) {
            // Recorded before fOnProgress is asked, so a step at which the test stops the run is
            // in the list as well. With no fOnProgress set the run carries on.
            fSteps.push_back({aPos, aMax, aText});
            return fOnProgress ? fOnProgress() : true;
        }));
        request->SetResponseCallback(std::make_shared<TDelegatedResponseCallback>(
            request, [this](const std::shared_ptr<IResponseCallback>& aCallback) {
                // Counted rather than flagged, so that a callback called twice would show.
                ++fCallbacks;
                fError = aCallback->Error();
                fErrorMessage = aCallback->ErrorMessage();
            }));
        return request;
    }

    // Reduces the traffic to command numbers in the order received, which is enough to check the
    // order of the steps.
    std::vector<int> Commands(const TSimController& aSim) {
        std::vector<int> out;
        for (const TSimPacket& p : aSim.Received()) out.push_back(p.Command());
        return out;
    }

    std::vector<TProgressStep> fSteps;
    std::function<bool()> fOnProgress;
    int fCallbacks = 0;
    bool fError = false;
    QString fErrorMessage;
};

// Address, page and size in words. The first two blocks share page 0 and the other three have a
// page each, so all five make four pages. The sizes of 90 and 100 are there to need more than one
// data packet.
const TTestBrick kA0{0x0000, 0, 8}, kA1{0x0010, 0, 5}, kA2{0x0400, 1, 90};
const TTestBrick kB0{0x0800, 2, 3}, kB1{0x0C00, 3, 100};

} // namespace

TEST_F(Programming, WorkingControllerGoesThroughTheLoaderAndBack) {
    TSimSession s(ProgController(TSimMode::smWork));
    // Makes the controller known before the request runs, so the check at the start of Run has
    // nothing to read again. The packets of this read are then cleared, or they would stand before
    // the 25 in the expected order.
    s.Op->RequestInfo(false);
    s.Sim().ClearReceived();
    auto request = NewRequest(s);
    request->ImageDataList()->Add(MakeTestImage(QStringLiteral("main"), {kA0, kA1, kA2}));
    request->ImageDataList()->Add(MakeTestImage(QStringLiteral("extra"), {kB0, kB1}));
    request->EEPROM()->Add(std::make_shared<TEEPROMData>(0x0100, H("11 22 33")));
    request->SetWriteFirmwareID(wfSave);
    request->SetFirmwareID(QStringLiteral("Прошивка-9"));
    request->Execute(s.Op);

    ASSERT_EQ(fCallbacks, 1);
    EXPECT_FALSE(fError) << fErrorMessage.toStdString();
    // The loader got every block, in order and whole, on its page.
    const auto& blocks = s.Sim().FirmwareBlocks();
    ASSERT_EQ(blocks.size(), 5u);
    const TTestBrick all[] = {kA0, kA1, kA2, kB0, kB1};
    const int pages[] = {0, 0, 1, 2, 3};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(blocks[i].Data, TestBrickBytes(all[i])) << i;
        EXPECT_EQ(blocks[i].Header, TestBrickHeader(all[i])) << i;
        EXPECT_EQ(blocks[i].Page, pages[i]) << i;
    }
    EXPECT_EQ(s.Sim().PagesDone(), 4);
    EXPECT_EQ(s.Sim().AllDoneCount(), 1);
    EXPECT_EQ(s.Sim().ReadArea(TSimArea::smaEEPROM, 0x0100, 3), H("11 22 33"));
    // The whole 16-byte field is compared, so what follows the name's 10 characters is checked
    // too.
    EXPECT_EQ(s.Sim().ReadArea(TSimArea::smaEEPROM, kSimFirmwareIdEeprom, 16),
              AnsiStringToBytes(QStringLiteral("Прошивка-9"), 16, 0));
    EXPECT_EQ(s.Sim().Mode(), TSimMode::smWork);
    EXPECT_EQ(s.Op->BlockMode(), bmWork);

    // Loader (the controller read whole after its restart), name cleared,
    // blocks with page-done after the second, third, fourth and fifth,
    // EEPROM, the name, all done, work, a new session.
    std::vector<int> commands = Commands(s.Sim());
    const std::vector<int> head(commands.begin(), commands.begin() + 6);
    EXPECT_EQ(head, (std::vector<int>{25, 6, 0, 10, 10, 10}));
    const std::vector<int> rest(commands.begin() + 6, commands.end());
    // The first 13 clears the name; the two in a row are the EEPROM item and the new name, which
    // lies in EEPROM as well. Each block is a 1 followed by its data in 2s: one for the small
    // blocks, two for those of 90 and 100 words. A 3 ends a page, so none stands between the first
    // two blocks.
    EXPECT_EQ(rest, (std::vector<int>{13, 1, 2, 1, 2, 3, 1, 2, 2, 3, 1, 2, 3, 1, 2, 2, 3, 13, 13, 4, 5, 6, 0, 10, 10, 10}));

    // Five blocks and one EEPROM item: a total of 6.
    const std::vector<TProgressStep> expected = {
        {0, 6, QStringLiteral("Ожидание блока...")},
        {0, 6, QStringLiteral("Программирование...")},
        {1, 6, QStringLiteral("Программирование... 1/6")},
        {2, 6, QStringLiteral("Программирование... 2/6")},
        {3, 6, QStringLiteral("Программирование... 3/6")},
        {4, 6, QStringLiteral("Программирование... 4/6")},
        {5, 6, QStringLiteral("Программирование... 5/6")},
        {5, 6, QStringLiteral("Запись данных...")},
        {5, 6, QStringLiteral("Запись данных...")},
        {6, 6, QStringLiteral("Завершение программирования...")},
        {6, 6, QStringLiteral("Ожидание готовности блока...")},
    };
    // The EEPROM message appears twice at 5 of 6 because WriteAll announces the phase and then
    // each item. The closing messages stand at 6, after the item is written.
    EXPECT_EQ(fSteps, expected);
    EXPECT_TRUE(fLog->Texts(etDebug).contains(QStringLiteral("[block] Будет записано название прошивки \"Прошивка-9\"")));
}

TEST_F(Programming, ControllerInItsLoaderIsProgrammedWithoutSwitching) {
    TSimSession s(ProgController(TSimMode::smLoader));
    // Starting without firmware makes the later checks tell something: HasFirmware can turn true
    // only through the programming.
    s.Sim().SetHasFirmware(false);
    auto request = NewRequest(s);
    request->ImageDataList()->Add(MakeTestImage(QStringLiteral("main"), {kA0, kA2}));
    request->Execute(s.Op);
    EXPECT_FALSE(fError) << fErrorMessage.toStdString();
    // Command 25 is the switch to the loader; ReachLoader leaves it out when the controller is not
    // in work mode.
    EXPECT_EQ(s.Sim().CommandCount(25), 0);
    EXPECT_EQ(s.Sim().CommandCount(13), 0); // wfNone: the name is left alone
    EXPECT_EQ(s.Sim().FirmwareBlocks().size(), 2u);
    EXPECT_TRUE(s.Sim().HasFirmware());
    EXPECT_EQ(s.Sim().Mode(), TSimMode::smWork);
    EXPECT_TRUE(fLog->Texts(etWarning).contains(QStringLiteral("[block] Нет данных EEPROM для записи")));
}

TEST_F(Programming, BlockFailingAfterTheLastPassEndsInAnError) {
    TSimSession s(ProgController(TSimMode::smLoader));
    s.Sim().InjectFault({TSimFaultKind::sfResultCode, 2, 0, 0xFF, 0, 5, 1000});
    auto request = NewRequest(s);
    request->ImageDataList()->Add(MakeTestImage(QStringLiteral("main"), {kA0, kA1}));
    request->EEPROM()->Add(std::make_shared<TEEPROMData>(0x0100, H("11")));
    request->Execute(s.Op);

    ASSERT_EQ(fCallbacks, 1);
    EXPECT_TRUE(fError);
    EXPECT_EQ(fErrorMessage, QStringLiteral("Получен пакет с ошибкой: 05 - некорректные аргументы команды"));
    // Nothing after the failed block; the controller is asked back to work.
    EXPECT_EQ(s.Sim().CommandCount(1), 6);
    // Commands 3, 4 and 13 are page-done, the end of programming and the EEPROM write. The
    // exception leaves WriteImages before the page is closed, so none of them may appear.
    EXPECT_EQ(s.Sim().CommandCount(3), 0);
    EXPECT_EQ(s.Sim().CommandCount(4), 0);
    EXPECT_EQ(s.Sim().CommandCount(13), 0);
    EXPECT_EQ(Commands(s.Sim()).back(), 5);
    // The failure is reported with 0 of 0, outside the usual count, and nothing is reported after
    // it.
    EXPECT_EQ(fSteps.back(), (TProgressStep{0, 0, fErrorMessage}));
    EXPECT_TRUE(fLog->Texts(etError).contains(QStringLiteral("[block] TWriteFirmwareRequest: ") + fErrorMessage));
}

TEST_F(Programming, WhatCanBeCheckedFirstIsRefusedBeforeAnyWrite) {
    // Each case puts one fault into an otherwise empty or valid request. A null Error means that
    // only the failure is checked, not its text.
    struct TCase {
        const char* Name;
        std::function<void(TWriteFirmwareRequest&)> Fill;
        QString Error;
    };
    const TCase cases[] = {
        {"name longer than its field",
         [](TWriteFirmwareRequest& r) {
             r.SetWriteFirmwareID(wfSave);
             // 17 characters, one more than the field holds.
             r.SetFirmwareID(QStringLiteral("12345678901234567"));
         },
         QStringLiteral("Название прошивки \"12345678901234567\" длиннее 16 символов")},
        {"name the controller cannot store",
         [](TWriteFirmwareRequest& r) {
             r.SetWriteFirmwareID(wfSave);
             // Short enough, but not in the controller's code page: the refusal comes from the
             // encoding, before the length is compared.
             r.SetFirmwareID(QStringLiteral("名前"));
         },
         QString()},
        {"overlapping blocks",
         [](TWriteFirmwareRequest& r) {
             // The first block takes 0x0100 to 0x010F, so the second starts on its last word. At
             // 0x0110 it would pass.
             r.ImageDataList()->Add(MakeTestImage(QStringLiteral("m"), {{0x0100, 0, 16}, {0x010F, 0, 2}}));
         },
         QStringLiteral("Образ \"m\": блоки по адресам 0x0100 и 0x010F перекрываются")},
        {"block past the end of memory",
         [](TWriteFirmwareRequest& r) { r.ImageDataList()->Add(MakeTestImage(QStringLiteral("m"), {{0xFFFE, 0, 3}})); },
         QStringLiteral("Образ \"m\": блок 0xFFFE - 0x10000 выходит за пределы памяти")},
        {"block without data",
         [](TWriteFirmwareRequest& r) { r.ImageDataList()->Add(MakeTestImage(QStringLiteral("m"), {{0x0100, 0, 0}})); },
         QStringLiteral("Образ \"m\": блок по адресу 0x0100 не содержит данных")},
        {"image without blocks",
         [](TWriteFirmwareRequest& r) { r.ImageDataList()->Add(MakeTestImage(QStringLiteral("m"), {})); },
         QStringLiteral("Образ \"m\" не содержит блоков")},
        {"EEPROM past the end of memory",
         [](TWriteFirmwareRequest& r) {
             // A valid image goes along, to show that a fault in the EEPROM list, which is checked
             // last, still holds back the blocks.
             r.ImageDataList()->Add(MakeTestImage(QStringLiteral("m"), {kA0}));
             r.EEPROM()->Add(std::make_shared<TEEPROMData>(0xFFFF, H("01 02")));
         },
         QStringLiteral("Диапазон адресов 0xFFFF - 0x10000 выходит за пределы памяти блока")},
    };
    for (const TCase& c : cases) {
        // A new session for every case, so packets received in one cannot hide in the check of the
        // next.
        TSimSession s(ProgController(TSimMode::smWork));
        // The fixture lives through all the cases, so the count has to start again; the error and
        // its text are overwritten by each callback.
        fCallbacks = 0;
        auto request = NewRequest(s);
        c.Fill(*request);
        request->Execute(s.Op);
        EXPECT_EQ(fCallbacks, 1) << c.Name;
        EXPECT_TRUE(fError) << c.Name;
        if (!c.Error.isNull()) {
            EXPECT_EQ(fErrorMessage, c.Error) << c.Name;
        }
        // Not even a return to work is sent: the plan was refused before Execute marked the
        // controller as touched.
        EXPECT_TRUE(s.Sim().Received().empty()) << c.Name;
    }
}

TEST_F(Programming, ForcedRunWaitsForThePowerCycle) {
    TSimSession s(ProgController(TSimMode::smWork));
    s.Line->SetActive(true); // the connection thread keeps the port open
    auto request = NewRequest(s, true);
    EXPECT_FALSE(request->NeedConnected());
    request->ImageDataList()->Add(MakeTestImage(QStringLiteral("main"), {kA0}));
    request->SetWriteFirmwareID(wfSave);
    request->SetFirmwareID(QStringLiteral("FW"));
    // The technician switches the controller off and on a while later.
    int calls = 0;
    fOnProgress = [&] {
        // The first call comes before the wait loop and then one per pass, with a 1 ms sleep
        // between passes. Call 2500 therefore falls at about 2.5 s of virtual time, which is why
        // the text with 2 seconds is expected below. The equality makes the restart happen once.
        if (++calls == 2500) s.Line->Access([](TSimController& sim) { sim.Restart(27, {}, false); });
        return true;
    };
    request->Execute(s.Op);
    EXPECT_FALSE(fError) << fErrorMessage.toStdString();
    // The restart itself brings the loader up, so no switch is asked for. The commands begin with
    // the block, as a forced run opens no session before writing.
    EXPECT_EQ(s.Sim().CommandCount(25), 0);
    // The name is not cleared before the blocks, only written after them.
    EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{1, 2, 3, 13, 4, 5, 6, 0, 10, 10, 10}));
    EXPECT_EQ(fSteps[0].Message, QStringLiteral("Выключите и снова включите блок..."));
    EXPECT_TRUE(std::any_of(fSteps.begin(), fSteps.end(), [](const TProgressStep& st) {
        return st.Message == QStringLiteral("Выключите и снова включите блок... 2 сек");
    }));
    // The restart the wait is for is no error.
    EXPECT_TRUE(fLog->Texts(etInfo).contains(QStringLiteral("[block] Блок рестартовал, код: 0x1B")));
    EXPECT_TRUE(fLog->Texts(etError).filter(QStringLiteral("рестартовал")).isEmpty());
}

TEST_F(Programming, StopDuringThePowerCycleWaitEndsInAnError) {
    TSimSession s(ProgController(TSimMode::smLoader));
    s.Line->SetActive(true);
    auto request = NewRequest(s, true);
    request->ImageDataList()->Add(MakeTestImage(QStringLiteral("main"), {kA0}));
    int calls = 0;
    // Nine calls let the run go on and the tenth stops it, well inside the wait, where stopping is
    // allowed.
    fOnProgress = [&] { return ++calls < 10; };
    request->Execute(s.Op);
    EXPECT_TRUE(fError);
    EXPECT_EQ(fErrorMessage, QStringLiteral("Программирование прервано пользователем"));
    // The only command is the return to work. Run had begun, so Execute asks for it although no
    // block was sent.
    EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{5}));
    EXPECT_TRUE(s.Sim().FirmwareBlocks().empty());
}

TEST_F(Programming, NameHandlingWithoutImages) {
    {
        // wfSave with an empty name: cleared before the blocks, not written after.
        TSimSession s(ProgController(TSimMode::smLoader));
        auto request = NewRequest(s);
        request->ImageDataList()->Add(MakeTestImage(QStringLiteral("main"), {kA0}));
        request->SetWriteFirmwareID(wfSave);
        request->Execute(s.Op);
        EXPECT_FALSE(fError);
        // The single 13 is the clearing before the blocks; at the end an empty name under wfSave
        // writes nothing.
        EXPECT_EQ(s.Sim().CommandCount(13), 1);
        const std::vector<int> commands = Commands(s.Sim());
        // Compares the places of the first 13 and the first 1. If 13 were missing, its search
        // would give the end and the check would fail.
        EXPECT_LT(std::find(commands.begin(), commands.end(), 13), std::find(commands.begin(), commands.end(), 1));
    }
    {
        // Neither images nor EEPROM: the name is still erased, then all done and back to work.
        TSimSession s(ProgController(TSimMode::smLoader));
        // An old name is put in first, so the zeros found below prove an erase and not just an
        // unused field.
        s.Sim().WriteArea(TSimArea::smaEEPROM, kSimFirmwareIdEeprom, AnsiStringToBytes(QStringLiteral("Old"), 16, 0));
        auto request = NewRequest(s);
        // Without images the clearing before the blocks is skipped, so the one 13 in the sequence
        // comes from the erase at the end.
        request->SetWriteFirmwareID(wfErase);
        request->Execute(s.Op);
        EXPECT_FALSE(fError);
        // A controller not read yet is read before anything goes out, then
        // again under the loader's new session.
        EXPECT_EQ(Commands(s.Sim()), (std::vector<int>{0, 6, 0, 10, 10, 10, 6, 0, 13, 4, 5, 6, 0, 10, 10, 10}));
        EXPECT_EQ(s.Sim().ReadArea(TSimArea::smaEEPROM, kSimFirmwareIdEeprom, 16), TBytes(16, 0));
        EXPECT_TRUE(fLog->Texts(etWarning).contains(QStringLiteral("[block] Образов программы для записи нет")));
    }
}

TEST(WriteFirmwareRequestProvider, HoldsOneRequestUntilClosed) {
    TWriteFirmwareRequestProvider provider;
    EXPECT_FALSE(provider.IsExistWriteFirmwareRequest());
    const auto first = provider.GetWriteFirmwareRequest();
    EXPECT_TRUE(provider.IsExistWriteFirmwareRequest());
    EXPECT_EQ(provider.GetWriteFirmwareRequest(), first);
    // The provider makes unforced requests, which need a connected controller.
    EXPECT_TRUE(first->NeedConnected());
    provider.CloseWriteFirmwareRequest();
    EXPECT_FALSE(provider.IsExistWriteFirmwareRequest());
    // The variable first still keeps the closed request alive, so the new one cannot get the same
    // address and the comparison is reliable.
    EXPECT_NE(provider.GetWriteFirmwareRequest(), first);
}
