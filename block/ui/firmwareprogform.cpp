/*
 * Runs one programming job in a modal dialog and reports its outcome as a bool. Without the force
 * flag, a one-byte read per image rule goes out first, and its callback turns the bytes into image
 * names from which the write request is built; a forced run or a ready request skips that step.
 * Requests are queued before the modal loop starts, so an exception from queuing reaches the
 * caller with no window shown. The callbacks share the stop flag and the result with the dialog
 * through TRunState, and reach its controls by queuing to the main thread. The stored result then
 * decides whether the dialog may close.
 */
#include "block/ui/firmwareprogform.h"

#include "block/requestcommands.h"
#include "controls/modal.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/strings.h"
#include "foundation/ui/guard.h"
#include "foundation/utils.h"
#include "generics/collections/registrylookup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace dunel {

namespace {

// Passed as the module of the log entries here; it shows up in the log as the prefix
// "[TFirmwareProgForm]".
const QString kProgFormModule = QStringLiteral("TFirmwareProgForm");

// Where the controller keeps the bytes the image rules look at.
constexpr uint16_t kImageRulesAddress = 0x1E00;
constexpr uint8_t kImageRulesBufSize = 32;

// One image rule, copied on the main thread so the connection thread never
// reads the package.
struct TRuleCopy {
    int32_t Offset = 0;
    // Byte value to image name. With {1: ALT1, 2: aLT2}, a byte of 2 picks aLT2 and a byte of 7
    // picks nothing.
    std::vector<TPair<uint8_t, QString>> Table;
};

} // namespace

// Callbacks hold this through their own shared_ptr, so it outlives the window and may be read
// after the window is gone. The fields are atomic because the connection thread and the main
// thread both use them.
struct TFirmwareProgForm::TRunState {
    std::atomic<bool> Stop{false};
    std::atomic<int> Result{prNone};
    std::atomic<bool> Destroying{false};
};

