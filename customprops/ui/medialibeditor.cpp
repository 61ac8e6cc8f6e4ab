/*
 * Builds and runs the window that edits a media library: a tab for each collection, a list of its
 * elements and a page for the selected element's content in one theme. The selection lives only in
 * the widgets, and the Sel methods turn it into library objects anew on each call. Commands change
 * the library first and the widgets after it, then ShowCollection or ShowElement reads everything
 * back and UpdateControls sets what is enabled. While fFilling is set, changes made by the program
 * are not taken for the user's. Edits go straight into the library; the closing buttons only
 * return a code.
 */
#include "customprops/ui/medialibeditor.h"

#include "controls/align.h"
#include "controls/customdialog.h"
#include "controls/filedialog.h"
#include "controls/ownerdraw.h"
#include "customprops/ui/colorbox.h"
#include "customprops/ui/mediaview.h"
#include "foundation/formatsettings.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <algorithm>

namespace dunel {

namespace {

constexpr int kRowHeight = 30;
// Given to both the drawing and the measuring of an entry; with two different values the rows
// would not fit their content.
constexpr int kEntryFontPoints = 16;
const QString kMediaConfirmation = QStringLiteral("Подтверждение");
const QString kPic = QStringLiteral("pic");
const QString kT = QStringLiteral("t");
const QString kID = QStringLiteral("id");
// Point sizes of the font samples. Label i of fSamples is shown in size i of this table.
constexpr int kSampleSizes[] = {24, 22, 18, 16, 14, 12, 10, 8};

// A row of controls docked at the top of aParent.
QWidget* AddRow(QWidget* aParent, int aHeight = kRowHeight) {
    auto* row = new QWidget(aParent);
    row->resize(row->width(), aHeight);
    SetAlign(row, alTop);
    return row;
}

// Returns the control with its own type, so that it can be created, placed and stored in one
// expression.
template <class T>
T* AddLeft(T* aControl, int aWidth) {
    aControl->resize(aWidth, aControl->height());
    SetAlign(aControl, alLeft);
    SetAlignMargins(aControl, QMargins(4, 3, 4, 3));
    return aControl;
}

QPushButton* AddButton(QWidget* aRow, const QString& aCaption, const char* aName) {
    auto* button = new QPushButton(aCaption, aRow);
    button->setObjectName(QString::fromLatin1(aName));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter in an edit field would
    // then press one of them. Here Enter commits the field.
    button->setAutoDefault(false);
    return AddLeft(button, button->sizeHint().width());
}

QLabel* AddLabel(QWidget* aRow, const QString& aCaption) {
    auto* label = new QLabel(aCaption, aRow);
    return AddLeft(label, label->sizeHint().width());
}

// The pair goes first: replacing single carriage returns first would turn "a\r\nb" into two line
// ends. CommitText does the reverse.
QString ToLines(QString aText) {
    aText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return aText.replace(u'\r', u'\n');
}

} // namespace

TMediaLibEditor::TMediaLibEditor(QWidget* aOwner) : QDialog(aOwner) {
    setWindowTitle(QStringLiteral("Редактор медиа"));
    BuildForm();
    // BuildForm has set the minimum width from the theme row, so the size is chosen after it.
    resize(std::max(820, minimumWidth()), 560);
    // There is no library yet; this hides the tabs and the element panel until SetMediaLib.
    UpdateControls();
}

TMediaLibEditor::~TMediaLibEditor() = default;

// Creates the widgets first and connects them at the end, so that filling the boxes during
// construction reaches no handler.
void TMediaLibEditor::BuildForm() {
    QWidget* bar = AddRow(this);
    fAddCollection = AddButton(bar, QStringLiteral("Добавить коллекцию"), "btnAddCollection");
    fDeleteCollection = AddButton(bar, QStringLiteral("Удалить коллекцию"), "btnDeleteCollection");

    fTabs = new QTabBar(this);
    fTabs->setObjectName(QStringLiteral("tsCollections"));
    fTabs->setExpanding(false);
    fTabs->setDrawBase(true);
    fTabs->resize(fTabs->width(), fTabs->sizeHint().height());
    SetAlign(fTabs, alTop);

    QWidget* collectionRow = AddRow(this);
    AddLabel(collectionRow, QStringLiteral("Имя коллекции:"));
    fCollectionName = AddLeft(new QLineEdit(collectionRow), 200);
    fCollectionName->setObjectName(QStringLiteral("edCollectionName"));
    AddLabel(collectionRow, QStringLiteral("Тип элементов:"));
    fKind = AddLeft(new QComboBox(collectionRow), 140);
    fKind->setObjectName(QStringLiteral("cbKind"));

    fButtonBar = AddButtonPanel(this);
    fButtonBar->setObjectName(QStringLiteral("pnButtons"));
    QPushButton* reset = AddPanelButton(fButtonBar, QStringLiteral("Сбросить"), QMargins(4, 6, 8, 6));
    QPushButton* cancel = AddPanelButton(fButtonBar, QStringLiteral("Отменить"), QMargins(4, 6, 4, 6));
    QPushButton* ok = AddPanelButton(fButtonBar, QStringLiteral("ОК"), QMargins(4, 6, 4, 6));
    // Only Execute shows these buttons. A window opened with Show has no caller waiting for a
    // result.
    fButtonBar->hide();

    auto* body = new QWidget(this);
    SetAlign(body, alClient);
    auto* left = new QWidget(body);
    left->resize(300, left->height());
    SetAlign(left, alLeft);
    QWidget* elementBar = AddRow(left);
    fAddElement = AddButton(elementBar, QStringLiteral("Добавить элемент"), "btnAddElement");
    fDeleteElement = AddButton(elementBar, QStringLiteral("Удалить"), "btnDeleteElement");
    fElements = CreateOwnerDrawList(
        left, {.Draw =
                   [this](QPainter& aPainter, const QRect& aRect, int aIndex, const QStyleOptionViewItem& aOption) {
                       TMediaLibCollection* collection = SelCollection();
                       // The rows and the library can be out of step for a moment: DeleteElement
                       // removes the entry from the library before it takes the row away.
                       if (!collection || aIndex >= collection->Count()) return;
                       // Entries are drawn and measured in the library's current theme, not in the
                       // one chosen in the theme box.
                       DrawMediaEntry(aPainter, aRect, collection->Get(aIndex), Lib()->CurThemeID(), fElements->font(),
                                      {.FontPoints = kEntryFontPoints, .Selected = (aOption.state & QStyle::State_Selected) != 0});
                   },
               .Height =
                   [this](int aIndex, int) {
                       TMediaLibCollection* collection = SelCollection();
                       const int normal = QFontMetrics(fElements->font()).height();
                       if (!collection || aIndex >= collection->Count()) return normal + 2;
                       return MediaEntryHeight(collection->Get(aIndex), Lib()->CurThemeID(), kEntryFontPoints, normal);
                   }});
    fElements->setObjectName(QStringLiteral("lbElements"));
    SetAlign(fElements, alClient);

    fElementPanel = new QWidget(body);
    fElementPanel->setObjectName(QStringLiteral("pnElement"));
    SetAlign(fElementPanel, alClient);
    QWidget* identifierRow = AddRow(fElementPanel);
    AddLabel(identifierRow, QStringLiteral("Идентификатор элемента"));
    fIdentifier = AddLeft(new QLineEdit(identifierRow), 220);
    fIdentifier->setObjectName(QStringLiteral("edIdentifier"));
    // The identifier, text and colour fields and the swatch have their input handled in
    // eventFilter.
    fIdentifier->installEventFilter(this);
    QWidget* themeRow = AddRow(fElementPanel);
    AddLabel(themeRow, QStringLiteral("Тема:"));
    fThemes = AddLeft(new QComboBox(themeRow), 160);
    fThemes->setObjectName(QStringLiteral("cbTheme"));
    // Typing is allowed because a name that is not in the list can become a new theme through
    // UseTheme. NoInsert keeps Enter from adding an entry that the library does not have.
    fThemes->setEditable(true);
    fThemes->setInsertPolicy(QComboBox::NoInsert);
    fUseTheme = AddButton(themeRow, QStringLiteral("Использовать"), "btnUseTheme");
    fUnuseTheme = AddButton(themeRow, QStringLiteral("Не использовать"), "btnUnuseTheme");
    fDeleteTheme = AddButton(themeRow, QStringLiteral("Удалить"), "btnDeleteTheme");
    // The theme row with its three buttons is the widest beside the list:
    // the window is never narrower than the two need.
    setMinimumWidth(left->width() + AlignLayoutOf(themeRow)->sizeHint().width());

    fContent = new QStackedWidget(fElementPanel);
    fContent->setObjectName(QStringLiteral("pcContent"));
    SetAlign(fContent, alClient);
    // The content pages, in the order of the element kinds.
    auto* picturePage = new QWidget;
    QWidget* pictureBar = AddRow(picturePage);
    QPushButton* loadPicture = AddButton(pictureBar, QStringLiteral("Загрузить картинку..."), "btnLoadPicture");
    auto* pictureBox = new QScrollArea(picturePage);
    SetAlign(pictureBox, alClient);
    fPicture = new QLabel;
    fPicture->setObjectName(QStringLiteral("imgPicture"));
    fPicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pictureBox->setWidget(fPicture);
    pictureBox->setWidgetResizable(true);
    auto* textPage = new QWidget;
    fText = new QPlainTextEdit(textPage);
    fText->setObjectName(QStringLiteral("mmText"));
    SetAlign(fText, alClient);
    fText->installEventFilter(this);
    auto* colorPage = new QWidget;
    QWidget* colorRow = AddRow(colorPage);
    fColor = AddLeft(new QLineEdit(colorRow), 120);
    fColor->setObjectName(QStringLiteral("edColor"));
    fColor->installEventFilter(this);
    fSwatch = AddLeft(new QFrame(colorRow), 40);
    fSwatch->setObjectName(QStringLiteral("shColor"));
    fSwatch->setFrameShape(QFrame::Box);
    // The frame is painted with the Window colour of its palette. ChooseColor reads the same
    // palette entry back as its starting colour.
    fSwatch->setAutoFillBackground(true);
    fSwatch->setCursor(Qt::PointingHandCursor);
    fSwatch->installEventFilter(this);
    QPushButton* chooseColor = AddButton(colorRow, QStringLiteral("Выбрать..."), "btnChooseColor");
    auto* fontPage = new QWidget;
    QWidget* fontRow = AddRow(fontPage);
    fFont = AddLeft(new QComboBox(fontRow), 260);
    fFont->setObjectName(QStringLiteral("cbFont"));
    fFont->setEditable(true);
    fFont->setInsertPolicy(QComboBox::NoInsert);
    for (int size : kSampleSizes) {
        auto* sample = new QLabel(QStringLiteral("Пример текста %1").arg(size), fontPage);
        // The height follows the sample size: 54 pixels for 24 points, 22 for 8.
        sample->resize(sample->width(), 2 * size + 6);
        SetAlign(sample, alTop);
        SetAlignMargins(sample, QMargins(6, 0, 6, 0));
        fSamples << sample;
    }
    // The names, the pages and the values of TMediaLibItemType must keep one order. An index here
    // is the type less 1, both in ShowCollection and in KindChosen.
    const QString kinds[] = {QStringLiteral("Картинка"), QStringLiteral("Текст"), QStringLiteral("Цвет"), QStringLiteral("Шрифт")};
    for (QWidget* page : {picturePage, textPage, colorPage, fontPage}) fContent->addWidget(page);
    for (const QString& kind : kinds) fKind->addItem(kind);

    // Some of these handlers refuse a command by throwing, and Qt does not support exceptions
    // leaving a slot, so they are wrapped.
    connect(fAddCollection, &QPushButton::clicked, this, Guarded([this](bool) { AddCollection(); }));
    connect(fDeleteCollection, &QPushButton::clicked, this, Guarded([this](bool) { DeleteCollection(); }));
    connect(fTabs, &QTabBar::currentChanged, this, Guarded([this](int) {
                if (!fFilling) ShowCollection();
            }));
    connect(fCollectionName, &QLineEdit::textEdited, this, Guarded([this](const QString& aText) { RenameCollection(aText); }));
    connect(fKind, &QComboBox::activated, this, Guarded([this](int aIndex) { KindChosen(aIndex); }));
    connect(fAddElement, &QPushButton::clicked, this, Guarded([this](bool) { AddElement(); }));
    connect(fDeleteElement, &QPushButton::clicked, this, Guarded([this](bool) { DeleteElement(); }));
    connect(fElements, &QListWidget::currentRowChanged, this, Guarded([this](int) {
                if (!fFilling) ShowElement();
            }));
    // The index and the typed text are both watched, since SelThemeID depends on both.
    connect(fThemes, &QComboBox::currentIndexChanged, this, Guarded([this](int) {
                if (!fFilling) ShowElement();
            }));
    connect(fThemes, &QComboBox::editTextChanged, this, Guarded([this](const QString&) {
                if (!fFilling) ShowElement();
            }));
    connect(fUseTheme, &QPushButton::clicked, this, Guarded([this](bool) { UseTheme(); }));
    connect(fUnuseTheme, &QPushButton::clicked, this, Guarded([this](bool) { UnuseTheme(); }));
    connect(fDeleteTheme, &QPushButton::clicked, this, Guarded([this](bool) { DeleteTheme(); }));
    connect(loadPicture, &QPushButton::clicked, this, Guarded([this](bool) { ChoosePicture(); }));
    // Typing only marks the text as changed; CommitText writes it when the field loses the focus.
    connect(fText, &QPlainTextEdit::textChanged, this, [this] {
        if (!fFilling) fTextChanged = true;
    });
    connect(chooseColor, &QPushButton::clicked, this, Guarded([this](bool) { ChooseColor(); }));
    connect(fFont, &QComboBox::textActivated, this, Guarded([this](const QString& aName) { FontChosen(aName); }));
    // OK closes the window only with an element selected, because the caller is to get a choice.
    // Otherwise the click does nothing.
    connect(ok, &QPushButton::clicked, this, Guarded([this](bool) {
                if (SelCollectionThemeItems()) done(mrOk);
            }));
    connect(cancel, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }));
    connect(reset, &QPushButton::clicked, this, Guarded([this](bool) { done(kMediaLibEditorReset); }));
}

