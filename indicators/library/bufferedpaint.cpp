/*
 * Gets the picture before opening the painter on the widget, then copies it to the top left
 * corner; a null picture paints nothing.
 */
#include "indicators/library/bufferedpaint.h"

#include "foundation/ui/guard.h"

#include <QPainter>
#include <QWidget>

namespace dunel {

void PaintBuffered(QWidget* aWidget, const std::function<const QImage&()>& aPicture) {
    RunGuarded(
        [&] {
            const QImage& picture = aPicture();
            QPainter p(aWidget);
            if (!picture.isNull()) p.drawImage(0, 0, picture);
        },
        {}, TGuardShow::LogOnly);
}

} // namespace dunel
