#pragma once
// The dialogs of the formula built-ins INPUT and MSG as modal windows of the
// program: an input box run through ExecModal and a message box shown
// through ShowMessageBox, so tests answer both without a person. Main
// thread only, as the engine calls them.

#include "formula/formuladialogs.h"

namespace dunel {

class TFormulaDialogs : public IFormulaDialogs {
public:
    bool Input(const QString& aCaption, const QString& aPrompt, QString& aValue) override;
    // The buttons and the icon of aFlags as the platform's message box has
    // them (0 OK, 1 OK Cancel, 2 Abort Retry Ignore, 3 Yes No Cancel, 4 Yes
    // No, 5 Retry Cancel; 0x10 error, 0x20 question, 0x30 warning, 0x40
    // information); the button's number as that box answers it.
    int Message(const QString& aText, const QString& aCaption, int aFlags) override;
};

// Registers TFormulaDialogs in the global service registry; once, at
// start-up. UnregisterFormulaDialogs takes it out again.
void RegisterFormulaDialogs();
void UnregisterFormulaDialogs();

} // namespace dunel