// Null without a library, and also for an IMediaLib of another class. A non-null SelCollection
// implies that this is non-null too.
TMediaLib* TMediaLibEditor::Lib() const { return dynamic_cast<TMediaLib*>(fLib.get()); }

void TMediaLibEditor::SetMediaLib(std::shared_ptr<IMediaLib> aValue) {
    fLib = std::move(aValue);
    {
        const QScopedValueRollback<bool> quiet(fFilling, true);
        fFont->clear();
        fFont->addItems(QFontDatabase::families());
        FillThemes();
        while (fTabs->count() > 0) fTabs->removeTab(fTabs->count() - 1);
        if (TMediaLib* lib = Lib())
            for (int32_t i = 0; i < lib->Count(); ++i) fTabs->addTab(lib->Get(i)->Name());
        // The last collection is opened. Without tabs this is -1, which selects nothing.
        fTabs->setCurrentIndex(fTabs->count() - 1);
    }
    // The tab changes above were kept quiet, so the window is filled here, once.
    ShowCollection();
}

void TMediaLibEditor::FillThemes() {
    const QScopedValueRollback<bool> quiet(fFilling, true);
    // Has to be read before the clear, which loses the selection.
    const int32_t selected = SelThemeID();
    fThemes->clear();
    TMediaLib* lib = Lib();
    if (lib && lib->Themes()->HasChildNodes()) {
        // A theme without an id attribute counts as theme 0, the one DeleteTheme refuses to
        // remove.
        for (const ILyxXmlNodePtr& theme : lib->Themes()->ChildNodes()->ToArray())
            if (theme->NodeType() == ntElement) fThemes->addItem(theme->Text(), theme->HasAttribute(kID) ? theme->GetAttrInt(kID) : 0);
    }
    // The theme shown before, else the library's current theme.
    int index = fThemes->findData(selected >= 0 ? selected : (lib ? lib->CurThemeID() : 0));
    // Reached when the theme shown before is not in this list, for example after a change of
    // library.
    if (index < 0) index = lib ? fThemes->findData(lib->CurThemeID()) : -1;
    // Falls back to the first theme; in an empty box Qt leaves nothing selected.
    fThemes->setCurrentIndex(std::max(0, index));
}

