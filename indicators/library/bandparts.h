#pragma once
// Parts that the composite indicators share ("clps" and its kinds, "flp",
// "lmpi", "cis"): a cell divided into bands of grid columns, each band
// with a figure, a text or a value, laid out by groups of style settings.
//   - NewSidesGroup: a group of four size texts l, t, r, b (padding);
//   - StylePlaceFlags: the placement flags (TRectAlign) of two alignment
//     settings, for SquareInRect;
//   - DrawFigure: a marker shape with its fill and outline;
//   - DrawBandText: a band filled with its colour and a text inside it.
//
// Main thread.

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
