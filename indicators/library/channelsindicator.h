#pragma once
// TChannelsIndcr ("cis", "Каналы"): the bits of bit-coded parameters as a
// row of cells on the grid columns of its cell, one cell per record of its
// list "bits" (a bit number, by default the record's position, and a
// caption), each cell a figure with its caption in it, and a label
// ("caption" of the common group). A cell's look is composed from named
// views of the style set (TChannelsIndcrStyles, "cis", its records
// "alview"): every entry of "params" adds, for each bit, the view named
// for the bit's state (view1 where it is 1 and over1 is on, view0 where it
// is 0 and over0 is on), and a later entry's view overrides an earlier one
// attribute by attribute. A cell whose views give no shape stays blank.
//
// The stored class names keep their Cyrillic "с" before the final "r"
// ("TChannelsIndсr", "TChannelsIndсrStyles"), as files name them.
//
// A change of an entry's parameter asks for a redraw, from the thread it
// comes in.
//
// Main thread, apart from the entries' change notifications.

#include "foundation/ui/colors.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/paramprops.h"

namespace dunel {

class TChannelsIndcrStyles : public TIndicatorStyles {
public:
    static const TIndicatorStylesClass& Class();
    const TIndicatorStylesClass& StylesClass() override { return Class(); }

protected:
    void DoInitProps() override;
    // A view group (font, colours, pen, shape, padding) named aName in
    // aSender's tree.
    void CreateAliasProperty(const ICustomXMLPropertyRecordItemPtr& aSender, const QString& aName, const QString& aXMLName) override;
};

class TChannelBitProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;
    // The caption.
    QString DisplayText() override;

protected:
    void DoCreate() override;
};

class TChannelItemProps : public TCustomParamFormulaProps {
public:
    using TCustomParamFormulaProps::TCustomParamFormulaProps;

protected:
    void DoCreate() override;
};

// One cell as it is drawn.
struct TChannelCell {
    QRect Band;        // its grid columns over the drawing area
    QRect Square;      // the figure's square; empty: the cell stays blank
    int Kind = -1;     // the shape; -1 without one
    TColor Fill = clNone;
    TColor Pen = clNone;
    int PenWidth = 1;
    TColor FontColor = clNone;
    QString Caption;
    ICustomXMLPropertyPtr FontView; // the view group that gives the font
};

class TChannelsIndcr : public TIndicatorCustomControl {
public:
    static const TIndicatorClass& Class();
    const TIndicatorClass& IndicatorClass() const override { return Class(); }
    explicit TChannelsIndcr(QWidget* aOwner);

    // The cells that have views, for the current values (bands as of the
    // last drawing's area).
    std::vector<TChannelCell> Cells();
    // The view group, among the views named by aViews (the last first),
    // that gives the attribute aPath ("type", "font\Name") a value; none
    // when no view does.
    ICustomXMLPropertyPtr ResolveView(const std::vector<ICustomXMLPropertyPtr>& aViews, const QString& aPath);

protected:
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;

private:
    void DrawLabel(QPainter& aCanvas);
};

} // namespace dunel
