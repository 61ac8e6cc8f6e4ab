/*
 * Draws marker shapes and column-aligned numbers, and holds a few helpers for keys, icons and
 * trees. Shapes and numbers are both done in two steps: a layout function computes plain geometry
 * from a rectangle, and a draw function passes the result to the painter, so positions can be had
 * without painting. Both number paths share one layout template and differ in how they measure
 * text: one asks the font metrics directly, the other keeps widths that recur between drawings.
 */
#include "foundation/ui/drawing.h"

#include "foundation/helpers.h"
#include "foundation/strings.h"
#include "foundation/ui/glyphtext.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <vector>

namespace dunel {

// The place of a name in this list is the kind number ShapeGeometry takes, 0 to 18, so the order
// here and the cases there have to change together.
QStringList GetShapeNames() {
    return {QStringLiteral("Круг"),
            QStringLiteral("Квадрат"),
            QStringLiteral("Квадрат скругленный"),
            QStringLiteral("Восьмиугольник"),
            QStringLiteral("Треугольник"),
            QStringLiteral("Ромб (<>)"),
            QStringLiteral("Крест (X)"),
            QStringLiteral("Плюс (+)"),
            QStringLiteral("Минус (-)"),
            QStringLiteral("Вертикаль (|)"),
            QStringLiteral("Треугольник (^)"),
            QStringLiteral("Треугольник (v)"),
            QStringLiteral("Галочка"),
            QStringLiteral("Треугольник влево"),
            QStringLiteral("Треугольник вправо"),
            QStringLiteral("Шеврон вверх"),
            QStringLiteral("Шеврон вниз"),
            QStringLiteral("Шеврон влево"),
            QStringLiteral("Шеврон вправо")};
}

// Computes the outline of one kind inside the rectangle less its margin. Kinds 0 to 2 fill both
// width and height; the others take their size from one side only, the height for 13, 14, 17 and
// 18 and the width for the rest, and so keep their proportions. An unknown kind leaves the
// geometry at its defaults.
TShapeGeometry ShapeGeometry(const QRect& aRect, int aKind, int aMargin) {
    const int left = aRect.x() + aMargin, top = aRect.y() + aMargin;
    // These are one past the last pixel, unlike QRect::right() and bottom(), so that the
    // differences are full sizes: a width of 20 with a margin of 2 gives w = 16.
    const int right = aRect.x() + aRect.width() - aMargin, bottom = aRect.y() + aRect.height() - aMargin;
    const int w = right - left;
    TShapeGeometry g;
    auto poly = [&](std::initializer_list<QPoint> aPoints) {
        g.Figure = sfPolygon;
        g.Points = QPolygon(QList<QPoint>(aPoints));
    };
    switch (aKind) {
    case 0:
    case 1:
    case 2:
        g.Figure = aKind == 0 ? sfEllipse : aKind == 1 ? sfRectangle : sfRoundRect;
        g.Bounds = QRect(left, top, right - left, bottom - top);
        // The full extent of the corner, not its radius; DrawShape halves it.
        if (aKind == 2) g.Corner = w / 4;
        break;
    case 3: {
        // The far side is left + 4 * q and not right, so that all parts stay equal after the
        // integer division: w = 18 gives q = 4 and a figure 16 wide.
        const int q = w / 4;
        poly({{left, top + q}, {left + q, top}, {left + 3 * q, top}, {left + 4 * q, top + q}, {left + 4 * q, top + 3 * q}, {left + 3 * q, top + 4 * q},
              {left + q, top + 4 * q}, {left, top + 3 * q}});
        break;
    }
    case 4: {
        // Using 2 * h for the base keeps the tip exactly in the middle when w is odd: 17 gives h =
        // 8 and a base of 16.
        const int h = w / 2;
        poly({{left, top + 2 * h}, {left + h, top}, {left + 2 * h, top + 2 * h}});
        break;
    }
    case 5: {
        const int h = w / 2;
        poly({{left, top + h}, {left + h, top}, {left + 2 * h, top + h}, {left + h, top + 2 * h}});
        break;
    }
    case 6: {
        // The twelve points run clockwise from the upper left arm; the points at 2 * q on one axis
        // are the notches between the arms.
        const int q = w / 4;
        poly({{left, top + q}, {left + q, top}, {left + 2 * q, top + q}, {left + 3 * q, top}, {left + 4 * q, top + q}, {left + 3 * q, top + 2 * q},
              {left + 4 * q, top + 3 * q}, {left + 3 * q, top + 4 * q}, {left + 2 * q, top + 3 * q}, {left + q, top + 4 * q},
              {left, top + 3 * q}, {left + q, top + 2 * q}});
        break;
    }
    case 7: {
        // A grid of three by three cells. Kind 8 is the middle row of this grid and kind 9 its
        // middle column, so the three signs line up when drawn in equal rectangles.
        const int t = w / 3;
        poly({{left, top + t}, {left + t, top + t}, {left + t, top}, {left + 2 * t, top}, {left + 2 * t, top + t}, {left + 3 * t, top + t},
              {left + 3 * t, top + 2 * t}, {left + 2 * t, top + 2 * t}, {left + 2 * t, top + 3 * t}, {left + t, top + 3 * t},
              {left + t, top + 2 * t}, {left, top + 2 * t}});
        break;
    }
    case 8: {
        const int t = w / 3;
        poly({{left, top + t}, {left + 3 * t, top + t}, {left + 3 * t, top + 2 * t}, {left, top + 2 * t}});
        break;
    }
    case 9: {
        const int t = w / 3;
        poly({{left + t, top}, {left + 2 * t, top}, {left + 2 * t, top + 3 * t}, {left + t, top + 3 * t}});
        break;
    }
    case 10:
    case 11: {
        const int h = w / 2;
        // The triangle is h high, half its base, and is centred vertically: with top 0, bottom 20
        // and w = 16, h is 8 and it spans 6 to 14.
        const int y0 = (top + bottom) / 2 - h / 2;
        if (aKind == 10)
            poly({{left, y0 + h}, {left + h, y0}, {left + 2 * h, y0 + h}});
        else
            poly({{left, y0}, {left + 2 * h, y0}, {left + h, y0 + h}});
        break;
    }
    case 12: {
        // The tick is drawn on a grid of ten units. A whole unit keeps its slopes at exactly 45
        // degrees, and centring the span takes up what rounding leaves: w = 24 gives a unit of 2,
        // a span of 20 and 2 pixels on each side.
        const int unit = static_cast<int>(std::nearbyint(w / 10.0)); // halves to even
        const int span = 10 * unit;
        // The points reach from 1 to 9 units below y0 and so are centred already; the last term
        // moves the tick down by two thirds of a unit, 2 pixels for a unit of 3.
        const int x0 = (left + right - span) / 2, y0 = (top + bottom - span) / 2 + (2 * unit) / 3;
        poly({{x0, y0 + 5 * unit}, {x0 + 2 * unit, y0 + 3 * unit}, {x0 + 4 * unit, y0 + 5 * unit}, {x0 + 8 * unit, y0 + unit},
              {x0 + 10 * unit, y0 + 3 * unit}, {x0 + 4 * unit, y0 + 9 * unit}});
        break;
    }
    case 13:
    case 14: {
        // Kinds 10 and 11 turned on their side: laid out on the height and
        // centred horizontally.
        const int h = (bottom - top) / 2;
        // The figure is h wide, so half of that is taken off the middle to find its left side.
        const int x0 = (left + right) / 2 - h / 2;
        if (aKind == 13)
            poly({{x0 + h, top}, {x0, top + h}, {x0 + h, top + 2 * h}});
        else
            poly({{x0, top}, {x0 + h, top + h}, {x0, top + 2 * h}});
        break;
    }
    case 15:
    case 16: {
        // h is the rise of the arms and d their vertical thickness, so the whole is h + d high: w
        // = 24 gives 12 + 4 = 16, which the next line centres.
        const int h = w / 2, d = h / 3;
        const int y0 = (top + bottom) / 2 - (h + d) / 2;
        if (aKind == 15)
            poly({{left, y0 + h}, {left + h, y0}, {left + 2 * h, y0 + h}, {left + 2 * h, y0 + h + d}, {left + h, y0 + d}, {left, y0 + h + d}});
        else
            poly({{left, y0}, {left, y0 + d}, {left + h, y0 + h + d}, {left + 2 * h, y0 + d}, {left + 2 * h, y0}, {left + h, y0 + h}});
        break;
    }
    case 17:
    case 18: {
        // The same chevron turned on its side: the height sets h, and d is the horizontal
        // thickness.
        const int h = (bottom - top) / 2, d = h / 3;
        const int x0 = (left + right) / 2 - (h + d) / 2;
        if (aKind == 17)
            poly({{x0 + h, top}, {x0, top + h}, {x0 + h, top + 2 * h}, {x0 + h + d, top + 2 * h}, {x0 + d, top + h}, {x0 + h + d, top}});
        else
            poly({{x0, top}, {x0 + d, top}, {x0 + d + h, top + h}, {x0 + d, top + 2 * h}, {x0, top + 2 * h}, {x0 + h, top + h}});
        break;
    }
    default:
        break;
    }
    return g;
}

// Uses the pen and brush already set on the painter, so the caller chooses line and fill
// beforehand.
void DrawShape(QPainter& aPainter, const QRect& aRect, int aKind, int aMargin) {
    const TShapeGeometry g = ShapeGeometry(aRect, aKind, aMargin);
    switch (g.Figure) {
    case sfEllipse:
        aPainter.drawEllipse(g.Bounds);
        break;
    case sfRectangle:
        aPainter.drawRect(g.Bounds);
        break;
    case sfRoundRect:
        // drawRoundedRect takes radii, hence half of the corner extent.
        aPainter.drawRoundedRect(QRectF(g.Bounds), g.Corner / 2.0, g.Corner / 2.0);
        break;
    case sfPolygon:
        aPainter.drawPolygon(g.Points);
        break;
    case sfNone:
        break;
    }
}

namespace {

// The layout of LayoutNumberAligned with its widths from aMeasure(text,
// fixed): fixed is set for the texts that do not depend on the value (runs
// of zeros, the separator).
template <typename M>
TNumberLayout LayoutNumber(M&& aMeasure, const QString& aText, int aIntDigits, int aFracDigits, int aFlags, const QRect& aRect,
                           const TFormatSettings& aSettings) {
    TNumberLayout l;
    // Without a digit count on either side there are no columns to line up, so the text stays in
    // one piece with the caller's own flags and rectangle.
    if (aIntDigits <= 0 && aFracDigits <= 0) {
        l.Whole = true;
        l.Text = aText;
        l.Flags = aFlags;
        l.TextRect = aRect;
        return l;
    }
    // Without a separator the whole text, sign included, is the integer part.
    const qsizetype sep = aText.indexOf(aSettings.DecimalSeparator);
    l.IntPart = sep < 0 ? aText : aText.left(sep);
    const bool hasFraction = sep >= 0;
    if (hasFraction) {
        l.Separator = QString(aSettings.DecimalSeparator);
        l.FracPart = aText.mid(sep + 1);
    }
    // A column is as wide as that many zeros, whatever digits are shown. Numbers laid out with the
    // same counts, flags and horizontal extent therefore have their separators at the same x.
    auto zeros = [&](int aCount) { return aMeasure(QString(aCount, u'0'), true); };
    const int intW = aIntDigits > 0 ? zeros(aIntDigits) : aMeasure(l.IntPart, false);
    int sepW = 0, fracW = 0;
    // The fraction's space is kept even for a text without one when a digit count asks for it, so
    // that 7 lines up with the integer part of 7.25.
    if (hasFraction || aFracDigits > 0) {
        fracW = aFracDigits > 0 ? zeros(aFracDigits) : aMeasure(l.FracPart, false);
        sepW = aMeasure(QString(aSettings.DecimalSeparator), true);
    }
    // With zeros 8 wide and a separator of 4, three integer and two fraction digits take 24 + 4 +
    // 16 = 44. Aligned right to an edge at 100, the number starts at 56, its separator at 80 and
    // its fraction at 84.
    const int total = intW + sepW + fracW;
    const int left = aRect.x(), right = aRect.x() + aRect.width();
    int x = left;
    if (aFlags & Qt::AlignRight)
        x = right - total;
    else if (aFlags & Qt::AlignHCenter)
        x = (left + right - total) / 2;
    // The caller's horizontal alignment has been spent on x. It is removed here so that it cannot
    // clash with the alignment of the parts, which pushes both sides against the separator; the
    // vertical flags stay.
    const int kept = aFlags & ~int(Qt::AlignHorizontal_Mask);
    l.IntFlags = kept | Qt::AlignRight;
    l.PartFlags = kept | Qt::AlignLeft;
    l.IntRect = QRect(x, aRect.y(), intW, aRect.height());
    l.SepRect = QRect(x + intW, aRect.y(), sepW, aRect.height());
    l.FracRect = QRect(x + intW + sepW, aRect.y(), fracW, aRect.height());
    return l;
}

// The width of a text that does not depend on the value, kept per font and
// resolution: displays lay out their numbers at every drawing, and
// measuring means shaping the text. Per thread (images may be painted on
// any thread); the oldest entry goes when it is full.
int KeptAdvance(QPainter& aPainter, const QString& aText) {
    struct TEntry {
        QFont Font;
        int Dpi;
        QString Text;
        int Width;
    };
    thread_local std::vector<TEntry> kept;
    const QFont& font = aPainter.font();
    // Part of the key because the same font can have other pixel widths on a device of another
    // resolution; 0 stands for no device.
    const int dpi = aPainter.device() ? aPainter.device()->logicalDpiY() : 0;
    for (const TEntry& entry : kept)
        if (entry.Dpi == dpi && entry.Text == aText && entry.Font == font) return entry.Width;
    const int width = aPainter.fontMetrics().horizontalAdvance(aText);
    // Entries go in the order they were added, since a hit does not move an entry. The limit also
    // keeps the linear search above short.
    if (kept.size() >= 64) kept.erase(kept.begin());
    kept.push_back({font, dpi, aText, width});
    return width;
}

} // namespace

TNumberLayout LayoutNumberAligned(const QFontMetrics& aMetrics, int aDecimals, int aIntDigits, int aFracDigits,
                                  int aFlags, const QRect& aRect, double aValue, const TFormatSettings& aSettings) {
    // Ignores the fixed flag and measures every text anew: there is no painter here to supply the
    // font and resolution that KeptAdvance uses as its key.
    return LayoutNumber([&aMetrics](const QString& aText, bool) { return aMetrics.horizontalAdvance(aText); },
                        FloatToStrFixed(aValue, std::max(aDecimals, 0), aSettings), aIntDigits, aFracDigits, aFlags, aRect,
                        aSettings);
}

void DrawNumberAligned(QPainter& aPainter, int aDecimals, int aIntDigits, int aFracDigits, int aFlags,
                       const QRect& aRect, double aValue, const TFormatSettings& aSettings) {
    // Formats the value just as LayoutNumberAligned does, a negative count of decimals taken as 0,
    // so that both work on the same text.
    DrawNumberTextAligned(aPainter, FloatToStrFixed(aValue, std::max(aDecimals, 0), aSettings), aIntDigits, aFracDigits,
                          aFlags, aRect, aSettings);
}

void DrawNumberTextAligned(QPainter& aPainter, const QString& aText, int aIntDigits, int aFracDigits, int aFlags,
                           const QRect& aRect, const TFormatSettings& aSettings) {
    // Only the texts that stay the same between drawings are kept; changing values would soon push
    // them out of the 64 places.
    const auto measure = [&aPainter](const QString& aText, bool aFixed) {
        return aFixed ? KeptAdvance(aPainter, aText) : aPainter.fontMetrics().horizontalAdvance(aText);
    };
    const TNumberLayout l = LayoutNumber(measure, aText, aIntDigits, aFracDigits, aFlags, aRect, aSettings);
    if (l.Whole) {
        DrawShortText(aPainter, l.TextRect, l.Flags, l.Text);
        return;
    }
    DrawShortText(aPainter, l.IntRect, l.IntFlags, l.IntPart);
    // Without a separator there is no fraction text either, even if space was reserved for it.
    if (l.Separator.isEmpty()) return;
    DrawShortText(aPainter, l.SepRect, l.PartFlags, l.Separator);
    DrawShortText(aPainter, l.FracRect, l.PartFlags, l.FracPart);
}

// Qt updates this state as it processes events, so it belongs to the event being handled rather
// than to the keys at this instant.
bool IsCtrlDown() { return QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier); }

