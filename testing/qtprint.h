/*
 * GoogleTest finds these overloads by argument-dependent lookup, so they stand in the global
 * namespace beside Qt's types.
 */
#pragma once
// Readable Qt strings and geometry in the failure messages of GoogleTest.

#include "testing/qstringprint.h"

#include <QPoint>
#include <QRect>
#include <QSize>

// The last two numbers are width and height, not the far corner: QRect(QPoint(1, 2), QPoint(3, 4))
// prints as "QRect(1, 2, 3, 3)".
inline void PrintTo(const QRect& aRect, std::ostream* aStream) {
    *aStream << "QRect(" << aRect.x() << ", " << aRect.y() << ", " << aRect.width() << ", " << aRect.height() << ")";
}
inline void PrintTo(const QPoint& aPoint, std::ostream* aStream) { *aStream << "QPoint(" << aPoint.x() << ", " << aPoint.y() << ")"; }
inline void PrintTo(const QSize& aSize, std::ostream* aStream) { *aStream << "QSize(" << aSize.width() << ", " << aSize.height() << ")"; }
