/*
 * Edits a property's list of records: a bar of buttons on top, the list on the left and, in the
 * tabs beside it, the selected record's own properties as filled in by the manager. fShown runs
 * parallel to the list rows, so each step that adds, removes or swaps a row does the same in both.
 * Buttons change fRecords first, then the rows, then go through SelectRecord, which reloads the
 * tabs and button states, and report to the owner last. Whether the manager is in customise mode
 * decides which records appear and what may be done to them.
 */
#include "customprops/ui/recordspanel.h"

#include "controls/align.h"
#include "customprops/ui/panelparts.h"
#include "foundation/format.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QScopedValueRollback>
#include <QTabWidget>

#include <algorithm>

namespace dunel {

namespace {

constexpr int kBarHeight = 20;
constexpr int kButtonWidth = 50;
constexpr int kSwitchGap = 12;
const QString kRecordsConfirmation = QStringLiteral("Подтверждение");

} // namespace

// The records are read from fProp because aProp has already been moved from, so fProp must be
// declared before fRecords. The property must not be null.
TRecordsPanel::TRecordsPanel(QWidget* aParent, std::weak_ptr<ICustomXMLPropertiesManager> aManager,
                             ICustomXMLPropertyPtr aProp, TChangeHandler aOnChange, TChangeHandler aOnMoved)
    : QWidget(aParent), fManager(std::move(aManager)), fProp(std::move(aProp)), fRecords(fProp->Records()),
      fOnChange(std::move(aOnChange)), fOnMoved(std::move(aOnMoved)) {
    fBar = new QWidget(this);
    fBar->resize(fBar->width(), ScaledByDpi(this, kBarHeight));
    SetAlign(fBar, alTop);
    const struct {
        const char* Caption;
        int Tag;
    } buttons[] = {{"add", kAddTag}, {"del", kDeleteTag}, {"clear", kClearTag}, {"^", kUpTag}, {"v", kDownTag}};
    int left = 0;
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.Caption), fBar);
        // Inside a dialog, an auto-default button could be pressed by Enter typed in another
        // field.
        button->setAutoDefault(false);
        SetControlTag(button, b.Tag);
        button->setGeometry(left, 0, kButtonWidth, fBar->height());
        left += kButtonWidth;
        fButtons.push_back(button);
    }
    connect(Button(kAddTag), &QPushButton::clicked, this, Guarded([this](bool) { AddClicked(); }));
    connect(Button(kDeleteTag), &QPushButton::clicked, this, Guarded([this](bool) { DeleteClicked(); }));
    connect(Button(kClearTag), &QPushButton::clicked, this, Guarded([this](bool) { ClearClicked(); }));
    connect(Button(kUpTag), &QPushButton::clicked, this, Guarded([this](bool) { MoveClicked(-1); }));
    connect(Button(kDownTag), &QPushButton::clicked, this, Guarded([this](bool) { MoveClicked(1); }));
    if (!CustomizeMode()) {
        fCanCustomize = new QCheckBox(QStringLiteral("п"), fBar);
        fCanCustomize->setChecked(fRecords->CanCustomize());
        // After five buttons of 50, left is 250, which puts the switch at 262.
        fCanCustomize->setGeometry(left + kSwitchGap, 0, fCanCustomize->sizeHint().width(), fBar->height());
        // One switch drives both flags, so allowing customisation also allows adding records.
        // Being tied to clicked, it does not react to setChecked above.
        connect(fCanCustomize, &QCheckBox::clicked, this, Guarded([this](bool aChecked) {
                    fRecords->SetCanCustomize(aChecked);
                    fRecords->SetCanCustomizeAdd(aChecked);
                }));
    }
    fListBox = new QListWidget(this);
    SetAlign(fListBox, alLeft);
    fPages = new QTabWidget(this);
    SetAlign(fPages, alClient);
    connect(fListBox, &QListWidget::currentRowChanged, this, Guarded([this](int) {
                if (!fSelecting) ShowSelected();
            }));
    Fill();
    UpdateButtons();
}

// Returns null for an unknown tag, and callers use the result unchecked, so each tag they pass
// needs an entry in the constructor's table.
QPushButton* TRecordsPanel::Button(int aTag) const {
    for (QPushButton* button : fButtons)
        if (ControlTag(button) == aTag) return button;
    return nullptr;
}

