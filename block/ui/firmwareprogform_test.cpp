// The programming window against the simulated controller on a
// pseudo-terminal, through the program's connection with its connection
// thread; the window on the main thread.

#include "block/ui/firmwareprogform.h"
#include "block/blockmain.h"
#include "controls/modal.h"
#include "generics/collections/registrylookup.h"
#include "testing/firmwareimages.h"
#include "testing/linkfixture.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/sessionscenarios.h"
#include "testing/simline.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

#include <thread>

using namespace dunel;

namespace {

// The written blocks are compared with these bricks, which shows which images reached the
// controller.
const TTestBrick kMain0{0x0000, 0, 40}, kMain1{0x0100, 1, 100}, kAlt1{0x0800, 2, 20}, kAlt2{0x0A00, 3, 30};

// A package: a main image of two blocks, two default images picked by the
// byte at offset 2 of the rule area, one EEPROM piece.
std::shared_ptr<TFirmware> ExamplePackage() {
    auto firmware = MakeTestPackage(QStringLiteral("P-17"));
    const auto main = firmware->Main();
    main->Files()->Add(MakeTestImageFile(QStringLiteral("Основная"), idtMain, {kMain0, kMain1}));
    main->Files()->Add(MakeTestImageFile(QStringLiteral("alt1"), idtDefault, {kAlt1}));
    main->Files()->Add(MakeTestImageFile(QStringLiteral("Alt2"), idtDefault, {kAlt2}));
    // The table spells the names in another case than the image files ("aLT2" for "Alt2"), so a
    // pick works only if case is ignored. Byte 1 picks alt1, byte 2 picks Alt2, any other value
    // picks nothing.
    main->ImageRules()->Add(MakeTestImageRule(2, {{1, QStringLiteral("ALT1")}, {2, QStringLiteral("aLT2")}}));
    main->EEPROMFiles()->Add(MakeTestEEPROMFile({{0x0040, H("AA BB")}}));
    return firmware;
}

// The simulated controller on a pseudo-terminal and the program's
// connection to it, connected unless asked otherwise.
struct TProgBench {
    // Declared first and so destroyed last: the simulated line outlives the connection that uses
    // it.
    TSimPtyServer Server;
    std::shared_ptr<TBlock> Block;
    std::shared_ptr<TInterfaceContainer> Registry = std::make_shared<TInterfaceContainer>();

    explicit TProgBench(TSimController aSim, bool aConnect = true) : Server(std::move(aSim)) {
        Server.Start();
        Block = std::make_shared<TBlock>(SessionOn(nullptr));
        // The path is read after Server.Start() and must be set before Connect().
        Block->ConnectionInfo()->SetValue(QStringLiteral("PortName"), Server.SlavePath());
        // Registered as IBlock, the type the window looks up; under TBlock it would not be found.
        Reg<IBlock>(*Registry, std::static_pointer_cast<IBlock>(Block));
        // Leaving here keeps the connection registered but not connected, so Block() succeeds and
        // the refusal comes from queuing a request.
        if (!aConnect) return;
        Block->Connect();
        EXPECT_TRUE(PumpUntil([&] { return Block->Connected(); }, 20000));
    }
    ~TProgBench() {
        // Disconnects while the server member is still alive, then drops the registry's reference
        // to the connection.
        Block->Disconnect();
        Registry->UnregAll();
    }
    template <typename F>
    auto Sim(F&& aFn) {
        // The plain auto return type hands back a copy, so a test can inspect the result after the
        // access to the simulator has ended.
        return Server.Access(std::forward<F>(aFn));
    }
};

// Red pixels in the label: the error is shown in red.
int RedPixels(const QImage& aImage, const QRect& aRect) {
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
    // inclusive bounds.
    for (int y = aRect.top(); y <= aRect.bottom(); ++y)
        for (int x = aRect.left(); x <= aRect.right(); ++x) {
            const QColor c = aImage.pixelColor(x, y);
            // Pure red (255, 0, 0) counts; black text and pale edge pixels such as (255, 128, 128)
            // do not.
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++count;
        }
    return count;
}

// The message shows all its lines and the button its caption, inside the window.
void ExpectWholeAndInside(TFirmwareProgForm& aForm) {
    const QLabel* label = aForm.ProgressLabel();
    // The height the wrapped text needs at the label's present width must fit the height the
    // layout gave it; otherwise the last lines would be cut off.
    EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
    const QPushButton* button = aForm.CancelButton();
    // Asks for 8 pixels beyond the bare text width, so the caption does not touch the button's
    // edges.
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width());
    EXPECT_TRUE(aForm.rect().contains(button->geometry())) << button->geometry().x() << "," << button->geometry().y();
    EXPECT_EQ(button->geometry().center().y(), aForm.ProgressBar()->geometry().center().y());
}

