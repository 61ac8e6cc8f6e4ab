// The work session's measuring: the work processes, recording their
// history into data files, automatic restore points, writing a restore
// point back into the controller, data the controller pushes, and the
// session's part of loading a package and of writing factory defaults.

#include "shell/worksession.h"

#include "block/newblocksensors.h"
#include "block/workprocess.h"
#include "block/workthread.h"
#include "block/writefirmwarerequest.h"
#include "clients/clientfiles.h"
#include "clients/datafiles.h"
#include "clients/recordingjournal.h"
#include "clients/restoreplan.h"
#include "clients/restorepoints.h"
#include "formula/boundparameters.h"
#include "foundation/clock.h"
#include "foundation/dataparts.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/storagestream.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "foundation/strings.h"
#include "foundation/threadpool.h"
#include "foundation/timer.h"
#include "foundation/waiting.h"
#include "generics/collections/registrylookup.h"
#include "orn/firmware/collection.h"
#include "orn/model/sysvars.h"

#include <QElapsedTimer>
#include <QHash>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace dunel {

namespace {

const QString kRecordingModule = QStringLiteral("WorkMainFrame");
const QString kSaveForRestoreModule = QStringLiteral("SaveForRestore");
const QString kStopWaitingTimer = QStringLiteral("stop_waiting");
const QString kWorkSection = QStringLiteral("Work");
constexpr int kDefaultsDrainMs = 15000;

const QString kRestoreModule = QStringLiteral("Restore");

// What a restore wrote: per sensor, the bytes and their ranges in the order
// written.
QString RestoredText(const std::vector<TRestoreSensorWrite>& aPlan) {
    QStringList lines;
    for (const TRestoreSensorWrite& write : aPlan) {
        int64_t bytes = 0;
        QStringList ranges;
        for (const TDataPartValuePair& pair : write.Pairs) {
            if (pair.Value.empty()) continue;
            bytes += static_cast<int64_t>(pair.Value.size());
            ranges << Format(QStringLiteral("%.4X-%.4X"),
                             {pair.Start(), pair.Start() + static_cast<int32_t>(pair.Value.size()) - 1});
        }
        lines << Format(QStringLiteral("Датчик \"%s\": записано %d байт (%s)"),
                        {write.Sensor->Name(), bytes, ranges.join(QStringLiteral(", "))});
    }
    return lines.isEmpty() ? QStringLiteral("Нет данных датчиков для записи") : lines.join(u'\r');
}

std::shared_ptr<ILyxWaiting> GlobalWaiting() { return Find<ILyxWaiting>(GlobalInterfaceContainer()); }

// A stream of records made by aWrite, for a container that owns it.
template <typename F>
TStream* RecordsStream(F&& aWrite) {
    auto stream = std::make_unique<TMemoryStream>();
    aWrite(*stream);
    return stream.release();
}

// A stream read from its parts in turn, never joined: a save holds one
// copy of the histories, not two.
class TPartsStream final : public TStream {
public:
    explicit TPartsStream(std::vector<TBytes> aParts) : fParts(std::move(aParts)) {
        for (const TBytes& part : fParts) fSize += static_cast<int64_t>(part.size());
    }
    int64_t Read(void* aBuffer, int64_t aCount) override {
        int64_t done = 0;
        while (done < aCount && fPart < fParts.size()) {
            const TBytes& part = fParts[fPart];
            const int64_t n = std::min<int64_t>(aCount - done, static_cast<int64_t>(part.size()) - fOffset);
            if (n > 0) std::memcpy(static_cast<uint8_t*>(aBuffer) + done, part.data() + fOffset, static_cast<size_t>(n));
            done += n;
            fOffset += n;
            if (fOffset == static_cast<int64_t>(part.size())) {
                ++fPart;
                fOffset = 0;
            }
        }
        fPosition += done;
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override {
        const int64_t base = aOrigin == TSeekOrigin::soBeginning ? 0 : aOrigin == TSeekOrigin::soCurrent ? fPosition : fSize;
        fPosition = std::clamp<int64_t>(base + aOffset, 0, fSize);
        fPart = 0;
        fOffset = fPosition;
        while (fPart < fParts.size() && fOffset >= static_cast<int64_t>(fParts[fPart].size())) {
            fOffset -= static_cast<int64_t>(fParts[fPart].size());
            ++fPart;
        }
        return fPosition;
    }
    int64_t Size() override { return fSize; }
    void SetSize(int64_t) override { throw EStreamError(QStringLiteral("TPartsStream is read only")); }

private:
    std::vector<TBytes> fParts;
    int64_t fSize = 0;
    int64_t fPosition = 0;
    size_t fPart = 0;
    int64_t fOffset = 0; // in fParts[fPart]
};

} // namespace

// ---- a recording's save away from the main thread ---------------------------------------

struct TWorkSession::TRecordingSave {
    struct TItem {
        QString Name;
        bool Parameter = false;
        IHistoryPtr History;
    };
    // Made on the main thread before the task starts.
    QString FileName;
    IDataFilePtr File;
    TDataFileProps Props;
    TBytes RecordingID;
    int32_t IndexCount = 0;
    std::vector<TItem> Items;
    std::shared_ptr<TRecordingSave> Before; // the save that lands first
    std::shared_ptr<ILyxWaiting> Waiting;
    std::shared_ptr<void> Announced;
    ITaskPtr Task;
    // The task's; read on the main thread once it has ended.
    std::atomic<bool> Copied{false};
    std::vector<std::pair<IHistoryPtr, int64_t>> Sizes;
    QString Error;
    // The main thread's.
    bool Ended = false;

    // What else the file holds (streams another version wrote) stays: only
    // its fields and histories are the recording's. A file that cannot be
    // read is written anew, the recording being whole in memory.
    std::shared_ptr<IStorageStream> OtherStreams() const {
        if (PathEntryExists(FileName)) try {
                return LoadStorageFileStreamsBut(FileName, {QStringLiteral("props"), QString::fromLatin1(kRecordingStreamName),
                                                            QStringLiteral("sensors"), QStringLiteral("params")});
            } catch (const std::exception& e) {
                GetLogger()->Warn(QStringLiteral("Файл измерения \"%s\" не прочитан и записан заново: %s"),
                                  {FileName, ExceptionMessage(e)}, {kRecordingModule});
            }
        return std::make_shared<TStorageStream>();
    }

