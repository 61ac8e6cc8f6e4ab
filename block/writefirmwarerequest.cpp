/*
 * Carries one programming job from a request to one call of its callback. Execute has CheckedPlan
 * copy the request into a TPlan while checking it, then Run gets the controller into its loader,
 * has WriteAll send the plan and reads the controller again after its return to work. One step
 * counter passes by reference from Run through WriteAll to WriteImages and is reported against the
 * plan's total. Faults travel as exceptions up to Execute, whose handlers decide by type whether
 * the controller is still asked to go back to work. The provider holds one unforced request until
 * closed.
 */
#include "block/writefirmwarerequest.h"

#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/mainthread.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/ansitext.h"

#include <algorithm>

namespace dunel {

namespace {

const QString kAborted = QStringLiteral("Программирование прервано пользователем");

// A program word is addressed by 16 bits.
constexpr int64_t kWordSpace = 0x10000;

} // namespace

// One block as it goes to the controller, taken out of the image once.
struct TWriteFirmwareRequest::TBrickStep {
    uint16_t Address = 0;
    uint16_t PageIndex = 0;
    uint8_t CodeTableIndex = 0;
    TBytes Header;
    TBytes Data;
};

// A snapshot: once it is built, Run reads nothing more from the request's lists, name or switches,
// so a later change to them cannot alter a run under way. The blocks' bytes are held here, while
// the EEPROM items stay shared with the request.
struct TWriteFirmwareRequest::TPlan {
    struct TImage {
        QString ID;
        std::vector<TBrickStep> Bricks;
    };
    std::vector<TImage> Images;
    std::vector<std::shared_ptr<IEEPROMData>> EEPROM;
    QString FirmwareID;
    TWriteFirmwareID WriteFirmwareID = wfNone;
    int32_t WaitAfterProgMS = 0;
    // Blocks of all images plus EEPROM items; writes of the name are not counted. Two images of 3
    // and 2 blocks with one EEPROM item give 6.
    int32_t Total = 0;
};

TWriteFirmwareRequest::TWriteFirmwareRequest(bool aForceProg)
    : fForceProg(aForceProg), fImageDataList(std::make_shared<TInterfacedList<IImageData>>(dupIgnore)),
      fEEPROM(std::make_shared<TInterfacedList<IEEPROMData>>(dupAccept)), fClock(SystemClock()) {
    fNeedConnected = !aForceProg;
}

// Null puts the system clock back, so the waits can use the pointer unchecked. Each phase takes
// its own copy at its start, and a clock set in the middle of one does not affect it.
void TWriteFirmwareRequest::SetClock(std::shared_ptr<IClock> aClock) {
    fClock.SetValue(aClock ? std::move(aClock) : SystemClock());
}

bool TWriteFirmwareRequest::Start(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer) {
    const auto self = SelfAs<IWriteFirmwareRequest>();
    bool result = false;
    // The lambda writes to the local result by reference, which holds only because Synchronize
    // does not return before the lambda has run.
    MainThread().Synchronize([&] {
        result = Get<IWriteFirmwareRunner>(GlobalInterfaceContainer())->Run(aInterfaceContainer, self);
    });
    return result;
}

void TWriteFirmwareRequest::Log(TLogTypeCode aCode, const QString& aText, FormatArgs aArgs) {
    GetLogger()->Add(aText, aArgs, aCode, {QStringLiteral("block")});
}

// The step is reported in either case, but a false answer throws only when aAbortable is set;
// elsewhere it is ignored and the run goes on. Without a progress object there is nothing to
// report to and no way to stop.
void TWriteFirmwareRequest::DoProgress(int32_t aPosition, int32_t aMaximum, bool aAbortable, const QString& aMessage) {
    const std::shared_ptr<IProgressInfo> progress = Progress();
    if (!progress) return;
    if (!progress->Execute(aPosition, aMaximum, aMessage) && aAbortable) throw Exception(kAborted);
}

// Throws on the first fault found, in the order name, images, EEPROM. Empty lists pass, since a
// run may be there only to write or erase the name.
TWriteFirmwareRequest::TPlan TWriteFirmwareRequest::CheckedPlan() {
    TPlan plan;
    plan.FirmwareID = fFirmwareID.Value();
    plan.WriteFirmwareID = fWriteFirmwareID.Value();
    plan.WaitAfterProgMS = fWaitAfterProgMS.Value();
    // Only a name that will be written needs the check. Its encoded bytes are counted, not the
    // characters of the QString: 16 pass, 17 are refused.
    if (plan.WriteFirmwareID == wfSave && !plan.FirmwareID.isEmpty()) {
        // Encoding fails on a character the controller's code page lacks.
        if (AnsiStringToBytes(plan.FirmwareID, 0, 0).size() > static_cast<size_t>(kFirmwareIdSize))
            throw Exception(
                Format(QStringLiteral("Название прошивки \"%s\" длиннее %d символов"), {plan.FirmwareID, kFirmwareIdSize}));
    }
    for (const auto& image : fImageDataList->ToArray()) {
        if (!image) throw Exception(QStringLiteral("Нет данных образа прошивки!"));
        TPlan::TImage step{image->ID(), {}};
        const auto bricks = image->DataBricks();
        if (!bricks || bricks->Count() == 0)
            throw Exception(Format(QStringLiteral("Образ \"%s\" не содержит блоков"), {step.ID}));
        std::vector<std::pair<int64_t, int64_t>> ranges; // words taken, for the overlap check
        for (const auto& brick : bricks->ToArray()) {
            if (!brick) throw Exception(Format(QStringLiteral("Образ \"%s\": пустой блок"), {step.ID}));
            TBrickStep b{brick->Address(), brick->PageIndex(), brick->CodeTableIndex(), brick->EncodedHeader(),
                         brick->DataAsBytes()};
            // Held in 64 bits so that the sums with the 16-bit address below cannot wrap round and
            // slip under the limit.
            const int64_t words = brick->DataSize();
            if (words == 0)
                throw Exception(
                    Format(QStringLiteral("Образ \"%s\": блок по адресу 0x%.4X не содержит данных"), {step.ID, b.Address}));
            // The end is exclusive, so it may equal 0x10000: one word at 0xFFFF passes, two are
            // refused. The message shows the last word, hence the minus one.
            if (b.Address + words > kWordSpace)
                throw Exception(Format(QStringLiteral("Образ \"%s\": блок 0x%.4X - 0x%.4X выходит за пределы памяти"),
                                                {step.ID, b.Address, b.Address + words - 1}));
            // Both ranges are half-open, so blocks that merely touch pass: after one that takes
            // 0x0200 to 0x0207, a block at 0x0208 is accepted and one at 0x0207 is not. Each block
            // is compared with the earlier ones of its image.
            for (const auto& [from, to] : ranges) {
                if (b.Address < to && from < b.Address + words)
                    throw Exception(Format(QStringLiteral("Образ \"%s\": блоки по адресам 0x%.4X и 0x%.4X перекрываются"),
                                                    {step.ID, from, b.Address}));
            }
            ranges.emplace_back(b.Address, b.Address + words);
            step.Bricks.push_back(std::move(b));
        }
        plan.Total += static_cast<int32_t>(step.Bricks.size());
        plan.Images.push_back(std::move(step));
    }
    for (const auto& item : fEEPROM->ToArray()) {
        if (!item) throw Exception(QStringLiteral("Нет данных EEPROM!"));
        CheckBlockArea(item->Address(), static_cast<int64_t>(item->Data().size()));
        plan.EEPROM.push_back(item);
    }
    plan.Total += static_cast<int32_t>(plan.EEPROM.size());
    return plan;
}

void TWriteFirmwareRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    CheckBlockOp(aBlockOp);
    const std::shared_ptr<IResponseCallback> callback = ResponseCallback();
    // Doubles as the failure mark: a QString starts null and stays so on success. The test below
    // is isNull, not isEmpty, so an empty but non-null message still counts as a failure.
    QString error;
    bool touched = false; // something may have reached the controller
    bool stopped = false; // the connection's close cut the run short
    bool unknown = false; // the controller on the line is not the one programming was for
    try {
        INewBlockOperate& op = NewBlockOperate(aBlockOp);
        const TPlan plan = CheckedPlan();
        // Set after the checks and before Run. Earlier, a refused plan would send the controller a
        // needless return to work; later, a throw from inside Run would skip that return.
        touched = true;
        Run(op, plan);
    } catch (const EPortStopped& e) {
        error = e.Message();
        stopped = true;
    } catch (const EControllerUnknown& e) {
        error = e.Message();
        unknown = true;
    } catch (...) {
        error = ExceptionMessage(std::current_exception());
    }
    if (stopped) {
        // Nothing more can reach the controller; the stop is no failure of it.
        Log(TLogTypeCode::Info, QStringLiteral("%s: %s"), {ClassName(), error});
        callback->SetErrorMessage(error);
        callback->SetError(true);
        callback->SetStopped(true);
    } else if (!error.isNull()) {
        Log(TLogTypeCode::Error, QStringLiteral("%s: %s"), {ClassName(), error});
        // Position and maximum of 0 with the error as text close the display of a failed run. The
        // answer is not used, as nothing is left to stop.
        if (const auto progress = Progress()) RunLogged([&] { progress->Execute(0, 0, error); }, QStringLiteral("block"));
        // A run refused before its first exchange left the controller as it
        // was; one that met a controller not read again since a gap sends it
        // nothing more.
        if (touched && !unknown) {
            try {
                // A second failure here is only logged: error keeps the first one, which is the
                // cause the callback has to get.
                aBlockOp->GoToWork();
            } catch (const std::exception&) {
                Log(TLogTypeCode::Error, QStringLiteral("Ошибка (2) при переходе в рабочий режим: %s"),
                    {ExceptionMessage(std::current_exception())});
            }
        }
        callback->SetErrorMessage(error);
        callback->SetError(true);
    }
    // Success, failure and stop all meet here, after the callback's fields are set, so its handler
    // sees the final outcome.
    callback->Execute();
}

