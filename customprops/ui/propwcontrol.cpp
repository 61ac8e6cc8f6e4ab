/*
 * Builds and runs one row of a property panel: a value control, its caption and, depending on the
 * mode, a switch or link in the right column and an inherit switch. SetProp leads to Build, which
 * makes the control for the editor's type, fills it from the property, connects its signals and
 * places the parts. User changes go back through Write, which lends the property the row's
 * customise mode, and then usually through Written or Changed to tell the host. Typed text in a
 * line edit waits in fModified until Commit or Revert. fFilling marks values set by code, and
 * fUpdateCount holds layout back during a rebuild.
 */
#include "customprops/ui/propwcontrol.h"

#include "controls/modal.h"
#include "customprops/medialib.h"
#include "customprops/propxml.h"
#include "customprops/ui/colorbox.h"
#include "customprops/ui/mediaview.h"
#include "customprops/ui/medialibeditor.h"
#include "customprops/ui/panelparts.h"
#include "formula/imodconsts.h"
#include "foundation/format.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <optional>

namespace dunel {

namespace {

// Names looked up in the editor's XML. The first four choose how a combo box stores its choice
// (see TComboMode in FillCombo), and the first two also carry the name of the constant group or
// media collection.
const QString kUseConst = QStringLiteral("use_const");
const QString kUseMl = QStringLiteral("use_ml");
const QString kUseText = QStringLiteral("use_text");
const QString kUseItemAttr = QStringLiteral("use_item_attr");
const QString kAttrName = QStringLiteral("attr_name");
const QString kItems = QStringLiteral("items");

// Focus moments only grow, so two focus changes within one clock tick are
// still told apart.
TDateTime NextFocusTime() {
    // If the clock gives the same value twice, or steps back, the result is the next representable
    // number above the last one, so it still grows while staying as close to the clock as
    // possible.
    static TDateTime last = 0;
    last = std::max(Now(), std::nextafter(last, last + 1));
    return last;
}

// One flag of a property set for the lifetime of the scope, then put back
// (also when the body fails).
class TPropFlagScope {
public:
    using TGet = bool (ICustomXMLProperty::*)();
    using TSet = void (ICustomXMLProperty::*)(bool);
    // Members are initialised in declaration order, so fProp must stay declared before fOld: the
    // old flag is read through fProp, as aProp has already been moved from.
    TPropFlagScope(ICustomXMLPropertyPtr aProp, TGet aGet, TSet aSet, bool aValue)
        : fProp(std::move(aProp)), fSet(aSet), fOld(((*fProp).*aGet)()) {
        ((*fProp).*fSet)(aValue);
    }
    ~TPropFlagScope() { ((*fProp).*fSet)(fOld); }
    // A copy would put the old flag back a second time, possibly after someone else had changed
    // it.
    TPropFlagScope(const TPropFlagScope&) = delete;
    TPropFlagScope& operator=(const TPropFlagScope&) = delete;

private:
    // The scope has its own pointer, so the flag goes back to the same property even if the row is
    // given another one meanwhile.
    ICustomXMLPropertyPtr fProp;
    TSet fSet;
    bool fOld;
};

// Memo texts are stored with the line breaks of the stored files.
QString ToStoredLines(QString aText) { return aText.replace(u'\n', QStringLiteral("\r\n")); }
// The pair has to be replaced before the lone carriage return. "a\r\nb" becomes "a\nb"; in the
// other order it would become "a\n\nb", with an extra empty line.
QString FromStoredLines(QString aText) {
    aText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return aText.replace(u'\r', u'\n');
}

// The lines of a drop-down list: all of the row's height unit; entries of a
// media collection are drawn as the library shows them.
class TComboDelegate final : public QStyledItemDelegate {
public:
    using TEntryOf = std::function<const TMediaLibCollectionThemeItems*(int aIndex)>;
    // Entry and theme come as callbacks and are asked at each paint, so the list follows the
    // library and theme of the moment without being rebuilt.
    TComboDelegate(QObject* aParent, int aHeight, TEntryOf aEntryOf, std::function<int32_t()> aTheme)
        : QStyledItemDelegate(aParent), fHeight(aHeight), fEntryOf(std::move(aEntryOf)), fTheme(std::move(aTheme)) {}