    // The histories copied, each whole under its own lock, then the file
    // written through a temporary file beside it.
    void Write() {
        try {
            // A read pass that got nothing leaves a record of the index
            // without data: the file counts the records its data reaches.
            int32_t records = 0;
            std::vector<TBytes> copies;
            copies.reserve(Items.size());
            for (const TItem& item : Items) {
                const std::vector<int32_t> indexes = item.History->Lock();
                TBytes bytes;
                try {
                    bytes = item.History->GetStream()->TakeBytes();
                } catch (...) {
                    item.History->Unlock();
                    throw;
                }
                item.History->Unlock();
                if (!indexes.empty()) records = std::max(records, indexes.back() + 1);
                Sizes.emplace_back(item.History, static_cast<int64_t>(bytes.size()));
                copies.push_back(std::move(bytes));
            }
            Copied = true;
            Props.TotalCount = records > 0 ? records : IndexCount;
            TMemoryStream fields;
            WriteDataFileProps(fields, Props);
            // Each history behind its name and length, as WriteHistoryRecords writes them.
            std::vector<TBytes> sensors;
            std::vector<TBytes> params;
            for (size_t i = 0; i < Items.size(); ++i) {
                TMemoryStream head;
                WriteStr8(head, Items[i].Name);
                WriteLE<int64_t>(head, static_cast<int64_t>(copies[i].size()));
                std::vector<TBytes>& parts = Items[i].Parameter ? params : sensors;
                parts.push_back(head.TakeBytes());
                parts.push_back(std::move(copies[i]));
            }
            // The saves of a recording land in the order they were asked for.
            if (Before) RunLogged([&] { Before->Task->Wait(); }, kRecordingModule);
            Before.reset();
            const std::shared_ptr<IStorageStream> storage = OtherStreams();
            storage->SetStream(QStringLiteral("props"), new TMemoryStream(fields.TakeBytes()), true);
            if (!RecordingID.empty()) storage->SetStream(QString::fromLatin1(kRecordingStreamName), new TMemoryStream(RecordingID), true);
            storage->SetStream(QStringLiteral("sensors"), new TPartsStream(std::move(sensors)), true);
            storage->SetStream(QStringLiteral("params"), new TPartsStream(std::move(params)), true);
            SaveStorageFile(*storage, FileName);
        } catch (const std::exception& e) {
            Copied = true;
            Error = ExceptionMessage(e);
        }
    }
};

// ---- the package -------------------------------------------------------------------------

void TWorkSession::PackageLoaded() {
    // Another package in the tab: the workflow decides anew on the
    // controller, also when it is the same one (a package opened while it
    // was away).
    ForgetRun();
    WorkProcesses()->LoadFromXML(Firmware()->WorkXML()->ChildNodes()->GetItems(kWorkSection));
    SubscribeRestoreSensors();
}

void TWorkSession::SavePackageSections() {
    WorkProcesses()->SaveToXML(Firmware()->WorkXML()->ChildNodes()->GetItems(kWorkSection));
}

void TWorkSession::PackageClosing() {
    ForgetRun();
    if (const auto processes = WorkProcesses()) {
        WorkProcessStop();
        if (processes->IsStarted()) throw Exception(QStringLiteral("Work process still started!"));
        processes->Clear();
    }
    UnsubscribeRestoreSensors();
}

// ---- the work processes ------------------------------------------------------------------------

void TWorkSession::NeedConnection() const {
    if (!Block()->Connected()) throw Exception(QStringLiteral("Необходимо установить соединение с блоком!"));
}

void TWorkSession::NeedClient() const {
    if (!CurrentClient()) throw Exception(QStringLiteral("Необходимо идентифицировать клиента!"));
}

void TWorkSession::NeedWritableArchive(const QString& aWhat) const {
    const auto clients = Find<IClients>(GlobalInterfaceContainer());
    if (clients && clients->ReadOnly()) throw Exception(ReadOnlyArchiveText(aWhat, clients->StorageFolder()));
}

void TWorkSession::WorkProcessStart() {
    NeedConnection();
    NeedClient();
    fServices.WorkMode()->SetCurrent(wmWork);
    const auto processes = WorkProcesses();
    if (processes->IsStarted()) return;
    fStartReadEnded = false;
    if (const auto waiting = GlobalWaiting(); waiting && !fState.Receiving) {
        waiting->SetStartInterval(300);
        waiting->SetStopInterval(100);
        waiting->Start(QStringLiteral("Получение данных из блока"), QStringLiteral("Чтение информации из блока..."), nullptr,
                       false);
        fState.Receiving = true;
        if (fTimer)
            fTimer->Run(kStopWaitingTimer, [this, alive = std::weak_ptr<int>(fAlive)] {
                if (!alive.expired()) StopReceiveWaiting();
            }, 5000, false);
    }
    ResumeRecordingTime();
    processes->StartAll();
    KeepJournal();
}

std::vector<std::shared_ptr<TTimeDataProvider>> TWorkSession::TimeProviders() {
    std::vector<std::shared_ptr<TTimeDataProvider>> providers;
    for (const IParameterPtr& parameter : fServices.Parameters()->ToArray())
        if (auto time = std::dynamic_pointer_cast<TTimeDataProvider>(parameter->Data())) providers.push_back(std::move(time));
    return providers;
}

void TWorkSession::ResumeRecordingTime() {
    if (!HistoryEnabled() || fServices.DataIndex()->Count() == 0) return;
    const int64_t pausedAt = fPausedAtMs.exchange(-1);
    for (const auto& time : TimeProviders()) time->Resume(pausedAt);
}

void TWorkSession::PauseRecordingTime() {
    if (!HistoryEnabled() || fServices.DataIndex()->Count() == 0) return;
    int64_t going = -1;
    fPausedAtMs.compare_exchange_strong(going, fClock->NowMs());
}

void TWorkSession::StopReceiveWaiting() {
    if (!fState.Receiving) return;
    fState.Receiving = false;
    if (fTimer) fTimer->Cancel(kStopWaitingTimer);
    if (const auto waiting = GlobalWaiting()) waiting->Stop();
}

void TWorkSession::WorkProcessStop() {
    const auto processes = WorkProcesses();
    // Nothing is recorded from here on (a late reply of the last read, data
    // the controller sends): the save the processes' end takes, inside
    // StopAll, then holds every record the histories get.
    fServices.WorkMode()->SetCurrent(wmView);
    if (processes && processes->IsStarted()) processes->StopAll();
    StopReceiveWaiting();
    // Nothing is read once polling has stopped.
    CancelRestoreRetry(false);
}

void TWorkSession::WorkProcessesEvent(const IEventPtr<IWorkProcesses>& aEvent) {
    switch (aEvent->Code()) {
    case EVENT_CODE_CHANGE:
        // On the thread that stopped them: the pause begins now, before a
        // late reply of the last read.
        if (!WorkProcesses()->IsStarted()) PauseRecordingTime();
        InMainThread([this] { fView.StateChanged(); });
        break;
    case EVENT_CODE_MESSAGE: {
        const auto message = std::dynamic_pointer_cast<TMessageEventWithData<IWorkProcesses, IWorkProcess>>(aEvent);
        const QString text = message ? message->Text() : QString();
        InMainThread([this, text] {
            fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка при получении данных"), text);
            WorkProcessStop();
            fView.StateChanged();
        });
        break;
    }
    case kEventCodeStartReaded:
        InMainThread([this] {
            StopReceiveWaiting();
            // A value still not read is not waited for any longer.
            fStartReadEnded = true;
            WritePendingRestorePoint();
            RetryRestoreReads();
        });
        break;
    case kEventCodeThreadEnded:
        // The last process has ended: what was recorded goes into its file.
        if (!std::dynamic_pointer_cast<IEventWithData<IWorkProcesses, IWorkProcess>>(aEvent))
            InMainThread([this] {
                if (HistoryEnabled()) SaveRecording();
            });
        break;
    default: break;
    }
}

bool TWorkSession::Polling() const { return WorkProcesses()->IsStarted(); }

bool TWorkSession::Recording() const { return Polling() && HistoryEnabled(); }

void TWorkSession::StartReceiving() {
    NeedConnection();
    NeedClient();
    fState.Asked = TSessionAsked::saPolling;
    if (HistoryEnabled()) SaveRecording();
    PauseRecordingTime();
    SetHistoryEnabled(false);
    WorkProcessStart();
    fView.StateChanged();
}

void TWorkSession::StopReceiving() {
    NeedConnection();
    // It lasts until the technician asks for polling again.
    fState.Asked = TSessionAsked::saNothing;
    WorkProcessStop();
    fView.StateChanged();
}

// ---- recording ---------------------------------------------------------------------------------

QString TWorkSession::RecordCaption() const {
    const IClientPtr client = CurrentClient();
    const IVisitPtr visit = client ? client->SelectedVisit() : nullptr;
    const IDataFilePtr file = visit ? visit->SelectedDataFile() : nullptr;
    const QString caption = file ? file->Caption() : QString();
    return caption.isEmpty() ? QStringLiteral("Запись") : caption;
}

void TWorkSession::NewRecordFile() {
    NeedClient();
    const IVisitPtr visit = CurrentClient()->SelectOrCreateLastVisit();
    visit->SetSelectedDataFile(visit->DataFiles()->NewDataFile());
    DropJournal();
    fServices.InitHistory();
}

void TWorkSession::RecordNewFile() {
    NeedConnection();
    NeedClient();
    NeedWritableArchive(QStringLiteral("Запись не начата"));
    if (HistoryEnabled()) SaveRecording();
    NewRecordFile();
    StartRecording();
}

void TWorkSession::StartRecording() {
    NeedConnection();
    NeedClient();
    NeedWritableArchive(QStringLiteral("Запись не начата"));
    fState.Asked = TSessionAsked::saRecording;
    if (HistoryEnabled()) SaveRecording();
    // Polling that went on without recording is a pause of a recording
    // that goes on in its file, as a stop is (a new file has none).
    const bool pausedWhilePolling = !HistoryEnabled() && Polling();
    const IVisitPtr visit = CurrentClient()->SelectOrCreateLastVisit();
    if (!visit->SelectedDataFile()) NewRecordFile();
    const auto index = fServices.DataIndex();
    const bool goesOn = pausedWhilePolling && index->Count() > 0;
    // Every history that is still empty starts with the current value, all
    // under one record of the data index.
    bool appending = false;
    const auto begin = [&] {
        if (appending) return;
        index->BeginAppend();
        appending = true;
    };
    // A new recording's first record is open before the history is on: a
    // pass that records the moment it is on gets its index, never one
    // before it (a record the recording has no index for).
    // The recording's time and its pauses are measured by the session's clock.
    for (const auto& time : TimeProviders()) time->SetClock(fClock);
    // A new recording has had no pause yet.
    if (index->Count() == 0) fPausedAtMs = -1;
    // The recording's first record takes the values shown now: in view mode
    // (after "Остановить") nothing would go into it, and the dashboard would
    // look for it in histories still empty.
    fServices.WorkMode()->SetCurrent(wmWork);
    try {
        if (index->Count() == 0) begin();
        SetHistoryEnabled(true);
        if (goesOn) ResumeRecordingTime();
        for (const ISensorPtr& sensor : fServices.Sensors()->ToArray())
            if (sensor->NeedHistory() && sensor->History()->Count() == 0) {
                begin();
                sensor->HistoryAppend();
            }
        for (const IParameterPtr& parameter : fServices.Parameters()->ToArray())
            if (parameter->NeedHistory() && parameter->History()->Count() == 0) {
                begin();
                parameter->HistoryAppend();
            }
    } catch (...) {
        if (appending) index->EndAppend();
        throw;
    }
    if (appending) index->EndAppend();
    else index->SetCurrent(index->Count() - 1);
    WorkProcessStart();
    KeepJournal();
    fView.StateChanged();
}

IDataFilePtr TWorkSession::RecordingFile() {
    const IVisitPtr today = CurrentClient()->SelectOrCreateLastVisit();
    IDataFilePtr file = today->SelectedDataFile();
    if (!file) {
        file = today->DataFiles()->NewDataFile();
        today->SetSelectedDataFile(file);
    }
    return file;
}

int32_t TWorkSession::RecordingTimeMs(const IParameterPtr& aTime) {
    if (!aTime) return 0;
    // A value past the field's range is not a time: it is kept at the range's end.
    const double value = std::trunc(aTime->Data()->AsFloat() * 1000);
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(
        std::clamp(value, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

TDataFileProps TWorkSession::RecordingProps(const IDataFilePtr& aFile) {
    TDataFileProps props;
    props.FirmwareID = Firmware() ? Firmware()->Props()->ID() : QString();
    props.Caption = aFile->Caption();
    props.Note = aFile->Note();
    fServices.SysVars()->ToStrings(props.SysVars);
    const QString timeName = Firmware() ? Firmware()->Props()->TimeParameterName() : QString();
    props.TimeMilliSeconds = RecordingTimeMs(timeName.isEmpty() ? nullptr : fServices.Parameters()->FindByName(timeName));
    return props;
}

void TWorkSession::KeepJournal() {
    if (!HistoryEnabled() || !Polling() || fServices.DataIndex()->Count() < 1 || !CurrentClient()) return;
    KeepJournalFor(RecordingFile());
}

void TWorkSession::KeepJournalFor(const IDataFilePtr& aFile) {
    const QString fileName = aFile->FullFileName();
    // A wait here serves the main thread's calls: a save's end among them
    // may start a journal meanwhile.
    while (fJournal && fJournal->DataFileName() != fileName) DropJournal();
    if (!fJournal) {
        // The journal goes on from what the file holds since its last whole save.
        const auto saved = [&](const IHistoryPtr& aHistory) -> int64_t {
            if (fSavedFile != fileName) return 0;
            for (const auto& [history, size] : fSavedSizes)
                if (history == aHistory) return size;
            return 0;
        };
        TRecordingJournalOptions options;
        options.DataFileName = fileName;
        // Ties the journal to this recording's file and no other.
        options.RecordingID = aFile->RecordingID();
        options.Props = RecordingProps(aFile);
        for (const ISensorPtr& sensor : fServices.Sensors()->ToArray())
            if (sensor->NeedHistory()) options.Items.push_back({sensor->Name(), false, sensor->History(), saved(sensor->History())});
        for (const IParameterPtr& parameter : fServices.Parameters()->ToArray())
            if (parameter->NeedHistory())
                options.Items.push_back({parameter->Name(), true, parameter->History(), saved(parameter->History())});
        const QString timeName = Firmware() ? Firmware()->Props()->TimeParameterName() : QString();
        if (const IParameterPtr time = timeName.isEmpty() ? nullptr : fServices.Parameters()->FindByName(timeName))
            options.TimeMs = [time] { return RecordingTimeMs(time); };
        // Said on the main thread, and not once the session has gone.
        options.OnError = [this, alive = std::weak_ptr<const void>(fAlive)](const QString& aText) {
            MainThread().Queue(
                [this, aText] {
                    RunLogged([&] {
                        fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка записи измерения"), aText,
                                      TSessionMsgPlace::spMessageWindow);
                    }, kRecordingModule);
                },
                alive);
        };
        fJournal = std::make_unique<TRecordingJournal>(std::move(options));
    }
    fJournal->Start();
}

void TWorkSession::DropJournal() {
    // The histories change next: a save under way has its copy first.
    WaitRecordingCopied();
    // Out of the field before its thread is waited for (serving the main
    // thread's calls): a save's end meanwhile finds no journal.
    std::unique_ptr<TRecordingJournal> journal = std::move(fJournal);
    journal.reset();
    fSavedFile.clear();
    fSavedSizes.clear();
}

bool TWorkSession::SaveRecording() {
    const auto index = fServices.DataIndex();
    if (!index || index->Count() < 1) return true;
    const IClientPtr client = CurrentClient();
    if (!client) return false;
    try {
        const IDataFilePtr file = RecordingFile();
        auto save = std::make_shared<TRecordingSave>();
        save->FileName = file->FullFileName();
        save->File = file;
        save->Props = RecordingProps(file);
        save->RecordingID = file->RecordingID();
        save->IndexCount = index->Count();
        for (const ISensorPtr& sensor : fServices.Sensors()->ToArray())
            if (sensor->NeedHistory()) save->Items.push_back({sensor->Name(), false, sensor->History()});
        for (const IParameterPtr& parameter : fServices.Parameters()->ToArray())
            if (parameter->NeedHistory()) save->Items.push_back({parameter->Name(), true, parameter->History()});
        save->Before = fSaves.empty() ? nullptr : fSaves.back();
        save->Waiting = GlobalWaiting();
        GetLogger()->Debug(QStringLiteral("Сохранение измерений в файл: ") + save->FileName, {}, {kRecordingModule});
        // From now on the file's streams are the disk's: a save of its
        // fields (a new caption) waits for this one and keeps them.
        save->Announced = AnnounceFileWrite(save->FileName);
        if (const auto data = std::dynamic_pointer_cast<TDataFile>(file)) data->KeepStreamsOnDisk();
        if (save->Waiting)
            save->Waiting->Start(QStringLiteral("Сохранение измерения"), QStringLiteral("выполняется сохранение измерения..."),
                                 nullptr, false);
        fSaves.push_back(save);
        const std::weak_ptr<const void> alive = fAlive;
        save->Task = TThreadPool::Default().Run([this, save, alive, service = MainThreadServicePtr()] {
            save->Write();
            service->Queue([this, save] { EndRecordingSave(save); }, alive);
        });
    } catch (const std::exception& e) {
        const QString text = ExceptionMessage(e);
        GetLogger()->Error(QStringLiteral("Ошибка сохранения измерения: %s"), {text}, {kRecordingModule});
        fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка сохранения измерения"), text, TSessionMsgPlace::spMessageWindow);
        fView.StateChanged();
        return false;
    }
    fView.StateChanged();
    return true;
}

void TWorkSession::EndRecordingSave(const std::shared_ptr<TRecordingSave>& aSave) {
    if (aSave->Ended) return;
    aSave->Ended = true;
    std::erase(fSaves, aSave);
    if (aSave->Waiting) aSave->Waiting->Stop();
    if (aSave->Error.isEmpty()) {
        fSavedFile = aSave->FileName;
        fSavedSizes = std::move(aSave->Sizes);
        // The file holds what the journal wrote: a new one goes on from the
        // save. The old one is out of the field before its thread is waited
        // for (serving the main thread's calls, the next save's end among
        // them).
        if (fJournal && fJournal->DataFileName() == aSave->FileName) {
            std::unique_ptr<TRecordingJournal> journal = std::move(fJournal);
            journal->Discard();
            journal.reset();
            if (HistoryEnabled() && Polling()) KeepJournalFor(aSave->File);
        }
        RunLogged([&] { aSave->File->LoadFromFile(aSave->FileName); }, kRecordingModule);
    } else {
        // The file keeps what it held, and the journal, which goes on, what
        // came since; the user hears why nothing more went in.
        GetLogger()->Error(QStringLiteral("Ошибка сохранения измерения: %s"), {aSave->Error}, {kRecordingModule});
        fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка сохранения измерения"), aSave->Error,
                      TSessionMsgPlace::spMessageWindow);
    }
    aSave->Announced.reset();
    fView.StateChanged();
}

void TWorkSession::WaitRecordingSaved() {
    while (!fSaves.empty()) {
        const std::shared_ptr<TRecordingSave> save = fSaves.front();
        MainThread().WaitServing([&] { return save->Task->IsFinished(); });
        EndRecordingSave(save);
    }
}

void TWorkSession::WaitRecordingCopied() {
    for (const std::shared_ptr<TRecordingSave>& save : std::vector(fSaves))
        MainThread().WaitServing([&] { return save->Copied.load() || save->Task->IsFinished(); });
}

// ---- pushed data -------------------------------------------------------------------------------

void TWorkSession::MergePushedData(uint8_t aCommand, const TBytes& aData) {
    const auto sensors = fServices.Sensors();
    const auto index = fServices.DataIndex();
    bool appending = false;
    // Only a recording that goes on records: after "Остановить" data the
    // controller sends by itself is shown, not recorded.
    if (Recording()) {
        for (const ISensorPtr& sensor : sensors->ToArray())
            if (sensor->CheckCommand(aCommand)) {
                index->BeginAppend();
                appending = true;
                break;
            }
    }
    try {
        DeliverPushedData(*sensors, aCommand, aData);
    } catch (...) {
        if (appending) index->EndAppend();
        throw;
    }
    if (appending) index->EndAppend();
}

// ---- automatic restore points ----------------------------------------------------------------------

void TWorkSession::SubscribeRestoreSensors() {
    UnsubscribeRestoreSensors();
    std::vector<ISensorPtr> restore;
    for (const ISensorPtr& sensor : fServices.Sensors()->ToArray()) {
        if (!sensor->RestoreInfo().Using) continue;
        restore.push_back(sensor);
        const auto subscription = sensor->Events()->SubscribeFunc(
            fSubscriber,
            [this, raw = sensor.get()](const IEventPtr<ISensor>& aEvent) {
                if (aEvent->Code() == EVENT_CODE_CHANGE) RestoreSensorChanged(raw);
            },
            {}, TCallType::Sync);
        fRestoreUnsubscribe.push_back([weak = std::weak_ptr<ISensor>(sensor), subscription] {
            if (const ISensorPtr held = weak.lock()) held->Events()->Unsubscribe(subscription);
        });
    }
    fRestoreSensors.SetValue(std::move(restore));
    // A value counts as read once it changed, which its sensor's read brings about.
    if (!Firmware()) return;
    // Each parameter as FindByName finds it (the first of its name, letter
    // case aside), the list gone through once: a package may keep thousands.
    QHash<QString, IParameterPtr> byName;
    for (const IParameterPtr& parameter : fServices.Parameters()->ToArray())
        if (const QString key = AnsiLowerCase(parameter->Name()); !byName.contains(key)) byName.insert(key, parameter);
    for (const auto& [name, caption] : Firmware()->Props()->ParamCaptions()->ToArray())
        if (const IParameterPtr parameter = byName.value(AnsiLowerCase(name)))
            fRestoreValues.push_back({caption.isEmpty() ? name : caption, parameter});
    // The texts of these values, sized before the first subscription so that
    // a change met while subscribing the rest is kept; a handler left running
    // from an earlier list writes into that list's own.
    const auto texts = std::make_shared<TRestoreTexts>();
    texts->Access([&](std::vector<std::optional<QString>>& aTexts) { aTexts.assign(fRestoreValues.size(), std::nullopt); });
    fRestoreTexts = texts;
    for (size_t index = 0; index < fRestoreValues.size(); ++index) {
        const IParameterPtr parameter = fRestoreValues[index].Parameter.lock();
        if (!parameter) continue;
        const auto subscription = parameter->Events()->SubscribeFunc(
            fSubscriber,
            [this, texts, index, raw = parameter.get()](const IEventPtr<IParameter>& aEvent) {
                if (aEvent->Code() == EVENT_CODE_CHANGE) RestoreValueRead(*texts, index, *raw);
            },
            {}, TCallType::Sync);
        fRestoreUnsubscribe.push_back([weak = std::weak_ptr<IParameter>(parameter), subscription] {
            if (const IParameterPtr held = weak.lock()) held->Events()->Unsubscribe(subscription);
        });
    }
}

void TWorkSession::ForgetRestoreTexts() {
    fRestoreTexts->Access([&](std::vector<std::optional<QString>>& aTexts) { aTexts.assign(fRestoreValues.size(), std::nullopt); });
}

void TWorkSession::UnsubscribeRestoreSensors() {
    for (const auto& unsubscribe : fRestoreUnsubscribe) RunLogged(unsubscribe, kRecordingModule);
    fRestoreUnsubscribe.clear();
    fRestoreValues.clear();
    // Its reads are of sensors that go.
    CancelRestoreRetry(true);
    fRestoreSensors.SetValue({});
    // What waited belongs to the lists that go.
    fPendingRestore.SetValue(std::nullopt);
    ForgetRestoreTexts();
    fReadRestoreSensors.SetValue({});
}

TWorkSession::TRestoreSnapshot TWorkSession::RestoreSnapshot() {
    TRestoreSnapshot snapshot;
    for (const ISensorPtr& sensor : fRestoreSensors.Value()) snapshot.push_back({sensor->Name(), sensor->Data()});
    return snapshot;
}

void TWorkSession::RestoreSensorChanged(const ISensor* aSensor) {
    // Any thread (the connection's, as a rule): the bytes are copied now,
    // the point is written on the main thread with the newest copy. A
    // change is a whole read (or a write) of the sensor.
    fReadRestoreSensors.Access([&](std::set<const ISensor*>& aRead) { aRead.insert(aSensor); });
    if (!fSaveForRestoreEnabled.Value()) return;
    fPendingRestore.SetValue(RestoreSnapshot());
    QueuePendingRestorePoint();
}

void TWorkSession::RestoreValueRead(TRestoreTexts& aTexts, size_t aIndex, IParameter& aParameter) {
    // Read under the lock: of two changes at once, the later one's text stays.
    const bool first = aTexts.Access([&](std::vector<std::optional<QString>>& aRead) {
        if (aIndex >= aRead.size()) return false;
        const bool was = aRead[aIndex].has_value();
        aRead[aIndex] = aParameter.Data()->AsString();
        return !was;
    });
    if (first && fPendingRestore.Access([](const std::optional<TRestoreSnapshot>& aPending) { return aPending.has_value(); }))
        QueuePendingRestorePoint();
}

void TWorkSession::QueuePendingRestorePoint() {
    if (fRestoreQueued.exchange(true)) return;
    QueueInMainThread([this] { WritePendingRestorePoint(); });
}

bool TWorkSession::RestoreValuesRead() {
    if (!Firmware()) return true;
    const std::vector<std::optional<QString>> read = fRestoreTexts->Value();
    for (size_t i = 0; i < fRestoreValues.size(); ++i)
        if (!fRestoreValues[i].Parameter.expired() && (i >= read.size() || !read[i])) return false;
    return true;
}

void TWorkSession::WritePendingRestorePoint() {
    fRestoreQueued = false;
    // The settings are read before the values as a rule: the point waits for
    // them, and a value read later queues this step again.
    if (!fStartReadEnded && !RestoreValuesRead()) return;
    std::optional<TRestoreSnapshot> pending;
    fPendingRestore.Access([&](std::optional<TRestoreSnapshot>& aPending) { std::swap(pending, aPending); });
    if (pending) WriteRestorePoint(*pending);
}

void TWorkSession::SaveForRestore() { WriteRestorePoint(RestoreSnapshot()); }

// ---- restore sensors read again ---------------------------------------------------------------

struct TWorkSession::TRestoreRetry {
    // The task's while it runs; read on the main thread once it has ended.
    std::vector<ISensorPtr> Unread;
    QString Error;
    std::atomic<bool> Cancelled{false};
    // The read waited for, so that a cancel ends the wait at once.
    TSync<IReadDataRequestPtr> Waiting;
    ITaskPtr Task;
};

namespace {

// A restore sensor not read at the start of polling is read this many times
// more, each read waited for as long as the work processes wait for one.
constexpr int kRestoreReadAttempts = 3;

} // namespace

void TWorkSession::RetryRestoreReads() {
    if (fRestoreRetry || !fSaveForRestoreEnabled.Value() || !CurrentClient() || !Polling()) return;
    auto retry = std::make_shared<TRestoreRetry>();
    const std::set<const ISensor*> read = fReadRestoreSensors.Value();
    for (const ISensorPtr& sensor : fRestoreSensors.Value())
        if (!read.contains(sensor.get())) retry->Unread.push_back(sensor);
    if (retry->Unread.empty()) return;
    GetLogger()->Warn(QStringLiteral("Настройки блока не прочитаны при запуске опроса: чтение повторяется"), {},
                      {kSaveForRestoreModule});
    fRestoreRetry = retry;
    retry->Task = TThreadPool::Default().Run([this, retry, alive = std::weak_ptr<const void>(fAlive),
                                              service = MainThreadServicePtr()] {
        for (int attempt = 0; attempt < kRestoreReadAttempts && !retry->Unread.empty(); ++attempt) {
            std::vector<ISensorPtr> unread;
            for (const ISensorPtr& sensor : retry->Unread) {
                if (retry->Cancelled) return;
                const IReadDataRequestPtr request = sensor->ReadData({TDataPart::Empty()}, false);
                if (request) {
                    retry->Waiting.SetValue(request);
                    // Cancelled meanwhile: the wait ends at once.
                    if (retry->Cancelled) request->Cancel();
                    request->WaitFor(TWorkThread::kResponseTimeout, *SystemClock());
                    retry->Waiting.SetValue(nullptr);
                }
                if (retry->Cancelled) return;
                if (request && request->State() == TOperationResult::Done) continue;
                retry->Error = sensor->LastErrorMessage();
                unread.push_back(sensor);
            }
            retry->Unread = std::move(unread);
        }
        service->Queue([this, retry] { EndRestoreRetry(retry); }, alive);
    });
}

void TWorkSession::EndRestoreRetry(const std::shared_ptr<TRestoreRetry>& aRetry) {
    if (fRestoreRetry != aRetry) return;
    fRestoreRetry.reset();
    if (aRetry->Unread.empty()) return;
    // The point waits for every restore sensor: without one it is not
    // written, and the technician hears so.
    QStringList names;
    for (const ISensorPtr& sensor : aRetry->Unread) names << QStringLiteral("\"") + sensor->Name() + QStringLiteral("\"");
    const QString text = Format(QStringLiteral("Настройки блока (%s) не прочитаны: %s\rТочка восстановления не записана; она "
                                               "будет записана, когда настройки будут прочитаны."),
                                {names.join(QStringLiteral(", ")), aRetry->Error.isEmpty() ? QStringLiteral("нет ответа") : aRetry->Error});
    GetLogger()->Warn(QStringLiteral("%s"), {text}, {kSaveForRestoreModule});
    fView.Message(TSessionMsgKind::smWarning, QStringLiteral("Точка восстановления не записана"), text,
                  TSessionMsgPlace::spMessageWindow);
}

void TWorkSession::CancelRestoreRetry(bool aWait) {
    const std::shared_ptr<TRestoreRetry> retry = std::exchange(fRestoreRetry, nullptr);
    if (!retry) return;
    retry->Cancelled = true;
    if (const IReadDataRequestPtr waiting = retry->Waiting.Value()) waiting->Cancel();
    if (aWait && retry->Task) MainThread().WaitServing([&] { return retry->Task->IsFinished(); });
}

void TWorkSession::WriteRestorePoint(const TRestoreSnapshot& aSnapshot) {
    const IClientPtr client = CurrentClient();
    if (!fSaveForRestoreEnabled.Value() || !client || aSnapshot.empty()) return;
    const auto logger = GetLogger();
    // A read-only archive takes none: said once a session.
    try {
        NeedWritableArchive(QStringLiteral("Точки восстановления не записываются"));
    } catch (const std::exception& e) {
        if (std::exchange(fReadOnlyPointsSaid, true)) return;
        logger->Warn(QStringLiteral("%s"), {ExceptionMessage(e)}, {kSaveForRestoreModule});
        fView.Message(TSessionMsgKind::smWarning, QStringLiteral("Точка восстановления не записана"), ExceptionMessage(e),
                      TSessionMsgPlace::spMessageWindow);
        return;
    }
    for (const TNamedData& sensor : aSnapshot)
        if (HoldsNoData(sensor.Data)) {
            logger->Error(QStringLiteral("Датчик \"%s\" - данные ещё не получены!"), {sensor.Name}, {kSaveForRestoreModule});
            return;
        }
    try {
        const IVisitPtr visit = client->SelectOrCreateLastVisit();
        logger->Info(QStringLiteral("Посещение: %s, точек восстановления: %d"),
                     {visit->FolderName(), visit->RestorePoints()->Count()}, {kSaveForRestoreModule});
        const IVisitPtr selected = client->SelectedVisit();
        if (selected && selected->RestorePoints()->Count() == 0) selected->FillRestorePoints(true);
        const bool hasPoints = selected && selected->HasRestorePoints();
        const TDateTime now = SystemClock()->LocalNow();
        const IRestorePointPtr last = visit->RestorePoints()->Count() >= 2 ? visit->RestorePoints()->Last() : nullptr;
        // The first point of a visit is kept; later ones of the same day are replaced.
        IRestorePointPtr point;
        if (hasPoints && last && std::floor(last->ModifiedDateTime()) == std::floor(now)) {
            point = last;
        } else {
            point = visit->CreateRestorePointFile();
            logger->Info((hasPoints ? QStringLiteral("Новая точка восстановления: ")
                                    : QStringLiteral("Новая первичная точка восстановления: ")) +
                             point->sFileName(),
                         {}, {kSaveForRestoreModule});
        }
        logger->Info(QStringLiteral("Запись точки восстановления: ") + point->sFileName(), {}, {kSaveForRestoreModule});
        const auto info = Block()->Info();
        point->SetModifiedDateTime(now);
        point->SetFirmwareID(Firmware() ? Firmware()->Props()->ID() : QString());
        point->SetSerialNumber(info->SerialNumber().ToString());
        point->SetChannels(info->Channels());
        // The point's values reach the client too: one change, one save.
        // Only values read from the controller: one not read yet holds no
        // value of the controller's, and is left out.
        std::vector<RNameValue> values;
        if (Firmware())
            fRestoreTexts->Access([&](const std::vector<std::optional<QString>>& aTexts) {
                values.reserve(aTexts.size());
                for (size_t i = 0; i < aTexts.size() && i < fRestoreValues.size(); ++i)
                    if (aTexts[i]) values.emplace_back(fRestoreValues[i].Caption, *aTexts[i]);
            });
        point->SetParamValues(values);
        QStringList lines;
        fServices.SysVars()->ToStrings(lines);
        point->SetSysVars(lines);
        point->Storage()->SetStream(QStringLiteral("sensors"),
                                    RecordsStream([&](TStream& aS) { WriteRestoreSensors(aS, aSnapshot); }), true);
        point->Save();
    } catch (const std::exception& e) {
        const QString text = ExceptionMessage(e);
        logger->Error(QStringLiteral("%s"), {text}, {kSaveForRestoreModule});
        fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка записи точки восстановления"), text,
                      TSessionMsgPlace::spMessageWindow);
    }
}

// ---- restoring a controller -----------------------------------------------------------------------

void TWorkSession::RestoreBlockFromArchive() {
    if (!Block()->Connected()) throw Exception(QStringLiteral("Блок не подключён!"));
    // A question about the controller connected now: withdrawn when it goes.
    const std::optional<IRestorePointPtr> point = Ask([&] { return fView.AskRestorePoint(CurrentClient()); });
    if (std::exchange(fState.Withdrawn, false) || !point) return;
    if (!*point) throw Exception(QStringLiteral("Точка доступа не выбрана!"));
    RestoreBlock(*point);
}

void TWorkSession::RestoreBlock(const IRestorePointPtr& aPoint, std::function<void(bool)> aDone) {
    if (!aPoint) throw Exception(QStringLiteral("Необходимо выбрать точку восстановления!"));
    WorkProcessStop();
    fView.StateChanged();
    fSaveForRestoreEnabled.SetValue(false);
    // The point's package is read away from the main thread; the writing
    // follows there, into the controller it was chosen for only.
    const auto done = std::make_shared<std::function<void(bool)>>(std::move(aDone));
    fView.ReadPackage(
        aPoint->FirmwareID(), [this, aPoint, target = ConnectedController()] { RunRestore(aPoint, target); },
        [done] {
            if (*done) (*done)(true);
        },
        [this, done](int32_t, const QString& aText) {
            fSaveForRestoreEnabled.SetValue(true);
            fView.Message(TSessionMsgKind::smError, QStringLiteral("Ошибка восстановления блока"), aText);
            fView.StateChanged();
            if (*done) (*done)(false);
        });
}

void TWorkSession::RunRestore(const IRestorePointPtr& aPoint, const std::optional<TBytes>& aFor) {
    if (fState.Closing) throw Exception(QStringLiteral("Программа закрывается: блок не восстановлен"));
    switch (WriteFits(aFor)) {
    case TWriteFit::wfGone: throw Exception(QStringLiteral("Блок, для которого выбрана точка восстановления, отключён: блок не восстановлен"));
    case TWriteFit::wfAnother:
        throw Exception(QStringLiteral("Точка восстановления выбрана для блока, который заменён другим: подключённый блок не "
                                       "восстанавливается"));
    default: break;
    }
    const QString firmwareID = aPoint->FirmwareID();
    const auto collection = Find<IFirmwareCollection>(GlobalInterfaceContainer());
    const IFirmwarePtr package = collection ? collection->FindByID(firmwareID) : nullptr;
    if (!package)
        throw Exception(Format(QStringLiteral("Прошивка, необходимая для восстановления, отсутствует \"%s\""), {firmwareID}));
    if (!package->IsLoaded()) package->Load();
    const auto provider = Get<IWriteFirmwareRequestProvider>(fServices.Registry());
    const IBlockPtr block = Block();
    // The request is closed, and automatic points are allowed again, also
    // when the restore fails.
    struct TClose {
        TWorkSession* Self;
        IWriteFirmwareRequestProvider* Provider;
        bool Failed = true;
        bool Open = true;
        void Run() {
            if (!Open) return;
            Open = false;
            Provider->CloseWriteFirmwareRequest();
            if (Failed) Self->fSaveForRestoreEnabled.SetValue(true);
        }
        ~TClose() { Run(); }
    } close{this, provider.get()};
    const std::shared_ptr<IWriteFirmwareRequest> request = provider->GetWriteFirmwareRequest();
    for (const auto& file : package->Main()->Files()->ToArray())
        if (file->ImageData()->DataType() == idtMain) request->ImageDataList()->Add(file->ImageData());
    for (const auto& eeprom : package->Main()->EEPROMFiles()->ToArray())
        for (const auto& item : eeprom->EEPROMData()->ToArray()) request->EEPROM()->Add(item);
    request->SetWriteFirmwareID(wfSave);
    request->SetFirmwareID(package->Props()->ID());

    // The point's sensors as the package describes them; the whole plan is
    // checked before the first write.
    const auto sensors = std::make_shared<TSensorsList>(&fServices.Registry());
    struct TClear {
        std::shared_ptr<TSensorsList> List;
        ~TClear() { List->Clear(); }
    } clear{sensors};
    sensors->LoadFromXML(package->WorkXML()->ChildNodes()->GetItems(QStringLiteral("Sensors")));
    // Writes reach the controller only in work mode (stopped polling left
    // the tab in view mode, where a write ends at once).
    fServices.WorkMode()->SetCurrent(wmWork);
    const std::vector<TRestoreSensorWrite> plan = MakeRestorePlan(*aPoint, *sensors);
    for (const TRestoreSensorWrite& write : plan) write.Sensor->WriteData(write.Pairs);

    const auto registry = std::shared_ptr<TInterfaceContainer>(std::shared_ptr<void>(), &fServices.Registry());
    if (!request->Start(registry)) throw Exception(QStringLiteral("Ошибка программирования!"));
    close.Failed = false;
    close.Run();
    // Programmed: automatic points are allowed again whatever follows, and
    // the connect workflow that follows polls (the technician asked for it).
    fSaveForRestoreEnabled.SetValue(true);
    ConnectionAsked();
    const QString written = RestoredText(plan);
    GetLogger()->Info(QStringLiteral("%s"), {written}, {kRestoreModule});
    fView.Message(TSessionMsgKind::smInfo, QStringLiteral("Блок восстановлен"), written);

    const IClientPtr client = aPoint->OwnerClient();
    fView.SetClient(client);
    if (!client) {
        // Restored: the workflow runs for it whatever it says.
        ForgetRun();
        RunCheckedStep();
    } else {
        client->SetSerialNumber(block->Info()->SerialNumber().ToString());
        // The controller takes the identifier by restarting: the workflow
        // runs once it has, on what the controller says then (run now too, it
        // ran twice, first on what it said before).
        WriteClientID(client->ClientID());
    }
    fView.StateChanged();
}

// ---- factory defaults ---------------------------------------------------------------------------

void TWorkSession::WriteDefaults(const std::function<void()>& aWrite) {
    const bool started = WorkProcesses()->IsStarted();
    WorkProcessStop();
    fSaveForRestoreEnabled.SetValue(false);
    const auto after = [&] {
        fSaveForRestoreEnabled.SetValue(true);
        SaveForRestore();
        if (started) WorkProcessStart();
    };
    try {
        aWrite();
    } catch (...) {
        RunLogged(after, kRecordingModule);
        throw;
    }
    after();
}

void TWorkSession::WaitWritesDrained(const std::function<void(const QString& aText, int aPosition, int aCount)>& aProgress) {
    // The writes are queued on the connection: the defaults are written
    // once its queue has drained. The window goes on meanwhile.
    const IBlockPtr block = Block();
    const int32_t total = block->RequestsCount();
    QElapsedTimer elapsed;
    elapsed.start();
    while (block->RequestsCount() > 0 && elapsed.elapsed() < kDefaultsDrainMs) {
        const int32_t current = block->RequestsCount();
        const int32_t done = total - current;
        if (aProgress)
            aProgress(Format(QStringLiteral("Ожидание завершения процесса записи ... %d / %d"), {done, total}), done, total);
        GetLogger()->Trace(QStringLiteral("Block.RequestsCount = %d"), {current}, {QStringLiteral("defaults")});
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (block->RequestsCount() > 0)
        GetLogger()->Error(QStringLiteral("Превышено время ожидания завершения установки значений по-умолчанию"), {},
                           {QStringLiteral("defaults")});
}

} // namespace dunel
