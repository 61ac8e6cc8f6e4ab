/*
 * Answers the formula engine's message and input requests with Qt boxes, translating between the
 * platform's numbers and Qt's enums. For a message the flags are split into buttons and icon,
 * ShowMessageBox gives the pressed button, and that is turned back into a number. Input goes
 * straight to InputQuery. The dialogs are published as IFormulaDialogs in the global interface
 * container.
 */
#include "formula/ui/formuladialogsqt.h"

#include "controls/inputquery.h"
#include "foundation/interfacecontainer.h"
#include "foundation/ui/formutils.h"
#include "generics/collections/registrylookup.h"

namespace dunel {

namespace {

// The platform's button numbers.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The low four bits choose the set: 0x31 & 0xF is 1, so OK and Cancel; values outside 1 to 5 give
// OK alone.
QMessageBox::StandardButtons Buttons(int aFlags) {
    switch (aFlags & 0xF) {
    case 1: return QMessageBox::Ok | QMessageBox::Cancel;
    case 2: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case 3: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case 4: return QMessageBox::Yes | QMessageBox::No;
    case 5: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

// Looks only at the next four bits, so the button choice does not disturb it: 0x31 & 0xF0 is 0x30,
// a warning.
QMessageBox::Icon Icon(int aFlags) {
    switch (aFlags & 0xF0) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case 0x40: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int ButtonNumber(QMessageBox::StandardButton aButton) {
    switch (aButton) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL; // Cancel, or the box closed otherwise
    }
}

} // namespace

bool TFormulaDialogs::Input(const QString& aCaption, const QString& aPrompt, QString& aValue) {
    return InputQuery(aCaption, aPrompt, aValue);
}

int TFormulaDialogs::Message(const QString& aText, const QString& aCaption, int aFlags) {
    return ButtonNumber(ShowMessageBox({Icon(aFlags), aText, aCaption, Buttons(aFlags)}));
}

void RegisterFormulaDialogs() {
    Reg<IFormulaDialogs>(GlobalInterfaceContainer(), std::make_shared<TFormulaDialogs>());
}

void UnregisterFormulaDialogs() { Unreg<IFormulaDialogs>(GlobalInterfaceContainer()); }

} // namespace dunel