    void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
        const TMediaLibCollectionThemeItems* entry = nullptr;
        // A lookup that fails leaves entry null, and the line is then drawn as plain text. The
        // same path serves the "no value" line and combos without a media collection.
        RunGuarded([&] { entry = fEntryOf(aIndex.row()); }, {}, TGuardShow::LogOnly);
        if (!entry) {
            QStyledItemDelegate::paint(aPainter, aOption, aIndex);
            return;
        }
        RunGuarded([&] {
            aPainter->save();
            DrawMediaEntry(*aPainter, aOption.rect, entry, fTheme(), aOption.font,
                           {.FontPoints = 0, .Selected = (aOption.state & QStyle::State_Selected) != 0});
            aPainter->restore();
        }, {}, TGuardShow::LogOnly);
    }
    // Width follows the text, but height is fixed to the row unit so that plain lines and media
    // entries come out equally tall.
    QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
        return QSize(QStyledItemDelegate::sizeHint(aOption, aIndex).width(), fHeight);
    }

private:
    int fHeight;
    TEntryOf fEntryOf;
    std::function<int32_t()> fTheme;
};

} // namespace

// Focus lands on a child control, not on the row itself, so the row listens to the
// application-wide signal and checks whether the new focus widget lies inside it.
TPropWControl::TPropWControl(QWidget* aOwner) : QWidget(aOwner) {
    resize(width(), TextHeightYy(this) + 5);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* aNow) {
        if (aNow && isAncestorOf(aNow)) fLastFocusedTime = NextFocusTime();
    });
}

TPropWControl::~TPropWControl() = default;

// Setting the same property again does nothing. For another one, Build reads the mode flags,
// constants and media library as they stand at that moment; a null property leaves the row empty.
void TPropWControl::SetProp(const ICustomXMLPropertyPtr& aValue) {
    if (fProp == aValue) return;
    fProp = aValue;
    Build();
}

// The early return spares a repaint on every further key typed, since textEdited calls this each
// time.
void TPropWControl::SetModified(bool aValue) {
    if (fModified == aValue) return;
    fModified = aValue;
    update();
}

// Clamped at zero so that a surplus call can't drive the count negative and weaken a later update
// block. Ending the block does not lay out the row; the caller does that.
void TPropWControl::EndUpdate() { fUpdateCount = std::max(0, fUpdateCount - 1); }

// Each pointer is nulled after the delete because Place, Written and eventFilter test or compare
// them to learn which parts exist. The combo entries go too, as Fill reads an empty list as "not
// filled yet".
void TPropWControl::FreeControls() {
    auto free = [](auto*& aControl) {
        delete aControl;
        aControl = nullptr;
    };
    free(fCtrl);
    free(fLab);
    free(fChbInherited);
    free(fChbCanCustomize);
    free(fLabSetDefault);
    fComboEntries.clear();
    fKind = cpetNone;
}

// Needs a property in fProp. A missing editor or attribute gives an empty string, so callers can't
// tell it from an attribute that is present but empty.
QString TPropWControl::EditorAttr(const QString& aName) const {
    const IPropertyEditorPtr editor = fProp->Editor();
    return editor && editor->HasXMLAttr(aName) ? editor->XML()->GetAttrs(aName) : QString();
}