// ---- selection ---------------------------------------------------------------------------------------

TMediaLibCollection* TMediaLibEditor::SelCollection() const {
    // The tab index is the index in the library, so commands that add or delete a collection have
    // to change both at the same position.
    TMediaLib* lib = Lib();
    const int index = fTabs->currentIndex();
    return lib && index >= 0 && index < lib->Count() ? lib->Get(index) : nullptr;
}

void TMediaLibEditor::SetSelCollection(TMediaLibCollection* aValue) {
    TMediaLib* lib = Lib();
    int index = -1;
    for (int32_t i = 0; lib && aValue && i < lib->Count(); ++i)
        if (lib->Get(i) == aValue) index = i;
    // QTabBar ignores an index out of range: a null or foreign collection leaves the current tab
    // as it is.
    fTabs->setCurrentIndex(index);
}

QString TMediaLibEditor::SelCollectionName() const {
    const TMediaLibCollection* collection = SelCollection();
    return collection ? collection->Name() : QString();
}

void TMediaLibEditor::SetSelCollectionName(const QString& aValue) {
    TMediaLib* lib = Lib();
    SetSelCollection(lib ? lib->GetCollection(aValue) : nullptr);
}

// The list row is the index in the collection, as with the tabs.
TMediaLibCollectionThemeItems* TMediaLibEditor::SelCollectionThemeItems() const {
    const TMediaLibCollection* collection = SelCollection();
    const int row = fElements->currentRow();
    return collection && row >= 0 && row < collection->Count() ? collection->Get(row) : nullptr;
}

