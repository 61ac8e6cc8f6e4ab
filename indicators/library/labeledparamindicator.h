#pragma once
// TCustomLabeledParamIndicator: the base of parameter indicators whose cell
// is divided, on the grid columns of the parent panel, into up to four
// parts: a check box bound to a bit of a second parameter ("chk"), a
// figure, a label ("text") and the value part of the indicator's own
// parameter, which a descendant fills (TLabEditIndcr puts an edit box
// there). Which parts are shown, where and how is decided by the style
// set, a TCustomLabeledParamIndicatorStyles ("clps") or a descendant; with
// any other style set only the parameter indicator's own drawing is done.
// The class is not registered; its style-set class is.
//
// A click inside the check box toggles it and writes the check parameter
// (its bit chk\bit, or the whole value as 1 or 0; chk\not inverts); a
// write that fails is shown at the indicator and the box shows the
// parameter again. A check parameter the package does not have is logged
// and leaves the check box empty; the dashboard loads as usual.
//
// Main thread (the parameters' changes: see TCustomParamIndicator).

#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"

namespace dunel {

class TCustomLabeledParamIndicatorStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TCustomLabeledParamIndicatorStyles, "clps", "Обобщенный стиль для индикаторов с подписью")

protected:
    void DoInitProps() override;
    // Descendants add the settings of their value part to the group
    // "param"; called last.
    virtual void DoInitParamProps(const ICustomXMLPropertyPtr& aGroup) { (void)aGroup; }

private:
    // The groups "pos" (x, width, ha, va) and "Padding" of a part.
    void InitPropsPos(const ICustomXMLPropertyPtr& aGroup);
};

// The rectangles of the parts as last drawn, in the drawing buffer's
// coordinates.
struct TLabeledParts {
    QRect Chk;   // the check box's square
    QRect Fig;   // the figure's band, before padding
    QRect Label; // the label's band, before padding
    QRect Param; // the value part, after padding
};

class TCustomLabeledParamIndicator : public TCustomParamIndicator {
public:
    explicit TCustomLabeledParamIndicator(QWidget* aOwner);
    ~TCustomLabeledParamIndicator() override;

    IParameterPtr ChkParam() const { return fChkParam.lock(); }
    // Follows aValue's changes instead of the old check parameter's.
    void SetChkParam(const IParameterPtr& aValue);
    // The check state as shown (chk\not applied), as of the last drawing.
    bool ChkChecked() const { return fChkChecked; }
    const TLabeledParts& Parts() const { return fParts; }

protected:
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;
    void IndicatorMouseUp(QMouseEvent* aEvent) override;
    void DoLoad() override;
    void DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) override;
    void DoParamRemoved(IParameter* aParam) override;
    // The value part into aParamRect (the part's band less its padding),
    // which a descendant may set to what it took; nothing here.
    virtual void DoDrawParam(QPainter& aCanvas, QRect& aParamRect) {
        (void)aCanvas;
        (void)aParamRect;
    }
    // The value part is not shown; nothing here.
    virtual void DoHideParam() {}

    // The band of a part's group aGroup ("chk", "fig", "label", "param")
    // by its "pos"; padded: less its "Padding".
    QRect GetPropRectOf(const QString& aGroup);
    QRect GetPaddedPropRect(const QString& aGroup);
    // The style set when it is of this kind; none otherwise.
    IIndicatorStylesPtr LabeledStyle();
    // Whether the style's group aGroup is shown.
    bool PartVisible(const QString& aGroup);

private:
    void DrawChk(QPainter& aCanvas);
    void DrawFig(QPainter& aCanvas);
    void DrawLabel(QPainter& aCanvas);
    void UpdateChkChecked();
    void WriteChk();

    std::weak_ptr<IParameter> fChkParam;
    IParameter* fChkParamRaw = nullptr; // identity, also once it is gone
    ISubscriptionPtr<IParameter> fChkParamSub;
    bool fChkChecked = false;
    TLabeledParts fParts;
};

} // namespace dunel
