#pragma once
// The style class of grid panels (TDunelGridPanel): besides the frame of
// every style set, a header band above the cells and a footer band below
// them, each with its height in rows of the parent panel's grid, font,
// colours, width and alignment. The texts of the bands are the panel's own
// settings, not the style's.
//
// Main thread.

#include "indicators/framework/indicatorstyles.h"

namespace dunel {

class TDunelGridPanelStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TDunelGridPanelStyles, "tgr", "* Панель")

protected:
    void DoInitProps() override;

private:
    void InitBandProps(const QString& aName, const QString& aXMLName, const QString& aCaption);
};

} // namespace dunel
