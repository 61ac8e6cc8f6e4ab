/*
 * Paints small icons with QPainter, each on a transparent pixmap of kSize by kSize. ClientsIcon
 * asks Picture for the pixmap of an image number, Picture passes the call to the function that
 * paints it, and two such pixmaps become the normal and the selected state of one QIcon.
 * EditedItemIcon and SortIcon take no image number and paint their pixmap themselves. Nothing is
 * cached, so each call paints again.
 */
#include "clients/ui/clientsimages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace dunel {

namespace {

constexpr int kSize = 16;

QPixmap Blank() {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A calendar page: a coloured band over a white sheet; the selected visit
// is an open page with a darker band.
QPixmap VisitPicture(bool aSelected) {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    const QColor band = aSelected ? QColor(clientsimages::kVisitColor).darker(130) : QColor(clientsimages::kVisitColor);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.setBrush(Qt::white);
    p.drawRect(1, 2, 13, 12);
    // Stays inside the outline, which runs over columns 1 to 14 and rows 2 to 14: the band covers
    // columns 2 to 13 and rows 3 to 6.
    p.fillRect(2, 3, 12, 4, band);
    p.setPen(QColor(0x80, 0x80, 0x80));
    for (int x : {4, 7, 10}) p.drawPoint(x, 9), p.drawPoint(x, 12);
    if (aSelected) {
        p.setPen(band);
        p.drawLine(12, 9, 12, 12);
    }
    return pixmap;
}

// A disc with a white arrow turning back: the state to return to.
QPixmap RestorePointPicture() {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill(clientsimages::kRestorePointColor);
    p.setPen(fill.darker(150));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(Qt::white, 1.6));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: the arc starts
    // at the top and runs 270 degrees, leaving open the upper right quarter, into which the
    // arrowhead points.
    p.drawArc(QRectF(4.5, 4.5, 7, 7), 90 * 16, 270 * 16);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(6.5, 2.5), QPointF(9.5, 4.5), QPointF(6.5, 6.5)}));
    return pixmap;
}

// A sheet with a recorded curve.
QPixmap DataFilePicture() {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.setBrush(Qt::white);
    p.drawRect(1, 1, 13, 13);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(clientsimages::kDataFileColor), 1.8));
    QPainterPath curve(QPointF(3, 11));
    curve.lineTo(6, 6);
    curve.lineTo(9, 9);
    curve.lineTo(13, 3.5);
    p.drawPath(curve);
    return pixmap;
}

QPixmap Picture(TClientsImage aImage) {
    switch (aImage) {
    case ciVisit: return VisitPicture(false);
    case ciVisitSelected: return VisitPicture(true);
    case ciRestorePoint: return RestorePointPicture();
    case ciDataFile: return DataFilePicture();
    }
    // The enum has gaps, so a number cast to it, such as 2, may match no case and gets an empty
    // picture.
    return Blank();
}

} // namespace

QIcon ClientsIcon(TClientsImage aNormal, TClientsImage aSelected) {
    QIcon icon;
    icon.addPixmap(Picture(aNormal), QIcon::Normal);
    icon.addPixmap(Picture(aSelected), QIcon::Selected);
    return icon;
}

QIcon ClientsIcon(TClientsImage aImage) { return ClientsIcon(aImage, aImage); }

QIcon EditedItemIcon() {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(clientsimages::kDataFileColor));
    p.drawPolygon(QPolygonF({QPointF(4, 3), QPointF(13, 8), QPointF(4, 13)}));
    return QIcon(pixmap);
}

QIcon SortIcon(bool aUp) {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color(0x30, 0x30, 0x30);
    // Lines growing towards the newest visit, and an arrow pointing there.
    p.setPen(QPen(color, 1));
    for (int i = 0; i < 4; ++i) {
        // With aUp the rows run downwards (y = 3, 6, 9, 12), otherwise upwards (12, 9, 6, 3),
        // while the length grows from 1 to 5.5 pixels.
        const int y = aUp ? 3 + 3 * i : 12 - 3 * i;
        p.drawLine(QPointF(8.5, y + 0.5), QPointF(9.5 + 1.5 * i, y + 0.5));
    }
    p.setPen(QPen(color, 1.4));
    p.drawLine(QPointF(4, 2), QPointF(4, 14));
    // With aUp the tip is at the bottom, since the newest visits are last then.
    const qreal tip = aUp ? 14 : 2, base = aUp ? 10.5 : 5.5;
    p.drawLine(QPointF(4, tip), QPointF(1.5, base));
    p.drawLine(QPointF(4, tip), QPointF(6.5, base));
    return QIcon(pixmap);
}

} // namespace dunel
