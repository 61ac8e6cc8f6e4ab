#pragma once
// Lengths in indicator and style settings are size texts, so that a
// dashboard scales with its window: "3D" is three device pixels, "5" or
// "5%" five five-hundredths of the shorter side of the indicator's owner
// (the tab). These routines turn size texts and groups of them into pixels
// and rectangles, and apply a font group to a font.
//
// An indicator's owner is the widget that made it (the tab); the framework
// notes it on the indicator when it is made (SetIndicatorOwner).
//
// Rectangles follow foundation/helpers.h: the right edge is x() + width().
// Main thread.

#include "customprops/interfaces.h"

#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

namespace dunel {

// Notes aOwner as the owner of aControl (kept without ownership).
void SetIndicatorOwner(QWidget* aControl, QWidget* aOwner);
// The owner noted on aControl; null when none is noted or it is gone.
QWidget* IndicatorOwner(const QWidget* aControl);

// 0 for an empty text or one that is no number (read with "." as the
// separator); an absolute value ("D" or "d" at the end) rounded to the
// nearest integer, halves to even; a relative one times the shorter side
// of the owner's client rectangle / 500, rounded the same way. Exception
// "Error Message" when aControl has no owner.
int SizeTextToPixels(const QString& aText, const QWidget* aControl);

// The size text of the child aName of aGroup as pixels; 0 without one.
int GroupSizePixels(const ICustomXMLPropertyPtr& aGroup, const QString& aName, const QWidget* aControl);

// aRect's left and top move in by the group's l and t, its right and
// bottom by r and b (size texts; negative values enlarge it).
void DeflateRectByProps(QRect& aRect, const ICustomXMLPropertyPtr& aGroup, const QWidget* aControl);
QRect GetDeflatedRect(const QRect& aRect, const ICustomXMLPropertyPtr& aGroup, const QWidget* aControl);

// What a frame group leaves inside aRect: its Margin (when asked), then
// each of its Widths that is above 0 (when asked), then its Padding (when
// asked). aRect unchanged without a group.
QRect DeflateRectByFrame(const ICustomXMLPropertyPtr& aFrameGroup, const QRect& aRect, const QWidget* aControl,
                         bool aMargin, bool aPadding, bool aWidths);

// Name (its text through the media library; "Tahoma" without one), size
// (Size as pixels scaled to points at the parent's resolution; 8 without
// one) and style of a font group.
void ApplyFontProps(const ICustomXMLPropertyPtr& aFontGroup, QFont& aFont, const QWidget* aControl);

} // namespace dunel
