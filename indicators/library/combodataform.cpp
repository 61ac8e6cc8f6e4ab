/*
 * Edits the list behind a combo box: conditions in order, and under each condition its items,
 * every item with a name and a hexadecimal code. The form works on its own XML tree, fData:
 * loading copies a property's value in, the edits change tree and widgets side by side, and saving
 * copies the tree out again. Rows hold no link to their nodes, so row n stands for the n-th node
 * and both sides must stay in the same order. Selecting a condition refills the item table and the
 * notepad, two views of the same items. While code changes the widgets it raises fFilling, so that
 * their signals are not taken for the user's edits.
 */
#include "indicators/library/combodataform.h"

#include "controls/align.h"
#include "controls/formmsg.h"
#include "controls/gfxpanelex.h"
#include "controls/gfxsplitter.h"
#include "controls/inputquery.h"
#include "customprops/propxml.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"

#include <QAction>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace dunel {

namespace {

// Names of the stored tree: data holds cond, cond holds v (its text) and ii, and ii holds i with
// the attribute c. They are compared as exact text, so a name changed here would leave lists
// stored before unseen.
const QString kCond = QStringLiteral("cond");
const QString kCondV = QStringLiteral("v");
const QString kCondItems = QStringLiteral("ii");
const QString kItem = QStringLiteral("i");
const QString kCode = QStringLiteral("c");
// A caption for the list. CondEdited takes it for an empty condition, so editing a row never
// stores it.
const QString kNoCondition = QStringLiteral("(нет условия)");

// At least two digits: 10 gives 0A, 4096 gives 1000.
QString CodeText(uint32_t aValue) { return Format(QStringLiteral("%.2X"), {aValue}); }

// A stored code as the list shows it: hexadecimal, or as it is stored when
// it is no number.
QString ShownCode(const QString& aCode) {
    // The display is brought to one form while the stored attribute stays as it is: a stored "a"
    // shows as 0A.
    try {
        return CodeText(ComboCodeValue(aCode));
    } catch (const EConvertError&) {
        // Caught here so that one unreadable code does not stop the filling of the whole list.
        return aCode;
    }
}

// A button that shows and follows an action.
QToolButton* ActionButton(QWidget* aParent, QAction* aAction) {
    // The button takes its text, hint and enabled state from the action, so UpdateActions has to
    // switch the action alone.
    auto* button = new QToolButton(aParent);
    button->setDefaultAction(aAction);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Measured after the action is set, since the hint depends on its text. BuildForm adds these
    // widths up.
    button->resize(button->sizeHint().width() + 8, 26);
    SetAlign(button, alLeft);
    SetAlignMargins(button, QMargins(0, 3, 4, 3));
    return button;
}

QWidget* ButtonRow(QWidget* aParent, TAlign aAlign) {
    auto* row = new QWidget(aParent);
    // 32 is a button's height of 26 plus its margins of 3 above and 3 below.
    row->resize(row->width(), 32);
    SetAlign(row, aAlign);
    return row;
}

// aNode's child elements named aName, in order.
std::vector<ILyxXmlNodePtr> ChildrenNamed(const ILyxXmlNodePtr& aNode, const QString& aName) {
    // The result is a list of its own that holds the nodes, so a caller can change the tree while
    // it walks the list.
    std::vector<ILyxXmlNodePtr> result;
    for (const ILyxXmlNodePtr& child : propxml::ElementChildren(aNode))
        if (child->NodeName() == aName) result.push_back(child);
    return result;
}

// Moves aNode by aDelta places among aSiblings (which hold it), in its
// parent's list; false at an end.
bool MoveAmong(const ILyxXmlNodePtr& aNode, const std::vector<ILyxXmlNodePtr>& aSiblings, int aDelta) {
    // The siblings may be just some of the parent's children, so the neighbour is found among them
    // and both places are then looked up in the full list. With children cond, other, cond, moving
    // the last by -1 goes from sibling 1 to 0, which is place 2 to 0 in the parent.
    const auto at = std::find(aSiblings.begin(), aSiblings.end(), aNode);
    const auto index = at - aSiblings.begin();
    const auto target = index + aDelta;
    // The test for end() is needed as well: a node not found has index size(), and a delta of -1
    // would turn that into a valid target.
    if (at == aSiblings.end() || target < 0 || target >= static_cast<qsizetype>(aSiblings.size())) return false;
    const ILyxXmlNodesPtr list = aNode->Parent()->ChildNodes();
    list->Move(list->IndexOf(aNode), list->IndexOf(aSiblings[target]));
    return true;
}

// Swaps a row with its neighbour aDelta away and keeps it selected.
void MoveRow(QTreeWidget* aList, int aRow, int aDelta) {
    // The row is taken out before it is put back, so aRow + aDelta is right in both directions:
    // row 2 moved by 1 leaves old row 3 at place 2 and goes in at 3. The caller must have made
    // sure that the neighbour exists, which MoveAmong returning true shows.
    QTreeWidgetItem* item = aList->takeTopLevelItem(aRow);
    aList->insertTopLevelItem(aRow + aDelta, item);
    aList->clearSelection();
    aList->setCurrentItem(item);
    item->setSelected(true);
    aList->scrollToItem(item);
}

} // namespace