// Replaces the modal handler, so ExecModal() shows the dialog and pumps events here, letting a
// test act on the open window. Setting fWhileShown before Execute() supplies that action; without
// it the window has to close by itself. fShown counts the windows that opened, and 0 proves that a
// failure came before the modal loop.
class ProgForm : public TLinkTest {
protected:
    void SetUp() override {
        TLinkTest::SetUp();
        // The window runs shown, the event loop pumped until it closes;
        // fWhileShown acts on it meanwhile, as a technician would.
        fPreviousModal = SetModalHandler([this](QDialog& aDialog) {
            ++fShown;
            aDialog.show();
            if (fWhileShown) fWhileShown(static_cast<TFirmwareProgForm&>(aDialog));
            // A window that never closes makes the test fail here, after which the handler still
            // returns the dialog's result.
            EXPECT_TRUE(PumpUntil([&] { return !aDialog.isVisible(); }, 60000));
            return aDialog.result();
        });
    }
    void TearDown() override {
        // The installed handler captures this fixture and must not stay in place after the test
        // object is gone.
        SetModalHandler(fPreviousModal);
    }

    TModalHandler fPreviousModal;
    std::function<void(TFirmwareProgForm&)> fWhileShown;
    int fShown = 0;
};

} // namespace

TEST_F(ProgForm, RuleBytePicksTheImagesAndTheWindowClosesOnSuccess) {
    TSimController sim = ExampleController();
    // Byte 2 at rule offset 2 selects Alt2. It is written before the bench takes its copy of the
    // simulator.
    sim.WriteArea(TSimArea::smaFlash, kSimImageRulesAddress + 2, H("02"));
    TProgBench bench(sim);
    TFirmwareProgForm form(bench.Registry);
    const auto package = ExamplePackage();
    EXPECT_TRUE(form.Execute(package, false, wfSave, 0));
    // The package was handed over unloaded as far as the test is concerned; Execute() loads it
    // when needed.
    EXPECT_TRUE(package->IsLoaded());
    EXPECT_EQ(form.ProgResult(), TFirmwareProgForm::prDone);
    EXPECT_EQ(fShown, 1);
    // The main image and the one the byte picked, nothing else.
    const auto blocks = bench.Sim([](TSimController& s) { return s.FirmwareBlocks(); });
    // Two blocks from the main image and one from Alt2. A fourth would mean that alt1 was
    // programmed as well.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].Data, TestBrickBytes(kMain0));
    EXPECT_EQ(blocks[1].Data, TestBrickBytes(kMain1));
    EXPECT_EQ(blocks[2].Data, TestBrickBytes(kAlt2));
    EXPECT_EQ(bench.Sim([](TSimController& s) { return s.ReadArea(TSimArea::smaEEPROM, 0x0040, 2); }), H("AA BB"));
    // These four bytes are the ASCII codes of "P-17", the package's ID, stored because the run was
    // started with wfSave.
    EXPECT_EQ(bench.Sim([](TSimController& s) { return s.ReadArea(TSimArea::smaEEPROM, kSimFirmwareIdEeprom, 4); }),
              H("50 2D 31 37"));
    EXPECT_EQ(bench.Sim([](TSimController& s) { return s.Mode(); }), TSimMode::smWork);
    // The log counts images, not blocks: the main image and Alt2 make 2, although three blocks
    // were written.
    EXPECT_TRUE(fLog->Texts(etInfo).contains(
        QStringLiteral("[TFirmwareProgForm] Прошивка: P-17; HEX-файлы: 2; EEPROM-файлы: 1")));
}