// Asked afresh each time; once the manager is gone the panel behaves as in normal mode.
bool TRecordsPanel::CustomizeMode() const {
    const auto manager = fManager.lock();
    return manager && manager->CustomizeMode();
}

// Gives null for row -1, which the list reports when nothing is current.
ICustomXMLPropertyRecordItemPtr TRecordsPanel::RecordOf(int aRow) const {
    return aRow >= 0 && aRow < static_cast<int>(fShown.size()) ? fShown[static_cast<size_t>(aRow)] : nullptr;
}

// A record without display text shows its number, so ID 7 gives "[ 007 ]". The deleted mark is put
// on last and stands before the added one.
QString TRecordsPanel::CaptionOf(const ICustomXMLPropertyRecordItemPtr& aItem) const {
    QString caption = aItem->Props()->DisplayText();
    if (caption.isEmpty()) caption = Format(QStringLiteral("[ %.3d ]"), {aItem->ID()});
    if (aItem->CustomizeAdded()) caption = QStringLiteral("+ ") + caption;
    if (aItem->CustomizeDeleted()) caption = QStringLiteral("- ") + caption;
    return caption;
}

// Skipped records make list rows differ from positions in fRecords, which is why later changes
// look the position up with IndexOf. No row is selected here.
void TRecordsPanel::Fill() {
    fShown.clear();
    fListBox->clear();
    const bool customize = CustomizeMode();
    for (const ICustomXMLPropertyRecordItemPtr& item : fRecords->ToArray()) {
        // The user's own records belong to customise mode.
        if (!customize && item->CustomizeAdded()) continue;
        fShown.push_back(item);
        fListBox->addItem(CaptionOf(item));
    }
    FitList();
}

void TRecordsPanel::FitList() {
    // A quarter of the panel's width, more where the captions need it (up to half), so names are read whole.
    int need = 0;
    if (fListBox->count() > 0)
        need = fListBox->sizeHintForColumn(0) + 2 * fListBox->frameWidth() + fListBox->verticalScrollBar()->sizeHint().width();
    const int quarter = width() / 4;
    // At a width of 800 the list gets 200 to 400: a need of 260 is kept, 500 is cut to 400, and an
    // empty list takes 200.
    fListBox->resize(std::clamp(need, quarter, std::max(quarter, width() / 2)), fListBox->height());
}

// Rewrites the texts in place, so unlike Fill it keeps the rows and the selection.
void TRecordsPanel::RefreshCaptions() {
    for (int row = 0; row < fListBox->count(); ++row) fListBox->item(row)->setText(CaptionOf(fShown[static_cast<size_t>(row)]));
    FitList();
}

// The list's own signal is silenced and ShowSelected called once by hand, so the tabs reload even
// when the row number has not changed, as after deleting row 0.
void TRecordsPanel::SelectRecord(int aRow) {
    {
        const QScopedValueRollback<bool> quiet(fSelecting, true);
        fListBox->setCurrentRow(aRow);
        if (aRow < 0) fListBox->clearSelection();
    }
    ShowSelected();
}

// Without a manager the tabs stay as they are, but the buttons are still updated.
void TRecordsPanel::ShowSelected() {
    if (const auto manager = fManager.lock()) {
        if (const ICustomXMLPropertyRecordItemPtr item = RecordOf(fListBox->currentRow())) manager->Init(fPages, item->Props());
        else manager->Clear(fPages);
    }
    UpdateButtons();
}

// Applies to customise mode: the user may touch records open to deletion and those the user added.
bool TRecordsPanel::MayChange(const ICustomXMLPropertyRecordItemPtr& aItem) {
    return aItem->CanCustomizeDeleted() || aItem->CustomizeAdded();
}

