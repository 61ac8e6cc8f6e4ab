/*
 * Builds the property tree that describes how an indicator looks, paints frames from it, and moves
 * it to and from XML. A style is made in two steps, construction and then Create, which needs a
 * repository with an owner and sets up events before properties. A change of a property or of the
 * parent style ends in StyleChanged, which passes it on to subscribers, child styles included.
 * User customisation lives in a separate node that is saved before it is switched. A locked
 * registry at the end holds the style classes by unique name.
 */
#include "indicators/framework/indicatorstyles.h"

#include "customprops/properties.h"
#include "customprops/propertyeditor.h"
#include "customprops/propxml.h"
#include "foundation/format.h"
#include "foundation/lockers.h"
#include "foundation/logger.h"
#include "foundation/strings.h"
#include "foundation/ui/colors.h"
#include "foundation/utils.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/indicatordrawing.h"
#include "indicators/framework/indicatorxml.h"
#include "indicators/framework/sizetext.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <set>

namespace dunel {

using namespace propxml;

namespace {

const QString kFrame = QStringLiteral("Frame");
const QString kFont = QStringLiteral("Font");
// NewAliasRecords creates the property under this name and FindAliasItem looks for it, so both
// have to use the same constant.
const QString kAlias = QStringLiteral("alias");

// Both values mean that no colour was chosen; the drawing code then falls back to another colour
// or leaves the area unpainted.
bool IsNullColor(TColor aColor) { return aColor == clNone || aColor == clDefault; }

// The colour of the child aName of a frame group; none without one.
TColor GroupColor(const ICustomXMLPropertyPtr& aGroup, const QString& aName) {
    const ICustomXMLPropertyPtr prop = aGroup->Properties()->FindPropertyByName(aName);
    return prop ? prop->AsColor() : clNone;
}

// Right and bottom are exclusive, since QRect is given a width and a height: left 2 and right 5
// fill columns 2, 3 and 4.
void FillRectLTRB(QPainter& aCanvas, int aLeft, int aTop, int aRight, int aBottom, TColor aColor) {
    aCanvas.fillRect(QRect(aLeft, aTop, aRight - aLeft, aBottom - aTop), TColorToQColor(aColor));
}

// Treats a missing property and one without a value alike, so the flag functions below need a
// single test for their default.
bool HasValue(const ICustomXMLPropertyPtr& aProp) { return aProp && aProp->HasAnyValue(); }

// The frame's bar widths in pixels; a width at or below 0 is no bar and
// takes no room from the others.
struct TFrameWidths {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Reads the children l, t, r and b of the "Widths" group, which DoInitPropsFrame creates. A
// negative size becomes 0, so the sums in the drawing code never move a bar outwards.
TFrameWidths FrameWidths(const ICustomXMLPropertyPtr& aFrame, QWidget* aControl) {
    const ICustomXMLPropertyPtr widths = aFrame->Properties()->FindPropertyByName(QStringLiteral("Widths"));
    const auto side = [&](const char* aName) { return std::max(0, GroupSizePixels(widths, QString::fromLatin1(aName), aControl)); };
    return {.Left = side("l"), .Top = side("t"), .Right = side("r"), .Bottom = side("b")};
}

} // namespace

// The object has to be held by a shared_ptr before Create runs, because Create hands shared
// handles of it to its events and its properties.
IIndicatorStylesPtr TIndicatorStylesClass::Create(const IIndicatorStylesRepositoryPtr& aOwner) const {
    const std::shared_ptr<TIndicatorStyles> styles = New();
    styles->Create(aOwner);
    return styles;
}

const TIndicatorStylesClass& TIndicatorStyles::Class() {
    // There is one descriptor for the whole run, and DoInitProps compares its address, so a copy
    // of it would not be recognised as the base class.
    static const TIndicatorStylesClass c =
        TIndicatorStylesClass::Make<TIndicatorStyles>(QStringLiteral("TIndicatorStyles"), QStringLiteral("0"),
                                                      QStringLiteral("Простой стиль"));
    return c;
}

TIndicatorStyles::TIndicatorStyles() = default;

TIndicatorStyles::~TIndicatorStyles() = default;

// A null repository and a repository without an owner fail the same check, before any member is
// set. The holder is needed only here, for the service registry that the properties are made with.
void TIndicatorStyles::Create(const IIndicatorStylesRepositoryPtr& aOwner) {
    const IIndicatorStylesHolderPtr holder = aOwner ? aOwner->Owner() : nullptr;
    CheckAssigned(holder, QStringLiteral("TIndicatorStyles.Create"), QStringLiteral("AOwner.Owner"));
    fOwner = aOwner;
    // The events come before the properties, because the handler subscribed below ends in
    // StyleChanged, which uses fEvents without a test.
    fEvents = std::make_shared<TEvents<IIndicatorStyles>>(SelfAs<IIndicatorStyles>());
    fProps = TCustomXMLProperties::Make(&holder->InterfaceContainer(), SelfAs<IIndicatorStyles>());
    // Events other than a change are dropped. A change may come without data, and the handler then
    // gets a null property.
    fProps->Events()->SubscribeDataFunc(SelfAs<IIndicatorStyles>(), [this](const auto& aEvent) {
        if (aEvent->Code() != EVENT_CODE_CHANGE) return;
        const auto data = aEvent->Data();
        StylePropChanged(data ? data->Value() : nullptr);
    });
    // The scope stays open until Create returns, so it covers the building of the whole tree.
    const TUpdateScope update(*fProps);
    DoInitProps();
}

std::shared_ptr<IEvents<IIndicatorStyles>> TIndicatorStyles::Events() { return fEvents; }

// Which property changed makes no difference here: any of them counts as a change of the style, so
// a null aProp is fine.
void TIndicatorStyles::StylePropChanged(const ICustomXMLPropertyPtr& aProp) {
    (void)aProp;
    StyleChanged();
}

void TIndicatorStyles::StyleChanged() { fEvents->Call(EVENT_CODE_CHANGE); }

void TIndicatorStyles::CreateAliasProperty(const ICustomXMLPropertyRecordItemPtr& aSender, const QString& aName,
                                           const QString& aXMLName) {
    (void)aSender;
    (void)aName;
    (void)aXMLName;
}

// The change is sent on as this style's own, so it travels down the chain: a grandchild hears of
// it through its parent. Other event codes stop here.
void TIndicatorStyles::ParentEvent(const std::shared_ptr<IEvent<IIndicatorStyles>>& aEvent) {
    if (aEvent->Code() == EVENT_CODE_CHANGE) StyleChanged();
}

// Setting the same parent again does nothing, which avoids a second subscription. The old parent
// is unsubscribed before the new one is stored, with the same self handle that the subscription
// was made with.
void TIndicatorStyles::SetParent(const IIndicatorStylesPtr& aValue) {
    const IIndicatorStylesPtr old = fParent.lock();
    if (old == aValue) return;
    const std::shared_ptr<void> self = SelfAs<IIndicatorStyles>();
    if (old) old->Events()->Unsubscribe(self);
    // The link is weak, so fParent does not keep the parent alive and has to be locked before use.
    fParent = aValue;
    if (aValue) {
        fProps->SetInheritedProps(aValue->Props());
        // A change of the parent is a change of every child.
        aValue->Events()->SubscribeFunc(self, [this](const auto& aEvent) { ParentEvent(aEvent); });
    } else {
        fProps->SetInheritedProps(nullptr);
    }
}

// Puts the ancestors' captions in front, the topmost first, and this style's own group behind
// three spaces. Style C under B under A gives "A > B > C", then the group name, or a single
// backslash when there is no repository.
QString TIndicatorStyles::FullCaption() {
    QString result = fCaption;
    // A chain that loops (made by an editor) is followed once round.
    std::set<IIndicatorStyles*> seen{this};
    // The insert fails for a style already seen and ends the walk. If A and B are each other's
    // parent, the walk from A adds B, meets A again and stops at "B > A".
    for (IIndicatorStylesPtr parent = Parent(); parent && seen.insert(parent.get()).second; parent = parent->Parent())
        result = parent->Caption() + QStringLiteral(" > ") + result;
    const IIndicatorStylesRepositoryPtr owner = Owner();
    return result + QStringLiteral("   ") + (owner ? owner->NodeGroupFullNameFromID(fGroupID) : QStringLiteral("\\"));
}

// Takes the next ID from the repository, so unlike Index and SetIndex it cannot do without one.
void TIndicatorStyles::InitID() {
    const IIndicatorStylesRepositoryPtr owner = Owner();
    CheckAssigned(owner, QStringLiteral("TIndicatorStyles.InitID"), QStringLiteral("Owner"));
    fID = owner->GetNextID();
}

// The position is asked from the repository each time and not stored, so it stays right after
// other styles move. Without a repository it is -1.
int32_t TIndicatorStyles::Index() {
    const IIndicatorStylesRepositoryPtr owner = Owner();
    return owner ? owner->IndexOf(SelfAs<IIndicatorStyles>()) : -1;
}

void TIndicatorStyles::SetIndex(int32_t aValue) {
    if (const IIndicatorStylesRepositoryPtr owner = Owner()) owner->Move(Index(), aValue);
}

// ---- drawing ----------------------------------------------------------------

void TIndicatorStyles::DrawFrameProp(QPainter& aCanvas, const ICustomXMLPropertyPtr& aProp, const QRect& aBaseRect,
                                     QWidget* aControl, bool aIsDataValid, TColor aBackgroundColor) {
    // The two calls differ only in the last flag. The bars are measured from the edges of frame,
    // while inside is the area that takes the inner colour.
    const QRect frame = DeflateRectByFrame(aProp, aBaseRect, aControl, true, false, false);
    const QRect inside = DeflateRectByFrame(aProp, aBaseRect, aControl, true, false, true);
    // The background covers the whole base rectangle, so it has to be painted first, or it would
    // hide the inner fill and the bars.
    if (!IsNullColor(aBackgroundColor)) aCanvas.fillRect(aBaseRect, TColorToQColor(aBackgroundColor));
    TColor frameColor = clNone;
    TColor insideColor = clNone;
    // For invalid data the error colours are tried first, and each falls back on its own: with
    // "fce" set and "bce" unset, the frame shows the error colour and the inside its normal one.
    if (!aIsDataValid) {
        frameColor = GroupColor(aProp, QStringLiteral("fce"));
        insideColor = GroupColor(aProp, QStringLiteral("bce"));
    }
    if (IsNullColor(frameColor)) frameColor = GroupColor(aProp, QStringLiteral("fc"));
    if (IsNullColor(insideColor)) insideColor = GroupColor(aProp, QStringLiteral("bc"));
    // An inner colour equal to the background is skipped, because the fill above has already
    // painted that area with it.
    if (!IsNullColor(insideColor) && insideColor != aBackgroundColor)
        aCanvas.fillRect(inside, TColorToQColor(insideColor));
    if (IsNullColor(frameColor)) return;
    // The names are bound by position, so they must follow the order of the fields in
    // TFrameWidths: left, top, right, bottom.
    const auto [wl, wt, wr, wb] = FrameWidths(aProp, aControl);
    // The far edges are computed from width and height because QRect's right() and bottom() lie
    // one pixel short of them.
    const int l = frame.x(), t = frame.y(), r = frame.x() + frame.width(), b = frame.y() + frame.height();
    // The side bars take the full height and the top and bottom bars fit between them, so no
    // corner is painted twice. In a frame 100 wide with bars of 2, the top bar runs from 2 to 98.
    if (wl > 0) FillRectLTRB(aCanvas, l, t, l + wl, b, frameColor);
    if (wt > 0) FillRectLTRB(aCanvas, l + wl, t, r - wr, t + wt, frameColor);
    if (wr > 0) FillRectLTRB(aCanvas, r - wr, t, r, b, frameColor);
    if (wb > 0) FillRectLTRB(aCanvas, l + wl, b - wb, r - wr, b, frameColor);
}

void TIndicatorStyles::DrawFramePropShad(QWidget* aControl, QPainter& aCanvas, const ICustomXMLPropertyPtr& aProp,
                                         const QRect& aBaseRect, const QRect& aFrameRect, const QRect& aInsideRect,
                                         TColor aParentColor, bool aDrawBackground) {
    // The shadow fades at its ends into this colour. It stays black unless the background is
    // filled with a known parent colour, and with black the fade has no visible effect.
    TColor edge = clBlack;
    if (aDrawBackground) {
        if (IsNullColor(aParentColor)) {
            // Without a plain parent colour the control's parent paints the background, so there
            // is no single colour for the shadow to fade into.
            PaintParentBackground(aControl, aCanvas);
        } else {
            aCanvas.fillRect(aBaseRect, TColorToQColor(aParentColor));
            edge = aParentColor;
        }
    }
    const TColor inside = GroupColor(aProp, QStringLiteral("bc"));
    if (!IsNullColor(inside)) aCanvas.fillRect(aInsideRect, TColorToQColor(inside));
    const TColor frame = GroupColor(aProp, QStringLiteral("fc"));
    // Without a frame colour the method ends here, so the shadow is left out along with the bars.
    if (IsNullColor(frame)) return;
    const auto [wl, wt, wr, wb] = FrameWidths(aProp, aControl);
    const int l = aFrameRect.x(), t = aFrameRect.y();
    const int r = aFrameRect.x() + aFrameRect.width(), b = aFrameRect.y() + aFrameRect.height();
    // The lower part of the bottom bar, rounded down, becomes the shadow. With wb = 5, h is 2: the
    // bar takes the 3 rows from b - 5 to b - 2, the shadow the last 2.
    const int h = wb / 2;
    // The side bars end h pixels above the bottom, which leaves the shadow's rows free of frame
    // colour across the full width.
    if (wl > 0) FillRectLTRB(aCanvas, l, t, l + wl, b - h, frame);
    if (wt > 0) FillRectLTRB(aCanvas, l + wl, t, r - wr, t + wt, frame);
    if (wr > 0) FillRectLTRB(aCanvas, r - wr, t, r, b - h, frame);
    if (wb > 0 && l < r && h > 0) {
        // The shadow: black, fading into the edge colour at both ends.
        const int width = r - l;
        QImage shadow(width, h, QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::black);
        {
            // The inner block ends the painter before the image is drawn onto the canvas; a QImage
            // should not be used as a source while it is still being painted on.
            QPainter p(&shadow);
            QLinearGradient left(0, 0, width / 4, 0);
            left.setColorAt(0, TColorToQColor(edge));
            left.setColorAt(1, Qt::black);
            p.fillRect(QRect(0, 0, width / 4, h), left);
            QLinearGradient right(3 * width / 4, 0, width, 0);
            right.setColorAt(0, Qt::black);
            right.setColorAt(1, TColorToQColor(edge));
            // The width is taken as the remainder, so rounding leaves no gap at the right edge.
            // For a width of 10 the left fade covers 0 to 2, the right one starts at 7 and is 3
            // wide.
            p.fillRect(QRect(3 * width / 4, 0, width - 3 * width / 4, h), right);
        }
        FillRectLTRB(aCanvas, l + wl, b - wb, r - wr, b - h, frame);
        aCanvas.save();
        // About 12 percent opacity lets the background show through the black. The save and
        // restore around it keep the caller's opacity as it was.
        aCanvas.setOpacity(31.0 / 255.0);
        aCanvas.drawImage(QPoint(l, b - h), shadow);
        aCanvas.restore();
    }
}

// The numbers follow the order of the choices in InitPropAlignH, counted from 0, so reordering
// those would change the meaning of saved styles. No value, or an unexpected one, aligns left.
int TIndicatorStyles::PropDTFlag_AlignH(const ICustomXMLPropertyPtr& aProp) {
    if (!HasValue(aProp)) return DT_LEFT;
    switch (aProp->AsInt()) {
    case 1: return DT_CENTER;
    case 2: return DT_RIGHT;
    default: return DT_LEFT;
    }
}

// Works like the horizontal version, with the order of InitPropAlignV. Top alignment needs no
// flag, so it is also the result for no value or an unknown one.
int TIndicatorStyles::PropDTFlag_AlignV(const ICustomXMLPropertyPtr& aProp) {
    if (!HasValue(aProp)) return 0;
    switch (aProp->AsInt()) {
    case 1: return DT_VCENTER;
    case 2: return DT_BOTTOM;
    default: return 0;
    }
}

// Text stays on a single line unless the property holds a true value.
int TIndicatorStyles::PropDTFlag_WordWrap(const ICustomXMLPropertyPtr& aProp) {
    if (!HasValue(aProp)) return DT_SINGLELINE;
    return aProp->AsBool() ? DT_WORDBREAK : DT_SINGLELINE;
}

// ---- XML --------------------------------------------------------------------

void TIndicatorStyles::SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    // The node is emptied before anything is written, so nothing from an earlier save, such as the
    // link to a former parent, remains in it.
    aXMLNode->Clear();
    aXMLNode->SetAttrInt(kID, fID);
    aXMLNode->SetAttrs(QStringLiteral("c"), fCaption);
    // A negative group means no group, and the load gives -1 when the attribute is absent, so the
    // two agree.
    WriteIntAttr(aXMLNode, QStringLiteral("g"), fGroupID, fGroupID >= 0);
    const IIndicatorStylesPtr parent = Parent();
    // The attribute "p" holds the parent's ID, while the child element "p" added below holds the
    // properties. They share a name but not a place in the XML.
    WriteIntAttr(aXMLNode, QStringLiteral("p"), parent ? parent->ID() : 0, parent != nullptr);
    WriteIntAttr(aXMLNode, QStringLiteral("def"), 1, fIsDefault);
    const ILyxXmlNodePtr props = aXMLNode->AddElement(QStringLiteral("p"));
    fProps->SaveToXMLNode(props);
    DropIfEmpty(props);
}

void TIndicatorStyles::LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode, bool aLoadID) {
    // The caption is read first because it goes into the text that names this style in warnings
    // about the other attributes.
    fCaption = AttrText(aXMLNode, QStringLiteral("c"));
    const QString what = Format(QStringLiteral("Стиль \"%s\""), {fCaption});
    // Without aLoadID the style keeps the ID it has, and an ID in the node is ignored.
    if (aLoadID) {
        // A style set without a readable ID cannot be referred to; it keeps
        // the ID of none.
        fID = -1;
        if (!TryReadIntAttr(aXMLNode, kID, fID, what))
            GetLogger()->Warn(QStringLiteral("%s: нет идентификатора"), {what}, {});
    }
    fGroupID = ReadIntAttr(aXMLNode, QStringLiteral("g"), -1, what);
    int32_t parentID = 0;
    const IIndicatorStylesRepositoryPtr owner = Owner();
    // The condition before the question mark covers both the read and the repository, so parentID
    // is used only if it was read. The parent is looked up right away: it has to be in the
    // repository by now to be found.
    SetParent(TryReadIntAttr(aXMLNode, QStringLiteral("p"), parentID, what) && owner ? owner->FindByID(parentID) : nullptr);
    fIsDefault = AttrText(aXMLNode, QStringLiteral("def")) == QStringLiteral("1");
    // The properties are looked for in "p" first, then in "p" inside the element "i". With neither
    // present the load is still called, with a null node.
    if (const ILyxXmlNodePtr props = Child(aXMLNode, QStringLiteral("p"))) {
        fProps->LoadFromXMLNode(props);
    } else if (const ILyxXmlNodePtr older = Child(aXMLNode, QStringLiteral("i"))) {
        fProps->LoadFromXMLNode(ForceChild(older, QStringLiteral("p")));
    } else {
        fProps->LoadFromXMLNode(nullptr);
    }
}