void TWriteFirmwareRequest::Run(INewBlockOperate& aOp, const TPlan& aPlan) {
    const int32_t total = aPlan.Total;
    int32_t step = 0;
    const std::shared_ptr<IClock> clock = fClock.Value();

    if (fForceProg) {
        WaitForPowerCycle(aOp, total);
    } else {
        // The controller the request was queued for, read again when a gap
        // made it unknown; another one is refused before anything goes out.
        aOp.RunForKnown([] {}, MadeFor());
        // Kept outside the guarded call above, because the switch itself may restart the
        // controller, and a restart is one of the gaps that end a guarded run.
        ReachLoader(aOp, total);
    }
    // Its own switch to the loader read the controller again: the run is
    // for the one found there.
    const TSerialNumber serial = aOp.Info()->SerialNumber();
    // The last point where the user can stop the run. The progress calls that follow, in WriteAll
    // and WriteImages too, pass false, so a stop cannot leave the package half written.
    DoProgress(step, total, true, QStringLiteral("Программирование..."));
    // Every write goes to the controller of one generation: after a gap (a
    // restart heard, sends given up, the port opened anew) the controller
    // on the line may be another, and nothing more goes out
    // (EControllerUnknown). A forced run has no controller known to hold to.
    auto writes = [&] { WriteAll(aOp, aPlan, step); };
    if (fForceProg) {
        writes();
    } else {
        try {
            aOp.RunForKnown(writes, std::nullopt);
        } catch (const EControllerUnknown& e) {
            // Thrown again under the same type, with only the text extended: Execute must still
            // recognise it, or it would send GoToWork to a controller that may be another one.
            throw EControllerUnknown(Format(QStringLiteral("Программирование прервано: %s"), {e.Message()}));
        }
    }

    DoProgress(step, total, false, QStringLiteral("Ожидание готовности блока..."));
    try {
        // A failed switch does not end the run. The new session and the full read below follow in
        // any case, and the outcome rests on them.
        aOp.GoToWork();
    } catch (const std::exception&) {
        Log(TLogTypeCode::Error, QStringLiteral("Ошибка при переходе в рабочий режим: %s"),
            {ExceptionMessage(std::current_exception())});
    }
    if (aPlan.WaitAfterProgMS > 0) clock->Sleep(aPlan.WaitAfterProgMS);
    aOp.InitSession();
    aOp.RequestInfo(true);
    // The check after programming confirms nothing when another controller
    // answered it.
    if (!fForceProg && !aOp.Info()->SerialNumber().IsEqual(serial))
        throw Exception(Format(QStringLiteral("После программирования ответил другой блок (%s): программирование не подтверждено"),
                               {aOp.Info()->SerialNumber().ToString()}));
}

