/*
 * Pins the drawing helpers to exact expected values: marker polygons point by point, and the
 * rectangles and flags of an aligned number. Pixels are compared in a single test, where the
 * painting routine must match a drawing made by hand from the computed layout. The tree and icon
 * routines run on real QTreeWidget, QIcon and QPixmap objects, which need a QApplication to exist
 * before the tests start.
 */
#include "foundation/ui/drawing.h"

#include "testing/qstringprint.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <vector>

using namespace dunel;

namespace {

// QPolygon is a list of points, so the comparisons below depend on order: the same outline begun
// at another corner or traced the other way round fails.
QPolygon Poly(std::initializer_list<QPoint> aPoints) { return QPolygon(QList<QPoint>(aPoints)); }

} // namespace

TEST(MarkerShapes, NamesInKindOrder) {
    const QStringList names = GetShapeNames();
    ASSERT_EQ(names.size(), kShapeKindCount);
    EXPECT_EQ(names[0], QStringLiteral("Круг"));
    EXPECT_EQ(names[5], QStringLiteral("Ромб (<>)"));
    EXPECT_EQ(names[12], QStringLiteral("Галочка"));
    EXPECT_EQ(names[18], QStringLiteral("Шеврон вправо"));
}

TEST(MarkerShapes, ComputedGeometry) {
    // (10, 20, 44, 44) less a margin of 2: L 12, T 22, R 52, B 62, w 40.
    const QRect sq(10, 20, 44, 44);
    // Areas that are not square show where a shape sits along the longer side: in tall, kind 10
    // takes y 20 to 40, centred on 30; in wide, kind 13 takes x 20 to 40, centred on 30 as well.
    const QRect wide(0, 0, 60, 40), tall(0, 0, 40, 60);
    struct Case {
        int Kind;
        QRect Rect;
        int Margin;
        QPolygon Points;
    };
    // Kind 3 cuts its corners by 40 / 4 = 10, hence 22 and 42. Kinds 7 to 9 step by a whole third,
    // 40 / 3 = 13, giving 12, 25, 38 and 51 across, so they end one pixel short of R = 52.
    const std::vector<Case> cases = {
        {3, sq, 2, Poly({{12, 32}, {22, 22}, {42, 22}, {52, 32}, {52, 52}, {42, 62}, {22, 62}, {12, 52}})},
        {4, sq, 2, Poly({{12, 62}, {32, 22}, {52, 62}})},
        {5, sq, 2, Poly({{12, 42}, {32, 22}, {52, 42}, {32, 62}})},
        {6, sq, 2, Poly({{12, 32}, {22, 22}, {32, 32}, {42, 22}, {52, 32}, {42, 42}, {52, 52}, {42, 62}, {32, 52},
                         {22, 62}, {12, 52}, {22, 42}})},
        {7, sq, 2, Poly({{12, 35}, {25, 35}, {25, 22}, {38, 22}, {38, 35}, {51, 35}, {51, 48}, {38, 48}, {38, 61},
                         {25, 61}, {25, 48}, {12, 48}})},
        {8, sq, 2, Poly({{12, 35}, {51, 35}, {51, 48}, {12, 48}})},
        {9, sq, 2, Poly({{25, 22}, {38, 22}, {38, 61}, {25, 61}})},
        {10, tall, 0, Poly({{0, 40}, {20, 20}, {40, 40}})},
        {11, tall, 0, Poly({{0, 20}, {40, 20}, {20, 40}})},
        {12, sq, 2, Poly({{12, 44}, {20, 36}, {28, 44}, {44, 28}, {52, 36}, {28, 60}})},
        {13, wide, 0, Poly({{40, 0}, {20, 20}, {40, 40}})},
        {14, wide, 0, Poly({{20, 0}, {40, 20}, {20, 40}})},
        {15, wide, 0, Poly({{0, 30}, {30, 0}, {60, 30}, {60, 40}, {30, 10}, {0, 40}})},
        {16, wide, 0, Poly({{0, 0}, {0, 10}, {30, 40}, {60, 10}, {60, 0}, {30, 30}})},
        {17, wide, 0, Poly({{37, 0}, {17, 20}, {37, 40}, {43, 40}, {23, 20}, {43, 0}})},
        {18, wide, 0, Poly({{17, 0}, {23, 0}, {43, 20}, {23, 40}, {17, 40}, {37, 20}})},
    };
    for (const Case& c : cases) {
        const TShapeGeometry g = ShapeGeometry(c.Rect, c.Kind, c.Margin);
        EXPECT_EQ(g.Figure, sfPolygon) << c.Kind;
        EXPECT_EQ(g.Points, c.Points) << "kind " << c.Kind;
    }

    const TShapeGeometry circle = ShapeGeometry(sq, 0, 2);
    EXPECT_EQ(circle.Figure, sfEllipse);
    // The same square as for the polygons, but given by its width: QRect::right() is 51 here,
    // while polygon points reach x + width = 52.
    EXPECT_EQ(circle.Bounds, QRect(12, 22, 40, 40));
    EXPECT_EQ(ShapeGeometry(sq, 1, 2).Figure, sfRectangle);
    const TShapeGeometry rounded = ShapeGeometry(sq, 2, 2);
    EXPECT_EQ(rounded.Figure, sfRoundRect);
    EXPECT_EQ(rounded.Corner, 10);
    EXPECT_EQ(ShapeGeometry(sq, 19, 2).Figure, sfNone);
    EXPECT_EQ(ShapeGeometry(sq, -1, 2).Figure, sfNone);

    // The tick's unit rounds halves to even: w 25 gives 2, w 35 gives 4.
    EXPECT_EQ(ShapeGeometry(QRect(0, 0, 25, 25), 12, 0).Points.at(3), QPoint(18, 5));
    EXPECT_EQ(ShapeGeometry(QRect(0, 0, 35, 35), 12, 0).Points.at(3), QPoint(30, 4));
}

