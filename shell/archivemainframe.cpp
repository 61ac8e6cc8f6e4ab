#include "shell/archivemainframe.h"

#include "clients/clientfiles.h"
#include "clients/datafiles.h"
#include "controls/align.h"
#include "controls/formmsg.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/threadpool.h"
#include "foundation/timer.h"
#include "foundation/ui/guard.h"
#include "foundation/waiting.h"
#include "generics/collections/registrylookup.h"
#include "orn/model/parameterintf.h"
#include "orn/model/sensorintf.h"
#include "shell/mainframeimages.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

namespace dunel {

namespace {

const QString kArchiveModule = QStringLiteral("TArchiveMainFrame");
const QString kPlayTimer = QStringLiteral("play");
const QString kFirmwareLoadFailed = QStringLiteral("Не удалось загрузить прошивку");

// One recorded item: its history is filled by the reading task; the main
// thread shows its last record.
template <typename T>
struct TRecordedItem {
    std::shared_ptr<T> Item;
    TBytes Last;
    bool HasLast = false;
};

// The records of one stream loaded into the histories of the items of
// their names. A history that refuses its bytes makes the file damaged;
// an item that is missing, keeps no history, or (a sensor) is shorter than
// its records is logged and left out.
// aLoaded holds every item filled, also when a later record raises.
template <typename T, typename F>
void LoadRecords(std::vector<TNamedData>& aRecords, const QHash<QString, std::shared_ptr<T>>& aItems, const QString& aFileName,
                 const QString& aMissingText, const F& aFits, const std::atomic<bool>& aCancel,
                 std::vector<TRecordedItem<T>>& aLoaded) {
    for (TNamedData& record : aRecords) {
        if (aCancel.load()) break;
        const std::shared_ptr<T> item = aItems.value(record.Name);
        if (!item || !item->NeedHistory()) {
            GetLogger()->Error(aMissingText, {record.Name}, {kArchiveModule});
            continue;
        }
        const IHistoryPtr history = item->History();
        TRecordedItem<T>& entry = aLoaded.emplace_back();
        entry.Item = item;
        TMemoryStream bytes(std::move(record.Data));
        try {
            history->LoadFromStream(bytes);
        } catch (const Exception& e) {
            RaiseDamagedFile(aFileName, record.Name + QStringLiteral(": ") + e.Message());
        }
        int32_t dataIndex = -1;
        entry.HasLast = history->ReadLast(dataIndex, entry.Last);
        if (!aFits(*item, *history)) {
            history->Clear();
            aLoaded.pop_back();
        }
    }
}

// A sensor takes records up to its own size (a variable-size one grows).
bool SensorFits(ISensor& aSensor, IHistory& aHistory) {
    if (aHistory.Count() == 0 || aHistory.DataSizeVariable()) return true;
    int32_t dataIndex = -1;
    TBytes first;
    aHistory.Read(0, dataIndex, first);
    if (static_cast<int64_t>(first.size()) <= aSensor.DataSize()) return true;
    GetLogger()->Error(QStringLiteral("Записи датчика \"%s\" длиннее его данных: %d байт при размере %d"),
                       {aSensor.Name(), static_cast<int64_t>(first.size()), aSensor.DataSize()}, {kArchiveModule});
    return false;
}

} // namespace

// What the reading task hands back.
struct TArchiveMainFrame::TRecording {
    std::vector<TRecordedItem<ISensor>> Sensors;
    std::vector<TRecordedItem<IParameter>> Parameters;
    std::exception_ptr Error;
};

TArchiveMainFrame::TArchiveMainFrame(QWidget* aOwner, TArchiveOptions aOptions)
    : TCustomMainFrame(aOwner, TTabOptions{.WorkMode = wmView}), fPlayTimer(aOptions.Timer ? aOptions.Timer : Timer()) {
    setObjectName(QStringLiteral("TArchiveMainFrame"));
    CreateInfoPanel();
    UpdateInfoPanels();
    UpdateCaption();
}

TArchiveMainFrame::~TArchiveMainFrame() {
    fRecordingCancel->store(true);
    fPlayTimer->Cancel(kPlayTimer);
}

void TArchiveMainFrame::CreateInfoPanel() {
    // In the top bar after the tool bar: the replay buttons, "График:", the
    // file's time and its caption.
    fDataFileInfoPanel = new QWidget(TopBar());
    fDataFileInfoPanel->setObjectName(QStringLiteral("DataFileInfoPanel"));
    SetAlign(fDataFileInfoPanel, alLeft);
    fControlBar = new QWidget(fDataFileInfoPanel);
    fControlBar->setObjectName(QStringLiteral("DataFileToolBar"));
    SetAlign(fControlBar, alLeft);
    fControlPlay = new QAction(QStringLiteral("Воспроизвести"), this);
    fControlPlay->setObjectName(QStringLiteral("aControlPlay"));
    fControlStop = new QAction(QStringLiteral("Остановить"), this);
    fControlStop->setObjectName(QStringLiteral("aControlStop"));
    fControlStop->setToolTip(QStringLiteral("Остановить воспроизведение"));
    connect(fControlPlay, &QAction::triggered, this, Guarded([this](bool) { Play(); }, kArchiveModule));
    connect(fControlStop, &QAction::triggered, this, Guarded([this](bool) { Stop(); }, kArchiveModule));
    for (QAction* action : {fControlPlay, fControlStop}) {
        auto* button = new QToolButton(fControlBar);
        button->setObjectName(QStringLiteral("tb") + action->objectName());
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        SetAlign(button, alLeft);
        fControlButtons.push_back(button);
    }

    fDataFileInfoEditPanel = new QWidget(fDataFileInfoPanel);
    fDataFileInfoEditPanel->setObjectName(QStringLiteral("DataFileInfoEditPanel"));
    SetAlign(fDataFileInfoEditPanel, alClient);
    fDataFileTitleLabel = new QLabel(QStringLiteral("График:"), fDataFileInfoEditPanel);
    fDataFileTitleLabel->setObjectName(QStringLiteral("DataFileTitleLabel"));
    fDataFileTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetAlign(fDataFileTitleLabel, alLeft);
    fDataFileModifiedLabel = new QLabel(fDataFileInfoEditPanel);
    fDataFileModifiedLabel->setObjectName(QStringLiteral("DataFileModifiedLabel"));
    fDataFileModifiedLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetAlign(fDataFileModifiedLabel, alLeft);
    SetAlignMargins(fDataFileModifiedLabel, QMargins(6, 0, 6, 0));
    fDataFileCaptionEdit = new QLineEdit(fDataFileInfoEditPanel);
    fDataFileCaptionEdit->setObjectName(QStringLiteral("DataFileCaptionEdit"));
    fDataFileCaptionEdit->setReadOnly(true);
    SetAlign(fDataFileCaptionEdit, alLeft);
}

// ---- caption, desktop, top bar ------------------------------------------------------------

QString TArchiveMainFrame::GetCaptionText() { return QStringLiteral("Архив"); }

void TArchiveMainFrame::LoadFirmwareFromDesktop() { UpdateInfoPanels(); }

void TArchiveMainFrame::UpdateTopFont() {
    TCustomMainFrame::UpdateTopFont();
    if (!fDataFileInfoPanel) return; // the base's constructor
    const int height = TopBar()->contentsRect().height();
    const double ppi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    const int padding = static_cast<int>(std::lround(96.0 / ppi * height * 20 / 100));
    fDataFileInfoEditPanel->setContentsMargins(padding, padding, padding, padding);
    // The bar's font for the panel's texts; square buttons at the bar's height.
    const QFont font = DataIndexInfoLabel()->font();
    for (QWidget* text : std::initializer_list<QWidget*>{fDataFileTitleLabel, fDataFileModifiedLabel, fDataFileCaptionEdit})
        text->setFont(font);
    const int icon = height >= 18 ? height - 10 : 8;
    fControlPlay->setIcon(MainFrameIcon(TMainFrameImage::Play, icon));
    fControlStop->setIcon(MainFrameIcon(TMainFrameImage::Stop, icon));
    for (QToolButton* button : fControlButtons) {
        button->setIconSize(QSize(icon, icon));
        button->setFixedSize(height, height);
    }
    fControlBar->resize(height * static_cast<int>(fControlButtons.size()), height);
    for (QLabel* label : {fDataFileTitleLabel, fDataFileModifiedLabel}) label->resize(label->sizeHint().width(), label->height());
    const QMargins margins = fDataFileModifiedLabel->contentsMargins();
    const int fixed = fControlBar->width() + 2 * padding + fDataFileTitleLabel->width() + fDataFileModifiedLabel->width() +
                      margins.left() + margins.right() + 12;
    // At least six times as wide as high; wider for its whole text while
    // the bar has room beside the data-index label.
    const int editHeight = std::max(height - 2 * padding, 1);
    const int room = TopBar()->width() - MenuButton()->width() - ToolBar()->width() - fixed -
                     DataIndexInfoLabel()->sizeHint().width() - 24;
    const int wanted = fDataFileCaptionEdit->fontMetrics().horizontalAdvance(fDataFileCaptionEdit->text()) + 16;
    fDataFileCaptionEdit->resize(std::max(6 * editHeight, std::min(wanted, room)), editHeight);
    fDataFileInfoPanel->resize(fixed + fDataFileCaptionEdit->width(), height);
}

void TArchiveMainFrame::UpdateInfoPanels() {
    if (fDataFile) {
        fDataFileCaptionEdit->setText(fDataFile->Caption());
        fDataFileCaptionEdit->setToolTip(fDataFile->Note());
        fDataFileCaptionEdit->setCursorPosition(0);
        fDataFileModifiedLabel->setText(DateTimeToStr(fDataFile->ModifiedDateTime()));
    }
    fDataFileInfoPanel->setVisible(fDataFile != nullptr);
    UpdateTopFont();
}

// ---- loading a measurement ------------------------------------------------------------------

void TArchiveMainFrame::SetDataFile(const std::shared_ptr<IDataFile>& aValue) {
    if (aValue == fDataFile) return;
    fDataFile = aValue;
    if (fDataFile) {
        try {
            LoadDataFile();
        } catch (...) {
            UpdateInfoPanels();
            throw;
        }
    }
    UpdateInfoPanels();
}

void TArchiveMainFrame::LoadDataFile() {
    if (!fDataFile) throw Exception(QStringLiteral("Файл данных не определен!"));
    fPlayTimer->Cancel(kPlayTimer);
    DropRecordingRead();
    const std::shared_ptr<IDataFile> file = fDataFile;
    const QString firmwareID = file->FirmwareID();
    const std::weak_ptr<int> alive = AliveGuard();
    FirmwareLoadEx(
        firmwareID,
        [this, alive, file] {
            // A later item replaces this one.
            if (!alive.expired() && file == fDataFile) ReadRecording(file);
        },
        [this, alive, firmwareID](int32_t aCode, const QString& aText) {
            if (!alive.expired()) FirmwareLoadFailed(firmwareID, aCode, aText);
        });
}

void TArchiveMainFrame::FirmwareLoadFailed(const QString& aFirmwareID, int32_t aCode, const QString& aText) {
    const QString text =
        aCode == 404 ? Format(QStringLiteral("В блоке записана прошивка %s, на Вашем компьютере эта прошивка отсутствует.\r\n"
                                             "Скачайте её с сайта производителя блока или выберите другую из имеющихся прошивок."),
                              {aFirmwareID})
                     : aText;
    AddErrorMsg(kFirmwareLoadFailed, text, TMsgShowMethod::msmDialog);
}

void TArchiveMainFrame::ReadRecording(const std::shared_ptr<IDataFile>& aFile) {
    DataIndex()->Reset();
    // The items of the package, by name, for the task; it fills only their
    // histories, which lock themselves.
    QHash<QString, ISensorPtr> sensors;
    for (const ISensorPtr& sensor : Sensors()->ToArray())
        if (!sensors.contains(sensor->Name())) sensors.insert(sensor->Name(), sensor);
    QHash<QString, IParameterPtr> parameters;
    for (const IParameterPtr& parameter : Parameters()->ToArray())
        if (!parameters.contains(parameter->Name())) parameters.insert(parameter->Name(), parameter);

    DropRecordingRead();
    const uint64_t serial = ++fRecordingSerial;
    const auto waiting = Find<ILyxWaiting>(GlobalInterfaceContainer());
    if (waiting) {
        waiting->SetStartInterval(kFirmwareLoadWaitingStart);
        waiting->SetStopInterval(kFirmwareLoadWaitingStop);
        waiting->Start(QStringLiteral("Загрузка графика"), aFile->Caption(), nullptr, false);
    }
    const QString fileName = aFile->FullFileName();
    const auto recording = std::make_shared<TRecording>();
    TThreadPool::Default().Run([this, serial, aFile, fileName, sensors, parameters, recording, waiting, alive = AliveGuard(),
                                cancel = fRecordingCancel] {
        try {
            const std::shared_ptr<IStorageStream> storage = LoadStorageFile(fileName);
            std::vector<TNamedData> sensorRecords;
            std::vector<TNamedData> parameterRecords;
            ReadStorageStream(*storage, QStringLiteral("sensors"), fileName, [&](TStream& s) { sensorRecords = ReadHistoryRecords(s); });
            ReadStorageStream(*storage, QStringLiteral("params"), fileName, [&](TStream& s) { parameterRecords = ReadHistoryRecords(s); });
            if (waiting) waiting->QueueProgress(1, 3);
            for (const TNamedData& record : sensorRecords)
                if (sensors.contains(record.Name))
                    GetLogger()->Info(QStringLiteral("Чтение архива датчика \"%s\""), {record.Name}, {kArchiveModule});
            LoadRecords(sensorRecords, sensors, fileName, QStringLiteral("Датчик \"%s\" не найден"), SensorFits, *cancel,
                        recording->Sensors);
            if (waiting) waiting->QueueProgress(2, 3);
            LoadRecords(parameterRecords, parameters, fileName, QStringLiteral("Параметр \"%s\" не найден"),
                        [](IParameter&, IHistory&) { return true; }, *cancel, recording->Parameters);
        } catch (...) {
            recording->Error = std::current_exception();
        }
        // The waiting window ends also when the tab has gone meanwhile.
        MainThread().Queue([this, serial, aFile, recording, alive] {
            if (alive.lock()) InMainThread([this, serial, aFile, recording] { ApplyRecording(serial, aFile, recording); });
        });
        MainThread().Queue([waiting] {
            if (waiting) waiting->Stop();
        });
    });
}

void TArchiveMainFrame::DropRecordingRead() {
    fRecordingCancel->store(true);
    fRecordingCancel = std::make_shared<std::atomic<bool>>(false);
    fRecordingApplied = ++fRecordingSerial;
}

void TArchiveMainFrame::ApplyRecording(uint64_t aSerial, const std::shared_ptr<IDataFile>& aFile,
                                       const std::shared_ptr<TRecording>& aRecording) {
    if (aSerial != fRecordingSerial || Closing()) return;
    fRecordingApplied = aSerial;
    if (aRecording->Error) {
        // Half a recording is not shown: what the task filled goes again.
        for (const auto& s : aRecording->Sensors) s.Item->History()->Clear();
        for (const auto& p : aRecording->Parameters) p.Item->History()->Clear();
        QString text;
        try {
            std::rethrow_exception(aRecording->Error);
        } catch (const std::exception& e) {
            text = ExceptionMessage(e);
        }
        GetLogger()->Error(QStringLiteral("Файл данных \"%s\": %s"), {aFile->FullFileName(), text}, {kArchiveModule});
        ShowPanelDialogError(text, QStringLiteral("Не удалось загрузить график"));
        return;
    }
    for (const auto& s : aRecording->Sensors)
        if (s.HasLast) s.Item->UpdateData(s.Last);
    for (const auto& p : aRecording->Parameters)
        if (p.HasLast) p.Item->Data()->SetHistoryData(p.Last);
    SysVars()->FillValuesFromStrings(aFile->SysVars());
    // The replay starts at the first record.
    const int32_t count = std::max(aFile->TotalCount(), 0);
    DataIndex()->NewCount(count);
    if (count > 0) DataIndex()->SetCurrent(0);
}

// ---- replay ------------------------------------------------------------------------------------------

bool TArchiveMainFrame::Playing() const { return fPlayTimer->Exists(kPlayTimer); }

void TArchiveMainFrame::Play() {
    fPlayTimer->Run(kPlayTimer, [this] { RunGuarded([this] { PlayStep(); }, kArchiveModule); }, kPlayInterval, true);
}

void TArchiveMainFrame::Stop() {
    if (Playing())
        fPlayTimer->Cancel(kPlayTimer);
    else if (DataIndex()->Count() > 0)
        DataIndex()->SetCurrent(0);
}

void TArchiveMainFrame::PlayStep() {
    const auto index = DataIndex();
    const int32_t current = index->GetCurrent();
    if (current + 1 < index->Count())
        index->SetCurrent(current + 1);
    else
        fPlayTimer->Cancel(kPlayTimer);
}

} // namespace dunel
