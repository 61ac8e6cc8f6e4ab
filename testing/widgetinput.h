#pragma once
// Mouse and key input sent straight to a widget, as the window system would
// deliver it, for widget tests that must not depend on a real pointer.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace dunel {

inline void SendMouse(QWidget* aWidget, QEvent::Type aType, const QPoint& aPos, Qt::MouseButton aButton = Qt::LeftButton,
                      Qt::MouseButtons aButtons = Qt::NoButton) {
    const QPointF local(aPos);
    QMouseEvent e(aType, local, aWidget->mapToGlobal(local), aButton, aButtons, Qt::NoModifier);
    QApplication::sendEvent(aWidget, &e);
}

// A mouse event of aType at aPos stamped aTime milliseconds (for code that
// tells short clicks from long ones).
inline void MouseAt(QWidget* aWidget, QEvent::Type aType, Qt::MouseButton aButton, const QPoint& aPos, uint64_t aTime) {
    QMouseEvent e(aType, QPointF(aPos), QPointF(aWidget->mapToGlobal(aPos)), aButton,
                  aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(aButton), Qt::NoModifier);
    e.setTimestamp(aTime);
    QApplication::sendEvent(aWidget, &e);
}

inline void MousePress(QWidget* aWidget, const QPoint& aPos, Qt::MouseButton aButton = Qt::LeftButton) {
    SendMouse(aWidget, QEvent::MouseButtonPress, aPos, aButton, aButton);
}
inline void MouseMove(QWidget* aWidget, const QPoint& aPos, Qt::MouseButtons aButtons = Qt::LeftButton) {
    SendMouse(aWidget, QEvent::MouseMove, aPos, Qt::NoButton, aButtons);
}
inline void MouseRelease(QWidget* aWidget, const QPoint& aPos, Qt::MouseButton aButton = Qt::LeftButton) {
    SendMouse(aWidget, QEvent::MouseButtonRelease, aPos, aButton, Qt::NoButton);
}
inline void MouseClick(QWidget* aWidget, const QPoint& aPos, Qt::MouseButton aButton = Qt::LeftButton) {
    MousePress(aWidget, aPos, aButton);
    MouseRelease(aWidget, aPos, aButton);
}
inline void MouseDoubleClick(QWidget* aWidget, const QPoint& aPos) {
    MouseClick(aWidget, aPos);
    SendMouse(aWidget, QEvent::MouseButtonDblClick, aPos, Qt::LeftButton, Qt::LeftButton);
    MouseRelease(aWidget, aPos);
}
inline void KeyPress(QWidget* aWidget, int aKey, Qt::KeyboardModifiers aModifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, aKey, aModifiers);
    QApplication::sendEvent(aWidget, &press);
    QKeyEvent release(QEvent::KeyRelease, aKey, aModifiers);
    QApplication::sendEvent(aWidget, &release);
}

// Types aText as a user would, one character at a time (any alphabet).
inline void TypeText(QWidget* aWidget, const QString& aText) {
    for (const QChar c : aText) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(aWidget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(aWidget, &release);
    }
}

} // namespace dunel
