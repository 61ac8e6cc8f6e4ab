/*
 * Fills a modal window with one row per serial port, has each port probed in the background and
 * hands back the name of a port where a controller answered. A listing or a manual test first
 * empties the list, then adds rows; the first row makes a search object, which the later rows
 * share. The search's callback queues each result to the main thread, where the row is updated if
 * that search is still the current one. Closing goes through a result code, and the freeing waits
 * for the stopped searches on a pool thread before the window is deleted on the main one.
 */
#include "block/ui/findcomportdialog.h"

#include "block/localcomport.h"
#include "block/relaycomport.h"
#include "controls/modal.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/threadpool.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmltypes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace dunel {

namespace {

const QString kFindModule = QStringLiteral("TFindComPortDialog");
// The relay address offered for a remote PC: server:port/hostID.
const QString kDefaultRemoteAddr = QStringLiteral("localhost:5000/comport");
// Bluetooth serial devices, left out unless asked for.
const QString kBluetoothPattern = QStringLiteral("(/bluetooth/|/rfcomm)");
// What a list cell keeps free beside its text (the style's margins and a little air).
constexpr int kCellTextMargins = 16;

// The pictures of the list: a controller answers, none does.
QIcon PortIcon(const QColor& aColor) {
    // The circle runs from 2.5 to 13.5 and the one-pixel pen is centred on its edge, so the
    // drawing covers pixels 2 to 14 and leaves two clear on each side of the 16.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(aColor.darker(150));
    painter.setBrush(aColor);
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pixmap);
}

// A row still being probed shows no picture, but keeps the picture's room,
// so its text does not jump aside when the result's picture arrives.
const QIcon& NoPortIcon() {
    // Built on the first call, not at program load, because a QPixmap needs the application object
    // to exist.
    static const QIcon none = [] {
        QPixmap pixmap(16, 16);
        pixmap.fill(Qt::transparent);
        return QIcon(pixmap);
    }();
    return none;
}

} // namespace

// A list row with the probe record of its port.
class TFindComPortDialog::TBlockListItem : public QTreeWidgetItem {
public:
    // The name goes both into the cell, by which FindItem looks rows up, and into the record, from
    // which DoConnect takes it, so the two agree before the first result comes.
    explicit TBlockListItem(const QString& aPortName) : QTreeWidgetItem(QStringList{aPortName, {}, {}, {}}) {
        FResult.PortName = aPortName;
        setIcon(colPort, NoPortIcon());
    }
    TPortProbeResult FResult;
};