void TIndicatorStyles::LoadFromIndicatorXMLNode(const ILyxXmlNodePtr& aXMLNode) {
    // The font group is called "Font" in trees built by InitPropsFontOld and "f" in those built by
    // InitPropsFontDefault. A style with neither takes nothing from the indicator.
    ICustomXMLPropertyPtr group = fProps->FindPropertyByName(kFont);
    if (!group) group = fProps->FindPropertyByName(QStringLiteral("f"));
    if (!group) return;
    const ILyxXmlNodePtr font = Child(aXMLNode, QStringLiteral("F"));
    if (!font) return;
    const ICustomXMLPropertiesPtr tree = group->Properties();
    if (Has(font, QStringLiteral("N")))
        if (const ICustomXMLPropertyPtr name = tree->FindPropertyByName(QStringLiteral("Name")))
            name->SetValue(font->GetAttrs(QStringLiteral("N")));
    // Only the tree of InitPropsFontOld has "SizeKoeff". The one built by InitPropsFont has "Size"
    // instead, so K is passed over there.
    if (Has(font, QStringLiteral("K")))
        if (const ICustomXMLPropertyPtr koeff = tree->FindPropertyByName(QStringLiteral("SizeKoeff")))
            koeff->SetValue(font->GetAttrs(QStringLiteral("K")));
    const ICustomXMLPropertyPtr style = tree->FindPropertyByName(QStringLiteral("Style"));
    if (!style) return;
    // A missing S clears the style, whereas a missing N or K leaves the value it would have set
    // untouched.
    if (!Has(font, QStringLiteral("S"))) {
        style->ClearValue();
        return;
    }
    // Four '0'/'1' flags: bold, italic, underline, strike-out.
    const QString flags = font->GetAttrs(QStringLiteral("S"));
    TFontStyles styles;
    // The flags are read by position: "1010" gives bold and underline. A text shorter than four
    // characters gives an empty set, which is still assigned below, and characters after the
    // fourth are ignored.
    if (flags.size() >= 4) {
        const TFontStyle order[] = {fsBold, fsItalic, fsUnderline, fsStrikeOut};
        for (int i = 0; i < 4; ++i)
            if (flags[i] == u'1') styles.Include(order[i]);
    }
    style->SetAsFontStyle(styles);
}