// Runs through the widths 4 to 68 inside the margin, so whole-number divisions by 3 and 4 meet all
// their remainders.
TEST(MarkerShapes, PolygonsStayInsideTheirSquare) {
    // The tick (12) may overhang by its rounding; every other shape fits.
    for (int size = 6; size <= 70; ++size) {
        const QRect r(3, 5, size, size);
        const QRect inner(3 + 1, 5 + 1, size - 2, size - 2);
        for (int kind = 0; kind < kShapeKindCount; ++kind) {
            if (kind == 12) continue;
            const TShapeGeometry g = ShapeGeometry(r, kind, 1);
            for (const QPoint& p : g.Points)
                ASSERT_TRUE(p.x() >= inner.x() && p.x() <= inner.x() + inner.width() && p.y() >= inner.y() &&
                            p.y() <= inner.y() + inner.height())
                    << "kind " << kind << " size " << size << " point " << p.x() << "," << p.y();
        }
    }
}

TEST(AlignedNumbers, SeparatorsShareAColumn) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    // Expected widths are taken from these same metrics, not written as constants, so the test
    // holds with whatever font the system substitutes for the named one.
    const QFontMetrics fm(font);
    const QRect rect(10, 0, 200, 20);
    const TFormatSettings& dot = FixedFormatSettings();

    const TNumberLayout a = LayoutNumberAligned(fm, 2, 3, 2, Qt::AlignRight | Qt::AlignVCenter, rect, 3.5, dot);
    const TNumberLayout b = LayoutNumberAligned(fm, 2, 3, 2, Qt::AlignRight | Qt::AlignVCenter, rect, 12.25, dot);
    const TNumberLayout c = LayoutNumberAligned(fm, 0, 3, 2, Qt::AlignRight | Qt::AlignVCenter, rect, 4, dot);
    ASSERT_FALSE(a.Whole);
    EXPECT_EQ(a.IntPart, QStringLiteral("3"));
    EXPECT_EQ(a.Separator, QStringLiteral("."));
    EXPECT_EQ(a.FracPart, QStringLiteral("50"));
    EXPECT_EQ(b.IntPart, QStringLiteral("12"));
    EXPECT_EQ(a.SepRect.x(), b.SepRect.x());
    EXPECT_EQ(a.IntRect, b.IntRect);
    EXPECT_EQ(a.IntRect.width(), fm.horizontalAdvance(QStringLiteral("000")));
    // AlignRight pushes the block against the exclusive right edge, 10 + 200 = 210.
    EXPECT_EQ(a.FracRect.x() + a.FracRect.width(), rect.x() + rect.width());
    // The caller's horizontal flag places the block as a whole; each part then gets its own, right
    // for the integer and left for the rest, while AlignVCenter is carried over.
    EXPECT_EQ(a.IntFlags, int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(a.PartFlags, int(Qt::AlignLeft | Qt::AlignVCenter));
    // Without a fraction the integer part keeps its column and no separator is drawn.
    EXPECT_EQ(c.IntPart, QStringLiteral("4"));
    EXPECT_TRUE(c.Separator.isEmpty());
    // Equal rectangles under right alignment mean that the room of the separator and the two
    // fraction digits is still set aside when neither is drawn.
    EXPECT_EQ(c.IntRect, a.IntRect);

    const int total = a.IntRect.width() + a.SepRect.width() + a.FracRect.width();
    const TNumberLayout centred = LayoutNumberAligned(fm, 2, 3, 2, Qt::AlignHCenter, rect, 3.5, dot);
    EXPECT_EQ(centred.IntRect.x(), (10 + 210 - total) / 2);
    const TNumberLayout left = LayoutNumberAligned(fm, 2, 3, 2, Qt::AlignLeft, rect, -3.5, dot);
    EXPECT_EQ(left.IntRect.x(), 10);
    EXPECT_EQ(left.IntPart, QStringLiteral("-3"));
    // Own widths where the digit count is 0.
    const TNumberLayout own = LayoutNumberAligned(fm, 1, 0, 3, Qt::AlignLeft, rect, 123.4, dot);
    EXPECT_EQ(own.IntRect.width(), fm.horizontalAdvance(QStringLiteral("123")));
    EXPECT_EQ(own.FracRect.width(), fm.horizontalAdvance(QStringLiteral("000")));

    TFormatSettings comma = dot;
    comma.DecimalSeparator = u',';
    EXPECT_EQ(LayoutNumberAligned(fm, 2, 3, 2, Qt::AlignRight, rect, 3.5, comma).Separator, QStringLiteral(","));
    const TNumberLayout whole = LayoutNumberAligned(fm, 2, 0, 0, Qt::AlignCenter, rect, 3.5, comma);
    EXPECT_TRUE(whole.Whole);
    EXPECT_EQ(whole.Text, QStringLiteral("3,50"));
    EXPECT_EQ(whole.Flags, int(Qt::AlignCenter));
}

