#pragma once
// Drawing helpers of the indicators: the marker shapes, numbers whose
// decimal separators line up from line to line, and the small widget
// routines beside them (key state, icon size, tree views filled from paths).
// The geometry is computed apart from the painting so it can be checked.

#include "foundation/formatsettings.h"

#include <QIcon>
#include <QPolygon>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class QFontMetrics;
class QPainter;
class QTreeWidget;
class QTreeWidgetItem;

namespace dunel {

// ---- marker shapes -----------------------------------------------------------

constexpr int kShapeKindCount = 19;

// The 19 names in kind order ("Круг", "Квадрат", …, "Шеврон вправо").
QStringList GetShapeNames();

enum class TShapeFigure { sfNone, sfEllipse, sfRectangle, sfRoundRect, sfPolygon };
using enum TShapeFigure;

struct TShapeGeometry {
    TShapeFigure Figure = sfNone;
    QRect Bounds;      // ellipse, rectangle and rounded rectangle
    int Corner = 0;    // width and height of the rounded corner's ellipse
    QPolygon Points;   // polygon, closed by the painter
};

// The figure of marker aKind in aRect shrunk by aMargin on every side. Most
// kinds are laid out on the width alone and assume a square area; kinds
// outside 0..18 are sfNone.
TShapeGeometry ShapeGeometry(const QRect& aRect, int aKind, int aMargin);
// Draws it with the painter's pen and brush.
void DrawShape(QPainter& aPainter, const QRect& aRect, int aKind, int aMargin);

// ---- aligned numbers ---------------------------------------------------------

struct TNumberLayout {
    // Set when neither digit count is positive: Text drawn in the whole
    // rectangle with the caller's flags.
    bool Whole = false;
    QString Text;
    int Flags = 0;
    QRect TextRect;
    // Otherwise the integer part right-aligned in IntRect, then, when there
    // is a fraction part, the separator and the fraction left-aligned in
    // theirs.
    QString IntPart, Separator, FracPart;
    QRect IntRect, SepRect, FracRect;
    int IntFlags = 0, PartFlags = 0;
};

// aValue with aDecimals decimals (separator of aSettings) laid out so that
// the integer part takes the width of aIntDigits zeros and the fraction the
// width of aFracDigits zeros (a count of 0 or less: the part's own width);
// the block is placed in aRect by the horizontal alignment of aFlags
// (Qt::AlignmentFlag and Qt::TextFlag bits), the other flags are kept.
TNumberLayout LayoutNumberAligned(const QFontMetrics& aMetrics, int aDecimals, int aIntDigits, int aFracDigits,
                                  int aFlags, const QRect& aRect, double aValue,
                                  const TFormatSettings& aSettings = DefaultFormatSettings());
void DrawNumberAligned(QPainter& aPainter, int aDecimals, int aIntDigits, int aFracDigits, int aFlags,
                       const QRect& aRect, double aValue, const TFormatSettings& aSettings = DefaultFormatSettings());
// The same for a number already written with its decimals (FloatToStrFixed
// with aSettings): a caller that shows the text as well writes it once.
void DrawNumberTextAligned(QPainter& aPainter, const QString& aText, int aIntDigits, int aFracDigits, int aFlags,
                           const QRect& aRect, const TFormatSettings& aSettings = DefaultFormatSettings());

// ---- widgets -------------------------------------------------------------------

// The state of the Ctrl (Shift) key as of the last input event.
bool IsCtrlDown();
bool IsShiftDown();

// The largest size the icon offers; false for a null icon or one without sizes.
bool GetIconSize(const QIcon& aIcon, QSize& aSize);

// The data role under which AddTreePath keeps a node's image index.
constexpr int kTreeImageIndexRole = Qt::UserRole + 0x4C59;

// Walks aPath's non-empty parts down from the top level, each matched with
// the text of an existing child (upper-cased with Unicode rules) or added
// with aImageIndex; returns the last part's node, null for a path without
// parts.
QTreeWidgetItem* AddTreePath(QTreeWidget* aTree, const QString& aPath, QChar aSeparator, int aImageIndex);

} // namespace dunel
