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

namespace dunel {

class TEditIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TEditIndcrStyles, "ed", "Ввод параметров\\Поле ввода")

protected:
    void DoInitProps() override;
};

class TEditIndcr;

// The edit box of TEditIndcr: its keys, its leaving and its mouse go to
// the indicator.
class TIndicatorLineEdit : public QLineEdit {
public:
    explicit TIndicatorLineEdit(TEditIndcr* aOwner);

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    TEditIndcr* fOwner;
};

class TEditIndcr : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TEditIndcr, "ed")
    explicit TEditIndcr(QWidget* aOwner);

    QLineEdit* Edit() const { return fEdit; }
    bool EditModified() const { return fEditModified; }
    // A change restyles the box (its colours follow).
    void SetEditModified(bool aValue);
    // The box's text from the parameter's value; true when it changed.
    bool UpdateEditText();
    // Writes the box's text (Enter, leaving a changed box).
    void ApplyEdit();

    // The box's key handling; true when the key was taken.
    bool EditKeyDown(QKeyEvent* aEvent);
    bool EditKeyPress(QKeyEvent* aEvent);
    void EditExit();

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
    void StepValue(bool aUp, bool aBig);
    // aMessage with the typed text hidden when the parameter is a PIN.
    QString SafeMessage(const QString& aMessage, const QString& aText);

    TIndicatorLineEdit* fEdit;
    bool fEditModified = false;
};

} // namespace dunel
