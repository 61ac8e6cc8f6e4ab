#pragma once
// The paint step of the charts' controls: they draw into a buffer only
// after a change, and painting copies that buffer (guarded: nothing
// throws out of a paint event). Main thread only.

#include <QImage>
#include <functional>

class QWidget;

namespace dunel {

// Copies the buffer aPicture returns (drawn first when needed) onto aWidget.
void PaintBuffered(QWidget* aWidget, const std::function<const QImage&()>& aPicture);

} // namespace dunel
