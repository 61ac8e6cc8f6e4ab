/*
 * Converts size texts to pixels and uses them to shrink rectangles and set up fonts.
 * SizeTextToPixels does the conversion; GroupSizePixels feeds it the value of one named child, the
 * rectangle functions move each edge by such results, and ApplyFontProps runs the font size
 * through it. All of them depend on a process-wide table that maps a control to its owner, so
 * SetIndicatorOwner has to run for a control before a non-empty size text is measured for it.
 */
#include "indicators/framework/sizetext.h"

#include "controls/gfxgraphutils.h"
#include "controls/gridgeometry.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"
#include "customprops/proptypes.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

namespace dunel {

namespace {

// The owners of indicators, which drawings look up every time: a table by
// control rather than a property found by its name. Main thread.
QHash<const QWidget*, QPointer<QWidget>>& Owners() {
    // Widgets may go after the program's statics: the table stays.
    static auto* owners = new QHash<const QWidget*, QPointer<QWidget>>;
    return *owners;
}

// aGroup must not be null. The result may be: a frame group without the asked part gives null,
// which the callers treat as nothing to take off.
ICustomXMLPropertyPtr SubGroup(const ICustomXMLPropertyPtr& aGroup, const QString& aName) {
    return aGroup->Properties()->FindPropertyByName(aName);
}

} // namespace

int GroupSizePixels(const ICustomXMLPropertyPtr& aGroup, const QString& aName, const QWidget* aControl) {
    // A missing group or child ends in 0 before the owner is looked up, so this path cannot throw
    // for a control without an owner.
    const ICustomXMLPropertyPtr child = aGroup ? aGroup->Properties()->FindPropertyByName(aName) : nullptr;
    return child ? SizeTextToPixels(child->Value(), aControl) : 0;
}

void SetIndicatorOwner(QWidget* aControl, QWidget* aOwner) {
    QHash<const QWidget*, QPointer<QWidget>>& owners = Owners();
    const bool known = owners.contains(aControl);
    owners.insert(aControl, aOwner);
    // Connected only when the control is new to the table, so noting another owner later does not
    // stack handlers. The entry has to go with the control: a widget created later at the same
    // address would otherwise inherit the old owner.
    if (!known) QObject::connect(aControl, &QObject::destroyed, [aControl] { Owners().remove(aControl); });
}

QWidget* IndicatorOwner(const QWidget* aControl) {
    if (!aControl) return nullptr;
    const auto it = Owners().constFind(aControl);
    // Null has two sources: no entry for the control, or an entry whose QPointer was cleared when
    // the owner was destroyed.
    return it == Owners().cend() ? nullptr : it->data();
}

int SizeTextToPixels(const QString& aText, const QWidget* aControl) {
    if (aText.isEmpty()) return 0;
    const QWidget* owner = IndicatorOwner(aControl);
    // Checked before the suffix is read, so absolute texts such as "5D" need an owner too.
    if (!owner) throw Exception(QStringLiteral("Error Message"));
    QString text = aText;
    bool absolute = false;
    if (text.endsWith(u'D') || text.endsWith(u'd')) {
        text.chop(1);
        absolute = true;
    } else if (text.endsWith(u'%')) {
        // A percent sign only marks what a bare number means anyway: "10%" and "10" give the same
        // pixels.
        text.chop(1);
    }
    double value = 0;
    // Trimmed after the suffix is cut, so " 7 D" reads as 7. A comma is not the separator here,
    // which makes "12,5D" no number and so 0.
    if (!TryStrToFloat(Trim(text), value, FixedFormatSettings())) return 0;
    if (absolute) return RoundEven(value);
    const int w = owner->rect().width();
    const int h = owner->rect().height();
    // For an 800 x 600 owner "10" gives 10 * 600 / 500 = 12. At 1000 x 500 the factor is 1, and
    // "2.5" rounds to the even 2.
    return h < w ? RoundEven(value * h / 500) : RoundEven(w * value / 500);
}

void DeflateRectByProps(QRect& aRect, const ICustomXMLPropertyPtr& aGroup, const QWidget* aControl) {
    if (!aGroup) return;
    // The four edges are all read from the old rectangle before it is replaced. Left 0 and right
    // 100 with l = 1 and r = 3 become 1 and 97, a width of 96.
    aRect = RectLTRB(aRect.x() + GroupSizePixels(aGroup, QStringLiteral("l"), aControl),
                     aRect.y() + GroupSizePixels(aGroup, QStringLiteral("t"), aControl),
                     RightOf(aRect) - GroupSizePixels(aGroup, QStringLiteral("r"), aControl),
                     BottomOf(aRect) - GroupSizePixels(aGroup, QStringLiteral("b"), aControl));
}

QRect GetDeflatedRect(const QRect& aRect, const ICustomXMLPropertyPtr& aGroup, const QWidget* aControl) {
    QRect result = aRect;
    DeflateRectByProps(result, aGroup, aControl);
    return result;
}

QRect DeflateRectByFrame(const ICustomXMLPropertyPtr& aFrameGroup, const QRect& aRect, const QWidget* aControl,
                         bool aMargin, bool aPadding, bool aWidths) {
    if (!aFrameGroup) return aRect;
    QRect result = aRect;
    // Margin and padding take negative values as they are and can enlarge the rectangle; only the
    // widths below are cut at 0. Relative sizes are measured on the owner, not on the shrinking
    // rectangle, so the three parts simply add up.
    if (aMargin) DeflateRectByProps(result, SubGroup(aFrameGroup, QStringLiteral("Margin")), aControl);
    if (aWidths) {
        if (const ICustomXMLPropertyPtr widths = SubGroup(aFrameGroup, QStringLiteral("Widths"))) {
            // A frame bar is never negative: widths at or below 0 leave the edge.
            const int l = std::max(0, GroupSizePixels(widths, QStringLiteral("l"), aControl));
            const int t = std::max(0, GroupSizePixels(widths, QStringLiteral("t"), aControl));
            const int r = std::max(0, GroupSizePixels(widths, QStringLiteral("r"), aControl));
            const int b = std::max(0, GroupSizePixels(widths, QStringLiteral("b"), aControl));
            result = RectLTRB(result.x() + l, result.y() + t, RightOf(result) - r, BottomOf(result) - b);
        }
    }
    if (aPadding) DeflateRectByProps(result, SubGroup(aFrameGroup, QStringLiteral("Padding")), aControl);
    return result;
}

// aFontGroup must not be null; unlike the rectangle functions, this one does not check.
void ApplyFontProps(const ICustomXMLPropertyPtr& aFontGroup, QFont& aFont, const QWidget* aControl) {
    const ICustomXMLPropertiesPtr group = aFontGroup->Properties();
    aFont.setFamily(group->HasProperty(QStringLiteral("Name")) ? group->GetItemsByName(QStringLiteral("Name"))->AsString()
                                                               : QStringLiteral("Tahoma"));
    if (group->HasProperty(QStringLiteral("Size"))) {
        const int pixels = SizeTextToPixels(group->GetItemsByName(QStringLiteral("Size"))->Value(), aControl);
        const QWidget* parent = aControl->parentWidget() ? aControl->parentWidget() : aControl;
        // At 96 dots per inch 20 pixels become 20 points, at 192 they become 10. The lower bound
        // of 1 is there because QFont accepts only point sizes above 0.
        aFont.setPointSize(std::max(1, RoundEven(pixels * 96.0 / parent->logicalDpiY())));
    } else {
        aFont.setPointSize(8);
    }
    // Without a Style the set is empty and all four flags are switched off below, so a font that
    // is reused does not keep its former look.
    const TFontStyles style =
        group->HasProperty(QStringLiteral("Style")) ? group->GetItemsByName(QStringLiteral("Style"))->AsFontStyle() : TFontStyles{};
    aFont.setBold(style.Contains(fsBold));
    aFont.setItalic(style.Contains(fsItalic));
    aFont.setUnderline(style.Contains(fsUnderline));
    aFont.setStrikeOut(style.Contains(fsStrikeOut));
}

} // namespace dunel