// Reads a code written in hexadecimal without a prefix: 1F gives 31. Empty, signed or unreadable
// text and values above FFFFFFFF throw EConvertError; the callers here catch it to show the text
// as it is, refuse the input, skip the item or store 00.
uint32_t ComboCodeValue(const QString& aCode) {
    // 64 bits wide, so that a code too large for 32 bits is noticed and refused instead of cut:
    // 100000000 is one above the limit.
    int64_t value = 0;
    // "$" reads hexadecimal digits only; a sign or a prefix of the user's
    // own makes no code.
    if (aCode.isEmpty() || aCode.startsWith(u'-') || aCode.startsWith(u'+') || !TryStrToInt64(u'$' + aCode, value) || value < 0 ||
        value > 0xFFFFFFFFll)
        throw EConvertError(NotAnIntegerMessage(u'$' + aCode));
    return static_cast<uint32_t>(value);
}

// Throws as ComboCodeValue does when the stored text is no code; AskItem catches that for one item
// at a time.
uint32_t ComboItemCode(const ILyxXmlNodePtr& aItem) { return ComboCodeValue(propxml::AttrText(aItem, kCode)); }

TComboBoxIndcrDataForm::TComboBoxIndcrDataForm(QWidget* aOwner)
    : TCustomDialog(aOwner), fData(std::make_shared<TLyxXmlNode>(QStringLiteral("data"))) {
    setWindowTitle(QStringLiteral("Данные выпадающего списка"));
    BuildForm();
    resize(720, 440);
    // Must follow BuildForm, whose lists and actions it reads. Nothing is selected yet, so
    // whatever needs a condition is disabled; adding a condition, copying and pasting are not in
    // its table and stay enabled.
    UpdateActions();
}

QAction* TComboBoxIndcrDataForm::NewAction(const QString& aName, const QString& aCaption, const QString& aHint,
                                           void (TComboBoxIndcrDataForm::*aStep)()) {
    auto* action = new QAction(aCaption, this);
    // The object name is the key by which UpdateActions finds the action again.
    action->setObjectName(aName);
    if (!aHint.isEmpty()) action->setToolTip(aHint);
    connect(action, &QAction::triggered, this, Guarded([this, aStep](bool) { (this->*aStep)(); }));
    return action;
}

// Looks among the form's direct children, so an action must have the form as its parent to be
// found; null when no action has the name.
QAction* TComboBoxIndcrDataForm::Action(const QString& aName) const { return findChild<QAction*>(aName, Qt::FindDirectChildrenOnly); }