// The order matters: FreeControls first, then control, kind, Fill, Connect, side parts and Place.
// The update block keeps resize events from laying out a half-built row, and TEnd closes it on the
// early return and on exceptions as well.
void TPropWControl::Build() {
    BeginUpdate();
    struct TEnd {
        TPropWControl* Row;
        ~TEnd() { Row->EndUpdate(); }
    } end{this};
    FreeControls();
    fModified = false;
    const IPropertyEditorPtr editor = fProp ? fProp->Editor() : nullptr;
    fCtrl = MakeCtrl(editor ? editor->EditType() : cpetNone);
    if (!fCtrl) return; // a group, a page or nothing: the row stays empty
    // Must be set before Fill, which switches on fKind to know the control's real class.
    fKind = editor->EditType();
    fCtrl->installEventFilter(this);
    // Filling comes before Connect, so the first values loaded into the control reach no change
    // handler.
    Fill();
    Connect(fKind);

    // The right column holds one part at most: the "def" link while customising, otherwise the
    // switch that lets the user customise the parameter.
    if (fCustomizeMode) {
        fLabSetDefault = new QLabel(QStringLiteral("def"), this);
        fLabSetDefault->setToolTip(QStringLiteral("Вернуть значение по-умолчанию"));
        fLabSetDefault->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QFont font = fLabSetDefault->font();
        font.setUnderline(true);
        fLabSetDefault->setFont(font);
        QPalette palette = fLabSetDefault->palette();
        palette.setColor(QPalette::WindowText, TColorToQColor(SystemColor(26)));
        fLabSetDefault->setPalette(palette);
        fLabSetDefault->setCursor(Qt::PointingHandCursor);
        // QLabel has no clicked signal, so eventFilter picks up the mouse release and calls
        // DefaultClicked.
        fLabSetDefault->installEventFilter(this);
        fLabSetDefault->show();
    } else if (fCanCustomizeModeChange) {
        fChbCanCustomize = new QCheckBox(QStringLiteral("п"), this);
        fChbCanCustomize->setToolTip(QStringLiteral("Разрешить изменение параметра пользователю"));
        fChbCanCustomize->setChecked(fProp->CanCustomize());
        // This changes a permission, not the value, so it bypasses Write and calls Changed rather
        // than Written, which would clear the inherit switch.
        connect(fChbCanCustomize, &QCheckBox::clicked, this, Guarded([this](bool aChecked) {
                    fProp->SetCanCustomize(aChecked);
                    Changed();
                }));
        fChbCanCustomize->show();
    }
    if (fCanInherited && !fCustomizeMode) {
        fChbInherited = new QCheckBox(this);
        fChbInherited->setToolTip(QStringLiteral("Использовать значение параметра из родительского свойства"));
        // The grayed state is offered only to a property that starts undecided.
        const TBooleanEx inherit = fProp->UseInheritedValue();
        fChbInherited->setTristate(inherit == bUndefined);
        fChbInherited->setCheckState(inherit == bTrue ? Qt::Checked : inherit == bFalse ? Qt::Unchecked : Qt::PartiallyChecked);
        connect(fChbInherited, &QCheckBox::clicked, this, Guarded([this](bool) { InheritClicked(); }));
        fChbInherited->show();
    }
    QString caption = editor->LabelCaption();
    // An empty caption stays empty instead of turning into a lone colon.
    if (!caption.isEmpty() && !caption.endsWith(u':')) caption += u':';
    fLab = new QLabel(caption, this);
    fLab->setWordWrap(true);
    fLab->setAlignment(Qt::AlignRight | Qt::AlignTop);
    fLab->show();
    // Qt keeps a child hidden when it is added to a parent that is already visible, hence the
    // explicit show calls. Place comes last because it measures all the parts.
    fCtrl->show();
    Place();
}

// Creates the control with a starting size and returns null for kinds that have none. Place later
// replaces the width, but the height set here stays and helps decide the row's height.
QWidget* TPropWControl::MakeCtrl(TCustomPropEditorType aKind) {
    const int unit = TextHeightYy(this) + 5;
    QWidget* ctrl = nullptr;
    switch (aKind) {
    case cpetEdit:
        ctrl = new QLineEdit(this);
        ctrl->resize(ctrl->sizeHint());
        break;
    case cpetEditNumber:
        ctrl = new QLineEdit(this);
        ctrl->resize(ctrl->sizeHint().width(), unit);
        break;
    case cpetMemo: {
        auto* memo = new QPlainTextEdit(this);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Three row units, and never less than three whole lines with the
        // memo's frame and margins (a font with line spacing, or a thicker
        // frame, needs more). Polished first, so its style's frame counts.
        memo->ensurePolished();
        // The edit counts a line whole only with one pixel to spare below it.
        const double text = 3 * QFontMetricsF(memo->font()).lineSpacing() + 2 * memo->document()->documentMargin() + 1;
        // With a line spacing of 15.2, a margin of 4 and a frame of 1, text is 45.6 + 8 + 1 =
        // 54.6, so lines is 55 + 2 = 57. A unit of 18 would give only 54, so the memo gets 57.
        const int lines = static_cast<int>(std::ceil(text)) + 2 * memo->frameWidth();
        memo->resize(memo->sizeHint().width(), std::max(3 * unit, lines));
        ctrl = memo;
        break;
    }
    case cpetCheckBox:
        ctrl = new QCheckBox(this);
        ctrl->resize(ctrl->sizeHint().width(), unit);
        break;
    case cpetComboBox: {
        auto* combo = new QComboBox(this);
        // A combo box does not take ownership of its delegate, so the combo is made its parent and
        // deletes it along with itself. The callbacks use this row, which outlives the combo.
        combo->setItemDelegate(new TComboDelegate(
            combo, unit, [this](int aIndex) { return ComboMediaEntry(aIndex); },
            [this] { return fMediaLib ? fMediaLib->CurThemeID() : 0; }));
        combo->resize(combo->sizeHint());
        ctrl = combo;
        break;
    }
    case cpetColorBox:
        ctrl = new TColorBox(this);
        ctrl->resize(ctrl->sizeHint());
        break;
    case cpetCustomDialog:
    case cpetAction:
        ctrl = new QPushButton(this);
        ctrl->resize(ctrl->sizeHint().width(), unit);
        break;
    case cpetMediaLib:
        ctrl = new QPushButton(this);
        ctrl->resize(ctrl->sizeHint().width(), unit + 5);
        break;
    case cpetCheckBoxList: {
        auto* list = new QListWidget(this);
        list->resize(list->sizeHint().width(), ScaledByDpi(this, 2.5 * height()));
        ctrl = list;
        break;
    }
    case cpetNone:
    case cpetGroup:
    case cpetPage:
        break;
    }
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter pressed in
    // another control could then click it.
    if (auto* button = qobject_cast<QPushButton*>(ctrl)) button->setAutoDefault(false);
    return ctrl;
}