TFirmwareProgForm::TFirmwareProgForm(std::shared_ptr<TInterfaceContainer> aIC, QWidget* aOwner)
    : QDialog(aOwner), fic(std::move(aIC)), fState(std::make_shared<TRunState>()), fAlive(std::make_shared<int>(0)) {
    setWindowTitle(QStringLiteral("Программирование"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    fProgressLabel = new QLabel(this);
    fProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    fProgressLabel->setWordWrap(true);
    fProgressLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(fProgressLabel, 1);
    // The button shares the bar's row: while it is hidden the bar takes its
    // room, so nothing moves and no empty strip is left when it comes and goes.
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    fProgressBar = new QProgressBar(this);
    fProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    fProgressBar->setTextVisible(false);
    row->addWidget(fProgressBar, 1);
    fCancelButton = new QPushButton(QStringLiteral("Отменить"), this);
    fCancelButton->setObjectName(QStringLiteral("btnCancel"));
    // An auto-default button in a dialog is pressed by Enter; switching that off keeps a stray
    // Enter from triggering it.
    fCancelButton->setAutoDefault(false);
    row->addWidget(fCancelButton);
    layout->addLayout(row);
    setFixedSize(460, 130);
    connect(fCancelButton, &QPushButton::clicked, this, Guarded([this](bool) { btnCancelClick(); }));
}

TFirmwareProgForm::~TFirmwareProgForm() {
    // Destroying makes a late rule-read callback return at once. Dropping fAlive, the sole strong
    // reference, expires the weak pointers that were handed over with the queued calls, whose
    // lambdas hold a raw pointer to this window.
    fState->Destroying = true;
    fAlive.reset();
}

TFirmwareProgForm::TProgResult TFirmwareProgForm::ProgResult() const {
    return static_cast<TProgResult>(fState->Result.load());
}

IBlockPtr TFirmwareProgForm::Block() {
    // A null registry and a registry without a connection end in the same exception.
    IBlockPtr block = fic ? Find<IBlock>(*fic) : nullptr;
    if (!block) throw Exception(QStringLiteral("Block not assigned!"));
    return block;
}

bool TFirmwareProgForm::Execute(const IFirmwarePtr& aFirmware, bool aForceProg, TWriteFirmwareID aWriteFirmwareID,
                                int32_t aWaitAfterProgMS) {
    if (!aFirmware) throw Exception(QStringLiteral("Firmware not assigned!"));
    // Loading comes before any field is set, so a load that throws leaves the window's earlier
    // settings as they were.
    if (!aFirmware->IsLoaded()) aFirmware->Load();
    fFirmware = aFirmware;
    fForceProg = aForceProg;
    fWriteFirmwareID = aWriteFirmwareID;
    fWaitAfterProgMS = aWaitAfterProgMS;
    return DetectNeededImageFiles();
}

bool TFirmwareProgForm::ExecuteRequest(const std::shared_ptr<IWriteFirmwareRequest>& aRequest) {
    DoExecuteRequest(aRequest);
    ExecModal(*this);
    return ProgResult() == prDone;
}

bool TFirmwareProgForm::DetectNeededImageFiles() {
    if (!fFirmware) throw Exception(QStringLiteral("Firmware not assigned!"));
    // A forced run asks the controller nothing: the name list is empty, so the request gets the
    // main images and none of the optional ones.
    if (fForceProg) {
        DoExecuteRequest(BuildWriteFirmwareRequest({}));
    } else {
        std::vector<TRuleCopy> rules;
        TDataParts parts;
        for (const auto& rule : fFirmware->Main()->ImageRules()->ToArray()) {
            rules.push_back({rule->Offset(), rule->ImageDataFilesDict()->ToArray()});
            // One byte per rule, at the rule's offset. The same offset is matched against the
            // part's start when the answer arrives.
            parts.emplace_back(rule->Offset(), 1);
        }
        const std::shared_ptr<TRunState> state = fState;
        // The callback runs on the connection thread: it reads only its
        // copies and hands the window's part to the main thread.
        auto* self = this;
        std::weak_ptr<const void> alive = fAlive;
        auto onRead = [state, self, alive, rules](const std::shared_ptr<IResponseCallback>& aCallback) {
            if (state->Destroying) return;
            if (aCallback->Error()) {
                const QString message = aCallback->ErrorMessage();
                GetLogger()->Add(QStringLiteral("%s"), {message}, aCallback->Stopped() ? TLogTypeCode::Info : TLogTypeCode::Error,
                                 {kProgFormModule});
                // Set here on the connection thread, before ShowError has run on the main thread.
                // For a moment the result is prError while the label and the button still look as
                // before.
                state->Result = prError;
                MainThread().Queue([self, message] { RunGuarded([&] { self->ShowError(message); }, kProgFormModule); },
                                   alive);
                return;
            }
            QStringList names;
            const auto pairs = std::dynamic_pointer_cast<TDataPartsDelegatedResponseCallback>(aCallback)->DataPartValuePairs();
            for (const TDataPartValuePair& pair : pairs) {
                // A part that came back empty has no byte to look up, so its rule picks no image.
                if (pair.Value.empty()) continue;
                const uint8_t value = pair.Value[0];
                for (const TRuleCopy& rule : rules) {
                    if (rule.Offset != pair.Start()) continue;
                    const auto hit = std::find_if(rule.Table.begin(), rule.Table.end(),
                                                  [value](const TPair<uint8_t, QString>& aP) { return aP.Key == value; });
                    // A value without a table entry is logged and adds no name, but the run goes
                    // on. Names may repeat when rules share an image; that is harmless, as they
                    // are later only tested for membership.
                    if (hit != rule.Table.end()) names << hit->Value;
                    else GetLogger()->Error(QStringLiteral("Для значения \"0x%.2X\" не найдена таблица!"), {value},
                                            {kProgFormModule});
                }
            }
            MainThread().Queue(
                [self, names] {
                    // A request that cannot be built or queued ends the run
                    // here: the window must not wait for an outcome that never comes.
                    try {
                        self->DoExecuteRequest(self->BuildWriteFirmwareRequest(names));
                    } catch (const std::exception&) {
                        const QString message = ExceptionMessage(std::current_exception());
                        GetLogger()->Error(QStringLiteral("%s"), {message}, {kProgFormModule});
                        self->ShowError(message);
                    }
                },
                alive);
        };
        // Queued before the modal loop starts. The answer may arrive earlier, but its main-thread
        // part waits in the queue until that thread processes it.
        Block()->Request(commands::TReadFlashDataRequest::Create(kImageRulesAddress, 1, parts, blockcmd::kFlashRead,
                                                                 kImageRulesBufSize, onRead));
    }
    ExecModal(*this);
    return ProgResult() == prDone;
}

std::shared_ptr<TWriteFirmwareRequest> TFirmwareProgForm::BuildWriteFirmwareRequest(const QStringList& aImageNames) {
    if (!fFirmware) throw Exception(QStringLiteral("Firmware not assigned!"));
    if (!fFirmware->IsLoaded())
        throw Exception(Format(QStringLiteral("Данные прошивки \"%s\" не загружены!"), {fFirmware->Props()->ID()}));
    auto request = std::make_shared<TWriteFirmwareRequest>(fForceProg);
    for (const auto& file : fFirmware->Main()->Files()->ToArray()) {
        const auto image = file->ImageData();
        // Main images go in whatever the rules said; another image needs its ID among the names.
        // The comparison ignores case, so "aLT2" picks "Alt2", and a name that matches no image is
        // passed over silently.
        if (image->DataType() == idtMain) {
            request->ImageDataList()->Add(image);
            continue;
        }
        const QString id = image->ID();
        if (std::any_of(aImageNames.begin(), aImageNames.end(), [&](const QString& aN) { return AnsiSameText(aN, id); }))
            request->ImageDataList()->Add(image);
    }
    for (const auto& file : fFirmware->Main()->EEPROMFiles()->ToArray())
        for (const auto& item : file->EEPROMData()->ToArray()) request->EEPROM()->Add(item);
    request->SetWriteFirmwareID(fWriteFirmwareID);
    request->SetFirmwareID(fFirmware->Props()->ID());
    request->SetWaitAfterProgMS(fWaitAfterProgMS);
    return request;
}

void TFirmwareProgForm::DoExecuteRequest(const std::shared_ptr<IWriteFirmwareRequest>& aRequest) {
    CheckAssigned(aRequest, QStringLiteral("TFirmwareProgForm.DoExecuteRequest"), QStringLiteral("aRequest"));
    // The button stays hidden until ShowError brings it back, so while programming runs a stop is
    // asked for by closing the window or pressing Escape.
    fCancelButton->hide();
    GetLogger()->Info(QStringLiteral("Прошивка: %s; HEX-файлы: %d; EEPROM-файлы: %d"),
                      {aRequest->FirmwareID(), aRequest->ImageDataList()->Count(), aRequest->EEPROM()->Count()},
                      {kProgFormModule});
    // Takes back the red that an earlier ShowError may have left on the label.
    fProgressLabel->setPalette(QPalette());
    fProgressLabel->setText(QStringLiteral("Подождите - выполняется программирование блока..."));
    // Both flags must be reset before the request is queued: its callback can store the result
    // from the connection thread right away, and a later reset would wipe it out and leave the
    // window refusing to close.
    fState->Stop = false;
    fState->Result = prNone;

    const std::shared_ptr<TRunState> state = fState;
    auto* self = this;
    std::weak_ptr<const void> alive = fAlive;
    // Returning false asks the request to stop. The flag is read from the shared state and not
    // through self, because the window may already be gone on this thread. A report of 3 of 10
    // gives the range 0 to 10; 3 of 3 gives 0 to 0, which Qt draws as a busy bar.
    aRequest->SetProgress(std::make_shared<TDelegatedProgressInfo>(
        [state, self, alive](int32_t aPosition, int32_t aMaximum, const QString& aText) {
            MainThread().Queue(
                [self, aPosition, aMaximum, aText] {
                    // Equal position and maximum: a step of unknown length.
                    if (aPosition == aMaximum) self->fProgressBar->setRange(0, 0);
                    else self->fProgressBar->setRange(0, aMaximum);
                    self->fProgressBar->setValue(aPosition);
                    self->fProgressLabel->setText(aText);
                },
                alive);
            return !state->Stop;
        }));
    aRequest->SetResponseCallback(std::make_shared<TDelegatedResponseCallback>(
        aRequest, [state, self, alive](const std::shared_ptr<IResponseCallback>& aCallback) {
            const bool error = aCallback->Error();
            const QString message = aCallback->ErrorMessage();
            // Stored before the window is told, so the close checks already see a final result
            // when ShowError or done() runs.
            state->Result = error ? prError : prDone;
            MainThread().Queue(
                [self, error, message] {
                    RunGuarded(
                        [&] {
                            if (error) self->ShowError(message);
                            else self->done(mrOk);
                        },
                        kProgFormModule);
                },
                alive);
        }));
    // If this throws, the path from the rule read catches it and shows the message in the window;
    // the forced and ready-request paths pass it on to their caller before the window opens.
    Block()->Request(aRequest);
}

void TFirmwareProgForm::ShowError(const QString& aMessage) {
    // Needed when building or queuing the request failed: no callback has stored a result then,
    // and with prNone the window could not be closed.
    fState->Result = prError;
    QPalette palette = fProgressLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    fProgressLabel->setPalette(palette);
    fProgressLabel->setText(aMessage);
    // Nothing runs any more: a bar of unknown length would still look busy.
    if (fProgressBar->maximum() == fProgressBar->minimum()) {
        // Turns the busy bar into an empty one. A bar with a real range is left where it stopped,
        // for example at 3 of 10.
        fProgressBar->setRange(0, 1);
        fProgressBar->setValue(0);
    }
    fCancelButton->setText(QStringLiteral("Закрыть"));
    fCancelButton->show();
}

void TFirmwareProgForm::btnCancelClick() {
    // The result, not the caption, decides what a click means: it closes the window after an error
    // and otherwise only raises the stop flag.
    if (ProgResult() == prError) done(mrCancel);
    else fState->Stop = true;
}

void TFirmwareProgForm::closeEvent(QCloseEvent* aEvent) {
    // While the result is prNone, a close attempt only requests the stop and is ignored. Once the
    // request has answered with an error, the next attempt goes through.
    fState->Stop = true;
    if (ProgResult() == prNone) aEvent->ignore();
    else QDialog::closeEvent(aEvent);
}

void TFirmwareProgForm::reject() {
    fState->Stop = true;
    // Escape arrives here without a close event, so the same check is needed again.
    // QDialog::closeEvent also calls reject() for a visible dialog, and by then the result is set,
    // so that call passes.
    if (ProgResult() != prNone) QDialog::reject();
}

// ---- runner ------------------------------------------------------------------------------

bool TFirmwareProgRunner::Run(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer,
                              const std::shared_ptr<IWriteFirmwareRequest>& aRequest) {
    // Creates a widget, so it must be called on the main thread. The form lives just for this
    // call, and its destructor cuts off whatever is still queued for it.
    TFirmwareProgForm form(aInterfaceContainer, QApplication::activeWindow());
    return form.ExecuteRequest(aRequest);
}

void RegisterBlockUi() {
    Reg<IWriteFirmwareRunner>(GlobalInterfaceContainer(), std::make_shared<TFirmwareProgRunner>());
}

void UnregisterBlockUi() { Unreg<IWriteFirmwareRunner>(GlobalInterfaceContainer()); }

} // namespace dunel
