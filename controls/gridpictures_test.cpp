// Draws a 3 x 3 dashboard grid in design mode into a PNG file under the
// build folder (controls/pictures), for a person to look at, and checks
// what the picture must show: the grid lines, the children on their cells
// inside the cell padding, the handle squares of the selected cells and the
// caption tab of the focused one.

#include "controls/keystate.h"
#include "controls/lyxgridpanel.h"
#include "testing/pictures.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

QWidget* Tile(QWidget* aParent, const QColor& aColor) {
    auto* tile = new QWidget(aParent);
    QPalette p = tile->palette();
    p.setColor(QPalette::Window, aColor);
    tile->setPalette(p);
    tile->setAutoFillBackground(true);
    return tile;
}

} // namespace

TEST(GridPictures, ThreeByThreeGridInDesignMode) {
    QWidget window;
    window.resize(330, 240);
    QPalette p = window.palette();
    p.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    window.setPalette(p);
    window.setAutoFillBackground(true);
    auto* panel = new TLyxGridPanel(&window);
    panel->setGeometry(15, 15, 300, 210); // cells of 100 x 70
    panel->SetColCount(3);
    panel->SetRowCount(3);
    panel->SetParentBackground(false);
    panel->SetColor(clWhite);
    panel->SetGridPen(QPen(TColorToQColor(clBtnShadow), 0, Qt::SolidLine));
    panel->SetGridVisible(true);
    TLyxGridPanelPadding padding;
    padding.SetLeft(4);
    padding.SetTop(4);
    padding.SetRight(4);
    padding.SetBottom(4);
    panel->SetCellPadding(padding);

    const QColor blue(0x33, 0x66, 0x99), green(0x33, 0x99, 0x66), orange(0xEE, 0x99, 0x33);
    QWidget* a = Tile(panel, blue);
    QWidget* b = Tile(panel, green);
    QWidget* c = Tile(panel, orange);
    window.show();
    const auto place = [&](QWidget* aTile, const TGridCell& aBounds) {
        const auto cell = panel->FindControlGridCell(aTile);
        cell->SetBounds(aBounds);
        return cell;
    };
    place(a, {.Col = 0, .Row = 0, .ColSize = 1, .RowSize = 1});
    const auto cellB = place(b, {.Col = 1, .Row = 0, .ColSize = 2, .RowSize = 1});
    const auto cellC = place(c, {.Col = 0, .Row = 1, .ColSize = 2, .RowSize = 2});
    panel->SetDesignMode(true);
    panel->SetAutoSelect(true);
    cellB->SetSelected(true);
    {
        TScopedKeyState ctrl(Qt::ControlModifier);
        cellC->SetFocused(true);
    }
    ASSERT_EQ(panel->SelCount(), 2);

    const QImage shot = window.grab().toImage();
    ASSERT_TRUE(SavePng(shot, PicturePath(QStringLiteral("grid_panel_design.png"))));

    const auto at = [&](int x, int y) { return shot.pixelColor(x, y); };
    const QColor line = TColorToQColor(clBtnShadow), white(Qt::white);
    const QColor handle(0x66, 0x66, 0x66), focused(0xFF, 0x00, 0xCC);
    // The empty cell (2, 1): background with the grid lines around it.
    EXPECT_EQ(at(15 + 250, 15 + 100), white);
    EXPECT_EQ(at(15 + 200, 15 + 100), line);
    EXPECT_EQ(at(15 + 250, 15 + 140), line);
    EXPECT_EQ(at(15 + 250, 15 + 70), line);
    // Children on their cells, inside the padding.
    EXPECT_EQ(a->geometry(), QRect(4, 4, 92, 62));
    EXPECT_EQ(b->geometry(), QRect(104, 4, 192, 62));
    EXPECT_EQ(c->geometry(), QRect(4, 74, 192, 132));
    EXPECT_EQ(at(15 + 50, 15 + 35), blue);
    EXPECT_EQ(at(15 + 2, 15 + 2), white); // padding, and no handle on a cell not selected
    // b is selected: grey squares on its corners and edge middles only.
    EXPECT_EQ(at(15 + 105, 15 + 5), handle);
    EXPECT_EQ(at(15 + 294, 15 + 64), handle);
    EXPECT_EQ(at(15 + 200, 15 + 5), handle); // top middle
    EXPECT_EQ(at(15 + 150, 15 + 5), green);  // between the squares the tile shows
    // c is focused: magenta squares and the caption tab.
    EXPECT_EQ(at(15 + 5, 15 + 75), focused);
    EXPECT_EQ(at(15 + 50, 15 + 78), focused); // caption tab: x 10 to 86, 7 high
    EXPECT_EQ(at(15 + 50, 15 + 85), orange);
    EXPECT_EQ(at(15 + 120, 15 + 78), orange); // beyond the tab
}