// The casts rely on aKind being the kind MakeCtrl built fCtrl for. Signals that Qt also emits for
// changes made by code are checked against fFilling; textEdited and clicked come from the user
// alone and need no check.
void TPropWControl::Connect(TCustomPropEditorType aKind) {
    switch (aKind) {
    case cpetEdit:
    case cpetEditNumber:
        // Typing only marks the row; the property is written by Commit, on Enter or when focus
        // leaves.
        connect(static_cast<QLineEdit*>(fCtrl), &QLineEdit::textEdited, this, [this](const QString&) { SetModified(true); });
        break;
    case cpetMemo: {
        auto* memo = static_cast<QPlainTextEdit*>(fCtrl);
        // A memo has no commit step: each change is written at once, and an emptied memo clears
        // the value instead of storing an empty string.
        connect(memo, &QPlainTextEdit::textChanged, this, Guarded([this, memo] {
                    if (fFilling) return;
                    const QString text = ToStoredLines(memo->toPlainText());
                    Write([&] {
                        if (text.isEmpty()) fProp->ClearValue();
                        else fProp->SetAsString(text);
                    });
                    Written();
                }));
        break;
    }
    case cpetCheckBox:
        connect(static_cast<QCheckBox*>(fCtrl), &QCheckBox::clicked, this, Guarded([this](bool aChecked) {
                    Write([&] { fProp->SetAsBool(aChecked); });
                    Written();
                }));
        break;
    case cpetComboBox:
        connect(static_cast<QComboBox*>(fCtrl), &QComboBox::currentIndexChanged, this, Guarded([this](int aIndex) {
                    if (!fFilling) ComboChosen(aIndex);
                }));
        break;
    case cpetColorBox: {
        auto* box = static_cast<TColorBox*>(fCtrl);
        box->SetOnChange([this, box] {
            Write([&] { fProp->SetAsColor(box->Selected()); });
            Written();
        });
        break;
    }
    case cpetCustomDialog:
        connect(static_cast<QPushButton*>(fCtrl), &QPushButton::clicked, this, Guarded([this](bool) { DialogClicked(); }));
        break;
    case cpetAction:
        // The action runs under Write so that it sees the row's customise mode. The row is neither
        // refilled nor reported as changed afterwards.
        connect(static_cast<QPushButton*>(fCtrl), &QPushButton::clicked, this,
                Guarded([this](bool) { Write([&] { fProp->ActionExecute(); }); }));
        break;
    case cpetMediaLib:
        connect(static_cast<QPushButton*>(fCtrl), &QPushButton::clicked, this, Guarded([this](bool) { MediaClicked(); }));
        break;
    case cpetCheckBoxList:
        connect(static_cast<QListWidget*>(fCtrl), &QListWidget::itemChanged, this, Guarded([this](QListWidgetItem*) {
                    if (!fFilling) CheckListChanged();
                }));
        break;
    case cpetNone:
    case cpetGroup:
    case cpetPage:
        break;
    }
}