// The number in fAlive is not read; its lifetime is what counts, since queued calls hold it
// weakly. The widget and action pointers have no initialisers in the class, so the body below must
// set each of them before anything uses them.
TFindComPortDialog::TFindComPortDialog(QWidget* aOwner) : QDialog(aOwner), fAlive(std::make_shared<int>(0)) {
    setWindowTitle(QStringLiteral("Подключение к блоку"));
    setObjectName(QStringLiteral("TFindComPortDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    // Each command is a single QAction, so a button, the list's context menu and a key press all
    // reach the same slot.
    fAutoFind = new QAction(QStringLiteral("Обновить"), this);
    fAutoFind->setObjectName(QStringLiteral("aAutoFind"));
    fAutoFind->setToolTip(QStringLiteral("Обновить список доступных портов"));
    fManualTest = new QAction(QStringLiteral("Проверить"), this);
    fManualTest->setObjectName(QStringLiteral("aManualPortNameTest"));
    fManualTest->setToolTip(QStringLiteral("Проверить указанный порт"));
    fDoConnect = new QAction(QStringLiteral("Подключиться"), this);
    fDoConnect->setObjectName(QStringLiteral("aDoConnect"));
    fDoConnect->setToolTip(QStringLiteral("Подключиться к выбранному порту"));

    // Where the ports are: hidden, the local PC is the one offered.
    auto* panel1 = new QWidget(this);
    panel1->setObjectName(QStringLiteral("Panel1"));
    auto* panel1Layout = new QHBoxLayout(panel1);
    fLocal = new QRadioButton(QStringLiteral("На этом компьютере"), panel1);
    // The two radio buttons share a parent and so exclude each other: checking one unchecks the
    // other. AutoFind looks at fLocal, AddPort at fRemote, and they rely on that.
    fLocal->setChecked(true);
    fRemote = new QRadioButton(QStringLiteral("Подключиться к удаленному компьютеру"), panel1);
    fRemoteAddr = new QLineEdit(kDefaultRemoteAddr, panel1);
    panel1Layout->addWidget(fLocal);
    panel1Layout->addWidget(fRemote);
    panel1Layout->addWidget(fRemoteAddr);
    panel1->setVisible(false);
    layout->addWidget(panel1);

    auto* panel2 = new QHBoxLayout();
    auto* tryFind = new QToolButton(this);
    tryFind->setDefaultAction(fAutoFind);
    tryFind->setToolButtonStyle(Qt::ToolButtonTextOnly);
    panel2->addWidget(tryFind);
    fBluetooth = new QCheckBox(QStringLiteral("Искать Bluetooth устройства"), this);
    panel2->addWidget(fBluetooth);
    panel2->addStretch(1);
    panel2->addWidget(new QLabel(QStringLiteral("Вручную:"), this));
    fPortName = new QComboBox(this);
    fPortName->setEditable(true);
    fPortName->setMinimumWidth(140);
    panel2->addWidget(fPortName);
    auto* manualTest = new QToolButton(this);
    manualTest->setDefaultAction(fManualTest);
    manualTest->setToolButtonStyle(Qt::ToolButtonTextOnly);
    panel2->addWidget(manualTest);
    layout->addLayout(panel2);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    fPorts = new QTreeWidget(splitter);
    fPorts->setObjectName(QStringLiteral("lvPorts"));
    fPorts->setColumnCount(4);
    fPorts->setHeaderLabels({QStringLiteral("Порт"), QStringLiteral("Режим"), QStringLiteral("Информация"), QString()});
    fPorts->setRootIsDecorated(false);
    fPorts->setSelectionMode(QAbstractItemView::SingleSelection);
    fPorts->setSelectionBehavior(QAbstractItemView::SelectRows);
    fPorts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fPorts->setContextMenuPolicy(Qt::ActionsContextMenu);
    fPorts->addAction(fAutoFind);
    fPorts->addAction(fDoConnect);
    fPorts->setUniformRowHeights(true);
    // The identity takes the room the other columns leave; they fit their
    // texts. The mode column is as wide as its longest text from the start,
    // so it does not widen when the first result comes.
    QHeaderView* header = fPorts->header();
    // Otherwise the error column, being last, would take the spare width itself and the size
    // FitColumns gives it would not hold.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(colInfo, QHeaderView::Stretch);
    int modeWidth = fPorts->fontMetrics().horizontalAdvance(fPorts->headerItem()->text(colMode));
    for (const TBlockMode mode : {bmUnknown, bmLoader, bmWork})
        modeWidth = std::max(modeWidth, fPorts->fontMetrics().horizontalAdvance(BlockModeToString(mode)));
    // With a longest mode text of 100 pixels the column becomes 116 wide. FitColumns leaves this
    // column alone, so the width set here stays.
    header->resizeSection(colMode, modeWidth + kCellTextMargins);
    FitColumns();
    fPortsInfo = new QPlainTextEdit(splitter);
    fPortsInfo->setObjectName(QStringLiteral("mPortsInfo"));
    fPortsInfo->setReadOnly(true);
    fPortsInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Spare height is shared three to one: of 40 more pixels the list gets about 30 and the text
    // below it about 10.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    fPortsDone = new QPushButton(QStringLiteral("Подключиться"), this);
    fPortsDone->setObjectName(QStringLiteral("btnPortsDone"));
    QFont bold = fPortsDone->font();
    bold.setBold(true);
    fPortsDone->setFont(bold);
    fPortsDone->setDefault(true);
    fCancel = new QPushButton(QStringLiteral("Закрыть"), this);
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    // Without this the Close button would become the default one when it gets the focus, and Enter
    // would then close the window.
    fCancel->setAutoDefault(false);
    buttons->addWidget(fPortsDone);
    buttons->addWidget(fCancel);
    layout->addLayout(buttons);
    // Wide enough for a controller's whole identity beside a port name, its
    // mode and an error.
    resize(980, 440);

    connect(fAutoFind, &QAction::triggered, this, Guarded([this](bool) { AutoFind(); }));
    // Bound to clicked, not toggled: DesktopLoad sets the box with setChecked, which does not emit
    // clicked, so restoring the setting does not start a listing.
    connect(fBluetooth, &QCheckBox::clicked, this, Guarded([this](bool) { AutoFind(); }));
    connect(fManualTest, &QAction::triggered, this, Guarded([this](bool) { ManualPortNameTest(); }));
    connect(fDoConnect, &QAction::triggered, this, Guarded([this](bool) { DoConnect(); }));
    connect(fPortsDone, &QPushButton::clicked, fDoConnect, &QAction::trigger);
    connect(fCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(fPorts, &QTreeWidget::itemDoubleClicked, this, Guarded([this](QTreeWidgetItem*, int) { DoConnect(); }));
    // Enter in the port name tests that port.
    connect(fPortName->lineEdit(), &QLineEdit::returnPressed, fManualTest, &QAction::trigger);
}

// The token goes first, so a result already queued is no longer delivered to this object. Probes
// still running are told to stop but not waited for; their callback just copies the raw pointer,
// and it is used solely in the queued call that the token guards.
TFindComPortDialog::~TFindComPortDialog() {
    fAlive.reset();
    for (const auto& search : fSearches) search->Stop();
}

// An empty name replaces the stored one but leaves the found flag as it was.
void TFindComPortDialog::SetBlockPortName(const QString& aValue) {
    fBlockPortName = aValue;
    if (!aValue.isEmpty()) fBlockFounded = true;
}

bool TFindComPortDialog::IsRemote() const { return fRemote->isChecked(); }

QString TFindComPortDialog::RemoteAddress() const { return fRemoteAddr->text(); }

// Without a "params" child the box keeps its present state.
void TFindComPortDialog::DesktopLoad(const std::shared_ptr<ILyxXmlNode>& aXML) {
    if (!aXML) return;
    if (const auto params = aXML->ChildNodes()->FindByNodeName(QStringLiteral("params")))
        fBluetooth->setChecked(params->GetAttrBool(QStringLiteral("bluetooth")));
}

void TFindComPortDialog::DesktopSave(const std::shared_ptr<ILyxXmlNode>& aXML) {
    if (!aXML) return;
    aXML->ChildNodes()->GetItems(QStringLiteral("params"))->SetAttrBool(QStringLiteral("bluetooth"), fBluetooth->isChecked());
}

// The flag is lowered before the window runs, so results count again after an earlier run, and
// raised after it, so late ones are ignored by ProbeResult. Rows of an earlier run are dropped;
// the listing itself starts from showEvent. True needs mrOk, which DoConnect passes to done.
bool TFindComPortDialog::Execute() {
    fClosing = false;
    ClearList();
    const int result = ExecModal(*this);
    fClosing = true;
    return result == mrOk;
}

void TFindComPortDialog::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    std::weak_ptr<const void> alive = fAlive;
    auto* self = this;
    // The first search starts once the window is up.
    TTask::Run([self, alive] {
        MainThread().Queue(
            [self] {
                QString message;
                // A failure of this listing goes to the log with the text RunLogged filled in.
                if (!RunLogged([self] { self->AutoFind(); }, kFindModule, &message))
                    GetLogger()->Error(QStringLiteral("Ошибка при запуске поиска: %s"), {message}, {kFindModule});
            },
            alive);
    });
}

// Empties the list and detaches the search that served it. With fSearch null, results still on
// their way match nothing in ProbeResult, and the next AddPort makes a new search. Row pointers
// from FindItem and records from PortResult are invalid afterwards.
void TFindComPortDialog::ClearList() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (fSearch) fSearch->Stop();
    // Drops just this reference: fSearches still owns the stopped search.
    fSearch.reset();
    fPorts->setUpdatesEnabled(false);
    // Each removed row leaves a line such as "ttyS7 - deleted" in the text box, which is not
    // cleared.
    for (int i = 0; i < fPorts->topLevelItemCount(); ++i) AddInfoLine(fPorts->topLevelItem(i)->text(colPort) + QStringLiteral(" - deleted"));
    fPorts->clear();
    fPorts->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

// Lists the ports anew and probes them all. The old rows and names go before the listing, so if it
// throws, no stale port is left to pick.
void TFindComPortDialog::AutoFind() {
    ClearList();
    fComPortNames.clear();
    QStringList patterns;
    // The patterns name what to exclude: one pattern with the box unchecked, an empty list with it
    // checked.
    if (!fBluetooth->isChecked()) patterns << kBluetoothPattern;
    QStringList names;
    if (fPortLister) {
        names = fPortLister(patterns);
    } else {
        std::shared_ptr<IComPort> lister;
        if (fLocal->isChecked()) lister = std::make_shared<TComPort>();
        else lister = std::make_shared<TP2PComPort>(fRemoteAddr->text());
        names = lister->GetPortNames(patterns, false);
    }
    SortStringList(names, CompareNaturalText);
    // Rows are added in this same order. Names listed twice stay twice here and in the combo box,
    // while AddPort gives them a single row.
    fComPortNames = names;
    fPortName->clear();
    // Filling an empty combo box makes its first entry current, so a name typed before the listing
    // is replaced by the first port.
    fPortName->addItems(names);
    ClearList();
    for (const QString& name : names) AddPort(name);
}

// Probes just the typed name, which need not be among the listed ones. An empty name is refused
// before ClearList, so the rows shown so far survive the mistake.
void TFindComPortDialog::ManualPortNameTest() {
    const QString name = fPortName->currentText();
    if (name.isEmpty()) {
        ShowErrorBox(QStringLiteral("Укажите порт, к которому будет выполняться подключение!"), QStringLiteral("Ошибка"));
        return;
    }
    ClearList();
    AddPort(name);
}

// Adds a row and hands its port to the list's search; a name that already has a row is ignored.
// The options and the remote address are taken when the first row makes the search, so a later
// change of either takes effect after the next ClearList.
void TFindComPortDialog::AddPort(const QString& aPortName) {
    if (FindItem(aPortName)) return;
    auto* item = new TBlockListItem(aPortName);
    fPorts->addTopLevelItem(item);
    FitColumns();
    if (!fSearch) {
        TPortSearchOptions options = fSearchOptions;
        if (fRemote->isChecked()) options.RemoteURL = fRemoteAddr->text();
        std::weak_ptr<const void> alive = fAlive;
        auto* self = this;
        // The callback needs the address of a search that does not exist yet, so it reads it from
        // this cell, filled below before the first Add. The pointer is raw because a shared one
        // inside the search's own callback would keep the search alive for good; it is compared,
        // not dereferenced.
        auto holder = std::make_shared<const TPortSearch*>(nullptr);
        fSearch = std::make_shared<TPortSearch>(options, [self, alive, holder](const TPortProbeResult& aResult) {
            const TPortSearch* key = *holder;
            MainThread().Queue(
                [self, key, aResult] { RunGuarded([&] { self->ProbeResult(key, aResult); }, kFindModule); }, alive);
        });
        *holder = fSearch.get();
        // Owning every search until the dialog ends also keeps the comparison in ProbeResult
        // sound: a stopped search's address cannot be reused by a later one, whose rows would then
        // take old results.
        fSearches.push_back(fSearch);
    }
    fSearch->Add(aPortName);
}

// The cast holds because AddPort, which makes the rows, creates them as TBlockListItem. The
// comparison is exact, including case.
TFindComPortDialog::TBlockListItem* TFindComPortDialog::FindItem(const QString& aPortName) const {
    for (int i = 0; i < fPorts->topLevelItemCount(); ++i) {
        auto* item = static_cast<TBlockListItem*>(fPorts->topLevelItem(i));
        if (item->text(colPort) == aPortName) return item;
    }
    return nullptr;
}

// The record lives inside the row: a later result overwrites it in place, and ClearList destroys
// it.
const TPortProbeResult* TFindComPortDialog::PortResult(const QString& aPortName) const {
    const TBlockListItem* item = FindItem(aPortName);
    return item ? &item->FResult : nullptr;
}

void TFindComPortDialog::FitColumns() {
    // A cell's size hint holds its margins and the picture, not the air between columns.
    for (const int column : {colPort, colError}) {
        // The wider of header and widest cell, plus 16: a header of 40 pixels over cells of 90 and
        // 120 gives 136. It is worked out afresh each time, so a column also narrows when a long
        // error text goes.
        int width = fPorts->fontMetrics().horizontalAdvance(fPorts->headerItem()->text(column));
        for (int row = 0; row < fPorts->topLevelItemCount(); ++row)
            width = std::max(width, fPorts->sizeHintForIndex(fPorts->model()->index(row, column)).width());
        fPorts->header()->resizeSection(column, width + kCellTextMargins);
    }
}

void TFindComPortDialog::AddInfoLine(const QString& aText) { fPortsInfo->appendPlainText(aText); }

// Takes one report of a port's state into its row. A port may report several times: unfinished
// states blank the mode and the picture, a finished one sets them.
void TFindComPortDialog::ProbeResult(const TPortSearch* aSearch, const TPortProbeResult& aResult) {
    // After ClearList fSearch is null or another search, so a result of the old list ends here and
    // cannot touch a row of the same name in the new one.
    if (fClosing || aSearch != fSearch.get()) return;
    const bool final = aResult.State != TPortProbeState::ppsWaiting && aResult.State != TPortProbeState::ppsProbing;
    // Written before the row is looked up, so a controller's identity is noted even when no row
    // bears that port name.
    if (aResult.Mode != bmUnknown) AddInfoLine(QStringLiteral("bmc: ") + aResult.InfoText);
    TBlockListItem* item = FindItem(aResult.PortName);
    if (!item) {
        if (final && !aResult.ErrorText.isEmpty()) AddInfoLine(aResult.ErrorText);
        return;
    }
    item->FResult = aResult;
    item->setText(colMode, final ? BlockModeToString(aResult.Mode) : QString());
    item->setText(colError, aResult.ErrorText);
    FitColumns();
    if (!final) {
        item->setIcon(colPort, NoPortIcon());
        return;
    }
    if (aResult.Mode != bmUnknown) {
        static const QIcon found = PortIcon(QColor(0x2E, 0xA0, 0x43));
        item->setIcon(colPort, found);
        item->setText(colInfo, aResult.InfoText);
        // Results come in the order the probes finish, so the first controller to answer is
        // selected, not the topmost. A row the user has already selected is left alone.
        if (fPorts->selectedItems().isEmpty()) fPorts->setCurrentItem(item);
    } else {
        static const QIcon none = PortIcon(QColor(0xC6, 0x28, 0x28));
        item->setIcon(colPort, none);
        item->setText(colInfo, QString());
        // A row picked while its probe was running stops being the current one when no controller
        // is found there.
        if (fPorts->currentItem() == item) fPorts->setCurrentItem(nullptr);
    }
    // Applies to rows with a controller too: one in its loader has both an identity and an error
    // text.
    if (!aResult.ErrorText.isEmpty()) AddInfoLine(item->text(colPort) + QStringLiteral(": ") + aResult.ErrorText);
}

// Accepts the selected row if a controller answered there, in loader or work mode alike. The found
// flag is lowered first, so a refused attempt also cancels one set through SetBlockPortName.
void TFindComPortDialog::DoConnect() {
    fBlockFounded = false;
    const auto* item = static_cast<const TBlockListItem*>(fPorts->currentItem());
    // A current item need not be selected, so both are asked; a null item covers an empty list.
    if (item && item->isSelected() && item->FResult.Mode != bmUnknown) {
        fBlockFounded = true;
        fBlockPortName = item->FResult.PortName;
        done(mrOk);
        return;
    }
    ShowErrorBox(QStringLiteral("Необходимо выбрать порт, к которому подключен блок!"), QStringLiteral("Ошибка"));
}

// Ends the dialog without blocking the main thread. The caller must not use its pointer
// afterwards, since the deletion comes at a later turn of the event loop.
void TFindComPortDialog::FutureFree() {
    GetLogger()->Debug(QStringLiteral("Диалог поиска блока: завершение процессов"), {}, {kFindModule});
    fClosing = true;
    for (const auto& search : fSearches) search->Stop();
    hide();
    // The pool task gets references of its own, so the searches outlive the dialog if the owner
    // frees it during the wait.
    const std::vector<std::shared_ptr<TPortSearch>> searches = fSearches;
    // The limit is per search and the searches are waited for in turn: with a probe timeout of
    // 3000 ms each gets up to 4000 ms, two of them up to 8000.
    const int timeout = fSearchOptions.ProbeTimeoutMs + 1000;
    // The owner may have freed the dialog meanwhile.
    QPointer<TFindComPortDialog> self(this);
    TTask::Run([searches, timeout, self] {
        for (const auto& search : searches) search->WaitIdle(timeout);
        // A widget may be destroyed on the main thread only, hence the way back. If the dialog is
        // already gone the pointer is null, the delete does nothing and the line is still logged.
        MainThread().Queue([self] {
            RunLogged([self] {
                delete self.data();
                GetLogger()->Info(QStringLiteral("Диалог поиска блока: все процессы завершены"), {}, {kFindModule});
            });
        });
    });
}

} // namespace dunel