void TMediaLibEditor::SetSelCollectionThemeItems(TMediaLibCollectionThemeItems* aValue) {
    const TMediaLibCollection* collection = SelCollection();
    int row = -1;
    for (int32_t i = 0; collection && aValue && i < collection->Count(); ++i)
        if (collection->Get(i) == aValue) row = i;
    fElements->setCurrentRow(row);
    // The explicit ShowElement empties the panel even if no row was current before, when the list
    // would report no change.
    if (row < 0) {
        fElements->clearSelection();
        ShowElement();
    }
}

QString TMediaLibEditor::SelCollectionThemeItemsName() const {
    const TMediaLibCollectionThemeItems* entry = SelCollectionThemeItems();
    return entry ? entry->Name() : QString();
}

void TMediaLibEditor::SetSelCollectionThemeItemsName(const QString& aValue) {
    const TMediaLibCollection* collection = SelCollection();
    SetSelCollectionThemeItems(collection ? collection->GetItem(aValue) : nullptr);
}

// A negative theme, which SelThemeID gives for an unknown name, has no item.
TMediaLibCollectionItem* TMediaLibEditor::ItemOf(TMediaLibCollectionThemeItems* aEntry, int32_t aThemeID) const {
    return aEntry && aThemeID >= 0 ? aEntry->ItemByThemeId(aThemeID) : nullptr;
}