// ---- properties -------------------------------------------------------------

ICustomXMLPropertiesPtr TIndicatorStyles::TreeFor(const ICustomXMLPropertyPtr& aParent) {
    // A null parent stands for the root of the style's own tree. The check comes first, so a call
    // before Create has made the properties fails even when a parent is given.
    if (!fProps) throw Exception(QStringLiteral("Properties are not assigned!"));
    return aParent ? aParent->Properties() : fProps;
}

void TIndicatorStyles::DoInitProps() {
    // The base class itself and classes with a version below 2 get only the font group of
    // InitPropsFontOld; the others get the frame page with its popup settings. The base class is
    // recognised by the address of its descriptor.
    if (StylesClass().Version < 2 || &StylesClass() == &TIndicatorStyles::Class()) {
        InitPropsFontOld();
        return;
    }
    const ICustomXMLPropertyPtr frame = fProps->NewProperty(kFrame, QStringLiteral("frm"), cpetPage, QStringLiteral("Рамка"));
    DoInitPropsFrame(frame);
    InitPopupProps(frame);
}

void TIndicatorStyles::DoInitPropsFrame(const ICustomXMLPropertyPtr& aGroup) {
    // The first name is the one the drawing code asks GroupColor for, the second is the stored
    // one. Renaming the first breaks the drawing, renaming the second the reading of saved styles.
    InitPropColor(aGroup, QStringLiteral("fc"), QStringLiteral("fc"), QStringLiteral("Цвет рамки"));
    // The stored names of both inside colours have a Cyrillic "с" as their
    // second letter; files hold them so.
    InitPropColor(aGroup, QStringLiteral("bc"), QStringLiteral("b\u0441"), QStringLiteral("Цвет фона внутри"));
    InitPropColor(aGroup, QStringLiteral("fce"), QStringLiteral("fce"), QStringLiteral("Цвет рамки для ошибки"));
    InitPropColor(aGroup, QStringLiteral("bce"), QStringLiteral("b\u0441e"), QStringLiteral("Цвет фона внутри для ошибки"));
    const ICustomXMLPropertiesPtr tree = TreeFor(aGroup);
    const struct {
        const char* Name;
        const char* XMLName;
        QString Caption;
    } sides[] = {{"Padding", "pd", QStringLiteral("Внутренние отступы")},
                 {"Margin", "mg", QStringLiteral("Внешние отступы")},
                 {"Widths", "ws", QStringLiteral("Толщины")}};
    for (const auto& side : sides) {
        const ICustomXMLPropertiesPtr group =
            tree->NewProperty(QString::fromLatin1(side.Name), QString::fromLatin1(side.XMLName), cpetPage, side.Caption)->Properties();
        // All three groups get the same four children. In "Widths" these names are the ones
        // FrameWidths asks for.
        group->NewProperty(QStringLiteral("l"), QStringLiteral("l"), cpetEditNumber, QStringLiteral("Слева"));
        group->NewProperty(QStringLiteral("t"), QStringLiteral("t"), cpetEditNumber, QStringLiteral("Сверху"));
        group->NewProperty(QStringLiteral("r"), QStringLiteral("r"), cpetEditNumber, QStringLiteral("Справа"));
        group->NewProperty(QStringLiteral("b"), QStringLiteral("b"), cpetEditNumber, QStringLiteral("Снизу"));
    }
}