void TComboBoxIndcrDataForm::BuildForm() {
    btnOk()->setText(QStringLiteral("OK"));
    btnCancel()->setText(QStringLiteral("Отменить"));
    QAction* condAdd = NewAction(QStringLiteral("aCondAdd"), QStringLiteral("Добавить условие"), QStringLiteral("Добавить новое условие"),
                                 &TComboBoxIndcrDataForm::CondAdd);
    QAction* condDelete = NewAction(QStringLiteral("aCondDelete"), QStringLiteral("Удалить"), QStringLiteral("Удалить выбранное условие"),
                                    &TComboBoxIndcrDataForm::CondDelete);
    QAction* condEdit = NewAction(QStringLiteral("aCondEdit"), QStringLiteral("Изменить"), QStringLiteral("Изменить выбранное условие"),
                                  &TComboBoxIndcrDataForm::CondEdit);
    // The moves take a direction, which NewAction's steps without parameters cannot carry, so the
    // four move actions are connected by hand.
    auto* condUp = new QAction(QStringLiteral("Вверх"), this);
    condUp->setObjectName(QStringLiteral("aCondMoveUp"));
    connect(condUp, &QAction::triggered, this, Guarded([this](bool) { CondMove(-1); }));
    auto* condDown = new QAction(QStringLiteral("Вниз"), this);
    condDown->setObjectName(QStringLiteral("aCondMoveDown"));
    connect(condDown, &QAction::triggered, this, Guarded([this](bool) { CondMove(1); }));
    QAction* elemAdd = NewAction(QStringLiteral("aElemAdd"), QStringLiteral("Добавить элемент"), QStringLiteral("Добавить новый элемент"),
                                 &TComboBoxIndcrDataForm::ElemAdd);
    QAction* elemDelete = NewAction(QStringLiteral("aElemDelete"), QStringLiteral("Удалить"), QStringLiteral("Удалить выбранный элемент"),
                                    &TComboBoxIndcrDataForm::ElemDelete);
    QAction* elemEdit = NewAction(QStringLiteral("aElemEdit"), QStringLiteral("Изменить"), QStringLiteral("Изменить выбранный элемент"),
                                  &TComboBoxIndcrDataForm::ElemEdit);
    auto* elemUp = new QAction(QStringLiteral("Вверх"), this);
    elemUp->setObjectName(QStringLiteral("aElemMoveUp"));
    connect(elemUp, &QAction::triggered, this, Guarded([this](bool) { ElemMove(-1); }));
    auto* elemDown = new QAction(QStringLiteral("Вниз"), this);
    elemDown->setObjectName(QStringLiteral("aElemMoveDown"));
    connect(elemDown, &QAction::triggered, this, Guarded([this](bool) { ElemMove(1); }));
    QAction* copy = NewAction(QStringLiteral("aCopyToClipboard"), QStringLiteral("Копировать в буфер обмена"),
                              QStringLiteral("Копировать в буфер обмена"), &TComboBoxIndcrDataForm::CopyToClipboard);
    QAction* paste = NewAction(QStringLiteral("aPasteFromClipboard"), QStringLiteral("Вставить из буфера обмена"),
                               QStringLiteral("Вставить из буфера обмена"), &TComboBoxIndcrDataForm::PasteFromClipboard);

    QWidget* main = PanelMain();
    SetPadding(main, QMargins(6, 6, 6, 6));
    auto* condPanel = new QWidget(main);
    condPanel->setObjectName(QStringLiteral("PanelCond"));
    condPanel->resize(230, condPanel->height());
    SetAlign(condPanel, alLeft);
    QWidget* condButtons = ButtonRow(condPanel, alBottom);
    condButtons->setObjectName(QStringLiteral("PanelCondElements"));
    int rowWidth = 0;
    // The 4 added to each width is the right margin that ActionButton sets.
    for (QAction* action : {condAdd, condDelete, condEdit}) rowWidth += ActionButton(condButtons, action)->width() + 4;
    // The panel is as wide as its row of buttons.
    condPanel->resize(std::max(condPanel->width(), rowWidth + 4), condPanel->height());
    QWidget* condMoves = ButtonRow(condPanel, alBottom);
    condMoves->setObjectName(QStringLiteral("Panel2"));
    ActionButton(condMoves, condUp);
    ActionButton(condMoves, condDown);
    fCondList = new QTreeWidget(condPanel);
    fCondList->setObjectName(QStringLiteral("lvCond"));
    fCondList->setHeaderHidden(true);
    fCondList->setRootIsDecorated(false);
    // No click or key opens the editor; CondAdd and CondEdit do so through editItem, which still
    // needs the editable flag on the row.
    fCondList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SetAlign(fCondList, alClient);
    fCondList->addActions({condAdd, condEdit});
    // An action without text marks the place of a separator, and the loop below makes it one. Each
    // place needs its own object, since a widget holds the same action only once.
    fCondList->addAction(new QAction(this));
    fCondList->addAction(condDelete);
    fCondList->addAction(new QAction(this));
    fCondList->addActions({condUp, condDown});
    fCondList->addAction(new QAction(this));
    fCondList->addActions({copy, paste});
    for (QAction* a : fCondList->actions())
        if (a->text().isEmpty()) a->setSeparator(true);
    fCondList->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* splitter = new TGfxSplitter(main);
    splitter->setObjectName(QStringLiteral("msCond"));
    splitter->resize(5, splitter->height());
    SetAlign(splitter, alLeft);

    auto* elemPanel = new QWidget(main);
    elemPanel->setObjectName(QStringLiteral("PanelElem"));
    SetAlign(elemPanel, alClient);
    fElemsPages = new QTabWidget(elemPanel);
    fElemsPages->setObjectName(QStringLiteral("ElemsPageControl"));
    SetAlign(fElemsPages, alClient);
    auto* listPage = new QWidget;
    listPage->setObjectName(QStringLiteral("ListTabSheet"));
    QWidget* elemButtons = ButtonRow(listPage, alBottom);
    elemButtons->setObjectName(QStringLiteral("PanelElemButtons"));
    ActionButton(elemButtons, elemAdd);
    ActionButton(elemButtons, elemDelete);
    ActionButton(elemButtons, elemEdit);
    QWidget* elemMoves = ButtonRow(listPage, alBottom);
    elemMoves->setObjectName(QStringLiteral("Panel1"));
    ActionButton(elemMoves, elemUp);
    ActionButton(elemMoves, elemDown);
    fElemList = new QTreeWidget(listPage);
    fElemList->setObjectName(QStringLiteral("lvElem"));
    fElemList->setRootIsDecorated(false);
    fElemList->setHeaderLabels({QStringLiteral("Название"), QStringLiteral("Код")});
    fElemList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    fElemList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    fElemList->header()->setStretchLastSection(false);
    // Several items can be selected, and ElemDelete removes them all; editing and moving work on
    // the current row.
    fElemList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetAlign(fElemList, alClient);
    fElemList->addActions({elemAdd, elemEdit});
    fElemList->addAction(new QAction(this));
    fElemList->addAction(elemDelete);
    fElemList->addAction(new QAction(this));
    fElemList->addActions({elemUp, elemDown});
    for (QAction* a : fElemList->actions())
        if (a->text().isEmpty()) a->setSeparator(true);
    fElemList->setContextMenuPolicy(Qt::ActionsContextMenu);
    fElemsPages->addTab(listPage, QStringLiteral("Список"));
    auto* memoPage = new QWidget;
    memoPage->setObjectName(QStringLiteral("MemoTabSheet"));
    fElemsMemo = new QPlainTextEdit(memoPage);
    fElemsMemo->setObjectName(QStringLiteral("ElemsMemo"));
    fElemsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    SetAlign(fElemsMemo, alClient);
    // The editor has no signal for losing the focus, so eventFilter watches for it to read the
    // lines back.
    fElemsMemo->installEventFilter(this);
    fElemsPages->addTab(memoPage, QStringLiteral("Блокнот"));
    fElemsPages->setCurrentIndex(0);

    // Connected last, so that nothing done while building runs a handler.
    connect(fCondList, &QTreeWidget::itemSelectionChanged, this, Guarded([this] {
                if (!fFilling) CondSelected();
            }));
    // The signal also comes when code sets a row's text or flags; without the test for fFilling,
    // filling the list would be stored as editing.
    connect(fCondList, &QTreeWidget::itemChanged, this, Guarded([this](QTreeWidgetItem* aItem, int) {
                if (!fFilling) CondEdited(aItem);
            }));
    connect(fElemList, &QTreeWidget::itemSelectionChanged, this, Guarded([this] {
                if (!fFilling) UpdateActions();
            }));
    connect(fElemsPages, &QTabWidget::currentChanged, this, Guarded([this](int) {
                if (fFilling) return;
                // Both pages are filled anew from the tree, so the page turned to shows what was
                // changed on the other.
                FillElems();
                FillMemo();
            }));
}

