#pragma once
// Reading an indicator's style settings by their path, with what a setting
// without a value means for the drawing: no colour, left and top single-line
// text, the font unchanged. Main thread.

#include "indicators/framework/stylesintf.h"

#include <QColor>
#include <QString>

class QFont;
class QWidget;

namespace dunel {

// The setting at aFullName ("f\color"); none without a style or setting.
ICustomXMLPropertyPtr StyleProp(const IIndicatorStylesPtr& aStyle, const QString& aFullName);
// Its colour; clNone without one.
TColor StyleColor(const IIndicatorStylesPtr& aStyle, const QString& aFullName);
// Whether a colour paints anything (not clNone, not the default colour).
bool IsPaintColor(TColor aColor);
// aColor as a Qt colour; aFallback when it paints nothing.
QColor PaintColor(TColor aColor, TColor aFallback);
// The Qt text flags of the horizontal, vertical and word-wrap settings
// named (through the style's alignment lists).
int StyleTextFlags(const IIndicatorStylesPtr& aStyle, const QString& aAlignH, const QString& aAlignV, const QString& aWordWrap);
// The setting "Kind" (XML "k", "Вид"): the index in the list of marker
// shapes.
ICustomXMLPropertyPtr NewShapeKindProperty(const ICustomXMLPropertiesPtr& aTree);
// Applies the font group aGroup to aFont; false (aFont unchanged) without it.
bool ApplyStyleFont(const IIndicatorStylesPtr& aStyle, const QString& aGroup, QFont& aFont, const QWidget* aControl);

} // namespace dunel
