#pragma once
// The guard every slot, event handler and queued lambda of a window runs
// in: an exception that leaves the body is logged and shown to the user in
// an error box, as a window's default handling of an error does. Only for
// the main thread; worker code uses RunLogged (foundation/guard.h).
//
//   connect(button, &QPushButton::clicked, this, Guarded([this] { Save(); }));
//   void paintEvent(QPaintEvent* e) override { RunGuarded([&] { Paint(e); }, {}, TGuardShow::LogOnly); }

#include "foundation/guard.h"

#include <utility>

namespace dunel {

// LogOnly where no window may open (painting, closing the program).
enum class TGuardShow { Box, LogOnly };

// Runs aBody; true when it ended normally.
bool RunGuarded(const std::function<void()>& aBody, const QString& aModule = {}, TGuardShow aShow = TGuardShow::Box);

// What start-up found that does not stop it (before the main window
// exists): each text is logged as a warning under aModule and written to
// standard error, and all are shown in one warning box. Nothing for none.
void ShowStartupWarnings(const QStringList& aWarnings, const QString& aModule = {});

// Wraps aFn so that each call runs guarded; the arguments are passed on.
template <class F>
auto Guarded(F aFn, QString aModule = {}, TGuardShow aShow = TGuardShow::Box) {
    return [fn = std::move(aFn), module = std::move(aModule), aShow](auto&&... aArgs) {
        RunGuarded([&] { fn(std::forward<decltype(aArgs)>(aArgs)...); }, module, aShow);
    };
}

} // namespace dunel
