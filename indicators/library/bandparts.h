#pragma once
// Parts that the composite indicators share ("clps" and its kinds, "flp",
// "lmpi", "cis"): a cell divided into bands of grid columns, each band
// with a figure, a text or a value, laid out by groups of style settings;
// records of parameters that redraw their indicator.
//   - NewSidesGroup: a group of four size texts l, t, r, b (padding);
//   - StylePlaceFlags: the placement flags (TRectAlign) of two alignment
//     settings, for SquareInRect;
//   - DrawFigure: a marker shape with its fill and outline;
//   - DrawBandText: a band filled with its colour and a text inside it.
//
// Main thread, apart from the records' change notifications.

#include "customprops/interfaces.h"
#include "foundation/ui/colors.h"
#include "indicators/framework/stylesintf.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace dunel {

// Adds to aTree the group aName with l "Слева", t "Сверху", r "Справа" and
// b "Снизу" (size texts).
ICustomXMLPropertyPtr NewSidesGroup(const ICustomXMLPropertiesPtr& aTree, const QString& aName, const QString& aXMLName,
                                    const QString& aCaption);

// The TRectAlign flags of the horizontal setting aAlignH and the vertical
// aAlignV of aStyle (either may be empty: left, top).
int StylePlaceFlags(const IIndicatorStylesPtr& aStyle, const QString& aAlignH, const QString& aAlignV);

// Saves the painter's state and restores it when the scope ends, also by
// an exception.
class TPainterState {
public:
    explicit TPainterState(QPainter& aCanvas);
    ~TPainterState();
    TPainterState(const TPainterState&) = delete;
    TPainterState& operator=(const TPainterState&) = delete;

private:
    QPainter& fCanvas;
};

struct TFigureLook {
    int Kind = 0;
    TColor Fill = clNone;   // no fill when it paints nothing
    TColor Pen = clNone;    // no outline when it paints nothing
    int PenWidth = 1;
};
// The figure of the style group aGroup: its "type", its fill aFill, and
// its outline "pc" of width "pw" (none unless both are set).
TFigureLook StyleFigureLook(const IIndicatorStylesPtr& aStyle, const QString& aGroup, const QString& aFill);
// The shape of aLook.Kind in aSquare. The outline is kept inside the
// square, so no edge of it is cut.
void DrawFigure(QPainter& aCanvas, const QRect& aSquare, const TFigureLook& aLook);

class TIndicatorCustomControl;

// Every record added to aRecords from now on (its set a TCustomParamProps)
// asks aIndicator for a redraw when its parameter, or one its formula
// names, changes (from any thread, while the indicator lives).
void RedrawOnRecordChanges(TIndicatorCustomControl& aIndicator, const ICustomXMLPropertyRecordsPtr& aRecords);

struct TBandText {
    QRect Band;             // filled with Back
    TColor Back = clNone;   // nothing filled when it paints nothing
    QRect TextRect;         // where the text goes
    int Flags = 0;          // Qt text flags
    QFont Font;
    QColor Color;
    QString Text;
};
void DrawBandText(QPainter& aCanvas, const TBandText& aText);

} // namespace dunel