// ---- loading and saving ---------------------------------------------------------------

void TComboBoxIndcrDataForm::LoadFromCustomXMLProperty(const ICustomXMLPropertyPtr& aProperty) {
    // A copy takes the name of what it copies: the copy keeps its own.
    if (const ILyxXmlNodePtr value = aProperty->XMLValue()) fData->Assign(value);
    else fData->Clear();
    fData->SetNodeName(QStringLiteral("data"));
    // fData is a copy by now, so the edits that follow do not reach the property before
    // SaveToCustomXMLProperty.
    FillConds();
    UpdateActions();
}

void TComboBoxIndcrDataForm::SaveToCustomXMLProperty(const ICustomXMLPropertyPtr& aProperty) {
    // The property's value element keeps its name, under which it is stored.
    const ILyxXmlNodePtr value = std::make_shared<TLyxXmlNode>(QStringLiteral("data"));
    // The property gets a tree of its own, so later edits in the form do not change what was
    // saved. The name is set after Assign, which would otherwise overwrite it; a property without
    // a value gets the name data.
    value->Assign(fData);
    if (const ILyxXmlNodePtr current = aProperty->XMLValue()) value->SetNodeName(current->NodeName());
    aProperty->SetXMLValue(value);
}

// Conditions in tree order, which is the row order of fCondList; other children of fData are left
// out and so do not shift the numbering.
std::vector<ILyxXmlNodePtr> TComboBoxIndcrDataForm::Conds() const { return ChildrenNamed(fData, kCond); }

