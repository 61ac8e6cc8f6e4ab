#pragma once
// A program's end at its main window's close, for tests: Qt ends a program
// when its last window closes, and only while its event loop runs.
// Main thread.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace dunel {

// Runs the application's event loop; in it runs aBefore (when given), then
// closes aMain as the window manager's close button does. True when the
// program's last window closed then, which ends the loop. A loop that keeps
// running never ends by itself: it is ended after aGiveUpMs, and the result
// is false.
inline bool CloseEndsTheProgram(QWidget& aMain, const std::function<void()>& aBefore = {}, int aGiveUpMs = 30000) {
    bool closed = false;
    const auto ended = QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&closed] {
        closed = true;
        QCoreApplication::exit(0);
    });
    QTimer::singleShot(0, &aMain, [&aMain, &aBefore] {
        if (aBefore) aBefore();
        if (QWindow* window = aMain.windowHandle()) window->close();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    giveUp.start(aGiveUpMs);
    const int code = QApplication::exec();
    QObject::disconnect(ended);
    return closed && code == 0;
}

} // namespace dunel