void TIndicatorStyles::InitPopupProps(const ICustomXMLPropertyPtr& aFrame) {
    const ICustomXMLPropertiesPtr popup =
        aFrame->Properties()->NewProperty(QStringLiteral("Popup"), QStringLiteral("popup"), cpetPage, QStringLiteral("Всплывающее окно"))
            ->Properties();
    // The choices count by their position, so a new one belongs at the end; putting it earlier
    // would shift the meaning of positions already saved.
    NewIndexComboProperty(popup, QStringLiteral("pos"), QStringLiteral("p"),
                          {QStringLiteral("слева от индикатора"), QStringLiteral("сверху от индикатора"),
                           QStringLiteral("справа от индикатора"), QStringLiteral("снизу от индикатора"),
                           QStringLiteral("по центру главного окна")},
                          QStringLiteral("Положение вывода"));
    const ICustomXMLPropertiesPtr size =
        popup->NewProperty(QStringLiteral("size"), QStringLiteral("sz"), cpetPage, QStringLiteral("Размер"))->Properties();
    // Within the popup settings only the width and the height are marked as open to customisation,
    // not the position.
    size->NewProperty(QStringLiteral("w"), QStringLiteral("w"), cpetEditNumber, QStringLiteral("Ширина"))->SetCanCustomize(true);
    size->NewProperty(QStringLiteral("h"), QStringLiteral("h"), cpetEditNumber, QStringLiteral("Высота"))->SetCanCustomize(true);
}