// Loads the property into the control, for the first build as well as after a revert, a dialog or
// a reset. Connected handlers see fFilling and do not write the loaded value back.
void TPropWControl::Fill() {
    if (!fCtrl) return;
    const QScopedValueRollback<bool> filling(fFilling, true);
    // Outside customise mode the row shows the package's own value.
    std::optional<TPropFlagScope> own;
    if (!fCustomizeMode)
        own.emplace(fProp, &ICustomXMLProperty::IgnoreCustomizeValue, &ICustomXMLProperty::SetIgnoreCustomizeValue, true);
    switch (fKind) {
    case cpetEdit:
    case cpetEditNumber:
        static_cast<QLineEdit*>(fCtrl)->setText(fProp->Value());
        break;
    case cpetMemo:
        static_cast<QPlainTextEdit*>(fCtrl)->setPlainText(FromStoredLines(fProp->Value()));
        break;
    case cpetCheckBox:
        static_cast<QCheckBox*>(fCtrl)->setChecked(fProp->AsBool());
        break;
    case cpetComboBox:
        // The list is built once per control; later calls only reselect. The "no value" entry
        // keeps fComboEntries non-empty after that, even when there is nothing to choose from.
        if (fComboEntries.empty()) FillCombo();
        SelectComboEntry();
        break;
    case cpetColorBox:
        static_cast<TColorBox*>(fCtrl)->SetSelected(fProp->AsColor());
        break;
    case cpetCustomDialog:
        static_cast<QPushButton*>(fCtrl)->setText(fProp->DisplayText());
        break;
    case cpetAction:
        static_cast<QPushButton*>(fCtrl)->setText(fProp->Editor()->LabelCaption());
        break;
    case cpetMediaLib: {
        QString caption = fProp->DisplayText();
        if (caption.isEmpty()) caption = fProp->Editor()->LabelCaption();
        static_cast<QPushButton*>(fCtrl)->setText(caption);
        break;
    }
    case cpetCheckBoxList:
        FillCheckList();
        break;
    case cpetNone:
    case cpetGroup:
    case cpetPage:
        break;
    }
}

// Fills fComboEntries and the combo in the same order, so that a combo index is also an index into
// fComboEntries. SelectComboEntry, ComboChosen and ComboMediaEntry depend on this.
void TPropWControl::FillCombo() {
    auto* combo = static_cast<QComboBox*>(fCtrl);
    const IPropertyEditorPtr editor = fProp->Editor();
    combo->clear();
    fComboEntries.clear();
    fComboCollection.clear();
    // The first entry stands for "no value".
    fComboEntries.push_back({});
    // The first attribute found wins, so use_const beats the others. With none of them the value
    // is the item's position.
    fComboMode = editor->HasXMLAttr(kUseConst)     ? TComboMode::Const
                 : editor->HasXMLAttr(kUseMl)      ? TComboMode::Media
                 : editor->HasXMLAttr(kUseText)    ? TComboMode::Text
                 : editor->HasXMLAttr(kUseItemAttr) ? TComboMode::ItemAttr
                                                    : TComboMode::Index;
    // Without constants, or without a library below, the list comes from the XML items while the
    // mode stays Const or Media. Those entries therefore carry their text as key too.
    if (editor->HasXMLAttr(kUseConst) && fModConsts) {
        const QString groupName = EditorAttr(kUseConst);
        const ILyxXmlNodePtr group = fModConsts->GetConstXMLNode(groupName);
        if (!group) throw Exception(Format(QStringLiteral("Набор констант \"%s\" отсутствует!"), {groupName}));
        for (const ILyxXmlNodePtr& key : propxml::ElementChildren(group)) {
            const QString name = propxml::AttrText(key, propxml::kN);
            // A constant named A with the text 5 shows as "A | 5", but only its name A is stored.
            fComboEntries.push_back({name + QStringLiteral(" | ") + key->Text(), name, {}});
        }
    } else if (editor->HasXMLAttr(kUseMl) && fMediaLib) {
        const QString collectionName = EditorAttr(kUseMl);
        const auto* lib = dynamic_cast<TMediaLib*>(fMediaLib.get());
        // A library of another class than TMediaLib gives null here and ends in the same exception
        // as an unknown collection.
        const TMediaLibCollection* collection = lib ? lib->GetCollection(collectionName) : nullptr;
        if (!collection) throw Exception(Format(QStringLiteral("Коллекция \"%s\" отсутствует!"), {collectionName}));
        fComboCollection = collectionName;
        for (int32_t i = 0; i < collection->Count(); ++i) fComboEntries.push_back({collection->Get(i)->Name(), collection->Get(i)->Name(), {}});
    } else {
        const QString attrName = EditorAttr(kAttrName);
        for (const ILyxXmlNodePtr& item : propxml::ElementChildren(editor->XML()->ChildNodes()->GetItems(kItems))) {
            const QString attr = attrName.isEmpty() ? QString() : propxml::AttrText(item, attrName);
            fComboEntries.push_back({item->Text(), item->Text(), attr});
        }
    }
    for (const TComboEntry& entry : fComboEntries) combo->addItem(entry.Caption);
}

