#pragma once
// TCheckIndcr ("chk"): one bit of a parameter (or the whole value as zero
// or not) as a check box or a radio button, written back to the
// controller when the user toggles it (a click inside the box or the
// space bar). Check indicators of one tab with the same group number form
// a radio group: checking one unchecks the others; a state that comes
// from the controller changes the others' look only. Its style set
// (TCheckIndcrStyles, "chk") gives the colours, the place of the box and
// its kind.
//
// A write that fails shows its message at the indicator and in the
// message window, and the box shows the parameter's state again.
//
// Main thread (the value's changes: see TCustomParamIndicator).

#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"

namespace dunel {

class TCheckIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TCheckIndcrStyles, "chk", "Ввод параметров\\Галочка")

protected:
    void DoInitProps() override;
};

enum class TCheckIndcrState { chinstNull, chinstUnchecked, chinstChecked, chinstUnknown };
using enum TCheckIndcrState;

class TCheckIndcr : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TCheckIndcr, "chk")
    explicit TCheckIndcr(QWidget* aOwner);

    TCheckIndcrState CheckedState() const { return fChkCheckedState; }
    // Stores a different state and redraws.
    void SetCheckedState(TCheckIndcrState aValue);
    // chk\group; 0 is no group.
    int GroupIndex();
    // The box, in buffer coordinates, as last drawn.
    QRect CheckRect() const { return fChkRect; }

    // Reads the state from the parameter (without a redraw); a changed state
    // updates the group's look.
    void ReadCheckedState();
    // The user's toggle: a different state is written, then the group
    // follows (written too).
    void SetChecked(bool aChecked);
    // The other members of the group follow this one's state; aRead: the
    // state came from the controller, so nothing is written.
    void UpdateCheckRadioGroup(bool aRead);

protected:
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;
    void DoWrite(bool& aRedraw) override;
    void IndicatorMouseUp(QMouseEvent* aEvent) override;
    void DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusInEvent(QFocusEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;

private:
    // Write with a failure shown at the indicator; false when it failed
    // (the state is read back from the parameter then).
    bool WriteState();

    TCheckIndcrState fChkCheckedState = chinstNull;
    QRect fChkRect;
};

} // namespace dunel