TEST_F(ProgForm, ByteWithoutTableProgramsTheMainImageOnly) {
    TSimController sim = ExampleController();
    // The table knows 1 and 2 only, so 7 finds no entry. The run must still succeed, with the two
    // main blocks and an error in the log.
    sim.WriteArea(TSimArea::smaFlash, kSimImageRulesAddress + 2, H("07"));
    TProgBench bench(sim);
    TFirmwareProgForm form(bench.Registry);
    EXPECT_TRUE(form.Execute(ExamplePackage(), false, wfNone, 0));
    EXPECT_EQ(bench.Sim([](TSimController& s) { return s.FirmwareBlocks().size(); }), 2u);
    EXPECT_TRUE(fLog->Texts(etError).contains(QStringLiteral("[TFirmwareProgForm] Для значения \"0x07\" не найдена таблица!")));
}

TEST_F(ProgForm, FailedProgrammingStaysOpenWithTheErrorInRed) {
    TSimController sim = ExampleController();
    sim.SetMode(TSimMode::smLoader);
    // The injected result code 5 comes back in the message as "05".
    sim.InjectFault({TSimFaultKind::sfResultCode, 2, 0, 0xFF, 0, 5, 1000});
    TProgBench bench(sim);
    TFirmwareProgForm form(bench.Registry);
    fWhileShown = [&](TFirmwareProgForm& aForm) {
        // Waits for the visible button too, because the result is stored on the connection thread
        // before the main thread shows the error. A failed ASSERT leaves just this lambda; the
        // modal handler then goes on pumping.
        ASSERT_TRUE(PumpUntil([&] { return aForm.ProgResult() == TFirmwareProgForm::prError && aForm.CancelButton()->isVisible(); }, 60000));
        EXPECT_EQ(aForm.ProgressLabel()->text(), QStringLiteral("Получен пакет с ошибкой: 05 - некорректные аргументы команды"));
        EXPECT_EQ(aForm.CancelButton()->text(), QStringLiteral("Закрыть"));
        const QImage image = aForm.grab().toImage().convertToFormat(QImage::Format_RGB32);
        SavePng(image, PicturePath(QStringLiteral("firmwareprog-error.png")));
        EXPECT_GT(RedPixels(image, aForm.ProgressLabel()->geometry()), 20);
        // Nothing runs any more, so the bar no longer shows a busy step;
        // the message and the button are whole and inside the window.
        EXPECT_GT(aForm.ProgressBar()->maximum(), aForm.ProgressBar()->minimum());
        ExpectWholeAndInside(aForm);
        // After an error this click ends the dialog with mrCancel, which is checked below; before
        // one it would only ask for a stop.
        aForm.CancelButton()->click();
    };
    EXPECT_FALSE(form.Execute(ExamplePackage(), false, wfNone, 0));
    EXPECT_EQ(form.result(), mrCancel);
    // The failed run must not have reached the point where the controller counts a completed
    // programming.
    EXPECT_EQ(bench.Sim([](TSimController& s) { return s.AllDoneCount(); }), 0);
}

TEST_F(ProgForm, FailedRuleReadMakesNoProgrammingRequest) {
    TProgBench bench(ExampleController());
    // Once connected: the rule read is the next flash read.
    bench.Sim([](TSimController& s) { s.InjectFault({TSimFaultKind::sfResultCode, 10, 0, 0xFF, 0, 9, 1}); });
    TFirmwareProgForm form(bench.Registry);
    fWhileShown = [&](TFirmwareProgForm& aForm) {
        // Waits for the caption, since the button is visible from the start during the rule read,
        // and the result turns to prError slightly before the window is updated.
        ASSERT_TRUE(PumpUntil([&] { return aForm.CancelButton()->text() == QStringLiteral("Закрыть"); }, 60000));
        EXPECT_EQ(aForm.ProgResult(), TFirmwareProgForm::prError);
        EXPECT_TRUE(aForm.ProgressLabel()->text().startsWith(QStringLiteral("Получен пакет с ошибкой: 09")));
        aForm.CancelButton()->click();
    };
    EXPECT_FALSE(form.Execute(ExamplePackage(), false, wfNone, 0));
    // The sum is zero only when neither command was received, so no programming followed the
    // failed read.
    EXPECT_EQ(bench.Sim([](TSimController& s) { return s.CommandCount(25) + s.CommandCount(1); }), 0);
}

