#pragma once
// What a person reads on a screen, for widget tests: a label shows its
// whole text (no line cut off at the bottom, no word running past its right
// edge, nothing outside what its parents show), a balloon keeps off a
// banner's text, and the picture of a window shows the balloons over it.
//
// Main thread.

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

namespace dunel {

inline QRect GlobalRect(const QWidget* aWidget) { return QRect(aWidget->mapToGlobal(QPoint(0, 0)), aWidget->size()); }

// The label draws all of its text where it is seen.
inline ::testing::AssertionResult ShownWhole(const QLabel* aLabel) {
    if (!aLabel || !aLabel->isVisible()) return ::testing::AssertionFailure() << "the label is not shown";
    const std::string text = aLabel->text().toStdString();
    // Qt draws a carriage return as a blank: a line meant to break runs on.
    if (aLabel->text().contains(u'\r')) return ::testing::AssertionFailure() << "a \\r drawn as a blank in: " << text;
    const int needed = aLabel->wordWrap() ? aLabel->heightForWidth(aLabel->width()) : aLabel->sizeHint().height();
    if (needed > aLabel->height())
        return ::testing::AssertionFailure() << "needs " << needed << " px of height, has " << aLabel->height() << ": " << text;
    const int widest = aLabel->wordWrap() ? aLabel->minimumSizeHint().width() : aLabel->sizeHint().width();
    if (widest > aLabel->width())
        return ::testing::AssertionFailure() << "needs " << widest << " px of width, has " << aLabel->width() << ": " << text;
    // Every parent shows the label's whole rectangle.
    QRect rect = aLabel->rect();
    for (const QWidget* w = aLabel; !w->isWindow(); w = w->parentWidget()) {
        rect.translate(w->pos());
        if (!w->parentWidget()->rect().contains(rect))
            return ::testing::AssertionFailure() << "cut by " << w->parentWidget()->objectName().toStdString() << ": " << text;
    }
    return ::testing::AssertionSuccess();
}

// A shown balloon (a window of its own) leaves the text widget uncovered.
inline ::testing::AssertionResult KeepsOff(const QWidget* aBalloon, const QWidget* aText) {
    if (!aBalloon || !aBalloon->isVisible() || !aText || !aText->isVisible()) return ::testing::AssertionSuccess();
    const QRect balloon = aBalloon->frameGeometry();
    const QRect text = GlobalRect(aText);
    if (!balloon.intersects(text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the balloon at (" << balloon.x() << ", " << balloon.y() << ", " << balloon.width()
                                         << " x " << balloon.height() << ") covers the text at (" << text.x() << ", "
                                         << text.y() << ", " << text.width() << " x " << text.height() << ")";
}

// The window as a person sees it: its picture with the other shown windows
// of the program (balloons, popups) drawn over it where they are.
inline QImage GrabWithPopups(QWidget& aWindow) {
    QImage picture = aWindow.grab().toImage();
    QPainter painter(&picture);
    const QPoint origin = aWindow.mapToGlobal(QPoint(0, 0));
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != &aWindow && window->isVisible() && (window->windowFlags() & Qt::ToolTip) == Qt::ToolTip)
            painter.drawPixmap(window->pos() - origin, window->grab());
    return picture;
}

} // namespace dunel
