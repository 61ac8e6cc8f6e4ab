#pragma once
// For tests of indicators whose parts lie on the grid columns of their
// panel: TColumnsTab is the parameter indicator tab (paramindicatortesting.h)
// with a shown grid panel of 8 columns and 4 rows, 50 pixels each, on which
// Place puts an indicator across a whole row; InkColumns finds where a
// picture holds ink.
//
// Main thread.

#include "controls/lyxgridpanel.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"

#include <climits>
#include <utility>

namespace dunel {

class TColumnsTab : public TParamIndicatorTab {
public:
    TColumnsTab() {
        Grid = new TLyxGridPanel(Host.get());
        Grid->setGeometry(0, 0, 400, 200);
        Grid->SetColCount(8);
        Grid->SetRowCount(4);
        Grid->show();
    }

    // An indicator of kind T from its settings (the content of "prs"),
    // wearing style set aStyle, across the 8 columns of rows aRow to
    // aRow + aRows - 1, initialised and drawn.
    template <typename T>
    T* Place(const QString& aSettings, int aStyle, int aRow = 0, int aRows = 1) {
        T* indicator = Add<T>(QStringLiteral(R"(<c s="%1" x="0" xw="8" y="%2" yh="%3"><prs>%4</prs></c>)")
                                  .arg(aStyle)
                                  .arg(aRow)
                                  .arg(aRows)
                                  .arg(aSettings),
                              Grid);
        indicator->Init();
        indicator->CheckVisibleForUser();
        return indicator;
    }

    TLyxGridPanel* Grid;
};

// The first and the last column of aBand in aImage that hold a pixel other
// than aBack; {INT_MAX, -1} when none does.
inline std::pair<int, int> InkColumns(const QImage& aImage, const QRect& aBand, TColor aBack) {
    int left = INT_MAX, right = -1;
    for (int x = aBand.x(); x < aBand.x() + aBand.width(); ++x)
        for (int y = aBand.y(); y < aBand.y() + aBand.height(); ++y)
            if (PixelAt(aImage, x, y) != aBack) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return {left, right};
}

} // namespace dunel
