#pragma once
// Drawing steps shared by style sets and indicators: the text flags style
// settings give (those of the Windows DrawText call, kept so because stored
// settings and indicator code speak in them) with their Qt equivalents for
// QPainter::drawText, and painting a control's parent behind it.
//
// Main thread.

class QPainter;
class QWidget;

namespace dunel {

constexpr int DT_LEFT = 0;
constexpr int DT_CENTER = 1;
constexpr int DT_RIGHT = 2;
constexpr int DT_VCENTER = 4;
constexpr int DT_BOTTOM = 8;
constexpr int DT_WORDBREAK = 16;
constexpr int DT_SINGLELINE = 32;

// Qt::AlignmentFlag and Qt::TextFlag bits of aFlags: the horizontal and
// vertical alignment (left and top when none is given), word wrap or a
// single line.
int DrawTextFlagsToQt(int aFlags);

// Paints what aControl's parent shows at aControl's place (the parent
// alone, without its other children) into aCanvas at (0, 0), so aControl
// looks transparent; nothing without a parent.
void PaintParentBackground(QWidget* aControl, QPainter& aCanvas);

} // namespace dunel
