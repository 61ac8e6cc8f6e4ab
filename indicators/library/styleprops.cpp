/*
 * Turns style settings into values a painter can use. StyleProp does the lookup for the readers
 * below it, so a missing style or setting ends in one null test there, and the callers get a
 * neutral result instead of a null pointer. The shape list setting is also made here, so its
 * entries and their indexes come from GetShapeNames.
 */
#include "indicators/library/styleprops.h"

#include "customprops/propertyeditor.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/drawing.h"
#include "indicators/framework/indicatordrawing.h"
#include "indicators/framework/sizetext.h"

namespace dunel {

ICustomXMLPropertyPtr StyleProp(const IIndicatorStylesPtr& aStyle, const QString& aFullName) {
    return aStyle ? aStyle->Props()->FindPropertyByFullName(aFullName) : nullptr;
}

TColor StyleColor(const IIndicatorStylesPtr& aStyle, const QString& aFullName) {
    const ICustomXMLPropertyPtr prop = StyleProp(aStyle, aFullName);
    return prop ? prop->AsColor() : clNone;
}

// Two colour values stand for no paint: clNone, which StyleColor also returns for a missing
// setting, and clDefault.
bool IsPaintColor(TColor aColor) { return aColor != clNone && aColor != clDefault; }

QColor PaintColor(TColor aColor, TColor aFallback) { return TColorToQColor(IsPaintColor(aColor) ? aColor : aFallback); }

int StyleTextFlags(const IIndicatorStylesPtr& aStyle, const QString& aAlignH, const QString& aAlignV, const QString& aWordWrap) {
    // The alignment lists are read through the style object, so without one only the single-line
    // flag is left.
    if (!aStyle) return DrawTextFlagsToQt(DT_SINGLELINE);
    return DrawTextFlagsToQt(aStyle->PropDTFlag_AlignH(StyleProp(aStyle, aAlignH)) |
                             aStyle->PropDTFlag_AlignV(StyleProp(aStyle, aAlignV)) |
                             aStyle->PropDTFlag_WordWrap(StyleProp(aStyle, aWordWrap)));
}

ICustomXMLPropertyPtr NewShapeKindProperty(const ICustomXMLPropertiesPtr& aTree) {
    QStringList names;
    // Quoted, so that names with blanks stay whole in the comma text.
    for (const QString& name : GetShapeNames()) names << u'"' + name + u'"';
    // The stored value is an index, so it depends on the order of GetShapeNames: a name inserted
    // in front of others shifts the shapes of saved styles.
    return NewIndexComboPropertyFromText(aTree, QStringLiteral("Kind"), QStringLiteral("k"), names.join(u','), QStringLiteral("Вид"));
}

bool ApplyStyleFont(const IIndicatorStylesPtr& aStyle, const QString& aGroup, QFont& aFont, const QWidget* aControl) {
    const ICustomXMLPropertyPtr group = StyleProp(aStyle, aGroup);
    if (!group) return false;
    // The font is changed in place, so a caller that wants to keep the painter's font passes a
    // copy of it.
    ApplyFontProps(group, aFont, aControl);
    return true;
}

} // namespace dunel