ICustomXMLPropertyPtr TIndicatorStyles::InitPropColor(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                                      const QString& aXMLName, const QString& aCaption) {
    return NewColorProperty(TreeFor(aParent), aName, aXMLName, aCaption);
}

ICustomXMLPropertyPtr NewColorProperty(const ICustomXMLPropertiesPtr& aTree, const QString& aName, const QString& aXMLName,
                                       const QString& aCaption) {
    const ICustomXMLPropertyPtr prop = aTree->NewProperty(aName, aXMLName, cpetComboBox, aCaption);
    // The editor's XML gets the name of a list, here "colors"; the font name in InitPropsFont
    // refers to "font_family" in the same way.
    prop->Editor()->XML()->SetAttrs(QStringLiteral("use_ml"), QStringLiteral("colors"));
    return prop;
}

ICustomXMLPropertyPtr TIndicatorStyles::InitPropAlignH(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                                       const QString& aXMLName, const QString& aCaption) {
    return NewIndexComboProperty(TreeFor(aParent), aName, aXMLName,
                                 {QStringLiteral("По левому краю"), QStringLiteral("По центру"), QStringLiteral("По правому краю")},
                                 aCaption);
}

ICustomXMLPropertyPtr TIndicatorStyles::InitPropAlignV(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                                       const QString& aXMLName, const QString& aCaption) {
    return NewIndexComboProperty(TreeFor(aParent), aName, aXMLName,
                                 {QStringLiteral("По верхнему краю"), QStringLiteral("По центру"), QStringLiteral("По нижнему краю")},
                                 aCaption);
}

