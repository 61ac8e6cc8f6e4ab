#pragma once
// The Ctrl and Shift keys as the grid panels' selection reads them: held
// at the moment of the call (either key of the pair). Selection can change
// from code, outside any input event, so the state is asked of the window
// system rather than taken from the last event.
//
// Tests hold keys down with TScopedKeyState; the previous state comes back
// when it goes. Main thread only.

#include <QtCore/qnamespace.h>

namespace dunel {

bool IsCtrlPressed();
bool IsShiftPressed();

class TScopedKeyState {
public:
    explicit TScopedKeyState(Qt::KeyboardModifiers aHeld);
    ~TScopedKeyState();
    TScopedKeyState(const TScopedKeyState&) = delete;
    TScopedKeyState& operator=(const TScopedKeyState&) = delete;

private:
    bool fHadPrevious;
    Qt::KeyboardModifiers fPrevious;
};

} // namespace dunel