ILyxXmlNodePtr TComboBoxIndcrDataForm::SelectedCond() const {
    QTreeWidgetItem* row = fCondList->currentItem();
    // Qt keeps the current row and the selection apart: a row can stay current after the selection
    // is cleared, so both are asked for.
    if (!row || !row->isSelected()) return nullptr;
    const int index = fCondList->indexOfTopLevelItem(row);
    const std::vector<ILyxXmlNodePtr> conds = Conds();
    // The row is matched to its node by position; a row without a node gives null.
    return index >= 0 && index < static_cast<int>(conds.size()) ? conds[index] : nullptr;
}

ILyxXmlNodePtr TComboBoxIndcrDataForm::SelectedItems() const {
    const ILyxXmlNodePtr cond = SelectedCond();
    // ForceChild serves where an element must be there to be written into, as in CondEdited; the
    // filling methods only read, so they use Child and test for null.
    return cond ? propxml::ForceChild(cond, kCondItems) : nullptr;
}

// With several rows selected the current one counts; -1 when there is no current row or it is not
// selected.
int TComboBoxIndcrDataForm::SelectedElemRow() const {
    QTreeWidgetItem* row = fElemList->currentItem();
    return row && row->isSelected() ? fElemList->indexOfTopLevelItem(row) : -1;
}

void TComboBoxIndcrDataForm::FillConds() {
    {
        // Held for the filling alone: selecting the first row below would otherwise run
        // CondSelected from the signal as well.
        const QScopedValueRollback filling(fFilling, true);
        fCondList->clear();
        for (const ILyxXmlNodePtr& cond : Conds()) {
            QString caption;
            if (const ILyxXmlNodePtr v = propxml::Child(cond, kCondV)) {
                caption = v->Text();
                // An empty condition is none.
                if (caption.isEmpty()) v->Delete();
            }
            // A new row goes to the end, so the rows come out in the order of Conds, on which
            // SelectedCond relies.
            auto* row = new QTreeWidgetItem(fCondList, {caption.isEmpty() ? kNoCondition : caption});
            row->setFlags(row->flags() | Qt::ItemIsEditable);
        }
        if (QTreeWidgetItem* first = fCondList->topLevelItem(0)) {
            fCondList->setCurrentItem(first);
            first->setSelected(true);
        }
    }
    // Called directly because the selection signal was held back. It also runs when there are no
    // conditions, and then empties both item views.
    CondSelected();
}

// UpdateActions comes last because it reads the item table: freshly filled, that has no selected
// row, so editing, deleting and moving items are disabled.
void TComboBoxIndcrDataForm::CondSelected() {
    FillElems();
    FillMemo();
    UpdateActions();
}

// Filling, adding and editing all go through here, so a code is shown in the same form even where
// it is stored as typed.
void TComboBoxIndcrDataForm::FillElemRow(QTreeWidgetItem* aRow, const ILyxXmlNodePtr& aItem) {
    aRow->setText(0, aItem->Text());
    aRow->setText(1, ShownCode(propxml::AttrText(aItem, kCode)));
}

// Shows every child element of ii whatever its name, as ElemEdit, ElemDelete and ElemMove count
// them. If one of them filtered differently, row numbers would point at the wrong items.
void TComboBoxIndcrDataForm::FillElems() {
    const QScopedValueRollback filling(fFilling, true);
    fElemList->clear();
    if (const ILyxXmlNodePtr cond = SelectedCond())
        if (const ILyxXmlNodePtr items = propxml::Child(cond, kCondItems))
            for (const ILyxXmlNodePtr& item : propxml::ElementChildren(items)) FillElemRow(new QTreeWidgetItem(fElemList), item);
}

// Writes one line for each item, name, tab, code, which is the form MemoToItems reads. An item Red
// with the code 1f becomes Red, a tab and 1F.
void TComboBoxIndcrDataForm::FillMemo() {
    const QScopedValueRollback filling(fFilling, true);
    QStringList lines;
    if (const ILyxXmlNodePtr cond = SelectedCond())
        if (const ILyxXmlNodePtr items = propxml::Child(cond, kCondItems))
            for (const ILyxXmlNodePtr& item : propxml::ElementChildren(items))
                lines << item->Text() + u'\t' + ShownCode(propxml::AttrText(item, kCode));
    fElemsMemo->setPlainText(lines.join(u'\n'));
}