ICustomXMLPropertyPtr TIndicatorStyles::InitPropItems(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                                      const QString& aXMLName, const QString& aCaption,
                                                      const QString& aItems) {
    const ICustomXMLPropertyPtr prop = TreeFor(aParent)->NewProperty(aName, aXMLName, cpetCheckBoxList, aCaption);
    const ILyxXmlNodePtr items = prop->Editor()->XML()->ChildNodes()->GetItems(QStringLiteral("items"));
    // The texts are split at commas, so no item can contain one. An empty aItems still gives one
    // item, with empty text.
    for (const QString& item : aItems.split(u','))
        items->AddElement(QStringLiteral("item"))->SetText(item);
    return prop;
}

ICustomXMLPropertyPtr TIndicatorStyles::InitPropsFont(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                                      const QString& aXMLName, const QString& aCaption,
                                                      TCustomPropEditorType aEditorStyle) {
    const ICustomXMLPropertyPtr group = TreeFor(aParent)->NewProperty(aName, aXMLName, aEditorStyle, aCaption);
    const ICustomXMLPropertyPtr name =
        group->Properties()->NewProperty(QStringLiteral("Name"), QStringLiteral("n"), cpetComboBox, QStringLiteral("Название"));
    name->Editor()->XML()->SetAttrs(QStringLiteral("use_ml"), QStringLiteral("font_family"));
    // The name and the size get a value as soon as they are created, while the style list stays
    // without one.
    name->SetValue(QStringLiteral("sans"));
    group->Properties()
        ->NewProperty(QStringLiteral("Size"), QStringLiteral("sz"), cpetEditNumber, QStringLiteral("Размер (%)"))
        ->SetValue(QStringLiteral("7"));
    InitPropItems(group, QStringLiteral("Style"), QStringLiteral("st"), QStringLiteral("Начертание"),
                  QStringLiteral("Полужирное,Курсивное,Подчёркнутое,Зачёркнутое"));
    return group;
}

