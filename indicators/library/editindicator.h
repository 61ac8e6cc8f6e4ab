#pragma once
// TEditIndcr ("ed"): one parameter in an edit box that the user changes
// and sends to the controller. Enter (or leaving the box with a changed
// text) writes the text into the parameter's value (as text, or as a
// number read in the indicator's base) and the parameter writes it;
// Escape takes the parameter's value back. Options: numbers only (with
// sign and separator handling), arrow-key steps. Its style set
// (TEditIndcrStyles, "ed") gives the font and the colours of modified and
// invalid data.
//
// A write that fails (a text that is no number, or the parameter's write
// ending in error) shows its message at the box and in the message window,
// and the box shows the parameter's value again. In view mode the box is
// read-only. Values that arrive while the user types replace the text.
//
// Main thread (the value's changes: see TCustomParamIndicator).

#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"

#include <QLineEdit>
#include <functional>

namespace dunel {

class TEditIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TEditIndcrStyles, "ed", "Ввод параметров\\Поле ввода")

protected:
    void DoInitProps() override;
};

class TParamEditBox;

// The edit box of a parameter indicator: its keys and its leaving go to
// its TParamEditBox, its mouse to the indicator.
class TIndicatorLineEdit : public QLineEdit {
public:
    TIndicatorLineEdit(TIndicatorCustomControl* aIndicator, TParamEditBox* aBox);

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    TIndicatorCustomControl* fIndicator;
    TParamEditBox* fBox;
    bool fReadOnlySaid = false;
};

// What an edit box does for the indicator it stands on ("ed", "lab_ed"):
// the text from the parameter's value (as text, or as a number in the
// indicator's base AsNum\base), the commit (Enter or leaving a changed
// box: numbers only checked, then the indicator's Write, whose DoWrite
// calls WriteValue), Escape, the numbers-only keys ("num") and the arrow
// steps ("step"). A failed commit shows its message at the box and the
// box shows the parameter's value again. Main thread.
class TParamEditBox {
public:
    // aOnModifiedChanged runs when Modified changes.
    TParamEditBox(TCustomParamIndicator& aIndicator, std::function<void()> aOnModifiedChanged);

    TIndicatorLineEdit* Edit() const { return fEdit; }
    bool Modified() const { return fModified; }
    void SetModified(bool aValue);
    // The box's text from the parameter's value; true when it changed.
    bool LoadText();
    // The commit.
    void Apply();
    // The box's text into the parameter, written (the indicator's DoWrite).
    void WriteValue();

    // The box's key handling; true when the key was taken.
    bool KeyDown(QKeyEvent* aEvent);
    bool KeyPress(QKeyEvent* aEvent);
    void Exit();
    // The indicator's property aProp changed: a new base shows at once.
    void PropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw);

private:
    void StepValue(bool aUp, bool aBig);
    // aMessage with the typed text hidden when the parameter is a PIN.
    QString SafeMessage(const QString& aMessage, const QString& aText);
    ICustomXMLPropertyPtr Prop(const QString& aFullName);

    TCustomParamIndicator& fIndicator;
    std::function<void()> fOnModifiedChanged;
    TIndicatorLineEdit* fEdit;
    bool fModified = false;
};

class TEditIndcr : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TEditIndcr, "ed")
    explicit TEditIndcr(QWidget* aOwner);

    QLineEdit* Edit() const { return fBox.Edit(); }
    bool EditModified() const { return fBox.Modified(); }
    // A change restyles the box (its colours follow).
    void SetEditModified(bool aValue) { fBox.SetModified(aValue); }
    // The box's text from the parameter's value; true when it changed.
    bool UpdateEditText() { return fBox.LoadText(); }
    // Writes the box's text (Enter, leaving a changed box).
    void ApplyEdit() { fBox.Apply(); }

protected:
    void DoInitProps() override;
    void DoCreate() override;
    void DrawBackground(QPainter& aCanvas) override;
    void EnabledChanged() override;
    void ReadOnlyChanged() override;
    void DoWrite(bool& aRedraw) override;
    void DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) override;
    void DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) override;

private:
    TParamEditBox fBox;
};

// A key that would change the text of a read-only box (a value's box in
// view mode, or one the package keeps for reading): the user is told why
// once until the box loses the focus (aSaid), instead of the key doing
// nothing unseen. aViewMode: the indicator is read-only because the tab
// only shows data.
void SayWhyReadOnly(QWidget* aBox, const QKeyEvent* aEvent, bool aViewMode, bool& aSaid);

// aText as aData's value. A text the value cannot take raises
// EConvertError saying why in Russian (not a number, not an integer, not
// hexadecimal bytes, a character the controller's code page lacks): the
// data model's own reasons are the runtime's English ones. A value out of
// its range keeps the model's message, which is worded for the user.
void SetValueText(const IOrnDataProviderPtr& aData, const QString& aText);

// The settings of an indicator with an edit box: "num", "Mask" (with
// aMask), "MaxLen" and the group "step" (shown as aStepEditor).
void NewParamEditProps(const ICustomXMLPropertiesPtr& aProps, bool aMask, TCustomPropEditorType aStepEditor);

} // namespace dunel
