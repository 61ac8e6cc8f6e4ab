#pragma once
// The dialogs of the formula built-ins INPUT and MSG. The engine finds this
// service in the global service registry; the program registers one that
// shows modal dialogs, tests register their own, so no test ever waits for
// a person. The engine calls it only on the main thread: INPUT and MSG
// called from any other thread fail with a formula error instead.

#include <QString>

namespace dunel {

class IFormulaDialogs {
public:
    static constexpr const char* InterfaceName = "IFormulaDialogs";
    virtual ~IFormulaDialogs() = default;

    // A modal input box with aCaption, aPrompt and aValue as the initial
    // text; true when confirmed, with the text entered in aValue.
    virtual bool Input(const QString& aCaption, const QString& aPrompt, QString& aValue) = 0;
    // A modal message box; aFlags are the platform's message-box flags
    // (buttons in the low 4 bits, the icon in the next 4) and the result is
    // the number of the button pressed (1 OK, 2 Cancel, 3 Abort, 4 Retry,
    // 5 Ignore, 6 Yes, 7 No).
    virtual int Message(const QString& aText, const QString& aCaption, int aFlags) = 0;
};

} // namespace dunel