// The name "f" is the one LoadFromIndicatorXMLNode tries when there is no "Font" property.
ICustomXMLPropertyPtr TIndicatorStyles::InitPropsFontDefault() {
    return InitPropsFont(nullptr, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
}

void TIndicatorStyles::InitPropsFontOld() {
    const ICustomXMLPropertiesPtr tree = TreeFor(nullptr);
    // When Create leads here it already holds a scope on this same tree, so the two are nested.
    const TUpdateScope update(*tree);
    const ICustomXMLPropertiesPtr font =
        tree->NewProperty(kFont, QStringLiteral("f"), cpetPage, QStringLiteral("Шрифт (устарело)"))->Properties();
    // The stored names "f", "n" and "st" are the same as in InitPropsFontDefault. Only the size
    // differs: "sk" here, a coefficient, against "sz" there, a percentage.
    font->NewProperty(QStringLiteral("Name"), QStringLiteral("n"), cpetEdit, QStringLiteral("Название"));
    font->NewProperty(QStringLiteral("SizeKoeff"), QStringLiteral("sk"), cpetEdit, QStringLiteral("Размер (коэфф.)"));
    font->NewProperty(QStringLiteral("Style"), QStringLiteral("st"), cpetEdit, QStringLiteral("Начертание"));
}

// ---- alias records ----------------------------------------------------------

ICustomXMLPropertyPtr TIndicatorStyles::NewAliasRecords(const QString& aName, const QString& aXMLName,
                                                        const QString& aCaption, TAliasItemCreated aOnCreateItem) {
    const ICustomXMLPropertyPtr prop = TreeFor(nullptr)->NewProperty(aName, aXMLName, cpetPage, aCaption);
    prop->SetNeedRecords(true);
    const ICustomXMLPropertyRecordsPtr records = prop->Records();
    // A properties class that the records already have is kept; the plain one is set only where
    // there is none.
    if (!records->PropertiesClass()) records->SetPropertiesClass(PropertiesClassOf<TCustomXMLProperties>());
    // The handler listens to additions only and is called synchronously, so a new record has its
    // alias and the caller's properties by the time the add is done.
    records->Events()->SubscribeDataFunc(
        SelfAs<IIndicatorStyles>(),
        [onCreate = std::move(aOnCreateItem)](const auto& aEvent) {
            const auto data = aEvent->Data();
            const ICustomXMLPropertyRecordItemPtr item = data ? data->Value() : nullptr;
            if (!item) return;
            const ICustomXMLPropertiesPtr tree = item->Props();
            const ICustomXMLPropertyPtr alias = tree->NewProperty(kAlias, QStringLiteral("a"), cpetEdit, QStringLiteral("Псевдоним"));
            // The display text provider belongs to the tree that holds the alias, so it keeps only
            // a weak reference and does not prolong the alias's life. Once the alias is gone the
            // text is empty.
            const std::weak_ptr<ICustomXMLProperty> weakAlias = alias;
            tree->SetDisplayTextProvider(std::make_shared<TDelegatedDisplayTextProvider<ICustomXMLProperties>>(
                [weakAlias](const ICustomXMLPropertiesPtr&) {
                    const ICustomXMLPropertyPtr a = weakAlias.lock();
                    return a ? a->Value() : QString();
                }));
            // The caller's function runs last, when the alias already exists, so it may rely on
            // it; an empty function is allowed.
            if (onCreate) onCreate(item);
        },
        {TSubscribeEvent(EVENT_CODE_ADD, TCallType::Sync)});
    return prop;
}

ICustomXMLPropertyRecordItemPtr TIndicatorStyles::FindAliasItem(const QString& aFullAliasName, const QString& aAliasValue) {
    // An unknown property name is an error and throws, while an alias value that no record has is
    // a normal outcome and gives nullptr.
    const ICustomXMLPropertyPtr prop = fProps->FindPropertyByFullName(aFullAliasName);
    if (!prop) throw Exception(Format(QStringLiteral("Property \"%s\" not found!"), {aFullAliasName}));
    const QString wanted = UpperCase(aAliasValue);
    for (const ICustomXMLPropertyRecordItemPtr& item : prop->Records()->ToArray()) {
        const ICustomXMLPropertyPtr alias = item->Props()->FindPropertyByName(kAlias);
        // Both sides are turned to upper case, so "Main" finds "MAIN". When several records share
        // an alias, the first one wins.
        if (alias && UpperCase(alias->Value()) == wanted) return item;
    }
    return nullptr;
}

// A null result means that either the record or the property in it was not found. An unknown
// aFullAliasName still throws, from FindAliasItem.
ICustomXMLPropertyPtr TIndicatorStyles::FindAliasProperty(const QString& aFullAliasName, const QString& aAliasValue,
                                                          const QString& aPropName) {
    const ICustomXMLPropertyRecordItemPtr item = FindAliasItem(aFullAliasName, aAliasValue);
    return item ? item->Props()->FindPropertyByName(aPropName) : nullptr;
}

// ---- customisation ----------------------------------------------------------

ILyxXmlNodePtr TIndicatorStyles::CustomizeXMLNode() { return CustomizeVariantNode(fCustomizeNode, fCustomizeNodeAddName); }

void TIndicatorStyles::LoadCustomize() {
    if (const ILyxXmlNodePtr node = CustomizeXMLNode()) fProps->LoadCustomizeFromXMLNode(node);
}

void TIndicatorStyles::SaveCustomize() {
    if (const ILyxXmlNodePtr node = CustomizeXMLNode()) fProps->SaveCustomizeToXMLNode(node);
}

// The old node receives the current settings before it is replaced, and the new one is read
// afterwards; in another order the user's settings would be lost or land in the wrong node.
// Setting null saves and then loads nothing.
void TIndicatorStyles::SetCustomizeNode(const ILyxXmlNodePtr& aValue) {
    if (aValue == fCustomizeNode) return;
    if (fCustomizeNode) SaveCustomize();
    fCustomizeNode = aValue;
    if (fCustomizeNode) LoadCustomize();
}

void TIndicatorStyles::SetCustomizeNodeAddName(const QString& aValue) {
    if (aValue == fCustomizeNodeAddName) return;
    // The name takes part in choosing the node in CustomizeXMLNode, so the save has to happen
    // while the old name is still in place.
    SaveCustomize();
    fCustomizeNodeAddName = aValue;
    LoadCustomize();
}

// ---- the class registry -----------------------------------------------------

void TIndicatorStylesClassList::Reg(const TIndicatorStylesClass& aClass) {
    // One lock covers both the search and the insertion, so two threads cannot register the same
    // name at once.
    std::lock_guard g(fLock);
    for (const TIndicatorStylesClass* item : fItems) {
        if (item->Name == aClass.Name)
            throw Exception(Format(QStringLiteral("Стиль с именем \"%s\" уже зарегистрирован (используется в \"%s\")!"),
                                   {aClass.Name, item->ClassName}));
    }
    // Only the address is kept, so the class object has to stay alive and in place until Unreg.
    fItems.push_back(&aClass);
}

void TIndicatorStylesClassList::Unreg(const TIndicatorStylesClass& aClass) {
    std::lock_guard g(fLock);
    // The entry is matched by address, not by name, and removing a class that was not registered
    // does nothing.
    std::erase(fItems, &aClass);
}

// The lock protects the search only; the returned pointer is used after it is released. The name
// has to match exactly, case included.
const TIndicatorStylesClass* TIndicatorStylesClassList::FindByName(const QString& aName) const {
    std::lock_guard g(fLock);
    for (const TIndicatorStylesClass* item : fItems)
        if (item->Name == aName) return item;
    return nullptr;
}

// An index from an earlier Count may be out of date if another thread has unregistered a class
// since. The range is therefore checked under the same lock as the access, and a bad index throws
// EListError.
const TIndicatorStylesClass* TIndicatorStylesClassList::Get(int32_t aIndex) const {
    std::lock_guard g(fLock);
    if (aIndex < 0 || aIndex >= static_cast<int32_t>(fItems.size())) throw EListError(ListErrOutOfRange());
    return fItems[static_cast<size_t>(aIndex)];
}

int32_t TIndicatorStylesClassList::Count() const {
    std::lock_guard g(fLock);
    return static_cast<int32_t>(fItems.size());
}

TIndicatorStylesClassList& IndicatorStylesClasses() {
    // The registry is built on the first call, so classes can register during static
    // initialisation, whatever order the files are initialised in.
    static TIndicatorStylesClassList registry;
    return registry;
}

} // namespace dunel