// The searches start at 1 and the first match wins; no match returns 0, so an unknown value shows
// as "no value".
void TPropWControl::SelectComboEntry() {
    const QString value = fProp->Value();
    int index = 0;
    auto find = [&](auto aMatches) {
        for (size_t i = 1; i < fComboEntries.size(); ++i)
            if (aMatches(fComboEntries[i])) return static_cast<int>(i);
        return 0;
    };
    switch (fComboMode) {
    case TComboMode::Const:
    case TComboMode::Media:
        index = find([&](const TComboEntry& aE) { return aE.Key == value; });
        break;
    case TComboMode::Text:
        index = find([&](const TComboEntry& aE) { return aE.Caption == value; });
        break;
    case TComboMode::ItemAttr:
        index = find([&](const TComboEntry& aE) { return aE.Attr == value; });
        break;
    case TComboMode::Index:
        // Positions are shifted by one for the "no value" entry. With three items there are four
        // entries: value 2 selects index 3, while value 3 would need index 4 and becomes -1, which
        // leaves the combo without a selection.
        index = fProp->HasAnyValue() ? fProp->AsInt() + 1 : 0;
        if (index < 0 || index >= static_cast<int>(fComboEntries.size())) index = -1;
        break;
    }
    static_cast<QComboBox*>(fCtrl)->setCurrentIndex(index);
}

// The reverse of SelectComboEntry: both must treat a mode alike, or a stored choice would not be
// found again. Index 0 and -1 clear the value, and in Index mode entry 3 is stored as 2.
void TPropWControl::ComboChosen(int aIndex) {
    Write([&] {
        if (aIndex <= 0 || aIndex >= static_cast<int>(fComboEntries.size())) {
            fProp->ClearValue();
            return;
        }
        const TComboEntry& entry = fComboEntries[static_cast<size_t>(aIndex)];
        switch (fComboMode) {
        case TComboMode::Const:
        case TComboMode::Media:
            fProp->SetValue(entry.Key);
            break;
        case TComboMode::Text:
            fProp->SetValue(entry.Caption);
            break;
        case TComboMode::ItemAttr:
            fProp->SetValue(entry.Attr);
            break;
        case TComboMode::Index:
            fProp->SetAsInt(aIndex - 1);
            break;
        }
    });
    Written();
}

// The entry is looked up by name on each call instead of keeping a pointer, so the list doesn't
// hold on to library items. fComboCollection is set only when a collection filled the list;
// otherwise the answer is null.
const TMediaLibCollectionThemeItems* TPropWControl::ComboMediaEntry(int aIndex) const {
    if (fComboCollection.isEmpty() || aIndex <= 0 || aIndex >= static_cast<int>(fComboEntries.size())) return nullptr;
    const auto* lib = dynamic_cast<TMediaLib*>(fMediaLib.get());
    const TMediaLibCollection* collection = lib ? lib->GetCollection(fComboCollection) : nullptr;
    return collection ? collection->GetItem(fComboEntries[static_cast<size_t>(aIndex)].Key) : nullptr;
}

// Item i stands for bit i: the value 5, binary 101, checks items 0 and 2.
void TPropWControl::FillCheckList() {
    auto* list = static_cast<QListWidget*>(fCtrl);
    list->clear();
    const uint32_t bits = fProp->AsCardinal();
    int i = 0;
    for (const ILyxXmlNodePtr& item : propxml::ElementChildren(fProp->Editor()->XML()->ChildNodes()->GetItems(kItems))) {
        auto* entry = new QListWidgetItem(item->Text(), list);
        entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
        // The test for 32 comes first because shifting a 32-bit value by 32 or more is undefined.
        // Items past the 32nd show unchecked.
        entry->setCheckState(i < 32 && (bits >> i) & 1u ? Qt::Checked : Qt::Unchecked);
        ++i;
    }
}

// Rebuilds the whole mask from the list, not just the changed item's bit: items 0 and 2 checked
// give 1 + 4 = 5.
void TPropWControl::CheckListChanged() {
    auto* list = static_cast<QListWidget*>(fCtrl);
    uint32_t bits = 0;
    for (int i = 0; i < std::min(list->count(), 32); ++i)
        if (list->item(i)->checkState() == Qt::Checked) bits |= 1u << i;
    Write([&] { fProp->SetAsCardinal(bits); });
    Written();
}