void TComboBoxIndcrDataForm::MemoToItems() {
    const ILyxXmlNodePtr items = SelectedItems();
    if (!items) return;
    // The items are built anew from the lines, so of an old item nothing but the name and code in
    // the text lives on. A line taken out of the notepad removes its item.
    propxml::RemoveChildren(items);
    const QStringList lines = fElemsMemo->toPlainText().split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(u'\r')) line.chop(1);
        // Empty lines make no item but still count in n, so the number in the error message is the
        // one the user sees in the notepad.
        if (line.isEmpty()) continue;
        // Parts after the second are dropped, and a line without a tab makes an item with no code
        // attribute: Red, tab, 1f, tab, x is stored as Red with 1F.
        const QStringList parts = line.split(u'\t');
        const ILyxXmlNodePtr item = items->AddElement(kItem);
        item->SetText(parts[0]);
        if (parts.size() < 2) continue;
        try {
            // Stored in the shown form, unlike ElemAdd and ElemEdit, which keep the code as typed.
            item->SetAttrs(kCode, CodeText(ComboCodeValue(parts[1])));
        } catch (const std::exception& e) {
            // The item is kept with the code 00 and the loop goes on, so one bad line does not
            // cost the lines after it.
            item->SetAttrs(kCode, QStringLiteral("00"));
            ShowErrorBox(QStringLiteral("Неправильные данные в строке ") + QString::number(n + 1) + QStringLiteral("\r\nТекст: \"") + line +
                             QStringLiteral("\"\r\nОшибка: ") + ExceptionMessage(e),
                         QStringLiteral("Ошибка"));
        }
    }
    // Only the table is refilled: the notepad keeps the text as the user typed it until FillMemo
    // runs next.
    FillElems();
}

bool TComboBoxIndcrDataForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
    // Leaving the notepad reads it back; an error box it opens takes the
    // focus too, and the lines are read once.
    if (aWatched == fElemsMemo && aEvent->type() == QEvent::FocusOut && !fFilling) {
        // Here the flag also keeps the reading from starting twice. FillElems raises it again
        // inside, but its rollback puts back the value it found, true, so the guard holds until
        // this block ends.
        const QScopedValueRollback filling(fFilling, true);
        RunGuarded([this] { MemoToItems(); });
    }
    // The event is passed on after the reading, so that the editor can still handle its own loss
    // of focus.
    return TCustomDialog::eventFilter(aWatched, aEvent);
}

// ---- conditions -----------------------------------------------------------------------

void TComboBoxIndcrDataForm::CondAdd() {
    // The node and the row both go to the end of their lists, which keeps their positions equal.
    fData->AddElement(kCond);
    QTreeWidgetItem* row;
    {
        const QScopedValueRollback filling(fFilling, true);
        row = new QTreeWidgetItem(fCondList, {kNoCondition});
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        fCondList->scrollToItem(row);
        fCondList->clearSelection();
        fCondList->setCurrentItem(row);
        row->setSelected(true);
    }
    CondSelected();
    // Confirming the caption unchanged leaves the new condition without a v element.
    fCondList->editItem(row);
}

void TComboBoxIndcrDataForm::CondEdit() {
    // This just opens the editor; what is typed arrives in CondEdited through the list's
    // itemChanged signal.
    if (QTreeWidgetItem* row = fCondList->currentItem(); row && SelectedCond()) fCondList->editItem(row);
}

void TComboBoxIndcrDataForm::CondEdited(QTreeWidgetItem* aItem) {
    const int index = fCondList->indexOfTopLevelItem(aItem);
    const std::vector<ILyxXmlNodePtr> conds = Conds();
    if (index < 0 || index >= static_cast<int>(conds.size())) return;
    const QString text = aItem->text(0);
    // The caption shown for no condition, confirmed as it stands, is none.
    if (text.isEmpty() || text == kNoCondition) {
        // A condition without text has no v element at all, the same rule FillConds applies when
        // loading.
        if (const ILyxXmlNodePtr v = propxml::Child(conds[index], kCondV)) v->Delete();
    } else {
        // A condition just added has no v yet, so it may have to be made here.
        propxml::ForceChild(conds[index], kCondV)->SetText(text);
    }
}

