/*
 * Runs a dialog whose tabs, key list and text box are views of one XML tree, fData: groups are
 * children of the root, keys are children of a group, and both carry their name in an attribute.
 * BeforeExecute fills the tree from the constants and AfterOk hands it back. List page edits go
 * into the tree directly, while text page edits wait in the box until WriteBackText stores them.
 * Tabs and rows find their nodes by position, so widgets and nodes have to change together.
 * fFilling mutes the change handlers while code, not the user, fills the widgets.
 */
#include "customprops/ui/modconstseditor.h"

#include "controls/align.h"
#include "controls/gfxpanelex.h"
#include "customprops/propxml.h"
#include "formula/imodconsts.h"
#include "foundation/format.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

namespace dunel {

namespace {

// The attribute that holds the name of a group or a key; kC below is the element name given to new
// ones.
const QString kN = QStringLiteral("n");
const QString kC = QStringLiteral("c");
const QString kConstsConfirmation = QStringLiteral("Подтверждение");
// Upper bound of the number AddKey tries when it looks for a free name.
constexpr int kMaxKeyNumber = 99999;

QString NameOf(const ILyxXmlNodePtr& aNode) { return propxml::AttrText(aNode, kN); }

// Line breaks as the stored values have them, and as the boxes show them.
QString ToStored(QString aText) { return aText.replace(u'\n', QStringLiteral("\r\n")); }
// The pair has to go first. For "b\r\nc" this gives "b\nc"; replacing the lone carriage return
// first would leave two breaks.
QString ToBox(QString aText) {
    aText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return aText.replace(u'\r', u'\n');
}
// A value on one line of the list.
QString ListText(QString aText) { return aText.replace(QStringLiteral("\r\n"), QStringLiteral("   ")); }

// The type is checked before the cast because the event filter passes in events of every kind. Qt
// reports the main and the keypad Enter as different keys.
bool IsEnter(QEvent* aEvent) {
    if (aEvent->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(aEvent)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

QPushButton* AddBarButton(QWidget* aBar, const QString& aCaption, TAlign aAlign, const QMargins& aMargins) {
    auto* button = new QPushButton(aCaption, aBar);
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then click one of
    // them.
    button->setAutoDefault(false);
    button->resize(button->sizeHint().width() + 8, button->sizeHint().height());
    SetAlign(button, aAlign);
    SetAlignMargins(button, aMargins);
    return button;
}

} // namespace

TModConstsEditor::TModConstsEditor(QWidget* aOwner)
    : TCustomDialog(aOwner), fData(std::make_shared<TLyxXmlNode>(QStringLiteral("data"))) {
    setWindowTitle(QStringLiteral("Константы"));
    BuildForm();
    resize(720, 520);
}

TModConstsEditor::~TModConstsEditor() = default;

void TModConstsEditor::BuildForm() {
    QWidget* main = PanelMain();
    SetPadding(main, QMargins(6, 6, 6, 6));
    fGroupTabs = new QTabBar(main);
    fGroupTabs->setObjectName(QStringLiteral("tsGroups"));
    fGroupTabs->setExpanding(false);
    fGroupTabs->resize(fGroupTabs->width(), fGroupTabs->sizeHint().height());
    SetAlign(fGroupTabs, alTop);
    auto* nameRow = new QWidget(main);
    nameRow->resize(nameRow->width(), 30);
    SetAlign(nameRow, alTop);
    auto* nameLabel = new QLabel(QStringLiteral("Имя группы:"), nameRow);
    nameLabel->resize(nameLabel->sizeHint().width(), nameLabel->height());
    SetAlign(nameLabel, alLeft);
    SetAlignMargins(nameLabel, QMargins(0, 4, 6, 4));
    fGroupName = new QLineEdit(nameRow);
    fGroupName->setObjectName(QStringLiteral("edGroupName"));
    fGroupName->resize(240, fGroupName->height());
    SetAlign(fGroupName, alLeft);
    SetAlignMargins(fGroupName, QMargins(0, 4, 0, 4));
    // The name is not taken while typing: eventFilter commits it on Enter or when the field loses
    // focus. The key name field works the same way.
    fGroupName->installEventFilter(this);

    fPages = new QTabWidget(main);
    fPages->setObjectName(QStringLiteral("pcView"));
    SetAlign(fPages, alClient);
    auto* listPage = new QWidget;
    auto* side = new QWidget(listPage);
    side->resize(280, side->height());
    SetAlign(side, alRight);
    SetPadding(side, QMargins(6, 0, 0, 0));
    auto* keyLabel = new QLabel(QStringLiteral("Ключ:"), side);
    keyLabel->resize(keyLabel->width(), keyLabel->sizeHint().height());
    SetAlign(keyLabel, alTop);
    fKeyName = new QLineEdit(side);
    fKeyName->setObjectName(QStringLiteral("edKey"));
    fKeyName->resize(fKeyName->width(), fKeyName->sizeHint().height());
    SetAlign(fKeyName, alTop);
    fKeyName->installEventFilter(this);
    auto* valueLabel = new QLabel(QStringLiteral("Значение: "), side);
    valueLabel->resize(valueLabel->width(), valueLabel->sizeHint().height());
    SetAlign(valueLabel, alTop);
    SetAlignMargins(valueLabel, QMargins(0, 6, 0, 0));
    auto* keyButtons = new QWidget(side);
    keyButtons->resize(keyButtons->width(), 34);
    SetAlign(keyButtons, alBottom);
    QPushButton* addKey = AddBarButton(keyButtons, QStringLiteral("Добавить"), alLeft, QMargins(0, 4, 4, 4));
    fDeleteKey = AddBarButton(keyButtons, QStringLiteral("Удалить"), alLeft, QMargins(0, 4, 0, 4));
    fValue = new QPlainTextEdit(side);
    fValue->setObjectName(QStringLiteral("mmValue"));
    SetAlign(fValue, alClient);
    fKeys = new QTreeWidget(listPage);
    fKeys->setObjectName(QStringLiteral("lvKeys"));
    fKeys->setRootIsDecorated(false);
    fKeys->setHeaderLabels({QStringLiteral("Ключ"), QStringLiteral("Значение")});
    fKeys->setColumnWidth(0, 120);
    // Several keys can be deleted in one go; the key fields then show the topmost selected one.
    fKeys->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetAlign(fKeys, alClient);
    fPages->addTab(listPage, QStringLiteral("В виде списка"));

    auto* textPage = new QWidget;
    auto* textButtons = new QWidget(textPage);
    textButtons->resize(textButtons->width(), 34);
    SetAlign(textButtons, alBottom);
    QPushButton* copyAll = AddBarButton(textButtons, QStringLiteral("Скопировать всё в буфер обмена"), alLeft, QMargins(0, 4, 4, 4));
    QPushButton* pasteAll = AddBarButton(textButtons, QStringLiteral("Вставить всё из буфера обмена"), alLeft, QMargins(0, 4, 4, 4));
    QPushButton* copyCsv = AddBarButton(textButtons, QStringLiteral("Копировать CSV"), alLeft, QMargins(0, 4, 0, 4));
    fText = new QPlainTextEdit(textPage);
    fText->setObjectName(QStringLiteral("mmText"));
    SetAlign(fText, alClient);
    // Losing focus is one of the moments when the typed text is stored in the tree.
    fText->installEventFilter(this);
    fPages->addTab(textPage, QStringLiteral("В виде текста"));

    QWidget* buttons = PanelButtons();
    QPushButton* addGroup = AddBarButton(buttons, QStringLiteral("Добавить группу"), alLeft, QMargins(8, 8, 4, 8));
    fDeleteGroupButton = AddBarButton(buttons, QStringLiteral("Удалить группу"), alLeft, QMargins(0, 8, 8, 8));
    fModifiedLabel = new QLabel(QStringLiteral("Изменено"), buttons);
    fModifiedLabel->setObjectName(QStringLiteral("lbModified"));
    fModifiedLabel->resize(fModifiedLabel->sizeHint().width(), fModifiedLabel->height());
    SetAlign(fModifiedLabel, alLeft);
    SetAlignMargins(fModifiedLabel, QMargins(8, 8, 8, 8));
    fModifiedLabel->hide();

    // The popup menus of the group tabs and the key list.
    auto* addGroupAction = new QAction(QStringLiteral("Добавить группу"), fGroupTabs);
    fDeleteGroupAction = new QAction(QStringLiteral("Удалить группу"), fGroupTabs);
    fGroupTabs->addActions({addGroupAction, fDeleteGroupAction});
    // With this policy Qt builds the popup menu from the actions added to the widget.
    fGroupTabs->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* addKeyAction = new QAction(QStringLiteral("Добавить"), fKeys);
    fDeleteKeyAction = new QAction(QStringLiteral("Удалить"), fKeys);
    fKeys->addActions({addKeyAction, fDeleteKeyAction});
    fKeys->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Signals are connected last, so adding the pages above does not run the handlers on a
    // half-built form.
    connect(addGroup, &QPushButton::clicked, this, Guarded([this](bool) { AddGroup(); }));
    connect(addGroupAction, &QAction::triggered, this, Guarded([this](bool) { AddGroup(); }));
    connect(fDeleteGroupButton, &QPushButton::clicked, this, Guarded([this](bool) { DeleteGroup(); }));
    connect(fDeleteGroupAction, &QAction::triggered, this, Guarded([this](bool) { DeleteGroup(); }));
    connect(addKey, &QPushButton::clicked, this, Guarded([this](bool) { AddKey(); }));
    connect(addKeyAction, &QAction::triggered, this, Guarded([this](bool) { AddKey(); }));
    connect(fDeleteKey, &QPushButton::clicked, this, Guarded([this](bool) { DeleteKeys(); }));
    connect(fDeleteKeyAction, &QAction::triggered, this, Guarded([this](bool) { DeleteKeys(); }));
    connect(copyAll, &QPushButton::clicked, this, Guarded([this](bool) { CopyAll(); }));
    connect(pasteAll, &QPushButton::clicked, this, Guarded([this](bool) { PasteAll(); }));
    connect(copyCsv, &QPushButton::clicked, this, Guarded([this](bool) { CopyCsv(); }));
    // When this signal arrives the new tab is already current, so Group() gives the new group.
    // WriteBackText still reaches the old one through fTextGroup, and it must run before
    // ShowGroup, which refills the box and would lose the pending text.
    connect(fGroupTabs, &QTabBar::currentChanged, this, Guarded([this](int) {
                if (fFilling) return;
                WriteBackText();
                ShowGroup();
            }));
    // The text is made afresh from the tree on entering the text page, so it includes what was
    // edited in the list. On leaving, the text is stored first and the list rebuilt after it,
    // because the rows must refer to the keys that the text produced.
    connect(fPages, &QTabWidget::currentChanged, this, Guarded([this](int) {
                if (fFilling) return;
                if (TextPageShown()) {
                    FillText();
                    fText->setFocus();
                } else {
                    WriteBackText();
                    FillList();
                }
                UpdateControls();
            }));
    connect(fKeys, &QTreeWidget::itemSelectionChanged, this, Guarded([this] {
                if (fFilling) return;
                ShowKey();
                UpdateControls();
            }));
    connect(fValue, &QPlainTextEdit::textChanged, this, Guarded([this] {
                if (!fFilling) ValueEdited();
            }));
    // Typing only raises the flag; the text is parsed into keys later, in WriteBackText, not on
    // every keystroke. The "modified" label therefore appears only once the text has been stored.
    connect(fText, &QPlainTextEdit::textChanged, this, [this] {
        if (!fFilling) fTextChanged = true;
    });
}

// ---- the working copy ----------------------------------------------------------------------------------

std::vector<ILyxXmlNodePtr> TModConstsEditor::Groups() const { return propxml::ElementChildren(fData); }

// A tab's index is also the index of its group among the root's children, so both must stay in the
// same order. Gives null when there is no tab, as the current index is then -1.
ILyxXmlNodePtr TModConstsEditor::Group() const {
    const std::vector<ILyxXmlNodePtr> groups = Groups();
    const int index = fGroupTabs->currentIndex();
    return index >= 0 && index < static_cast<int>(groups.size()) ? groups[static_cast<size_t>(index)] : nullptr;
}

// Rows come in ascending order. SelectedKey relies on this to pick the topmost row, and DeleteKeys
// to delete from the bottom up.
QList<int> TModConstsEditor::SelectedRows() const {
    QList<int> rows;
    for (int row = 0; row < fKeys->topLevelItemCount(); ++row)
        if (fKeys->topLevelItem(row)->isSelected()) rows << row;
    return rows;
}

// With several rows selected this is the topmost one, the same row that CommitKeyName and
// ValueEdited update in the list. Null without a selection.
ILyxXmlNodePtr TModConstsEditor::SelectedKey() const {
    const QList<int> rows = SelectedRows();
    return rows.isEmpty() || rows.first() >= static_cast<int>(fRowKeys.size()) ? nullptr : fRowKeys[static_cast<size_t>(rows.first())];
}

bool TModConstsEditor::TextPageShown() const { return fPages->currentIndex() == 1; }

// ---- dialog steps --------------------------------------------------------------------------------------

void TModConstsEditor::BeforeExecute() {
    if (!fModConsts) RaiseNotAssigned(QStringLiteral("TModConstsEditor"), QStringLiteral("ModConsts"));
    fData->Assign(fModConsts->GetRoot());
    // The dialog can be executed more than once. Text pending from an earlier run must not be
    // written into a group of the tree that has just been replaced.
    fTextGroup = nullptr;
    fTextChanged = false;
    RemakeTabs();
    ShowGroup();
    ShowKey();
    fModified = false;
}

void TModConstsEditor::AfterOk() {
    // A text page edit still in its box belongs to the confirmed data.
    WriteBackText();
    fModConsts->CopyFrom(fData);
}

void TModConstsEditor::UpdateControls() {
    const bool groups = !Groups().empty();
    fDeleteGroupButton->setEnabled(groups);
    fDeleteGroupAction->setEnabled(groups);
    fGroupTabs->setVisible(groups);
    // Without a selected key the name and value have no node to go to, so their fields are
    // disabled.
    const bool selected = !SelectedRows().isEmpty();
    fKeyName->setEnabled(selected);
    fValue->setEnabled(selected);
    fDeleteKey->setEnabled(selected);
    fDeleteKeyAction->setEnabled(selected);
    fModifiedLabel->setVisible(fModified);
}

// Enough for edits that leave the selection and the number of groups alone, such as typing a
// value. It skips the full control update that Changed does.
void TModConstsEditor::SetModified() {
    fModified = true;
    fModifiedLabel->setVisible(true);
}

void TModConstsEditor::Changed() {
    SetModified();
    UpdateControls();
}

// ---- showing -------------------------------------------------------------------------------------------

void TModConstsEditor::RemakeTabs() {
    // Removing and adding tabs changes the current index, and each change would otherwise show a
    // group while the tabs are incomplete. As the handler is muted, the caller has to call
    // ShowGroup afterwards.
    const QScopedValueRollback<bool> quiet(fFilling, true);
    while (fGroupTabs->count() > 0) fGroupTabs->removeTab(fGroupTabs->count() - 1);
    for (const ILyxXmlNodePtr& group : Groups()) fGroupTabs->addTab(NameOf(group));
    fGroupTabs->setCurrentIndex(fGroupTabs->count() > 0 ? 0 : -1);
}

void TModConstsEditor::ShowGroup() {
    const ILyxXmlNodePtr group = Group();
    {
        // The rollback restores the previous value instead of setting false, so a filling method
        // can be called from inside another one without ending the mute early.
        const QScopedValueRollback<bool> quiet(fFilling, true);
        fGroupName->setText(group ? NameOf(group) : QString());
    }
    if (TextPageShown()) FillText();
    else FillList();
    if (isVisible()) fGroupName->setFocus();
    UpdateControls();
}

// Row i of the list always stands for fRowKeys[i]; both are built here from the same children. The
// rebuild leaves no row selected, so the closing ShowKey empties the key fields.
void TModConstsEditor::FillList() {
    const QScopedValueRollback<bool> quiet(fFilling, true);
    fKeys->clear();
    fRowKeys = propxml::ElementChildren(Group());
    for (const ILyxXmlNodePtr& key : fRowKeys) new QTreeWidgetItem(fKeys, {NameOf(key), ListText(key->Text())});
    ShowKey();
}

void TModConstsEditor::FillText() {
    const QScopedValueRollback<bool> quiet(fFilling, true);
    // Remembers where the text came from, because the current tab may already be another one when
    // the text is written back.
    fTextGroup = Group();
    // The text has a "=name" line for each key, then its value and an empty line. Keys "key" = "a"
    // and "key2" = "b", "c" give "=key\na\n\n=key2\nb\nc\n\n" in the box.
    fText->setPlainText(fTextGroup ? ToBox(fModConsts->GetAsText(fTextGroup)) : QString());
    fTextChanged = false;
}

// Does nothing without a pending edit, so it can be called wherever the box is about to be
// refilled or left. The box's plain line feeds become the stored CR LF pairs before the text is
// parsed.
void TModConstsEditor::WriteBackText() {
    if (!fTextChanged || !fTextGroup) return;
    fTextChanged = false;
    fModConsts->SetAsText(fTextGroup, ToStored(fText->toPlainText()));
    SetModified();
}

// Has to be muted: filling the value box emits textChanged, and ValueEdited would then mark the
// constants as modified merely because a key was selected.
void TModConstsEditor::ShowKey() {
    const ILyxXmlNodePtr key = SelectedKey();
    const QScopedValueRollback<bool> quiet(fFilling, true);
    fKeyName->setText(key ? NameOf(key) : QString());
    fValue->setPlainText(key ? ToBox(key->Text()) : QString());
}

// ---- commands ------------------------------------------------------------------------------------------

void TModConstsEditor::AddGroup() {
    // Pending text has to be stored before the new tab becomes current, as ShowGroup below refills
    // the text box.
    WriteBackText();
    // The name is not checked here, so two groups called "new" can exist side by side until one is
    // renamed. The tab goes to the end to match the position of the new element.
    fData->AddElement(kC)->SetAttrs(kN, QStringLiteral("new"));
    {
        const QScopedValueRollback<bool> quiet(fFilling, true);
        fGroupTabs->addTab(QStringLiteral("new"));
        fGroupTabs->setCurrentIndex(fGroupTabs->count() - 1);
    }
    ShowGroup();
    Changed();
}

void TModConstsEditor::DeleteGroup() {
    const ILyxXmlNodePtr group = Group();
    // Taken before the tab is removed, since removeTab makes another tab current.
    const int index = fGroupTabs->currentIndex();
    if (!group) return;
    if (!AskYesNo(QStringLiteral("Удалить выбранную группу \"") + fGroupTabs->tabText(index) + QStringLiteral("\" ?"), kConstsConfirmation))
        return;
    // The pending text belongs to the group being deleted. Dropping it keeps a later WriteBackText
    // from writing into a node that is no longer in the tree.
    if (fTextGroup == group) {
        fTextGroup = nullptr;
        fTextChanged = false;
    }
    {
        // Between removing the tab and deleting the node the indexes disagree: tab 1 may already
        // be the former tab 2 while group 1 is still the old one. The handler stays muted until
        // both are gone, and ShowGroup then reads matching positions.
        const QScopedValueRollback<bool> quiet(fFilling, true);
        fGroupTabs->removeTab(index);
    }
    group->Delete();
    ShowGroup();
    Changed();
}

// Runs on Enter and again when the field loses focus. The second run finds an unchanged name and
// returns, so a rename is applied once. Names are compared exactly, with letter case.
void TModConstsEditor::CommitGroupName() {
    const ILyxXmlNodePtr group = Group();
    const QString name = fGroupName->text();
    if (!group || name == NameOf(group)) return;
    for (const ILyxXmlNodePtr& other : Groups()) {
        if (other != group && NameOf(other) == name) {
            // The old name goes back before the throw, so the next loss of focus sees no change
            // and does not raise the same error again.
            fGroupName->setText(NameOf(group));
            throw Exception(QStringLiteral("Группа с таким именем \"") + name + QStringLiteral("\" уже существует!"));
        }
    }
    group->SetAttrs(kN, name);
    fGroupTabs->setTabText(fGroupTabs->currentIndex(), name);
    Changed();
}

void TModConstsEditor::AddKey() {
    const ILyxXmlNodePtr group = Group();
    if (!group) return;
    const std::vector<ILyxXmlNodePtr> keys = propxml::ElementChildren(group);
    auto used = [&](const QString& aName) {
        return std::any_of(keys.begin(), keys.end(), [&](const ILyxXmlNodePtr& aK) { return NameOf(aK) == aName; });
    };
    QString name = QStringLiteral("key");
    // Tries "key", then "key2", "key3" and so on. With "key" and "key2" taken the new one is
    // "key3"; if "key" is free it is used without a number.
    for (int number = 2; used(name) && number <= kMaxKeyNumber; ++number) name = QStringLiteral("key%1").arg(number);
    // Reached with a used name only when every number up to the limit is taken; nothing is added
    // then.
    if (used(name)) return;
    const ILyxXmlNodePtr key = group->AddElement(kC);
    key->SetAttrs(kN, name);
    key->SetCData(QString());
    {
        // The node and its row are added as one muted step, so no selection handler sees a list
        // that is out of step with fRowKeys. ShowKey then fills the fields once for the new row.
        const QScopedValueRollback<bool> quiet(fFilling, true);
        fKeys->clearSelection();
        fRowKeys.push_back(key);
        auto* row = new QTreeWidgetItem(fKeys, {name, QString()});
        fKeys->scrollToItem(row);
        fKeys->setCurrentItem(row);
        row->setSelected(true);
    }
    ShowKey();
    Changed();
    fKeyName->setFocus();
}

void TModConstsEditor::DeleteKeys() {
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty()) return;
    const QString question = rows.size() == 1
                                 ? QStringLiteral("Удалить выбранный ключ \"") + NameOf(fRowKeys[static_cast<size_t>(rows.first())]) + QStringLiteral("\" ?")
                                 : QStringLiteral("Удалить выбранные ключи ?");
    if (!AskYesNo(question, kConstsConfirmation)) return;
    {
        const QScopedValueRollback<bool> quiet(fFilling, true);
        // Goes from the last row up, so that a removal does not shift rows still to be deleted.
        // With rows 0 and 1 of three selected, removing 0 first would turn row 1 into row 0, and
        // the next step would delete the former row 2.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            fRowKeys[static_cast<size_t>(*it)]->Delete();
            fRowKeys.erase(fRowKeys.begin() + *it);
            // takeTopLevelItem only detaches the item and hands over its ownership, so it has to
            // be deleted here.
            delete fKeys->takeTopLevelItem(*it);
        }
    }
    ShowKey();
    Changed();
}

// Follows the same steps as CommitGroupName, but looks for duplicates only in fRowKeys, the keys
// of the shown group. Other groups may use the same key name.
void TModConstsEditor::CommitKeyName() {
    const ILyxXmlNodePtr key = SelectedKey();
    const QString name = fKeyName->text();
    if (!key || name == NameOf(key)) return;
    for (const ILyxXmlNodePtr& other : fRowKeys) {
        if (other != key && NameOf(other) == name) {
            fKeyName->setText(NameOf(key));
            throw Exception(QStringLiteral("Такой ключ уже существует!"));
        }
    }
    key->SetAttrs(kN, name);
    fKeys->topLevelItem(SelectedRows().first())->setText(0, name);
    Changed();
}

// Writes each change of the box straight into the tree, so no commit step is needed for values.
// Only the list cell is refreshed; refilling the box would move the cursor while the user types.
void TModConstsEditor::ValueEdited() {
    const ILyxXmlNodePtr key = SelectedKey();
    if (!key) return;
    key->SetCData(ToStored(fValue->toPlainText()));
    fKeys->topLevelItem(SelectedRows().first())->setText(1, ListText(key->Text()));
    SetModified();
}

// Takes the text from the box, so edits not yet stored in the tree are copied as well.
void TModConstsEditor::CopyAll() { QGuiApplication::clipboard()->setText(ToStored(fText->toPlainText())); }

// Replaces the whole text instead of inserting at the cursor. The tree gets it later, like typed
// text: when the box loses focus, the tab or page changes, or the dialog is confirmed.
void TModConstsEditor::PasteAll() {
    fText->setPlainText(ToBox(QGuiApplication::clipboard()->text()));
    fTextChanged = true;
    fText->setFocus();
}

void TModConstsEditor::CopyCsv() {
    const ILyxXmlNodePtr group = Group();
    if (!group) return;
    // Each carriage return of the CSV text becomes the two characters backslash and n. The CSV
    // comes from the tree, so text page edits are in it only after WriteBackText.
    QGuiApplication::clipboard()->setText(fModConsts->GetAsCSV(group).replace(u'\r', QStringLiteral("\\n")));
}

bool TModConstsEditor::eventFilter(QObject* aWatched, QEvent* aEvent) {
    const bool enter = IsEnter(aEvent);
    const bool left = aEvent->type() == QEvent::FocusOut;
    if (aWatched == fGroupName && (enter || left)) {
        RunGuarded([this] { CommitGroupName(); });
        // Enter is swallowed here so that it does not also reach the dialog and press its default
        // button. A focus event has to go on to the field, which needs it for its own state, so
        // the filter returns false for it.
        return enter;
    }
    if (aWatched == fKeyName && (enter || left)) {
        RunGuarded([this] { CommitKeyName(); });
        return enter;
    }
    if (aWatched == fText && left) RunGuarded([this] { WriteBackText(); });
    return TCustomDialog::eventFilter(aWatched, aEvent);
}

} // namespace dunel