TMediaLibCollectionItem* TMediaLibEditor::SelCollectionItem() const { return ItemOf(SelCollectionThemeItems(), SelThemeID()); }

// Looks only in the collection shown, so its tab has to be selected first. The element goes before
// the theme; a null item clears the element and keeps the theme.
void TMediaLibEditor::SetSelCollectionItem(TMediaLibCollectionItem* aValue) {
    SetSelCollectionThemeItems(aValue ? aValue->Owner() : nullptr);
    if (aValue) fThemes->setCurrentIndex(fThemes->findData(aValue->ThemeID()));
}

// In an editable box the index can stay while the user types. With "Dark" selected and "Dar"
// typed, the texts differ and the result is -1, so a half-typed name is not taken for the old
// theme.
int32_t TMediaLibEditor::SelThemeID() const {
    const int index = fThemes->currentIndex();
    return index >= 0 && fThemes->itemText(index) == fThemes->currentText() ? fThemes->itemData(index).toInt() : -1;
}

bool TMediaLibEditor::SelThemeIsFirst() const { return fThemes->currentIndex() == 0 && SelThemeID() >= 0; }

// ---- showing -------------------------------------------------------------------------------------------

void TMediaLibEditor::ShowCollection() {
    const TMediaLibCollection* collection = SelCollection();
    {
        const QScopedValueRollback<bool> quiet(fFilling, true);
        fCollectionName->setText(collection ? collection->Name() : QString());
        // Types start at 1 and the box at 0: type 3 is entry 2. No collection, or a type without
        // an entry, gives -1 and leaves the content page alone.
        const int kind = collection ? static_cast<int>(collection->ItemType()) - 1 : -1;
        fKind->setCurrentIndex(kind >= 0 && kind < fKind->count() ? kind : -1);
        if (fKind->currentIndex() >= 0) fContent->setCurrentIndex(fKind->currentIndex());
        // No row is current after the refill, so the ShowElement below hides the element panel.
        fElements->clear();
        for (int32_t i = 0; collection && i < collection->Count(); ++i) fElements->addItem(collection->Get(i)->Name());
    }
    ShowElement();
}

// Copies the selected element from the library into the fields. It is the common last step of most
// commands and may be called at any time, as it writes nothing to the library.
void TMediaLibEditor::ShowElement() {
    const TMediaLibCollectionThemeItems* entry = SelCollectionThemeItems();
    TMediaLibCollectionItem* item = SelCollectionItem();
    const QScopedValueRollback<bool> quiet(fFilling, true);
    fIdentifier->setText(entry ? entry->Name() : QString());
    // The text field now follows the library, so there is nothing left to commit. Setting the text
    // below does not raise the flag again, because fFilling is on.
    fTextChanged = false;
    // Without an item the pages keep their old content, but UpdateControls hides them.
    if (item) {
        const QString text = item->DataNode()->Text();
        switch (entry->Collection()->ItemType()) {
        case mltImage:
            if (const QImage* picture = MediaItemPicture(item)) fPicture->setPixmap(QPixmap::fromImage(*picture));
            else fPicture->clear();
            break;
        case mltText:
            fText->setPlainText(ToLines(text));
            break;
        case mltColor: {
            fColor->setText(text);
            QPalette palette = fSwatch->palette();
            // White stands in both for an empty colour and as the fallback for text that
            // MediaColorOf cannot use.
            palette.setColor(QPalette::Window, TColorToQColor(text.isEmpty() ? clWhite : MediaColorOf(text, clWhite)));
            fSwatch->setPalette(palette);
            break;
        }
        case mltFontName:
            fFont->setCurrentText(text);
            ShowFontSamples(text);
            break;
        case mltCustom:
            break;
        }
    }
    UpdateControls();
}

void TMediaLibEditor::ShowFontSamples(const QString& aName) {
    for (int i = 0; i < fSamples.size(); ++i) {
        QFont font(aName);
        font.setPointSize(kSampleSizes[i]);
        fSamples[i]->setFont(font);
    }
}