// Drawing keeps the widths of the zero runs and separators it measures;
// fonts that follow one another on the same painter each get their own.
TEST(AlignedNumbers, DrawnAsLaidOutWhateverFontCameBefore) {
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(10);
    QFont large = small;
    large.setPixelSize(18);
    QFont bold = small;
    bold.setBold(true);
    const QRect rect(0, 0, 120, 24);
    // Renders 12.5 into a fresh image, either through DrawNumberAligned or by painting the three
    // parts of LayoutNumberAligned one at a time.
    const auto drawn = [&](const QFont& aFont, bool aByLayout) {
        QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without the fill two equal drawings could
        // differ.
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(aFont);
        const int flags = Qt::AlignRight | Qt::AlignVCenter;
        if (!aByLayout) {
            DrawNumberAligned(painter, 2, 4, 3, flags, rect, 12.5, FixedFormatSettings());
            return image;
        }
        const TNumberLayout l = LayoutNumberAligned(painter.fontMetrics(), 2, 4, 3, flags, rect, 12.5, FixedFormatSettings());
        painter.drawText(l.IntRect, l.IntFlags, l.IntPart);
        painter.drawText(l.SepRect, l.PartFlags, l.Separator);
        painter.drawText(l.FracRect, l.PartFlags, l.FracPart);
        return image;
    };
    // small and large return after other fonts have been measured, so a width kept under the wrong
    // font would show up as shifted parts.
    for (const QFont& font : {small, large, bold, small, large})
        EXPECT_EQ(drawn(font, false), drawn(font, true)) << font.pixelSize() << (font.bold() ? " bold" : "");
}

TEST(TreePathsInViews, PartsMatchIgnoringCase) {
    QTreeWidget tree;
    QTreeWidgetItem* b = AddTreePath(&tree, QStringLiteral("A/B"), u'/', 3);
    // Lower-case a finds the node A, and C is added beneath it; the found node keeps the spelling
    // it was created with.
    QTreeWidgetItem* c = AddTreePath(&tree, QStringLiteral("a/C"), u'/', 4);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* a = tree.topLevelItem(0);
    EXPECT_EQ(a->text(0), QStringLiteral("A"));
    ASSERT_EQ(a->childCount(), 2);
    EXPECT_EQ(a->child(0), b);
    EXPECT_EQ(a->child(1), c);
    EXPECT_EQ(c->text(0), QStringLiteral("C"));
    // The second call passed 4, but A existed already: the index goes only to nodes that a call
    // adds.
    EXPECT_EQ(a->data(0, kTreeImageIndexRole).toInt(), 3);
    EXPECT_EQ(c->data(0, kTreeImageIndexRole).toInt(), 4);

    // Split at the slash this gives empty, x, empty, y, empty; the empty parts add no nodes.
    QTreeWidgetItem* y = AddTreePath(&tree, QStringLiteral("/x//y/"), u'/', 0);
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    EXPECT_EQ(tree.topLevelItem(1)->text(0), QStringLiteral("x"));
    EXPECT_EQ(y->parent(), tree.topLevelItem(1));

    QTreeWidgetItem* p = AddTreePath(&tree, QStringLiteral("Датчики/давление"), u'/', 0);
    // Cyrillic letters match only when case is folded by Unicode rules; an ASCII-only comparison
    // would add a second branch.
    EXPECT_EQ(AddTreePath(&tree, QStringLiteral("ДАТЧИКИ/Давление"), u'/', 0), p);
    EXPECT_EQ(AddTreePath(&tree, QStringLiteral("//"), u'/', 0), nullptr);
    EXPECT_EQ(tree.topLevelItemCount(), 3);
}

TEST(IconSizes, LargestOffered) {
    QSize size(-1, -1);
    EXPECT_FALSE(GetIconSize(QIcon(), size));
    QIcon icon;
    QPixmap small(16, 16), large(32, 24);
    small.fill(Qt::red);
    large.fill(Qt::blue);
    icon.addPixmap(small);
    icon.addPixmap(large);
    ASSERT_TRUE(GetIconSize(icon, size));
    EXPECT_EQ(size, QSize(32, 24));
}