void TRecordsPanel::UpdateButtons() {
    const bool customize = CustomizeMode();
    const bool canCustomize = fRecords->CanCustomize();
    const ICustomXMLPropertyRecordItemPtr item = RecordOf(fListBox->currentRow());
    Button(kAddTag)->setEnabled(!customize || (canCustomize && fRecords->CanCustomizeAdd()));
    Button(kDeleteTag)->setEnabled(item && (!customize || (canCustomize && MayChange(item))));
    Button(kClearTag)->setEnabled(!customize || (canCustomize && fListBox->count() > 0));
    // The move buttons stay enabled; MoveClicked ignores a missing selection, a protected record
    // or a step past either end.
    Button(kUpTag)->setEnabled(true);
    Button(kDownTag)->setEnabled(true);
}

// NewItem is told the mode, and a null result leaves everything unchanged. The new row goes last
// and becomes the selected one.
void TRecordsPanel::AddClicked() {
    const ICustomXMLPropertyRecordItemPtr item = fRecords->NewItem(CustomizeMode(), nullptr, QString());
    if (!item) return;
    fShown.push_back(item);
    fListBox->addItem(CaptionOf(item));
    FitList();
    SelectRecord(fListBox->count() - 1);
    fOnChange(this);
}

void TRecordsPanel::DeleteClicked() {
    const int row = fListBox->currentRow();
    const ICustomXMLPropertyRecordItemPtr item = RecordOf(row);
    if (!item) return;
    const bool customize = CustomizeMode();
    if (customize && !MayChange(item)) throw Exception(QStringLiteral("Запись не может быть удалена!"));
    if (!AskYesNo(QStringLiteral("Удалить ?"), kRecordsConfirmation)) return;
    // The user's copy keeps a package record, marked deleted, so that the
    // deletion is stored with the customisation.
    if (customize && !item->CustomizeAdded()) item->SetCustomizeDeleted(true);
    else fRecords->RemoveByIndex(fRecords->IndexOf(item));
    fShown.erase(fShown.begin() + row);
    delete fListBox->takeItem(row);
    // Deleting row 3 selects row 2, deleting row 0 selects the new row 0, and an emptied list
    // selects nothing.
    SelectRecord(row > 0 ? row - 1 : (fListBox->count() > 0 ? 0 : -1));
    fOnChange(this);
}

void TRecordsPanel::ClearClicked() {
    if (!AskYesNo(QStringLiteral("Удалить всё?"), kRecordsConfirmation)) return;
    const bool customize = CustomizeMode();
    {
        const QScopedValueRollback<bool> quiet(fSelecting, true);
        // Going from the last row up, an erased row does not shift those still to be visited.
        // Protected records are skipped in customise mode, so rows may remain.
        for (int row = fListBox->count() - 1; row >= 0; --row) {
            const ICustomXMLPropertyRecordItemPtr item = fShown[static_cast<size_t>(row)];
            if (customize && !MayChange(item)) continue;
            // A package record the user may delete stays, marked deleted.
            if (item->CanCustomizeDeleted() && !item->CustomizeAdded()) item->SetCustomizeDeleted(true);
            else fRecords->RemoveByIndex(fRecords->IndexOf(item));
            fShown.erase(fShown.begin() + row);
            delete fListBox->takeItem(row);
        }
    }
    SelectRecord(-1);
    fOnChange(this);
}

void TRecordsPanel::MoveClicked(int aStep) {
    const int row = fListBox->currentRow();
    const ICustomXMLPropertyRecordItemPtr item = RecordOf(row);
    if (!item || (CustomizeMode() && !MayChange(item))) return;
    const int target = row + aStep;
    if (target < 0 || target >= fListBox->count()) return;
    // Both positions are looked up in fRecords, since hidden records may lie between neighbouring
    // rows.
    fRecords->Move(fRecords->IndexOf(item), fRecords->IndexOf(fShown[static_cast<size_t>(target)]));
    std::swap(fShown[static_cast<size_t>(row)], fShown[static_cast<size_t>(target)]);
    {
        const QScopedValueRollback<bool> quiet(fSelecting, true);
        // The row is taken out before insertion, so target holds in both directions: moving row 1
        // down reinserts it at 2, behind its former neighbour.
        fListBox->insertItem(target, fListBox->takeItem(row));
    }
    SelectRecord(target);
    fOnMoved(this);
}

// The list's limits are shares of the panel's width, so they are worked out again on each resize.
void TRecordsPanel::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    FitList();
}

} // namespace dunel