void TWriteFirmwareRequest::WriteAll(INewBlockOperate& aOp, const TPlan& aPlan, int32_t& aStep) {
    const int32_t total = aPlan.Total;
    int32_t& step = aStep;
    const std::shared_ptr<IClock> clock = fClock.Value();

    if (!aPlan.Images.empty()) {
        if (aPlan.WriteFirmwareID == wfNone) {
            Log(TLogTypeCode::Debug, QStringLiteral("Очистка имени прошивки перед программированием не требуется"));
        } else if (!fForceProg) {
            Log(TLogTypeCode::Debug, QStringLiteral("Очистка названия прошивки перед программированием"));
            // Clearing first means that a run broken off among the blocks does not leave the old
            // name on changed firmware. Forced runs skip it, and so do runs without images, as it
            // stands inside their branch.
            aOp.WriteFirmwareID(QString());
        }
        WriteImages(aOp, aPlan, step);
    } else {
        Log(TLogTypeCode::Warning, QStringLiteral("Образов программы для записи нет"));
    }

    if (!aPlan.EEPROM.empty()) {
        DoProgress(step, total, false, QStringLiteral("Запись данных..."));
        Log(TLogTypeCode::Debug, QStringLiteral("=== write EEPROM ==="));
        for (const auto& item : aPlan.EEPROM) {
            // Reported before the item is written, so the position counts finished steps only:
            // after five blocks the first item shows 5 of 6.
            DoProgress(step, total, false, QStringLiteral("Запись данных..."));
            aOp.WriteEEPROM(item->Address(), item->Data());
            ++step;
        }
    } else {
        Log(TLogTypeCode::Warning, QStringLiteral("Нет данных EEPROM для записи"));
    }

    switch (aPlan.WriteFirmwareID) {
    case wfNone:
        Log(TLogTypeCode::Debug, QStringLiteral("Запись имени прошивки не требуется"));
        break;
    case wfErase:
        Log(TLogTypeCode::Debug, QStringLiteral("Очистка названия прошивки"));
        aOp.WriteFirmwareID(QString());
        break;
    case wfSave:
        // An empty name writes nothing here. In an unforced run with images the clearing above has
        // already emptied the field.
        if (!aPlan.FirmwareID.isEmpty()) {
            Log(TLogTypeCode::Debug, QStringLiteral("Будет записано название прошивки \"%s\""), {aPlan.FirmwareID});
            aOp.WriteFirmwareID(aPlan.FirmwareID);
        }
        break;
    }

    DoProgress(step, total, false, QStringLiteral("Завершение программирования..."));
    Log(TLogTypeCode::Debug, QStringLiteral("--- ALL DONE ---"));
    // Comes after the last write, the name included. The short pause then separates it from the
    // GoToWork that Run sends next.
    aOp.WriteFirmwareALLDone();
    clock->Sleep(50);
}