void TComboBoxIndcrDataForm::CondDelete() {
    // Fetched before the row goes, since SelectedCond finds the node through the current row.
    const ILyxXmlNodePtr cond = SelectedCond();
    if (!cond || !AskQuestion(QStringLiteral("Удалить выбранное условие?"), QStringLiteral("Подтверждение"))) return;
    {
        const QScopedValueRollback filling(fFilling, true);
        // Deleting the item also takes it out of the list. Row and node go under one fFilling, so
        // no handler runs while the two counts differ.
        delete fCondList->currentItem();
        cond->Delete();
    }
    CondSelected();
}

void TComboBoxIndcrDataForm::CondMove(int aDelta) {
    const ILyxXmlNodePtr cond = SelectedCond();
    // The tree is moved first: if it refuses at either end, the rows stay as they are and the two
    // cannot get out of step.
    if (!cond || !MoveAmong(cond, Conds(), aDelta)) return;
    {
        const QScopedValueRollback filling(fFilling, true);
        MoveRow(fCondList, fCondList->indexOfTopLevelItem(fCondList->currentItem()), aDelta);
    }
    // The same condition stays selected, so its items need no refilling, but its new place decides
    // whether it can go further up or down.
    UpdateActions();
}

// ---- items ------------------------------------------------------------------------------

bool TComboBoxIndcrDataForm::AskItem(const QString& aCaption, QString& aText, QString& aCode, bool aCheckDuplicate) {
    // aText and aCode give the starting values and are overwritten only on success, so after a
    // cancel or an error the caller's values are unchanged.
    QStringList values{aText, aCode};
    if (!InputQuery(aCaption, {QStringLiteral("Название элемента"), QStringLiteral("Код (hex)")}, values)) return false;
    // aCheckDuplicate also tells adding from editing, and so picks the title of the messages.
    const QString title = aCheckDuplicate ? QStringLiteral("Ошибка при добавлении элемента") : QStringLiteral("Ошибка при изменении элемента");
    uint32_t code = 0;
    try {
        code = ComboCodeValue(values[1]);
    } catch (const EConvertError&) {
        AddErrorMsg(title, QStringLiteral("Введенный код [") + values[1] + QStringLiteral("] не является числом!"), msmShowForm);
        return false;
    }
    if (aCheckDuplicate)
        for (const ILyxXmlNodePtr& item : propxml::ElementChildren(SelectedItems())) {
            uint32_t other = 0;
            try {
                // Codes are compared as numbers, so a typed "a" clashes with a stored 0A. A stored
                // code that cannot be read equals none and is passed over.
                other = ComboItemCode(item);
            } catch (const EConvertError&) {
                continue;
            }
            if (other == code) {
                AddErrorMsg(title, QStringLiteral("Введенный код [") + values[1] + QStringLiteral("] уже присутствует в списке!"), msmShowForm);
                return false;
            }
        }
    aText = values[0];
    aCode = values[1];
    return true;
}

void TComboBoxIndcrDataForm::ElemAdd() {
    const ILyxXmlNodePtr items = SelectedItems();
    if (!items) return;
    QString text, code;
    if (!AskItem(QStringLiteral("Добавление элемента"), text, code, true)) return;
    const ILyxXmlNodePtr item = items->AddElement(kItem);
    item->SetText(text);
    item->SetAttrs(kCode, code); // as typed
    const QScopedValueRollback filling(fFilling, true);
    FillElemRow(new QTreeWidgetItem(fElemList), item);
    // The notepad must follow each change of the items: its text replaces them all when it loses
    // the focus, and an item missing there would be lost.
    FillMemo();
}

void TComboBoxIndcrDataForm::ElemEdit() {
    const int row = SelectedElemRow();
    const std::vector<ILyxXmlNodePtr> items = propxml::ElementChildren(SelectedItems());
    // The row number is good only as an index into this list, so it is checked against the list's
    // size.
    if (row < 0 || row >= static_cast<int>(items.size())) return;
    const ILyxXmlNodePtr item = items[row];
    QString text = item->Text();
    // The code is offered as stored, not as the table shows it.
    QString code = propxml::AttrText(item, kCode);
    // A code that is no number could not be shown nor found: it is refused
    // as when adding.
    if (!AskItem(QStringLiteral("Изменение элемента"), text, code, false)) return;
    item->SetText(text);
    item->SetAttrs(kCode, code);
    const QScopedValueRollback filling(fFilling, true);
    FillElemRow(fElemList->topLevelItem(row), item);
    FillMemo();
}

