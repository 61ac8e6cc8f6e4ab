/*
 * Draws a top-bar picture on a transparent square pixmap and returns it as an icon. Coordinates
 * are fractions of the side, so a shape keeps its proportions at other sizes. The pen is set up
 * before the shapes are chosen, and the reset arrow helper reads its colour and width from the
 * painter.
 */
#include "shell/mainframeimages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace dunel {

namespace {

// A circular arrow in the square aBox: three quarters of a circle with a
// head at its end, the way "back to the factory values" reads.
void DrawResetArrow(QPainter& aPainter, const QRectF& aBox) {
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The arc
    // therefore starts at twelve and runs through nine and six to three, leaving the upper right
    // quarter open.
    const double w = aBox.width();
    const QRectF circle = aBox.adjusted(w * 0.15, w * 0.15, -w * 0.15, -w * 0.15);
    aPainter.drawArc(circle, 90 * 16, 270 * 16);
    // The head sits at the twelve o'clock end and points right, into the gap. For a box 50 wide it
    // is 11 long and 17.6 high.
    const QPointF end(circle.center().x(), circle.top());
    const double head = w * 0.22;
    QPainterPath arrow;
    arrow.moveTo(end + QPointF(head, 0));
    arrow.lineTo(end + QPointF(0, -head * 0.8));
    arrow.lineTo(end + QPointF(0, head * 0.8));
    arrow.closeSubpath();
    aPainter.fillPath(arrow, aPainter.pen().color());
}

} // namespace

QIcon MainFrameIcon(TMainFrameImage aImage, int aSize) {
    // Sizes below 8, zero and negative ones included, are raised to 8, so the pixmap is never
    // empty.
    const int size = std::max(aSize, 8);
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = QColor::fromRgba(kMainFrameImageColor);
    // The line is a tenth of the side but at least one pixel: 2.4 at size 24, and 1 at size 8,
    // where a tenth would be 0.8.
    QPen pen(color, std::max(1.0, size / 10.0), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const double s = size;
    switch (aImage) {
    case TMainFrameImage::Menu:
        for (const double y : {0.25, 0.5, 0.75}) painter.drawLine(QPointF(s * 0.15, s * y), QPointF(s * 0.85, s * y));
        break;
    case TMainFrameImage::DefaultsForPage:
        // A page with a folded corner behind the arrow.
        painter.drawPolyline(QPolygonF{QPointF(s * 0.2, s * 0.05), QPointF(s * 0.65, s * 0.05), QPointF(s * 0.85, s * 0.25),
                                       QPointF(s * 0.85, s * 0.95), QPointF(s * 0.2, s * 0.95), QPointF(s * 0.2, s * 0.05)});
        DrawResetArrow(painter, QRectF(s * 0.25, s * 0.3, s * 0.55, s * 0.55));
        break;
    case TMainFrameImage::DefaultsForAll:
        // A block: a box with its connector pins.
        painter.drawRect(QRectF(s * 0.1, s * 0.15, s * 0.8, s * 0.7));
        for (const double x : {0.3, 0.5, 0.7}) painter.drawLine(QPointF(s * x, s * 0.02), QPointF(s * x, s * 0.15));
        DrawResetArrow(painter, QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5));
        break;
    case TMainFrameImage::Open:
        // A folder with its tab, its front flap open.
        painter.drawPolyline(QPolygonF{QPointF(s * 0.1, s * 0.85), QPointF(s * 0.1, s * 0.2), QPointF(s * 0.4, s * 0.2),
                                       QPointF(s * 0.5, s * 0.3), QPointF(s * 0.8, s * 0.3), QPointF(s * 0.8, s * 0.45)});
        painter.drawPolygon(QPolygonF{QPointF(s * 0.1, s * 0.85), QPointF(s * 0.25, s * 0.45), QPointF(s * 0.95, s * 0.45),
                                      QPointF(s * 0.8, s * 0.85)});
        break;
    case TMainFrameImage::Play:
        // With the outline off, the triangle ends exactly at its corners; a pen would widen it by
        // half a line.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF{QPointF(s * 0.25, s * 0.15), QPointF(s * 0.85, s * 0.5), QPointF(s * 0.25, s * 0.85)});
        break;
    case TMainFrameImage::Stop:
        painter.fillRect(QRectF(s * 0.22, s * 0.22, s * 0.56, s * 0.56), color);
        break;
    }
    // Painting ends before the icon takes the pixmap.
    painter.end();
    return QIcon(picture);
}

} // namespace dunel