// Derives each state from the selection alone, so it needs no knowledge of what has just changed.
void TMediaLibEditor::UpdateControls() {
    TMediaLib* lib = Lib();
    const TMediaLibCollectionThemeItems* entry = SelCollectionThemeItems();
    const bool hasItem = SelCollectionItem() != nullptr;
    const bool first = SelThemeIsFirst();
    fTabs->setVisible(lib && lib->Count() > 0);
    fDeleteCollection->setEnabled(SelCollection() != nullptr);
    fAddElement->setEnabled(SelCollection() != nullptr);
    fElementPanel->setVisible(entry != nullptr);
    fDeleteElement->setEnabled(entry != nullptr);
    fContent->setVisible(hasItem);
    // Use and Unuse exclude each other, and the first theme allows neither. A typed new name has
    // no item, so Use is enabled for it and will create the theme.
    fUseTheme->setEnabled(entry && !first && !hasItem);
    fUnuseTheme->setEnabled(entry && !first && hasItem);
    fDeleteTheme->setEnabled(!first);
}

// Call after a change to an entry's name or content. Row heights come from the measuring callback,
// which is asked again only by a new layout, and the repaint is needed because the picture comes
// from the library, not from the row's text.
void TMediaLibEditor::RemeasureSelected() {
    if (QListWidgetItem* item = fElements->currentItem()) item->setText(SelCollectionThemeItemsName());
    fElements->doItemsLayout();
    fElements->viewport()->update();
}

// ---- commands ------------------------------------------------------------------------------------------

void TMediaLibEditor::AddCollection() {
    TMediaLib* lib = Lib();
    if (!lib) return;
    TMediaLibCollection* collection = lib->NewCollection();
    collection->SetName(QStringLiteral("new collection"));
    collection->SetItemType(mltImage);
    {
        // The first tab added to an empty bar becomes current at once; without the guard it would
        // be shown here already.
        const QScopedValueRollback<bool> quiet(fFilling, true);
        fTabs->addTab(collection->Name());
    }
    fTabs->setCurrentIndex(fTabs->count() - 1);
    // Needed for that first tab: it is current already, so setCurrentIndex reports no change.
    ShowCollection();
}

void TMediaLibEditor::DeleteCollection() {
    const int index = fTabs->currentIndex();
    if (!SelCollection() || !AskYesNo(QStringLiteral("Удалить выбранную коллекцию?"), kMediaConfirmation)) return;
    // The library goes first, then the tab. Qt moves to a neighbouring tab by itself, and
    // ShowCollection must find both sides in step again.
    Lib()->DeleteCollection(index);
    {
        const QScopedValueRollback<bool> quiet(fFilling, true);
        fTabs->removeTab(index);
    }
    ShowCollection();
}

// Runs on each keystroke. textEdited is not emitted for setText, so ShowCollection filling the
// field does not come back here.
void TMediaLibEditor::RenameCollection(const QString& aName) {
    TMediaLibCollection* collection = SelCollection();
    if (!collection) return;
    collection->SetName(aName);
    fTabs->setTabText(fTabs->currentIndex(), aName);
}

void TMediaLibEditor::KindChosen(int aIndex) {
    TMediaLibCollection* collection = SelCollection();
    if (!collection) return;
    if (collection->Count() > 0) {
        // The box has already switched to the new kind. It is put back before the exception, since
        // the elements present hold data of the old kind.
        fKind->setCurrentIndex(static_cast<int>(collection->ItemType()) - 1);
        throw Exception(QStringLiteral("Нельзя сменить тип при наличии элементов!"));
    }
    collection->SetItemType(static_cast<TMediaLibItemType>(aIndex + 1));
    fContent->setCurrentIndex(aIndex);
    ShowElement();
}

void TMediaLibEditor::AddElement() {
    TMediaLibCollection* collection = SelCollection();
    if (!collection) return;
    collection->NewItem();
    {
        const QScopedValueRollback<bool> quiet(fFilling, true);
        // The row needs no text, as it is drawn from the library. It is added quietly, and the
        // setCurrentRow below then reports the change and shows the element.
        fElements->addItem(QString());
    }
    fElements->setCurrentRow(fElements->count() - 1);
}

void TMediaLibEditor::DeleteElement() {
    const int row = fElements->currentRow();
    if (!SelCollectionThemeItems() || !AskYesNo(QStringLiteral("Удалить элемент?"), kMediaConfirmation)) return;
    SelCollection()->Delete(row);
    {
        const QScopedValueRollback<bool> quiet(fFilling, true);
        // takeItem hands the row over to the caller, who has to delete it.
        delete fElements->takeItem(row);
        // Qt may make a neighbouring row current; after a deletion nothing is to be selected.
        fElements->setCurrentRow(-1);
        fElements->clearSelection();
    }
    ShowElement();
}

// The entry itself is left out, so keeping its own name is no clash. Case matters, and an empty
// name clashes with another unnamed element.
bool TMediaLibEditor::NameUsed(const TMediaLibCollectionThemeItems* aEntry, const QString& aName) const {
    const TMediaLibCollection* collection = aEntry->Collection();
    for (int32_t i = 0; i < collection->Count(); ++i)
        if (collection->Get(i) != aEntry && collection->Get(i)->Name() == aName) return true;
    return false;
}

