#pragma once
// The panel of the program's forms: a plain panel, a gradient, or the look
// of a status bar (a gradient band along the top, a size grip in the
// bottom-right corner) or of a status pane, with an optional caption. Its
// children are docked with align.h; with PercentPositioning on, docked
// children keep their share of the panel's width or height when it is
// resized.
//
// The desktop's themed status-bar elements are not used: the panel always
// draws the unthemed look, with the style's size grip.

#include "controls/gfxgraphutils.h"

#include <QWidget>

namespace dunel {

enum class TGfxPanelStyle { vpsNormal, vpsGradient, vpsStatusBar, vpsStatusPane };
using enum TGfxPanelStyle;

class TGfxPanelEx : public QWidget {
public:
    static constexpr int kGripSize = 16;

    explicit TGfxPanelEx(QWidget* aParent = nullptr);

    TGfxPanelStyle Style() const { return fStyle; }
    void SetStyle(TGfxPanelStyle aValue);
    bool PercentPositioning() const { return fPercentPositioning; }
    void SetPercentPositioning(bool aValue) { fPercentPositioning = aValue; }
    TColor GradientStart() const { return fGradientStart; }
    void SetGradientStart(TColor aValue);
    TColor GradientEnd() const { return fGradientEnd; }
    void SetGradientEnd(TColor aValue);
    TGradientDirection GradientDirection() const { return fGradientDirection; }
    void SetGradientDirection(TGradientDirection aValue);
    QString Caption() const { return fCaption; }
    void SetCaption(const QString& aValue);

    // Whether the status-bar look offers its size grip: the window around
    // the panel can be resized and is in its normal state. Updated on every
    // resize of a status-bar panel.
    bool GripEnabled() const { return fGripEnabled; }
    // The grip square in panel coordinates.
    QRect GripRect() const;
    // True where a press resizes the window (the enabled grip's square).
    bool HitTestGrip(const QPoint& aPos) const;

    void Paint(QPainter& aPainter);

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;

private:
    void AdjustClientArea();
    void UpdateGrip();
    void RescaleChildren(const QSize& aOld, const QSize& aNew);

    TGfxPanelStyle fStyle = vpsNormal;
    bool fPercentPositioning = false;
    TColor fGradientStart = clBtnHighlight;
    TColor fGradientEnd = clBtnFace;
    TGradientDirection fGradientDirection = gdHorizontal;
    QString fCaption;
    int fStatusGradientHeight = 6;
    QSize fLastSize; // the size before the resize in progress
    bool fGripEnabled = false;
};

// Whether aWindow's border lets the user resize it: not fixed in size and
// not marked as a fixed-size dialog.
bool IsSizeableWindow(const QWidget* aWindow);

} // namespace dunel