// Here an exception is the good ending: ERestarted means the loader has started, and the wait
// returns. A closed port is passed on to Execute, and other errors, to be expected while the power
// is off, are logged and waited through.
void TWriteFirmwareRequest::WaitForPowerCycle(INewBlockOperate& aOp, int32_t aTotal) {
    const std::shared_ptr<IClock> clock = fClock.Value();
    const QString prompt = QStringLiteral("Выключите и снова включите блок...");
    DoProgress(0, aTotal, true, prompt);
    Log(TLogTypeCode::Info, QStringLiteral("Ожидание включения блока"));
    const int64_t started = clock->NowMs();
    // No limit of its own: the loader's restart notice or the user's stop ends it.
    for (;;) {
        try {
            aOp.ReceivePackets(0, true);
        } catch (const ERestarted& e) {
            // The loader's start is what the wait is for.
            Log(TLogTypeCode::Info, QStringLiteral("%s"), {e.Message()});
            return;
        } catch (const EPortStopped&) {
            throw;
        } catch (const std::exception&) {
            Log(TLogTypeCode::Error, QStringLiteral("%s"), {ExceptionMessage(std::current_exception())});
        }
        // Whole seconds, cut off rather than rounded: 2999 ms still shows 2.
        const int64_t seconds = (clock->NowMs() - started) / 1000;
        // Stands outside the try so that the exception of a user's stop leaves the loop instead of
        // meeting the handler that only logs.
        DoProgress(0, aTotal, true, prompt + QStringLiteral(" ") + QString::number(seconds) + QStringLiteral(" сек"));
        clock->Sleep(1);
    }
}