void TComboBoxIndcrDataForm::ElemDelete() {
    // Taken before anything is deleted, so its indexes go on matching the row numbers during the
    // loop.
    const std::vector<ILyxXmlNodePtr> items = propxml::ElementChildren(SelectedItems());
    if (SelectedElemRow() < 0 || !AskQuestion(QStringLiteral("Удалить выбранные элементы?"), QStringLiteral("Подтверждение"))) return;
    {
        const QScopedValueRollback filling(fFilling, true);
        // Goes from the bottom up, so a deletion does not shift the rows still to be visited: with
        // rows 1 and 3 selected, 3 goes first and 1 is still row 1.
        for (int row = fElemList->topLevelItemCount() - 1; row >= 0; --row) {
            QTreeWidgetItem* item = fElemList->topLevelItem(row);
            if (!item->isSelected()) continue;
            delete item;
            if (row < static_cast<int>(items.size())) items[row]->Delete();
        }
        FillMemo();
    }
    UpdateActions();
}

void TComboBoxIndcrDataForm::ElemMove(int aDelta) {
    const int row = SelectedElemRow();
    const std::vector<ILyxXmlNodePtr> items = propxml::ElementChildren(SelectedItems());
    // As in CondMove, the rows follow only when the tree has moved; at the first or last place
    // nothing changes.
    if (row < 0 || row >= static_cast<int>(items.size()) || !MoveAmong(items[row], items, aDelta)) return;
    {
        const QScopedValueRollback filling(fFilling, true);
        MoveRow(fElemList, row, aDelta);
        FillMemo();
    }
    UpdateActions();
}

// ---- clipboard --------------------------------------------------------------------------

void TComboBoxIndcrDataForm::CopyToClipboard() {
    // Without a selected condition the whole tree is copied. A single one is wrapped in a data
    // element, so PasteFromClipboard finds the same structure in both cases.
    ILyxXmlNodePtr copy = fData;
    if (const ILyxXmlNodePtr cond = SelectedCond()) {
        copy = std::make_shared<TLyxXmlNode>(QStringLiteral("data"));
        copy->AddElement(cond->NodeName())->Assign(cond);
    }
    QGuiApplication::clipboard()->setText(NodeToXmlText(copy, -1, QString(), QString()));
}

void TComboBoxIndcrDataForm::PasteFromClipboard() {
    const auto pasted = std::make_shared<TLyxXmlNode>(QStringLiteral("data"));
    // Read into a separate tree, so text that cannot be used leaves fData as it was.
    LoadNodeFromXmlText(pasted, QGuiApplication::clipboard()->text(), false);
    // Text that holds no list replaces nothing.
    if (pasted->NodeType() != ntElement || propxml::ElementChildren(pasted).empty()) return;
    // Pasting replaces the whole list and does not add to it: after copying one condition of three
    // and pasting, that one is left.
    propxml::RemoveChildren(fData);
    for (const ILyxXmlNodePtr& child : propxml::ElementChildren(pasted)) fData->AddElement(child->NodeName())->Assign(child);
    // Rebuilds the rows for the new nodes and selects the first, which refills the item views and
    // the actions too.
    FillConds();
}

// ---- actions ------------------------------------------------------------------------------

void TComboBoxIndcrDataForm::UpdateActions() {
    const bool cond = SelectedCond() != nullptr;
    const int condRow = cond ? fCondList->indexOfTopLevelItem(fCondList->currentItem()) : -1;
    // Items count only under a selected condition, so -1 here disables every item action that
    // needs a row.
    const int elemRow = cond ? SelectedElemRow() : -1;
    // The names must equal the object names given in BuildForm; one that is not found is skipped
    // silently. Moving stops at the ends: of three conditions, row 0 cannot go up, and row 2
    // cannot go down because 2 < 2 is false.
    const struct {
        const char* Name;
        bool Enabled;
    } states[] = {{"aCondEdit", cond},
                  {"aCondDelete", cond},
                  {"aCondMoveUp", cond && condRow > 0},
                  {"aCondMoveDown", cond && condRow < fCondList->topLevelItemCount() - 1},
                  {"aElemAdd", cond},
                  {"aElemEdit", elemRow >= 0},
                  {"aElemDelete", elemRow >= 0},
                  {"aElemMoveUp", elemRow > 0},
                  {"aElemMoveDown", elemRow >= 0 && elemRow < fElemList->topLevelItemCount() - 1}};
    for (const auto& s : states)
        if (QAction* action = Action(QString::fromLatin1(s.Name))) action->setEnabled(s.Enabled);
}

} // namespace dunel