void TMediaLibEditor::Rename(TMediaLibCollectionThemeItems* aEntry, const QString& aName) {
    if (NameUsed(aEntry, aName)) {
        // The field gets the old name back before the exception. The next loss of focus then finds
        // no difference and does not report the clash again.
        fIdentifier->setText(aEntry->Name());
        throw Exception(QStringLiteral("Такой идентификатор уже используется!"));
    }
    aEntry->SetName(aName);
    // Matters for LoadPicture, where the name comes from the file and not from the field.
    fIdentifier->setText(aName);
    RemeasureSelected();
}

void TMediaLibEditor::CommitIdentifier() {
    // The field commits at each loss of focus; the comparison keeps an unchanged name from causing
    // a rename and a new layout.
    if (TMediaLibCollectionThemeItems* entry = SelCollectionThemeItems(); entry && entry->Name() != fIdentifier->text())
        Rename(entry, fIdentifier->text());
}

void TMediaLibEditor::UseTheme() {
    TMediaLibCollectionThemeItems* entry = SelCollectionThemeItems();
    TMediaLib* lib = Lib();
    if (!entry || !lib) return;
    const QString name = fThemes->currentText();
    // An unknown name creates the theme in the library, a known one is reused.
    ILyxXmlNodePtr theme = lib->FindThemeByName(name);
    if (!theme) {
        theme = lib->NewTheme(name);
        FillThemes();
        const QScopedValueRollback<bool> quiet(fFilling, true);
        // FillThemes cannot find the typed name among the old entries and goes to the current
        // theme, so the new one is selected here.
        fThemes->setCurrentIndex(fThemes->findData(theme->GetAttrInt(kID)));
    }
    const int32_t id = theme->GetAttrInt(kID);
    // An element holds at most one item for a theme through this command; an existing one keeps
    // its content.
    if (!entry->ItemByThemeId(id)) entry->NewItem()->SetThemeID(id);
    ShowElement();
}

void TMediaLibEditor::UnuseTheme() {
    TMediaLibCollectionThemeItems* entry = SelCollectionThemeItems();
    const TMediaLibCollectionItem* item = SelCollectionItem();
    if (!item || !AskYesNo(QStringLiteral("Удалить тему для выбранного элемента?"), kMediaConfirmation)) return;
    // Delete takes an index, so the item is searched for. The loop has to stop after it, since
    // item no longer points to a live object.
    for (int32_t i = 0; i < entry->Count(); ++i) {
        if (entry->Get(i) == item) {
            entry->Delete(i);
            break;
        }
    }
    ShowElement();
    RemeasureSelected();
}

void TMediaLibEditor::DeleteTheme() {
    TMediaLib* lib = Lib();
    const ILyxXmlNodePtr theme = lib ? lib->FindThemeByName(fThemes->currentText()) : nullptr;
    if (!theme) return;
    const int32_t id = theme->GetAttrInt(kID);
    // Elements rely on theme 0 as the default, so it is refused before the question is asked.
    if (id == 0) throw Exception(QStringLiteral("Нельзя удалить тему по-умолчанию!"));
    if (!AskYesNo(QStringLiteral("Удалить тему для всех коллекций?"), kMediaConfirmation)) return;
    // The theme stays in the list; no element keeps an item of it.
    for (int32_t c = 0; c < lib->Count(); ++c) {
        TMediaLibCollection* collection = lib->Get(c);
        for (int32_t e = 0; e < collection->Count(); ++e) {
            TMediaLibCollectionThemeItems* entry = collection->Get(e);
            // Runs downwards: a deletion moves the later items one place down, and going upwards
            // would skip the second of two neighbouring matches.
            for (int32_t i = entry->Count() - 1; i >= 0; --i)
                if (entry->Get(i)->ThemeID() == id) entry->Delete(i);
        }
    }
    FillThemes();
    ShowElement();
    RemeasureSelected();
}