// A controller not in work mode gets just a new session and a fresh read. From work mode the
// switch is asked for, and a restart heard meanwhile is a normal part of it, after which the
// session has to be opened again.
void TWriteFirmwareRequest::ReachLoader(INewBlockOperate& aOp, int32_t aTotal) {
    const std::shared_ptr<IClock> clock = fClock.Value();
    const TBlockMode mode = aOp.BlockMode();
    Log(TLogTypeCode::Debug, QStringLiteral("Текущий режим: %s"), {BlockModeToString(mode)});
    if (mode != bmWork) {
        aOp.InitSession();
        aOp.RequestInfo(false);
        return;
    }
    DoProgress(0, aTotal, true, QStringLiteral("Ожидание блока..."));
    Log(TLogTypeCode::Debug, QStringLiteral("Переход к режиму программирования"));
    try {
        try {
            aOp.GoToLoader();
        } catch (const ERestarted& e) {
            // The controller restarted into its loader after answering.
            Log(TLogTypeCode::Info, QStringLiteral("Режим программирования: %s"), {e.Message()});
            clock->Sleep(100);
            aOp.InitSession();
            // A loader that has just started may not be ready yet, so the session is tried once
            // more after another 100 ms. RequestInfo follows whatever the second answer was.
            if (!IsSessionStartReady(aOp.LastResponsePacket())) {
                Log(TLogTypeCode::Info, QStringLiteral("Блок не готов, ещё раз"));
                clock->Sleep(100);
                aOp.InitSession();
            }
            aOp.RequestInfo(false);
        }
    } catch (const std::exception&) {
        Log(TLogTypeCode::Error, QStringLiteral("Ошибка при переходе к режиму программирования: %s"),
            {ExceptionMessage(std::current_exception())});
        // A bare throw keeps the exception's type, by which Execute tells a closed port or an
        // unknown controller from other failures.
        throw;
    }
}

// Closes each page after its last block, on a change of page or at the end of an image. Blocks on
// pages 0, 0, 1 go out as block, block, done, block, done.
void TWriteFirmwareRequest::WriteImages(INewBlockOperate& aOp, const TPlan& aPlan, int32_t& aStep) {
    Log(TLogTypeCode::Debug, QStringLiteral("=== write Firmware ==="));
    // No 16-bit page index equals -1, so the first block counts as a new page, and pageOpen keeps
    // that from closing anything.
    int32_t lastPage = -1;
    bool pageOpen = false;
    auto pageDone = [&] {
        Log(TLogTypeCode::Debug, QStringLiteral("Page done: %d"), {lastPage});
        aOp.WriteFirmwarePageDone();
        pageOpen = false;
    };
    for (const TPlan::TImage& image : aPlan.Images) {
        Log(TLogTypeCode::Info, QStringLiteral("Write firmware data: %s"), {image.ID});
        for (const TBrickStep& brick : image.Bricks) {
            ++aStep;
            Log(TLogTypeCode::Info, QStringLiteral("(%d/%d) Write page index: %d"), {aStep, aPlan.Total, brick.PageIndex});
            if (brick.PageIndex != lastPage) {
                // Must come before lastPage moves on, since pageDone logs lastPage as the page
                // being closed.
                if (pageOpen) pageDone();
                lastPage = brick.PageIndex;
            }
            Log(TLogTypeCode::Debug, QStringLiteral("%.4X (page: %d)"), {brick.Address, brick.PageIndex});
            aOp.WriteFirmwareBlock(brick.CodeTableIndex, brick.Header, brick.Data);
            // Set after every block, not only on a page change. An image that starts on the page
            // where the previous one ended passes the test above unnoticed, and this flag still
            // gets its blocks a page-done.
            pageOpen = true;
            DoProgress(aStep, aPlan.Total, false,
                       Format(QStringLiteral("Программирование... %d/%d"), {aStep, aPlan.Total}));
        }
        // The last page is kept across images: only the open page is closed.
        if (pageOpen) pageDone();
    }
}

// ---- provider ---------------------------------------------------------------------------

bool TWriteFirmwareRequestProvider::IsExistWriteFirmwareRequest() {
    // Looks without creating, unlike GetWriteFirmwareRequest. The answer holds only while the lock
    // does: another thread may create or close the request right after.
    std::lock_guard g(fLock);
    return fRequest != nullptr;
}

std::shared_ptr<IWriteFirmwareRequest> TWriteFirmwareRequestProvider::GetWriteFirmwareRequest() {
    std::lock_guard g(fLock);
    // Checked and created under one lock, so two threads asking at once get the same request and
    // add to the same lists.
    if (!fRequest) fRequest = std::make_shared<TWriteFirmwareRequest>(false);
    return fRequest;
}

void TWriteFirmwareRequestProvider::CloseWriteFirmwareRequest() {
    std::lock_guard g(fLock);
    // Drops only the provider's share: a request already queued lives on with its other holders,
    // and the next Get starts a fresh one.
    fRequest.reset();
}

} // namespace dunel
