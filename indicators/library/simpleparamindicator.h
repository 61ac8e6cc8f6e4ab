#pragma once
// TSimpleParamIndicator ("sp"): the plain display of one parameter, its
// value text drawn with the font, colour and alignment of its style set
// (TSimpleParamIndicatorStyles, "sp"). When the user may customise its
// number base, hovering opens TSimpleParamPopupForm with the value in
// decimal, hexadecimal and binary at once; a click on a line makes that
// base the user's (in the customisation layer, the package stays as it
// is). A PIN parameter's value is never shown in the pop-up.
//
// Main thread (the value's changes: see TCustomParamIndicator).

#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"

#include "controls/popupform.h"

#include <QFont>
#include <QStringList>

namespace dunel {

class TSimpleParamIndicatorStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TSimpleParamIndicatorStyles, "sp", "Простой параметр")

protected:
    void DoInitProps() override;
};

// The three lines of the pop-up for a value text: the value with aDecimals
// decimals (the user's locale), then the value rounded to an unsigned
// 32-bit number in hexadecimal and in binary, padded to aDataSize bytes
// (one byte for none) and grouped.
QStringList SimpleParamPopupLines(const QString& aValueText, int aDecimals, int aDataSize);

class TSimpleParamIndicator;

class TSimpleParamPopupForm : public TLyxPopupForm {
public:
    explicit TSimpleParamPopupForm(TSimpleParamIndicator* aOwner);

    int ItemHeight() const { return fItemHeight; }
    void SetItemHeight(int aValue);
    int Flags() const { return fFlags; }
    void SetFlags(int aValue) { fFlags = aValue; }
    void SetShiftBefore(int aValue) { fShiftBefore = aValue; }
    void SetShiftAfter(int aValue) { fShiftAfter = aValue; }
    // The lines; the line's index is its base (0 DEC, 1 HEX, 2 BIN).
    const QStringList& Items() const { return fItems; }
    void SetItems(const QStringList& aItems);
    int HoverItemIndex() const { return fHoverItemIndex; }
    // Runs on a click with the line under the mouse.
    void SetOnItemClick(std::function<void(int aIndex)> aValue) { fOnItemClick = std::move(aValue); }

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    TSimpleParamIndicator* fOwner;
    int fItemHeight = 0;
    QStringList fItems;
    int fShiftBefore = 0;
    int fShiftAfter = 0;
    int fFlags = 0;
    QRect fContentRect;
    int fHoverItemIndex = -1;
    std::function<void(int)> fOnItemClick;
};

class TSimpleParamIndicator : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TSimpleParamIndicator, "sp")
    explicit TSimpleParamIndicator(QWidget* aOwner);

    // The pop-up, once a hover has made it.
    TSimpleParamPopupForm* Popup() const { return fPopup; }
    // The font of the last drawing (the pop-up's).
    const QFont& DrawFont() const { return fDrawFont; }

protected:
    void DrawBackground(QPainter& aCanvas) override;
    // The look is read from the style set again.
    void StyleApplied() override;
    void IndicatorMouseLeave() override;
    void enterEvent(QEnterEvent* aEvent) override;

private:
    void ShowPopup();
    void FillPopup();
    void PopupItemClick(int aIndex);

    // The style's look, read once per style set, owner size and font (a
    // dashboard redraws its values far more often than its looks change).
    struct TLook {
        bool Valid = false;
        const IIndicatorStyles* Style = nullptr;
        QSize OwnerSize;
        QFont BaseFont;
        QFont Font;
        QColor Color;
        int Flags = 0;
    };
    const TLook& Look(const QFont& aBaseFont);

    TSimpleParamPopupForm* fPopup = nullptr;
    TLook fLook;
    QFont fDrawFont;
    int fDrawFlags = 0;
};

} // namespace dunel
