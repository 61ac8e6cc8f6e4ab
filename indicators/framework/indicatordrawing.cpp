/*
 * Translates text flags bit by bit and has a parent widget render its own background into a
 * child's painter.
 */
#include "indicators/framework/indicatordrawing.h"

#include <QPainter>
#include <QWidget>

namespace dunel {

int DrawTextFlagsToQt(int aFlags) {
    int flags = 0;
    // DT_LEFT is 0 and cannot be tested, so left is what remains. Example: 37 (1 + 4 + 32) gives
    // AlignHCenter, AlignVCenter and TextSingleLine.
    if (aFlags & DT_CENTER) flags |= Qt::AlignHCenter;
    else if (aFlags & DT_RIGHT) flags |= Qt::AlignRight;
    else flags |= Qt::AlignLeft;
    if (aFlags & DT_VCENTER) flags |= Qt::AlignVCenter;
    else if (aFlags & DT_BOTTOM) flags |= Qt::AlignBottom;
    else flags |= Qt::AlignTop;
    if (aFlags & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    if (aFlags & DT_SINGLELINE) flags |= Qt::TextSingleLine;
    return flags;
}

void PaintParentBackground(QWidget* aControl, QPainter& aCanvas) {
    QWidget* parent = aControl->parentWidget();
    if (!parent) return;
    aCanvas.save();
    parent->render(&aCanvas, QPoint(0, 0), QRegion(aControl->geometry()), QWidget::DrawWindowBackground);
    aCanvas.restore();
}

} // namespace dunel
