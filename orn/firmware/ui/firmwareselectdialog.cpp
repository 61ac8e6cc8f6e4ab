/*
 * Lets the user pick one package from a collection and add package files to the collection's
 * folder. Opening the dialog starts a scan; its end leads to a fill that copies and sorts the
 * entries on a worker and shows them on the main thread, where the list box and fFirmwares are
 * kept row for row the same. Adding files goes through a check on a worker, questions on the main
 * thread, copying on a worker and a closing report. Steps queued back to the main thread carry a
 * weak reference to fAlive, and a serial number lets an overtaken fill be dropped. The folder and
 * the collection must be set before the dialog is executed.
 */
#include "orn/firmware/ui/firmwareselectdialog.h"

#include "controls/align.h"
#include "controls/filedialog.h"
#include "controls/gfxgraphutils.h"
#include "controls/infoframe.h"
#include "controls/modal.h"
#include "controls/ownerdraw.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/threadpool.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/storage.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace dunel {

namespace {

// Names this dialog as the source in guarded calls, worker runs and log entries.
const QString kSelectModule = QStringLiteral("TFirmwareSelectDialog");

// Space around the texts of a list line.
constexpr int kItemMargin = 6;
// How far the note lines are indented.
constexpr int kNoteIndent = 20;

// One row ties the text shown in the combo box to the comparer settings it stands for.
struct TSortChoice {
    const char16_t* Text;
    TFirmwareComparer::TFirmwareSortType SortType;
    bool Descending;
};

// The combo box is filled in this order and its index is used directly as the row number here, so
// the two must not be reordered apart. Row 0 is the initial choice and row 3 is the fallback, so
// moving rows changes both.
constexpr TSortChoice kSortChoices[] = {
    {u"по дате (новые сначала)", TFirmwareComparer::stByDate, true},
    {u"по дате (старые сначала)", TFirmwareComparer::stByDate, false},
    {u"по названию (обратный порядок)", TFirmwareComparer::stByName, true},
    {u"по названию", TFirmwareComparer::stByName, false},
};

// Any index outside the table sorts by name.
TFirmwareComparer ComparerOfChoice(int aIndex) {
    // A combo box without a current item reports -1, which fails the first test and gives row 3;
    // an index of 4 fails the second and gives the same row.
    const TSortChoice& choice = aIndex >= 0 && aIndex < static_cast<int>(std::size(kSortChoices)) ? kSortChoices[aIndex]
                                                                                                : kSortChoices[3];
    return TFirmwareComparer(choice.SortType, choice.Descending);
}

// The row height and the drawing both count lines through this function, so a note takes the same
// number of lines in each. "a\r\nb" gives "a" and "b", while a note that ends with a line break
// gives one more, empty line.
QStringList NoteLines(const QString& aNote) {
    // Splitting an empty string would yield one empty line, and a package without a note would get
    // a blank line under its ID.
    if (aNote.isEmpty()) return {};
    QStringList lines = aNote.split(u'\n');
    for (QString& line : lines)
        if (line.endsWith(u'\r')) line.chop(1);
    return lines;
}

// Empty when the file is a package the program reads whole, else why not.
QString PackageFileError(const QString& aFileName) {
    // The package is really loaded and then thrown away, so damage deep inside the file is found
    // as well as a wrong version. An exception becomes the returned text, which lets the caller go
    // on with the next file.
    try {
        auto firmware = std::make_shared<TFirmware>();
        firmware->SetLoader(NewFirmwareLoader(DetectFirmwareFileVersion(aFileName), aFileName));
        firmware->Load();
        return {};
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
}

// Takes the font by value, so the caller's font is left as it was.
QFont BoldFont(QFont aFont, bool aBold) {
    aFont.setBold(aBold);
    return aFont;
}

} // namespace

// Joins the words that apply: a deprecated and inactive package gives "устарела | заблокирована",
// an active one that is not deprecated gives an empty string. Drawing relies on the empty result
// to give the ID more room.
QString FirmwareStatusText(const IFirmwarePropsPtr& aProps) {
    QStringList words;
    if (aProps->IsDeprecated()) words << QStringLiteral("устарела");
    if (!aProps->Active()) words << QStringLiteral("заблокирована");
    return words.join(QStringLiteral(" | "));
}

// The order matters: the load action must exist before CreateLoadSheet attaches it to a button,
// and both sheets must exist before their widgets are connected. The combo box gets its first
// index while still unconnected, so no fill starts before a collection is assigned.
TFirmwareSelectDialog::TFirmwareSelectDialog(QWidget* aOwner) : TDialog(aOwner) {
    setObjectName(QStringLiteral("TFirmwareSelectDialog"));
    setWindowTitle(QStringLiteral("Выбор прошивки"));

    fLoadOrn = new QAction(QStringLiteral("Загрузить из файла"), this);
    fLoadOrn->setObjectName(QStringLiteral("aLoadOrn"));
    fLoadOrn->setToolTip(QStringLiteral("Загрузить прошивку из файла"));

    SetPadding(MainPanel(), QMargins(10, 10, 10, 0));
    fInfoFrame = new TInfoFrame(MainPanel());
    fInfoFrame->setObjectName(QStringLiteral("InfoFrame1"));
    SetAlign(fInfoFrame, alTop);
    SetAlignMargins(fInfoFrame, QMargins(0, 0, 0, 8));
    fInfoFrame->hide();
    fPageControl = new QTabWidget(MainPanel());
    fPageControl->setObjectName(QStringLiteral("PageControl"));
    SetAlign(fPageControl, alClient);
    CreateListSheet();
    CreateLoadSheet();

    fFirmwareCountLabel = new QLabel(QStringLiteral("..."), ButtonsPanel());
    fFirmwareCountLabel->setObjectName(QStringLiteral("FirmwareCountLabel"));
    fFirmwareCountLabel->setToolTip(QStringLiteral("Информация о найденных прошивках"));
    fFirmwareCountLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetAlign(fFirmwareCountLabel, alClient);
    SetAlignMargins(fFirmwareCountLabel, QMargins(0, 8, 6, 0));
    OkButton()->setText(QStringLiteral("Готово"));
    OkButton()->setFont(BoldFont(OkButton()->font(), true));
    OkButton()->setDefault(true);

    connect(fLoadOrn, &QAction::triggered, this, Guarded([this](bool) { LoadOrn(); }, kSelectModule));
    connect(fGoToLoadButton, &QPushButton::clicked, this,
            Guarded([this](bool) { fPageControl->setCurrentWidget(fLoadSheet); }, kSelectModule));
    connect(fSortByComboBox, &QComboBox::currentIndexChanged, this, Guarded([this](int) { FillList(); }, kSelectModule));
    connect(fFirmwareListBox, &QListWidget::itemSelectionChanged, this, Guarded([this] { UpdateControls(); }, kSelectModule));
    connect(fFirmwareListBox, &QListWidget::itemDoubleClicked, this,
            Guarded([this](QListWidgetItem*) { DoubleClicked(); }, kSelectModule));
    resize(600, 480);
}

// The token is released before anything else, so that steps still queued with a weak reference to
// it can tell that the dialog is gone. Unsubscribing goes to the collection that was subscribed
// to, which need not be the one assigned now.
TFirmwareSelectDialog::~TFirmwareSelectDialog() {
    fAlive.reset();
    if (fSubscribed && fSubscription) fSubscribed->Events()->Unsubscribe(fSubscription);
}

// Builds two panels in one sheet, one for an empty collection and one with the list.
// UpdateControls shows exactly one of them at a time.
void TFirmwareSelectDialog::CreateListSheet() {
    fFirmwareListSheet = new QWidget();
    fFirmwareListSheet->setObjectName(QStringLiteral("FirmwareListSheet"));
    fPageControl->addTab(fFirmwareListSheet, QStringLiteral("Список прошивок"));
    auto* sheet = new QVBoxLayout(fFirmwareListSheet);

    fEmptyListPanel = new QWidget(fFirmwareListSheet);
    fEmptyListPanel->setObjectName(QStringLiteral("EmptyListPanel"));
    auto* empty = new QVBoxLayout(fEmptyListPanel);
    fLabelNOOrns = new QLabel(QStringLiteral("Прошивки отсутствуют!"), fEmptyListPanel);
    fLabelNOOrns->setObjectName(QStringLiteral("LabelNOOrns"));
    QFont large = fLabelNOOrns->font();
    large.setPointSize(large.pointSize() + 4);
    fLabelNOOrns->setFont(large);
    fGoToLoadButton = new QPushButton(QStringLiteral("Перейти к загрузке  >>>"), fEmptyListPanel);
    fGoToLoadButton->setObjectName(QStringLiteral("GoToLoadButton"));
    fGoToLoadButton->setAutoDefault(false);
    empty->addStretch(1);
    empty->addWidget(fLabelNOOrns, 0, Qt::AlignHCenter);
    empty->addSpacing(12);
    empty->addWidget(fGoToLoadButton, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    sheet->addWidget(fEmptyListPanel);
    // Hidden at first, because before the first fill nothing is known about the collection's
    // contents.
    fEmptyListPanel->hide();

    fFirmwareListPanel = new QWidget(fFirmwareListSheet);
    fFirmwareListPanel->setObjectName(QStringLiteral("FirmwareListPanel"));
    auto* list = new QVBoxLayout(fFirmwareListPanel);
    list->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout();
    header->addWidget(new QLabel(QStringLiteral("Выберите прошивку из списка:"), fFirmwareListPanel), 1);
    auto* sortBy = new QLabel(QStringLiteral("Сортировка:"), fFirmwareListPanel);
    sortBy->setObjectName(QStringLiteral("SortByLabel"));
    header->addWidget(sortBy);
    fSortByComboBox = new QComboBox(fFirmwareListPanel);
    fSortByComboBox->setObjectName(QStringLiteral("SortByComboBox"));
    // Adds the items in table order, which is what makes the combo box index a valid row of
    // kSortChoices.
    for (const TSortChoice& choice : kSortChoices) fSortByComboBox->addItem(QString::fromUtf16(choice.Text));
    fSortByComboBox->setCurrentIndex(0);
    header->addWidget(fSortByComboBox);
    list->addLayout(header);
    // Both callbacks receive a row number and look the package up in fFirmwares; the text of the
    // list item itself is not what gets painted.
    fFirmwareListBox = CreateOwnerDrawList(
        fFirmwareListPanel, {.Draw = [this](QPainter& aPainter, const QRect& aRect, int aIndex,
                                            const QStyleOptionViewItem& aOption) { DrawItem(aPainter, aRect, aIndex, aOption); },
                             .Height = [this](int aIndex, int) { return ItemHeight(aIndex); }});
    fFirmwareListBox->setObjectName(QStringLiteral("FirmwareListBox"));
    fFirmwareListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    list->addWidget(fFirmwareListBox, 1);
    sheet->addWidget(fFirmwareListPanel);
}

// Needs fLoadOrn to be created already, since the button takes its text and behaviour from that
// action.
void TFirmwareSelectDialog::CreateLoadSheet() {
    fLoadSheet = new QWidget();
    fLoadSheet->setObjectName(QStringLiteral("LoadSheet"));
    fPageControl->addTab(fLoadSheet, QStringLiteral("Загрузка прошивки"));
    auto* sheet = new QVBoxLayout(fLoadSheet);
    sheet->addWidget(new QLabel(QStringLiteral("Загрузка прошивки возможна следующими способами:"), fLoadSheet));
    auto* group = new QGroupBox(QStringLiteral(" 1. Загрузка файла "), fLoadSheet);
    auto* inGroup = new QVBoxLayout(group);
    auto* explanation = new QLabel(
        QStringLiteral("Для загрузки файла прошивки нажмите кнопку \"Загрузить...\", в появившемся окне выберите нужный "
                       "файл прошивки и нажмите кнопку \"Открыть\". После этого файл прошивки будет добавлен в список "
                       "доступных прошивок."),
        group);
    explanation->setWordWrap(true);
    inGroup->addWidget(explanation);
    auto* row = new QHBoxLayout();
    auto* load = new QToolButton(group);
    load->setObjectName(QStringLiteral("LoadOrnButton"));
    // With a default action the button follows the action's enabled state, so SetCopying has to
    // switch only the action.
    load->setDefaultAction(fLoadOrn);
    load->setToolButtonStyle(Qt::ToolButtonTextOnly);
    row->addWidget(load);
    row->addStretch(1);
    inGroup->addLayout(row);
    fLoadStatusLabel = new QLabel(group);
    fLoadStatusLabel->setObjectName(QStringLiteral("LoadStatusLabel"));
    fLoadStatusLabel->setWordWrap(true);
    inGroup->addWidget(fLoadStatusLabel);
    sheet->addWidget(group);
    sheet->addStretch(1);
}

// Throws rather than returning an empty path, so that neither a scan nor a copy starts without a
// folder.
QString TFirmwareSelectDialog::Folder() const {
    if (fFolder.isEmpty()) throw Exception(QStringLiteral("Необходимо задать каталог, где размещаются прошивки!"));
    return fFolder;
}

// Turns the selected row into an entry of fFirmwares. Nothing selected, or a row beyond the
// vector, gives null, which CanOk treats as no choice.
IFirmwarePtr TFirmwareSelectDialog::SelectedFirmware() const {
    const QList<QListWidgetItem*> selected = fFirmwareListBox->selectedItems();
    if (selected.isEmpty()) return nullptr;
    const int row = fFirmwareListBox->row(selected.first());
    return row >= 0 && row < static_cast<int>(fFirmwares.size()) ? fFirmwares[static_cast<size_t>(row)] : nullptr;
}

bool TFirmwareSelectDialog::CanOk() { return TDialog::CanOk() && SelectedFirmware() != nullptr; }

// Both preconditions are checked before the state is touched, so a failure leaves the previous
// subscription in place. The subscription is made before the scan starts; the other way round, the
// end of a quick scan could be missed and the list would stay unfilled.
void TFirmwareSelectDialog::BeforeExecute() {
    TDialog::BeforeExecute();
    const QString folder = Folder();
    if (!fFirmwareCollection) throw Exception(QStringLiteral("FirmwareCollection - not assigned!"));
    fFirmwareCountLabel->setText(QStringLiteral("..."));
    fPageControl->setCurrentWidget(fFirmwareListSheet);
    // Marks the list as not yet known, so the panel for an empty collection cannot appear while
    // the scan is running.
    fFilled = false;

    // The dialog can be executed more than once; without this, each opening would add a
    // subscription and one scan would trigger several fills.
    if (fSubscribed && fSubscription) fSubscribed->Events()->Unsubscribe(fSubscription);
    auto* self = this;
    const std::weak_ptr<const void> alive = fAlive;
    // The end of a scan is announced on the main thread; the fill runs as a
    // queued step of its own all the same.
    fSubscription = fFirmwareCollection->Events()->SubscribeProc(
        fAlive,
        [self, alive] { MainThread().Queue([self] { RunGuarded([self] { self->FillList(); }, kSelectModule); }, alive); },
        {FirmwareCollectionScanned}, TCallType::Sync);
    // Remembered separately because fFirmwareCollection may be replaced later, while unsubscribing
    // has to reach the collection that holds the subscription.
    fSubscribed = fFirmwareCollection;
    fFirmwareCollection->Scan(folder);
}

// Runs after a scan and after a change of the sort order. Everything read from widgets or fields
// is taken here on the main thread; the worker uses only the captured copies and merely passes the
// dialog's pointer on.
void TFirmwareSelectDialog::FillList() {
    if (!fFirmwareCollection) throw Exception(QStringLiteral("FirmwareCollection - not assigned!"));
    const TFirmwareComparer comparer = ComparerOfChoice(fSortByComboBox->currentIndex());
    // Numbers the fills in order of request. If fill 4 is still sorting when the user picks
    // another order, fill 5 starts, and ShowFilled ignores the result of 4 even when it arrives
    // last.
    const uint64_t serial = ++fFillSerial;
    // The shared pointer captured by the worker keeps the collection alive even if the dialog is
    // closed or given another one.
    const IFirmwareCollectionPtr collection = fFirmwareCollection;
    const std::weak_ptr<const void> alive = fAlive;
    auto* self = this;
    TTask::Run([collection, comparer, serial, alive, self] {
        RunLogged(
            [&] {
                std::vector<IFirmwarePtr> items;
                {
                    // The lock is held only while the entries are copied; the sort below works on
                    // the copy, so a long sort does not keep others from the collection.
                    auto list = LockedList(collection);
                    items = list->ToArray();
                }
                comparer.Sort(items);
                MainThread().Queue(
                    [self, serial, items = std::move(items)]() mutable {
                        RunGuarded([&] { self->ShowFilled(serial, std::move(items)); }, kSelectModule);
                    },
                    alive);
            },
            kSelectModule);
    });
}

// Replaces the shown entries, updates the count and restores the selection. Runs on the main
// thread, queued by FillList.
void TFirmwareSelectDialog::ShowFilled(uint64_t aSerial, std::vector<IFirmwarePtr> aFirmwares) {
    if (aSerial != fFillSerial) return; // a later fill is on its way
    fShownSerial = aSerial;
    // Must be read before fFirmwares is replaced, because the selected row is an index into the
    // old vector. With nothing selected, the current package is looked for instead.
    IFirmwarePtr keep = SelectedFirmware();
    if (!keep) keep = fCurrentFirmware;
    fFirmwares = std::move(aFirmwares);
    {
        // Clearing and refilling would otherwise report selection changes and run UpdateControls
        // on a half-filled list. The blocker ends with this block, so the selection made further
        // down is announced normally.
        const QSignalBlocker blocker(fFirmwareListBox);
        fFirmwareListBox->setUpdatesEnabled(false);
        fFirmwareListBox->clear();
        for (const IFirmwarePtr& firmware : fFirmwares) fFirmwareListBox->addItem(firmware->Props()->ID());
        fFirmwareListBox->setUpdatesEnabled(true);
    }
    fFilled = true;
    const int count = fFirmwareListBox->count();
    // The total is read now, while the entries were copied earlier, so the two can differ: 12
    // shown of 15 held gives "Всего: 12 из 15", and equal numbers give the short form.
    const int32_t total = fFirmwareCollection ? fFirmwareCollection->Count() : count;
    fFirmwareCountLabel->setText(count < total ? Format(QStringLiteral("Всего: %d из %d"), {count, total})
                                               : Format(QStringLiteral("Всего: %d"), {count}));
    // Each scan reads the cache into new entries, so the tab's package (an
    // entry of an earlier scan) is found again by its ID.
    auto found = keep ? std::find(fFirmwares.begin(), fFirmwares.end(), keep) : fFirmwares.end();
    // The same object is found after a mere change of sorting; only when that fails are the IDs
    // compared. If several entries share the ID, the first in the current order is selected.
    if (keep && found == fFirmwares.end()) {
        const QString id = keep->Props()->ID();
        found = std::find_if(fFirmwares.begin(), fFirmwares.end(), [&](const IFirmwarePtr& aF) { return aF->Props()->ID() == id; });
    }
    if (found != fFirmwares.end()) {
        const int row = static_cast<int>(found - fFirmwares.begin());
        fFirmwareListBox->setCurrentRow(row);
        fFirmwareListBox->scrollToItem(fFirmwareListBox->item(row));
    }
    // Needed even though selecting a row signals a change: when no row was found, nothing else
    // would refresh the button and the panels.
    UpdateControls();
}

// Derives the button state and the visible panel afresh from the selection and the list, so it can
// be called at any time and as often as needed.
void TFirmwareSelectDialog::UpdateControls() {
    TDialog::UpdateControls();
    OkButton()->setEnabled(CanOk());
    // Until the first fill the list is not known to be empty.
    const bool empty = fFilled && fFirmwareListBox->count() == 0;
    fEmptyListPanel->setVisible(empty);
    fFirmwareListPanel->setVisible(!empty);
}

// The state is refreshed first, and the choice then goes through the OK button, so a double click
// follows the same path and the same condition as pressing it.
void TFirmwareSelectDialog::DoubleClicked() {
    UpdateControls();
    if (OkButton()->isEnabled()) OkButton()->click();
}

// Must leave room for what DrawItem paints. With a font height of 16 and a two-line note this
// gives 3 * (16 + 6) + 6 = 72, while drawing uses 22 for the first line, a gap of 3 and 2 * 19 for
// the note, 63 in all. A change of spacing in either method has to be matched in the other.
int TFirmwareSelectDialog::ItemHeight(int aIndex) const {
    if (aIndex < 0 || aIndex >= static_cast<int>(fFirmwares.size())) return 0;
    const int lines = 1 + static_cast<int>(NoteLines(fFirmwares[static_cast<size_t>(aIndex)]->Props()->Note()).size());
    return lines * (QFontMetrics(fFirmwareListBox->font()).height() + kItemMargin) + kItemMargin;
}

// Paints the whole row itself: background, ID, date, note, status and focus frame. The range check
// covers a row number that has no entry in fFirmwares.
void TFirmwareSelectDialog::DrawItem(QPainter& aPainter, const QRect& aRect, int aIndex, const QStyleOptionViewItem& aOption) const {
    if (aIndex < 0 || aIndex >= static_cast<int>(fFirmwares.size())) return;
    const IFirmwarePropsPtr props = fFirmwares[static_cast<size_t>(aIndex)]->Props();
    const bool selected = aOption.state.testFlag(QStyle::State_Selected);
    const QPalette& palette = fFirmwareListBox->palette();

    // A package that is not offered for use keeps a reddish tint, selected or not.
    TColor background = QColorToTColor(palette.color(selected ? QPalette::Highlight : QPalette::Base));
    if (!props->Active()) background = GfxContrastColorRGB(background, 0, 10, 10);
    aPainter.fillRect(aRect, TColorToQColor(background));
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);

    // The weight is set explicitly both ways, so the measurements and the contrast between ID and
    // note do not depend on the list box's own font weight.
    const QFont plain = BoldFont(fFirmwareListBox->font(), false);
    const QFont bold = BoldFont(plain, true);
    const QFontMetrics plainMetrics(plain);
    const int lineHeight = plainMetrics.height();
    const QRect first(aRect.left() + kItemMargin, aRect.top(), aRect.width() - 2 * kItemMargin, lineHeight + kItemMargin);

    // Right to left on the first line: the date, the status words, the ID
    // in what is left, so that none runs into another.
    const QString date = DateToStr(props->FirmwareDateTime());
    const int dateWidth = plainMetrics.horizontalAdvance(date);
    const QString status = FirmwareStatusText(props);
    // Reserves at least the width of the sample text for the date, so the status words of
    // different rows end at the same place even though their dates differ in width.
    const int statusRight =
        first.x() + first.width() - std::max(plainMetrics.horizontalAdvance(QStringLiteral("XX.XX.XX.XXXX")), dateWidth) - 12;
    // With first.x() 6, width 400, a date 70 wide and a sample 90 wide, statusRight is 406 - 90 -
    // 12 = 304. A status 60 wide puts idRight at 304 - 60 - 12 = 232; without a status it is 406 -
    // 70 - 12 = 324.
    const int idRight = status.isEmpty() ? first.x() + first.width() - dateWidth - 12
                                         : statusRight - plainMetrics.horizontalAdvance(status) - 12;
    // In a very narrow list the date and status can use up the line; the width then stays at 0
    // instead of going negative.
    const int idWidth = std::max(0, idRight - first.x());

    aPainter.setFont(bold);
    aPainter.setPen(text);
    aPainter.drawText(QRect(first.x(), first.y(), idWidth, first.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(bold).elidedText(props->ID(), Qt::ElideRight, idWidth));

    aPainter.setFont(plain);
    // The date is drawn in a shade derived from the text colour, so it stays matched to both the
    // selected and the normal row. The pen is set back afterwards for the note.
    aPainter.setPen(TColorToQColor(GfxContrastColor(QColorToTColor(text), 30)));
    aPainter.drawText(first, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, date);
    aPainter.setPen(text);

    const int noteLeft = first.x() + kNoteIndent;
    const int noteWidth = std::max(0, first.x() + first.width() - noteLeft);
    // Starts the note 3 pixels below the first line, and each note line advances by the line
    // height plus 3; ItemHeight allows 6 per line, which covers this.
    int top = first.y() + first.height() + 3;
    for (const QString& line : NoteLines(props->Note())) {
        aPainter.drawText(QRect(noteLeft, top, noteWidth, lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          plainMetrics.elidedText(line, Qt::ElideRight, noteWidth));
        top += lineHeight + 3;
    }

    if (!status.isEmpty()) {
        aPainter.setPen(TColorToQColor(clRed));
        aPainter.drawText(QRect(first.x(), first.y(), std::max(0, statusRight - first.x()), first.height()),
                          Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, status);
    }
    if (aOption.state.testFlag(QStyle::State_HasFocus)) {
        aPainter.setPen(QPen(text, 1, Qt::DotLine));
        aPainter.setBrush(Qt::NoBrush);
        // An outline drawn with a pen one pixel wide extends one pixel past the rectangle's width
        // and height, so it is shrunk to keep the right and bottom edges inside the row.
        aPainter.drawRect(aRect.adjusted(0, 0, -1, -1));
    }
}

// Keeps the flag, the action and the status text in step. Each path that ends a load has to come
// back here with false, or the action stays disabled and LoadOrn keeps returning at once.
void TFirmwareSelectDialog::SetCopying(bool aValue, const QString& aStatus) {
    fCopying = aValue;
    fLoadOrn->setEnabled(!aValue);
    fLoadStatusLabel->setText(aStatus);
}

// First stage of adding files: asks for them and has them checked on a worker, which hands the
// results to CopyChecked.
void TFirmwareSelectDialog::LoadOrn() {
    if (fCopying) return;
    // Fetched before the file dialog opens, so a missing folder is reported before the user has
    // chosen anything.
    const QString folder = Folder();
    QFileDialog dialog(this, QStringLiteral("Загрузка файла прошивки"));
    PrepareFileDialog(dialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QStringLiteral("Файлы прошивок (*.m3 *.m *.orn)"));
    dialog.setDefaultSuffix(QStringLiteral("m3"));
    // The places on the left are read whole too.
    auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    // These child widgets are looked up by Qt's internal object names, so they may be absent; the
    // dialog then simply keeps its default division.
    if (places && splitter && splitter->count() == 2) {
        int wanted = 0;
        for (int row = 0; row < places->model()->rowCount(); ++row)
            wanted = std::max(wanted, places->fontMetrics().horizontalAdvance(places->model()->index(row, 0).data().toString()));
        const int icon = places->iconSize().isValid() ? places->iconSize().width() : places->style()->pixelMetric(QStyle::PM_SmallIconSize);
        // Adds the icon, both frame edges and some spacing to the longest name: 110 + 16 + 2 * 1 +
        // 24 gives 152, leaving 728 of the 880 for the file list.
        wanted += icon + 2 * places->frameWidth() + 24;
        splitter->setSizes({wanted, 880 - wanted});
    }
    dialog.resize(880, 540);
    if (ExecModal(dialog) != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return;

    // Set before the worker starts, so a second load cannot begin during the check.
    SetCopying(true, QStringLiteral("Проверка файлов прошивок..."));
    const std::weak_ptr<const void> alive = fAlive;
    auto* self = this;
    // Reading whole packages takes a while: off the main thread.
    TTask::Run([files, folder, alive, self] {
        // Keeps one result per chosen file, in the order chosen; a bad file only gets an error
        // text and does not stop the others.
        std::vector<TCheckedFile> checked;
        for (const QString& file : files) checked.push_back({file, PackageFileError(file)});
        MainThread().Queue(
            [self, folder, checked] {
                // If CopyChecked fails with an exception, the copying state is cleared here;
                // otherwise loading would stay blocked for the rest of the dialog's life.
                if (!RunGuarded([&] { self->CopyChecked(folder, checked); }, kSelectModule)) self->SetCopying(false, {});
            },
            alive);
    });
}

// Second stage: reports the refused files together, asks about each one that would overwrite
// another, and passes the rest to a worker. Runs on the main thread because it shows message
// boxes.
void TFirmwareSelectDialog::CopyChecked(const QString& aFolder, const std::vector<TCheckedFile>& aFiles) {
    // Closed meanwhile: nobody is there to answer.
    if (!isVisible()) {
        // The dialog object may be shown again, so the state has to be cleared even though nothing
        // is copied.
        SetCopying(false, {});
        return;
    }
    QStringList refused;
    for (const TCheckedFile& file : aFiles)
        if (!file.Error.isEmpty())
            refused << Format(QStringLiteral("Файл \"%s\" не является файлом прошивки или повреждён и не будет загружен: %s"),
                              {QFileInfo(file.FileName).fileName(), file.Error});
    if (!refused.isEmpty()) {
        // The text is passed as an argument rather than as the format, so a percent sign in a file
        // name is not taken for a placeholder.
        GetLogger()->Error(QStringLiteral("%s"), {refused.join(u'\n')}, {kSelectModule});
        ShowErrorBox(refused.join(u'\n'), QStringLiteral("Ошибка"));
    }

    std::vector<TCopy> copies;
    for (const TCheckedFile& file : aFiles) {
        if (!file.Error.isEmpty()) continue;
        const QFileInfo source(file.FileName);
        // The collection finds a package's file in any letter case: a copy
        // replaces such a file rather than standing beside it.
        const QString existing = FindFileNoCase(aFolder, source.fileName());
        // Declining skips only this file; the remaining ones are still asked about and copied.
        if (!existing.isEmpty() &&
            !AskYesNo(Format(QStringLiteral("Прошивка \"%s\" уже загружена. Перезаписать файл прошивки ?"), {source.completeBaseName()}),
                      QStringLiteral("Подтверждение")))
            continue;
        // An existing file is replaced under the name it already has: choosing "A.m3" when the
        // folder holds "a.M3" writes to "a.M3".
        copies.push_back({file.FileName, existing.isEmpty() ? NormalizeDirPath(aFolder) + source.fileName() : existing});
    }
    if (copies.empty()) {
        SetCopying(false, {});
        return;
    }

    SetCopying(true, QStringLiteral("Копирование файлов прошивок..."));
    const std::weak_ptr<const void> alive = fAlive;
    auto* self = this;
    TTask::Run([aFolder, copies, alive, self] {
        // Counts finished copies only. If the second of three files fails, the loop ends with
        // copied = 1 and an error; the first copy stays and the third is not tried.
        int copied = 0;
        QString error;
        try {
            // The folder may not exist yet, and it is created only now that there is something to
            // put into it.
            if (!ForceDirectories(aFolder)) throw Exception(QStringLiteral("Не удалось создать каталог для загрузки прошивки!"));
            for (const TCopy& copy : copies) {
                CopyFileBuffered(copy.Source, copy.Target, true);
                ++copied;
            }
        } catch (const std::exception& e) {
            error = ExceptionMessage(e);
        }
        MainThread().Queue([self, copied, error] { RunGuarded([&] { self->CopyEnded(copied, error); }, kSelectModule); }, alive);
    });
}

// Last stage: a partly successful run shows both the number copied and the error. The text speaks
// of the next opening because the folder is scanned in BeforeExecute and copying does not start
// another scan.
void TFirmwareSelectDialog::CopyEnded(int aCopied, const QString& aError) {
    SetCopying(false, aCopied > 0 ? Format(QStringLiteral("Скопировано файлов прошивок: %d. Они появятся в списке при следующем "
                                                          "открытии окна."),
                                           {aCopied})
                                  : QString());
    if (aError.isEmpty()) return;
    GetLogger()->Error(QStringLiteral("%s"), {aError}, {kSelectModule});
    ShowErrorBox(aError, QStringLiteral("Ошибка"));
}

} // namespace dunel