// Writes to the value go through here so that the property's customise mode matches the row's
// during the write. The previous mode returns afterwards, also when aWrite throws.
void TPropWControl::Write(const std::function<void()>& aWrite) {
    const TPropFlagScope mode(fProp, &ICustomXMLProperty::CustomizeMode, &ICustomXMLProperty::SetCustomizeMode, fCustomizeMode);
    aWrite();
}

void TPropWControl::Written() {
    // The property has a value of its own now.
    if (fChbInherited) fChbInherited->setCheckState(Qt::Unchecked);
    Changed();
}

void TPropWControl::Changed() {
    if (fOnEditorChange) fOnEditorChange(this);
}

// fModified is set by typing in a line edit, which is what makes the cast hold. If the write
// throws, the flag stays set, the row stays marked, and the next Enter or loss of focus tries
// again. After a success a second call does nothing.
void TPropWControl::Commit() {
    if (!fModified) return;
    const QString text = static_cast<QLineEdit*>(fCtrl)->text();
    Write([&] {
        if (text.isEmpty()) fProp->ClearValue();
        else fProp->SetValue(text);
    });
    SetModified(false);
    Written();
}

// Typed text has not reached the property yet, so reloading the control is enough to drop it.
void TPropWControl::Revert() {
    Fill();
    SetModified(false);
}

// The dialog itself writes to the property, inside Write, and reports whether it did. Only then is
// the row refilled and the host told.
void TPropWControl::DialogClicked() {
    const IPropertyEditorDialogPtr dialog = fProp->Editor()->Dialog();
    if (!dialog) return;
    bool changed = false;
    Write([&] { changed = dialog->Execute(fProp); });
    if (!changed) return;
    Fill();
    Changed();
}

void TPropWControl::MediaClicked() {
    if (!fMediaLib) return; // nothing to pick from
    TMediaLibEditor editor(window());
    editor.SetMediaLib(fMediaLib);
    const int result = editor.Execute(EditorAttr(kUseMl), fProp->Value());
    if (result == mrOk) {
        // Collection and item are joined by a backslash: item "Ok" of "Icons" is stored as
        // "Icons\Ok". A media combo box stores the item name alone.
        const QString value = Format(QStringLiteral("%s\\%s"), {editor.SelCollectionName(), editor.SelCollectionThemeItemsName()});
        Write([&] { fProp->SetValue(value); });
    } else if (result == kMediaLibEditorReset) {
        Write([&] { fProp->ClearValue(); });
    }
    Fill();
    // Any other result, such as a cancel, leaves the value alone and is not reported.
    if (result == mrOk || result == kMediaLibEditorReset) Written();
}

// Qt has already moved the box to its new state when clicked arrives. Fill reloads the value,
// which the new setting may change; Changed is used because Written would uncheck the box just
// clicked.
void TPropWControl::InheritClicked() {
    const Qt::CheckState state = fChbInherited->checkState();
    const TBooleanEx inherit = state == Qt::Checked ? bTrue : state == Qt::Unchecked ? bFalse : bUndefined;
    Write([&] { fProp->SetUseInheritedValue(inherit); });
    Fill();
    Changed();
}

// The link exists only in customise mode. It turns purple like a visited link and stays so until
// Build makes a new one.
void TPropWControl::DefaultClicked() {
    QPalette palette = fLabSetDefault->palette();
    palette.setColor(QPalette::WindowText, TColorToQColor(clPurple));
    fLabSetDefault->setPalette(palette);
    fProp->CustomizedValueClear();
    Fill();
}

// Resize events come in here and are ignored during an update block; Build calls Place itself at
// the end.
void TPropWControl::UpdateSize() {
    if (fUpdateCount > 0) return;
    Place();
}