void TMediaLibEditor::ChoosePicture() {
    // Without an item for the chosen theme there is nowhere to store a picture, so the dialog is
    // not opened.
    if (!SelCollectionItem()) return;
    QFileDialog dialog(this, QStringLiteral("Загрузить картинку"));
    PrepareFileDialog(dialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Картинки (*.png *.bmp)"), QStringLiteral("Все файлы (*)")});
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    LoadPicture(dialog.selectedFiles().first());
}

void TMediaLibEditor::LoadPicture(const QString& aFileName) {
    TMediaLibCollectionThemeItems* entry = SelCollectionThemeItems();
    TMediaLibCollectionItem* item = SelCollectionItem();
    if (!item) return;
    // Read first: a file that cannot be read changes nothing.
    TMemoryStream data;
    data.LoadFromFile(aFileName);
    // An element without a name is named after its file: "logo.v2.png" gives "logo.v2". If another
    // element has that name, an underscore and fifteen digits of date and time, down to
    // milliseconds, are added.
    if (entry->Name().isEmpty()) {
        QString name = QFileInfo(aFileName).completeBaseName();
        if (NameUsed(entry, name)) name += u'_' + FormatDateTime(QStringLiteral("yymmddhhnnsszzz"), Now());
        Rename(entry, name);
    }
    TMemoryStream& stream = item->CreateDataStream();
    stream.WriteBuffer(data.Memory(), data.Size());
    // The format is taken from the extension alone, in any case: "A.Png" gives png. Other
    // extensions store an empty format.
    const QString extension = QFileInfo(aFileName).suffix().toUpper();
    const QString format = extension == QLatin1String("PNG") ? QStringLiteral("png")
                           : extension == QLatin1String("BMP") ? QStringLiteral("bmp")
                                                                 : QString();
    item->DataNode()->ChildNodes()->GetItems(kPic)->SetAttrs(kT, format);
    ShowElement();
    RemeasureSelected();
}

void TMediaLibEditor::CommitText() {
    TMediaLibCollectionItem* item = SelCollectionItem();
    // Text that was only looked at is not written back, so passing through the field does not
    // alter its stored line ends.
    if (!fTextChanged || !item) return;
    fTextChanged = false;
    // The field works with single line feeds, the library gets pairs: "a\nb" is stored as
    // "a\r\nb".
    item->DataNode()->SetText(fText->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
    RemeasureSelected();
}

void TMediaLibEditor::CommitColor() {
    TMediaLibCollectionItem* item = SelCollectionItem();
    if (!item) return;
    const QString text = fColor->text();
    // An empty field removes the stored content instead of storing an empty text.
    if (text.isEmpty()) item->DataNode()->ChildNodes()->Clear();
    else item->DataNode()->SetText(text);
    // Reads the value back, which also repaints the swatch in the new colour.
    ShowElement();
    RemeasureSelected();
}

void TMediaLibEditor::ChooseColor() {
    if (!SelCollectionItem()) return;
    // The swatch holds a usable colour even for an empty or unreadable text, namely white.
    TColor color = QColorToTColor(fSwatch->palette().color(QPalette::Window));
    if (!PickColor(this, color, true)) return;
    fColor->setText(ColorToHtml(color));
    // Setting the field's text does not commit it, so this is done here.
    CommitColor();
}

void TMediaLibEditor::FontChosen(const QString& aName) {
    TMediaLibCollectionItem* item = SelCollectionItem();
    if (!item) return;
    item->DataNode()->SetText(aName);
    // The box already shows the name, so only the samples are brought up to date instead of the
    // whole element.
    ShowFontSamples(aName);
    RemeasureSelected();
}

void TMediaLibEditor::Show() {
    // The window deletes itself when closed, so it must have been created with new, and the caller
    // must not use it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    show();
}

int TMediaLibEditor::Execute(const QString& aCollection, const QString& aName) {
    if (!aCollection.isEmpty()) {
        QString collection = aCollection;
        QString element = aName;
        // A backslash in aName overrides aCollection: "Icons\Save" selects element "Save" of
        // collection "Icons". With an empty aCollection the whole block is skipped and the
        // selection stays, whatever aName holds.
        if (const qsizetype slash = aName.indexOf(u'\\'); slash >= 0) {
            collection = aName.left(slash);
            element = aName.mid(slash + 1);
        }
        // The collection goes first, because the element is looked up in the collection shown.
        SetSelCollectionName(collection);
        SetSelCollectionThemeItemsName(element);
    }
    fButtonBar->show();
    const int result = ExecModal(*this);
    fButtonBar->hide();
    return result;
}

// Commits the fields on Enter or loss of focus. Enter is swallowed so that the dialog does not act
// on it as well; a loss of focus is passed on, because the field itself has to handle it.
bool TMediaLibEditor::eventFilter(QObject* aWatched, QEvent* aEvent) {
    const QEvent::Type type = aEvent->type();
    const bool enter = type == QEvent::KeyPress && (static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_Return ||
                                                    static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_Enter);
    if (aWatched == fIdentifier && (enter || type == QEvent::FocusOut)) {
        RunGuarded([this] { CommitIdentifier(); });
        return enter;
    }
    if (aWatched == fColor && (enter || type == QEvent::FocusOut)) {
        RunGuarded([this] { CommitColor(); });
        return enter;
    }
    // Enter is a new line in the text, so only the loss of focus commits it.
    if (aWatched == fText && type == QEvent::FocusOut) RunGuarded([this] { CommitText(); });
    if (aWatched == fSwatch && type == QEvent::MouseButtonRelease) {
        RunGuarded([this] { ChooseColor(); });
        return true;
    }
    return QDialog::eventFilter(aWatched, aEvent);
}

} // namespace dunel
