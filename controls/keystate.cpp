/*
 * Answers whether Ctrl or Shift is held, from a value set by a test if there is one, otherwise
 * from the window system.
 */
#include "controls/keystate.h"

#include <QGuiApplication>
#include <optional>

namespace dunel {

namespace {

std::optional<Qt::KeyboardModifiers>& HeldForTests() {
    static std::optional<Qt::KeyboardModifiers> held;
    return held;
}

Qt::KeyboardModifiers Held() {
    if (const auto& held = HeldForTests()) return *held;
    return QGuiApplication::queryKeyboardModifiers();
}

} // namespace

bool IsCtrlPressed() { return Held().testFlag(Qt::ControlModifier); }
bool IsShiftPressed() { return Held().testFlag(Qt::ShiftModifier); }

// Remembers whether a value was set as well as the value, so nested scopes unwind correctly when
// destroyed in reverse order.
TScopedKeyState::TScopedKeyState(Qt::KeyboardModifiers aHeld)
    : fHadPrevious(HeldForTests().has_value()), fPrevious(HeldForTests().value_or(Qt::NoModifier)) {
    HeldForTests() = aHeld;
}

TScopedKeyState::~TScopedKeyState() {
    if (fHadPrevious)
        HeldForTests() = fPrevious;
    else
        HeldForTests().reset();
}

} // namespace dunel