void TPropWControl::Place() {
    if (!fCtrl) return;
    // The columns are measured across the rows of the outermost level, so
    // that rows inside group boxes line up with the rows around them: a
    // row inset by its boxes' frames takes its positions shifted back by
    // the inset, and its right column gives up what falls outside it.
    const QWidget* outer = this;
    while (outer->parentWidget() && ControlTag(outer->parentWidget()) == kGroupBoxTag) outer = outer->parentWidget();
    const int inset = outer == this ? 0 : mapTo(outer, QPoint(0, 0)).x();
    const int clientWidth = outer->width();
    // With an outer width of 400, a caption share of 40 percent and an inset of 10, left is 160 -
    // 10 = 150 in the row's own coordinates, which is 160 in the outer row and so in line with its
    // neighbours.
    const int left = clientWidth * fLabWidthPercent / 100 - inset;
    const int rightLeft = clientWidth - kRightColumnWidth - inset;
    const int rightWidth = std::max(0, std::min(kRightColumnWidth, width() - rightLeft));
    int ctrlWidth = clientWidth - inset - left - 6;
    if (fLabSetDefault) ctrlWidth = rightLeft - left - 3;
    else if (fChbCanCustomize) ctrlWidth = rightLeft - left - 6;
    // In a very narrow panel the computed width can be zero or negative; the control then keeps
    // its last width.
    if (ctrlWidth > 0) fCtrl->resize(ctrlWidth, fCtrl->height());

    // The inherit switch stands 32 pixels left of the value control; the
    // caption ends 6 pixels before the switch, or before the control.
    const int captionRight = fChbInherited ? left - 32 : left;
    const int captionWidth = std::max(1, captionRight - 6);
    const int captionHeight = fLab ? fLab->heightForWidth(captionWidth) : 0;
    // The taller of control and wrapped caption decides. A control of 21 beside a caption of 30
    // gives 33: the control moves to y 6 and the caption stays at 3. A memo of 57 beside a caption
    // of 15 gives 57, with the caption at 21.
    const int rowHeight = std::max(fCtrl->height(), 3 + captionHeight);

    fCtrl->move(left, (rowHeight - fCtrl->height()) / 2);
    if (fLabSetDefault) fLabSetDefault->setGeometry(rightLeft, 0, rightWidth, rowHeight);
    if (fChbCanCustomize) fChbCanCustomize->setGeometry(rightLeft, 0, rightWidth, rowHeight);
    if (fChbInherited) fChbInherited->setGeometry(captionRight, 0, fChbInherited->sizeHint().width(), rowHeight);
    // Beside a taller control the caption stands at its middle.
    if (fLab) fLab->setGeometry(0, std::max(3, (rowHeight - captionHeight) / 2), captionWidth, captionHeight);
    // On a visible row the resize comes back through resizeEvent. The width is unchanged, so the
    // second pass finds the same height and stops; without this test it would not end there.
    if (height() != rowHeight) {
        fResizedUnseen = !isVisible();
        resize(width(), rowHeight);
    }
}

void TPropWControl::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded([this] { UpdateSize(); }, {}, TGuardShow::LogOnly);
}

void TPropWControl::showEvent(QShowEvent* aEvent) {
    QWidget::showEvent(aEvent);
    // A row that fitted its height to its width on its way to the screen
    // has not told its parent's layout: it does now.
    if (fResizedUnseen) {
        // Cleared before sending, because the event runs resizeEvent and Place, which may set the
        // flag again.
        fResizedUnseen = false;
        // Old and new size are equal: nothing is resized, the event only passes the news to
        // whoever watches the row.
        QResizeEvent resized(size(), size());
        QApplication::sendEvent(this, &resized);
    }
}

void TPropWControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (fModified) {
        painter.fillRect(rect(), TColorToQColor(clLime));
        painter.setPen(TColorToQColor(clGreen));
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, so the
        // rectangle shrinks by one to keep the right and bottom edges inside the row.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    } else {
        painter.fillRect(rect(), TColorToQColor(clBtnFace));
    }
}

// Returning true keeps the event from the watched widget. Enter is taken even when nothing was
// typed, but Escape only when there is text to drop, so otherwise it can still reach a surrounding
// dialog.
bool TPropWControl::eventFilter(QObject* aWatched, QEvent* aEvent) {
    bool handled = false;
    if (aWatched == fLabSetDefault && aEvent->type() == QEvent::MouseButtonRelease) {
        RunGuarded([this] { DefaultClicked(); });
        handled = true;
    } else if (aWatched == fCtrl && (fKind == cpetEdit || fKind == cpetEditNumber)) {
        if (aEvent->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(aEvent)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                RunGuarded([this] { Commit(); });
                handled = true;
            } else if (key == Qt::Key_Escape && fModified) {
                RunGuarded([this] { Revert(); });
                handled = true;
            }
        } else if (aEvent->type() == QEvent::FocusOut) {
            // Not marked as handled: the line edit must see its own loss of focus, for example to
            // stop its cursor.
            RunGuarded([this] { Commit(); });
        }
    }
    return handled || QWidget::eventFilter(aWatched, aEvent);
}

} // namespace dunel