TEST_F(ProgForm, NotConnectedFailsBeforeTheWindowShows) {
    TProgBench bench(ExampleController(), false);
    TFirmwareProgForm form(bench.Registry);
    // The rule read is queued before the modal loop starts, so its refusal leaves Execute()
    // directly and fShown stays 0.
    EXPECT_EQ(ExceptionText([&] { form.Execute(ExamplePackage(), false, wfNone, 0); }),
              QStringLiteral("Exception:Error on push request: not connected!"));
    EXPECT_EQ(fShown, 0);
    EXPECT_EQ(ExceptionText([&] { form.Execute(nullptr, false, wfNone, 0); }),
              QStringLiteral("Exception:Firmware not assigned!"));
    // A registry that exists but holds no connection, as opposed to a null one.
    TFirmwareProgForm lonely(std::make_shared<TInterfaceContainer>());
    EXPECT_EQ(ExceptionText([&] { lonely.Block(); }), QStringLiteral("Exception:Block not assigned!"));
}

TEST_F(ProgForm, ClosingDuringThePowerCycleWaitStopsProgramming) {
    // This controller is never switched off and on.
    TProgBench bench(ExampleController());
    TFirmwareProgForm form(bench.Registry);
    fWhileShown = [&](TFirmwareProgForm& aForm) {
        // Compares the beginning only, leaving open what follows the prompt.
        ASSERT_TRUE(PumpUntil([&] { return aForm.ProgressLabel()->text().startsWith(QStringLiteral("Выключите и снова включите блок... ")); }, 60000));
        EXPECT_FALSE(aForm.CancelButton()->isVisible());
        const QImage image = aForm.grab().toImage().convertToFormat(QImage::Format_RGB32);
        SavePng(image, PicturePath(QStringLiteral("firmwareprog-wait.png")));
        EXPECT_EQ(RedPixels(image, aForm.rect()), 0);
        // Taken while the button is hidden, to compare with the layout once it is back.
        const QRect waitLabel = aForm.ProgressLabel()->geometry(), waitBar = aForm.ProgressBar()->geometry();
        // Refused while the outcome is open; the run stops at its next safe step.
        aForm.close();
        // The close event was ignored because the result is still prNone, but it raised the stop
        // flag, which the next progress report passes on to the request.
        EXPECT_TRUE(aForm.isVisible());
        ASSERT_TRUE(PumpUntil([&] { return aForm.ProgResult() == TFirmwareProgForm::prError && aForm.CancelButton()->isVisible(); }, 60000));
        EXPECT_EQ(aForm.ProgressLabel()->text(), QStringLiteral("Программирование прервано пользователем"));
        // The button comes into the bar's row: the label and the bar stay
        // where they were, so the hidden button left no empty room behind.
        EXPECT_EQ(aForm.ProgressLabel()->geometry(), waitLabel);
        // The bar's width is left out on purpose: it shrinks when the button takes its place in
        // the row, while its top left corner must stay put.
        EXPECT_EQ(aForm.ProgressBar()->geometry().top(), waitBar.top());
        EXPECT_EQ(aForm.ProgressBar()->geometry().left(), waitBar.left());
        ExpectWholeAndInside(aForm);
        // The same call that was refused above now closes the window, since the result is prError.
        aForm.close();
    };
    // Forced, so there is no rule read and the request is queued straight away.
    EXPECT_FALSE(form.Execute(ExamplePackage(), true, wfNone, 0));
    EXPECT_EQ(bench.Sim([](TSimController& s) { return s.CommandCount(1) + s.CommandCount(25); }), 0);
}

TEST_F(ProgForm, RequestStartedFromAnotherThreadRunsInTheWindow) {
    TSimController sim = ExampleController();
    sim.SetMode(TSimMode::smLoader);
    TProgBench bench(sim);
    // Makes the window available in the global registry as the runner for a request started
    // outside it.
    RegisterBlockUi();
    auto request = std::make_shared<TWriteFirmwareRequest>(false);
    request->ImageDataList()->Add(MakeTestImage(QStringLiteral("m"), {kMain0}));
    // -1 means that Start() has not returned yet; 0 and 1 are its false and true.
    std::atomic<int> result{-1};
    std::thread caller([&] { result = request->Start(bench.Registry) ? 1 : 0; });
    // The main thread must keep pumping while the caller waits, because the window runs on it.
    // Joining first would block both threads.
    EXPECT_TRUE(PumpUntil([&] { return result >= 0; }, 60000));
    caller.join();
    UnregisterBlockUi();
    EXPECT_EQ(result, 1);
    // One window opened through the fixture's handler, although Start() was called on another
    // thread.
    EXPECT_EQ(fShown, 1);
    EXPECT_EQ(bench.Sim([](TSimController& s) { return s.FirmwareBlocks().size(); }), 1u);
}