bool IsShiftDown() { return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier); }

// Finds the icon's largest size by area. On false aSize keeps its old value, which also happens
// for an icon that is not null but lists no sizes.
bool GetIconSize(const QIcon& aIcon, QSize& aSize) {
    if (aIcon.isNull()) return false;
    const QList<QSize> sizes = aIcon.availableSizes();
    if (sizes.isEmpty()) return false;
    aSize = *std::max_element(sizes.begin(), sizes.end(), [](const QSize& aA, const QSize& aB) {
        // Widened before multiplying so that the area of a very large size cannot overflow an int.
        return qint64(aA.width()) * aA.height() < qint64(aB.width()) * aB.height();
    });
    return true;
}

// Walks the path from the top level down, reusing the items it finds and creating the rest, and
// returns the item of the last part, or null when the path has no parts. The image index goes to
// each item created here; items that existed keep theirs.
QTreeWidgetItem* AddTreePath(QTreeWidget* aTree, const QString& aPath, QChar aSeparator, int aImageIndex) {
    QTreeWidgetItem* current = nullptr;
    for (const QString& part : TreePathParts(aPath, aSeparator)) {
        // Items are matched without regard to case, and the first spelling stays: after "Docs", a
        // path starting with "DOCS" continues under the same item.
        const QString key = AnsiUpperCase(part);
        const int count = current ? current->childCount() : aTree->topLevelItemCount();
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < count && !found; ++i) {
            QTreeWidgetItem* item = current ? current->child(i) : aTree->topLevelItem(i);
            if (AnsiUpperCase(item->text(0)) == key) found = item;
        }
        if (!found) {
            // Created without a parent; the tree or the parent item takes ownership when it is
            // added below.
            found = new QTreeWidgetItem(QStringList{part});
            found->setData(0, kTreeImageIndexRole, aImageIndex);
            if (current)
                current->addChild(found);
            else
                aTree->addTopLevelItem(found);
        }
        // The next part is looked up among the children of this item only, so equal names under
        // different parents stay apart.
        current = found;
    }
    return current;
}

} // namespace dunel
