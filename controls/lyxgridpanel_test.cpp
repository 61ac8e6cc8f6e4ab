// The dashboard grid panel: line positions and pixel extents, cell
// rectangles, children held on their cells, free-cell search with real
// cells, the asynchronous layout after a burst of resizes, and the painted
// arrangement grid.

#include "controls/lyxgridpanel.h"
#include "foundation/mainthread.h"
#include "testing/gridcells.h"
#include "testing/pump.h"
#include "testing/sleepgate.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A panel whose grid area leaves room around it, as a panel with a header
// and a frame does.
class TFramedPanel : public TLyxGridPanel {
public:
    using TLyxGridPanel::TLyxGridPanel;
    QRect GetGridRect() const override { return rect().adjusted(10, 20, -5, -7); }
};

struct THost {
    QWidget Window;
    TLyxGridPanel* Panel;

    explicit THost(const QRect& aPanelRect = QRect(10, 10, 103, 97), int aCols = 10, int aRows = 10,
                   TLyxGridPanel* aPanel = nullptr) {
        Window.resize(400, 400);
        Panel = aPanel ? aPanel : new TLyxGridPanel;
        Panel->setParent(&Window);
        Panel->setGeometry(aPanelRect);
        Panel->SetColCount(aCols);
        Panel->SetRowCount(aRows);
        Window.show();
    }

    QWidget* AddChild(const QRect& aBounds) {
        auto* child = new QLabel(QStringLiteral("x"), Panel);
        child->setGeometry(aBounds);
        child->show();
        return child;
    }
    std::shared_ptr<IGridPanelCell> CellOf(QWidget* aChild) { return Panel->Cells()->FindItemByControl(aChild); }
};

} // namespace

TEST(LyxGridPanel, NewPanelDefaults) {
    TLyxGridPanel panel;
    EXPECT_EQ(panel.ColCount(), 20);
    EXPECT_EQ(panel.RowCount(), 30);
    EXPECT_FALSE(panel.GridVisible());
    EXPECT_EQ(panel.GridStyle(), gsLines);
    EXPECT_EQ(panel.GridPen().style(), Qt::DotLine);
    EXPECT_EQ(panel.GridPen().color(), TColorToQColor(clBtnShadow));
    EXPECT_FALSE(panel.DesignMode());
    EXPECT_FALSE(panel.AutoSelect());
    EXPECT_FALSE(panel.AutoFocusCell());
    EXPECT_EQ(panel.CellPadding().Margins(), QMargins());
}

TEST(LyxGridPanel, LinesAndExtentsFollowTheGridArea) {
    // Grid area 103 x 97 at (10, 20) inside a 118 x 124 panel.
    auto* panel = new TFramedPanel;
    EXPECT_EQ(panel->GetXByCol(0), -1); // no lines before the first layout
    EXPECT_EQ(panel->GetColByX(50), -1);
    EXPECT_THROW(panel->GetColWidthForX(0, 1), EArgumentOutOfRangeException);
    THost host(QRect(0, 0, 118, 124), 10, 10, panel);

    const int xs[] = {10, 21, 31, 41, 52, 62, 72, 83, 93, 103, 113};
    for (int c = 0; c <= 10; ++c) EXPECT_EQ(panel->GetXByCol(c), xs[c]) << c;
    EXPECT_EQ(panel->GetXByCol(11), -1);
    EXPECT_EQ(panel->GetXByCol(-1), -1);
    EXPECT_EQ(panel->GetYByRow(0), 20);
    EXPECT_EQ(panel->GetYByRow(10), 117);
    EXPECT_EQ(panel->MediumColWidth(), 10);
    EXPECT_EQ(panel->GetColWidth(), 10);

    struct TCase {
        int X, Size, Width;
    };
    const TCase cols[] = {
        {0, 3, 31},    // left of the grid: from line 0, the offset of line 3
        {10, 10, 103}, // every column
        {10, 11, 103}, // past the last line: to the grid area's far edge
        {52, 2, 20},   // from line 4
        {52, -2, 21},  // ending at line 4
        {52, -5, 42},  // more than there are: the offset of line 4
        {57, 1, 10},   // 5 past line 4 stays on it
    };
    for (const TCase& c : cols) EXPECT_EQ(panel->GetColWidthForX(c.X, c.Size), c.Width) << c.X << "," << c.Size;
    // Rows of 97: 9, 10, 10, 9, ... from the top edge at 20.
    EXPECT_EQ(panel->GetRowHeightForY(0, 1), 9);
    EXPECT_EQ(panel->GetRowHeightForY(29, 2), 20);
    EXPECT_EQ(panel->GetRowHeightForY(500, -1), 10);
}

TEST(LyxGridPanel, CellRectanglesAndCellsFromRectangles) {
    THost host; // 103 x 97, 10 x 10: columns 0, 11, 21, 31, ...; rows 0, 9, 19, 29, 38, ...
    TLyxGridPanel& panel = *host.Panel;
    const auto cell = panel.Cells()->CreateItem();
    cell->SetBounds({.Col = 1, .Row = 1, .ColSize = 1, .RowSize = 1}); // nothing without a control: not stored
    EXPECT_EQ(cell->Bounds(), (TGridCell{.Col = 0, .Row = 0, .ColSize = 1, .RowSize = 1}));
    cell->SetCol(1);
    cell->SetRow(2);
    cell->SetColSize(3);
    cell->SetRowSize(2);
    EXPECT_EQ(panel.GetCellRect(*cell, false), RectLTRB(11, 19, 42, 38));
    panel.CellPadding().SetLeft(2);
    panel.CellPadding().SetTop(1);
    panel.CellPadding().SetRight(3);
    panel.CellPadding().SetBottom(4);
    EXPECT_EQ(panel.GetCellRect(*cell, true), RectLTRB(13, 20, 39, 34));

    struct TCase {
        QRect From;
        TGridCell Cell;
    };
    const TCase cases[] = {
        {RectLTRB(11, 19, 42, 38), {.Col = 1, .Row = 2, .ColSize = 3, .RowSize = 2}},
        {RectLTRB(16, 24, 48, 42), {.Col = 1, .Row = 2, .ColSize = 4, .RowSize = 2}},   // edges snap to the nearest lines
        {RectLTRB(-30, -30, 2, 3), {.Col = 0, .Row = 0, .ColSize = 1, .RowSize = 1}},   // outside on the left and top
        {RectLTRB(80, 70, 300, 300), {.Col = 8, .Row = 7, .ColSize = 2, .RowSize = 3}}, // clamped to the last column and row
        {RectLTRB(200, 200, 300, 300), {.Col = 9, .Row = 9, .ColSize = 1, .RowSize = 1}},
        {RectLTRB(40, 40, 41, 41), {.Col = 4, .Row = 4, .ColSize = 1, .RowSize = 1}}, // too small: at least one cell
    };
    for (const TCase& c : cases) {
        cell->RecalcCell(c.From);
        EXPECT_EQ(cell->Bounds(), c.Cell) << c.From.x() << "," << c.From.y();
    }
    EXPECT_TRUE(cell->IsColRowInCell(4, 4));
    EXPECT_FALSE(cell->IsColRowInCell(5, 4));
}

TEST(LyxGridPanel, ChildrenAreHeldOnTheirCells) {
    THost host;
    TLyxGridPanel& panel = *host.Panel;
    // A new child takes its cell from where it was put and is put on it.
    QWidget* child = host.AddChild(QRect(14, 17, 30, 25));
    const auto cell = host.CellOf(child);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->Bounds(), (TGridCell{.Col = 1, .Row = 2, .ColSize = 3, .RowSize = 2}));
    EXPECT_EQ(child->geometry(), RectLTRB(11, 19, 42, 38));
    EXPECT_EQ(panel.FindControlGridCell(child), cell);

    // Moved by code, it goes back.
    child->move(60, 60);
    EXPECT_EQ(child->geometry(), RectLTRB(11, 19, 42, 38));
    // A new cell is applied with SetBounds.
    cell->SetBounds({.Col = 5, .Row = 5, .ColSize = 2, .RowSize = 3});
    EXPECT_EQ(child->geometry(), RectLTRB(52, 48, 73, 77));
    // The panel grows: the grid is laid out again and the child follows.
    panel.resize(206, 194);
    EXPECT_EQ(panel.GetXByCol(10), 206);
    EXPECT_EQ(child->geometry(),
              RectLTRB(panel.GetXByCol(5), panel.GetYByRow(5), panel.GetXByCol(7), panel.GetYByRow(8)));
    // Fewer columns: laid out at once.
    panel.SetColCount(8);
    EXPECT_EQ(child->x(), panel.GetXByCol(5));

    int32_t w = 0, h = 0;
    EXPECT_TRUE(panel.GetGridCellSizeForControl(child, w, h));
    EXPECT_EQ(w, 2 * panel.GetColWidth());
    EXPECT_EQ(h, 3 * panel.GetRowHeight());

    // A destroyed child takes its cell with it.
    EXPECT_FALSE(panel.IsEmptyCell(5, 5, nullptr));
    delete child;
    EXPECT_EQ(panel.Cells()->Count(), 0);
    EXPECT_TRUE(panel.IsEmptyCell(5, 5, nullptr));
    EXPECT_EQ(cell->Control(), nullptr);
}

TEST(LyxGridPanel, FreeCellsAmongRealCells) {
    THost host(QRect(10, 10, 100, 60), 5, 3);
    TLyxGridPanel& panel = *host.Panel;
    // Row 0 holds columns 0-1 and column 4; row 1 columns 0-1.
    const auto a = panel.FindControlGridCell(host.AddChild(RectLTRB(0, 0, 40, 40)));
    const auto b = panel.FindControlGridCell(host.AddChild(RectLTRB(80, 0, 100, 20)));
    ASSERT_EQ(a->Bounds(), (TGridCell{.Col = 0, .Row = 0, .ColSize = 2, .RowSize = 2}));
    ASSERT_EQ(b->Bounds(), (TGridCell{.Col = 4, .Row = 0, .ColSize = 1, .RowSize = 1}));
    EXPECT_TRUE(panel.IsEmptyCell(2, 0, nullptr));
    EXPECT_FALSE(panel.IsEmptyCell(1, 1, nullptr));
    EXPECT_TRUE(panel.IsEmptyCell(1, 1, a)); // its own place
    EXPECT_FALSE(panel.IsEmptyCell(5, 0, nullptr));
    EXPECT_TRUE(panel.IsEmptyCell(-1, 0, nullptr)); // not refused; callers pass positions from 0
    EXPECT_FALSE(panel.IsEmptyCells({.Col = 2, .Row = 0, .ColSize = 0, .RowSize = 1}, nullptr));
    EXPECT_TRUE(panel.IsEmptyCells({.Col = 2, .Row = 0, .ColSize = 2, .RowSize = 1}, nullptr));

    TGridCell found{.ColSize = 2, .RowSize = 2};
    ASSERT_TRUE(panel.FindFirstEmptyCell(nullptr, found));
    EXPECT_EQ(found, (TGridCell{.Col = 2, .Row = 0, .ColSize = 2, .RowSize = 2}));

    // With a 3 x 2 cell more the free places are (2-3, 0) and (0-1, 2): a
    // 3 x 2 cell shrinks to 2 x 2 and then 2 x 1; the next 4 x 1 one to 2 x 1.
    const auto c = panel.FindControlGridCell(host.AddChild(RectLTRB(40, 20, 100, 60)));
    ASSERT_EQ(c->Bounds(), (TGridCell{.Col = 2, .Row = 1, .ColSize = 3, .RowSize = 2}));
    const auto d = panel.Cells()->CreateItem();
    d->SetColSize(3);
    d->SetRowSize(2);
    ASSERT_TRUE(panel.SetFirstNearestEmptyCell(d));
    EXPECT_EQ(d->Bounds(), (TGridCell{.Col = 2, .Row = 0, .ColSize = 2, .RowSize = 1}));
    const auto e = panel.Cells()->CreateItem();
    e->SetColSize(4);
    e->SetRowSize(1);
    EXPECT_TRUE(panel.SetFirstNearestEmptyCell(e)); // shrinks to the one free place left
    EXPECT_EQ(e->Bounds(), (TGridCell{.Col = 0, .Row = 2, .ColSize = 2, .RowSize = 1}));
    const auto f = panel.Cells()->CreateItem();
    EXPECT_FALSE(panel.SetFirstNearestEmptyCell(f));
    EXPECT_EQ(f->Bounds(), (TGridCell{.Col = 0, .Row = 0, .ColSize = 1, .RowSize = 1}));
}

TEST(LyxGridPanel, CountsBelowOneAreOne) {
    THost host;
    host.Panel->SetColCount(0);
    host.Panel->SetRowCount(-4);
    EXPECT_EQ(host.Panel->ColCount(), 1);
    EXPECT_EQ(host.Panel->RowCount(), 1);
    EXPECT_EQ(host.Panel->GetXByCol(1), 103);
    EXPECT_EQ(host.Panel->GetColByX(60), 1);
    // No more than a screen can show.
    host.Panel->SetColCount(2000000000);
    EXPECT_EQ(host.Panel->ColCount(), kMaxGridCount);
    EXPECT_EQ(host.Panel->GetXByCol(kMaxGridCount), 103);
}

// A control's cell is the first of the list that places it, whatever
// happened to the list and the cells since (the panel keeps an index).
TEST(LyxGridPanel, TheCellOfAControlIsTheFirstThatPlacesIt) {
    THost host;
    const std::shared_ptr<IGridPanelCells> cells = host.Panel->Cells();
    QWidget* a = host.AddChild(QRect(0, 0, 20, 20));
    QWidget* b = host.AddChild(QRect(40, 0, 20, 20));
    const auto ofA = host.CellOf(a), ofB = host.CellOf(b);
    ASSERT_TRUE(ofA && ofB && ofA != ofB);
    const auto extra = cells->CreateItem();
    EXPECT_EQ(host.CellOf(nullptr), extra) << "a cell without a control yet";
    extra->SetControl(a);
    EXPECT_EQ(host.CellOf(a), ofA) << "a second cell of a";
    cells->Remove(ofA);
    EXPECT_EQ(host.CellOf(a), extra);
    extra->SetControl(b);
    EXPECT_EQ(host.CellOf(a), nullptr);
    EXPECT_EQ(host.CellOf(b), ofB);
    const auto front = std::make_shared<TGridPanelCell>(host.Panel);
    front->SetControl(b);
    cells->Insert(0, front);
    EXPECT_EQ(host.CellOf(b), front);
    cells->DeleteByIndex(0);
    cells->Remove(ofB);
    EXPECT_EQ(host.CellOf(b), extra);
    cells->SetItems(cells->IndexOf(extra), ofA);
    EXPECT_EQ(host.CellOf(b), nullptr);
    EXPECT_EQ(host.CellOf(a), ofA);
    // A control destroyed takes its cell out of the list; a new child gets its own.
    delete a;
    EXPECT_EQ(cells->IndexOf(ofA), -1);
    QWidget* c = host.AddChild(QRect(0, 40, 20, 20));
    EXPECT_EQ(host.CellOf(c), cells->GetItems(cells->Count() - 1));
    cells->Clear();
    EXPECT_EQ(host.CellOf(c), nullptr);
    const auto again = host.Panel->FindControlGridCell(c);
    EXPECT_EQ(host.CellOf(c), again);
}

TEST(LyxGridPanel, ABurstOfResizesLeadsToOneLayout) {
    THost host;
    TLyxGridPanel& panel = *host.Panel;
    QWidget* child = host.AddChild(RectLTRB(52, 48, 72, 77));
    const auto gate = std::make_shared<TSleepGate>();
    int resized = 0;
    panel.SetAsyncResize(true);
    panel.SetResizeClock(gate);
    panel.SetOnResize([&] { ++resized; });

    panel.resize(110, 97);
    ASSERT_TRUE(PumpUntil([&] { return gate->Sleeps() == 1; }));
    for (int i = 1; i <= 9; ++i) panel.resize(110 + 10 * i, 97);
    EXPECT_TRUE(panel.Resizing());
    EXPECT_EQ(resized, 0);
    EXPECT_EQ(child->x(), 52); // still laid out for the old width
    // Resized meanwhile: the task waits once more.
    gate->Release();
    ASSERT_TRUE(PumpUntil([&] { return gate->Sleeps() == 2; }));
    EXPECT_EQ(resized, 0);
    gate->Release();
    ASSERT_TRUE(PumpUntil([&] { return resized > 0; }));
    MainThread().ProcessPending();
    EXPECT_EQ(resized, 1);
    EXPECT_EQ(gate->Sleeps(), 2);
    EXPECT_EQ(panel.GetXByCol(10), 200);
    EXPECT_EQ(child->x(), panel.GetXByCol(5));
}

TEST(LyxGridPanel, ALayoutQueuedForAPanelThatIsGoneIsDropped) {
    int resized = 0;
    {
        THost host;
        const auto gate = std::make_shared<TSleepGate>();
        host.Panel->SetAsyncResize(true);
        host.Panel->SetResizeClock(gate);
        host.Panel->SetOnResize([&] { ++resized; });
        host.Panel->resize(150, 97);
        ASSERT_TRUE(PumpUntil([&] { return gate->Sleeps() == 1; }));
        gate->Release();
        // The panel goes (waiting for its task) before the queued layout runs.
        delete host.Panel;
    }
    MainThread().ProcessPending();
    QCoreApplication::processEvents();
    EXPECT_EQ(resized, 0);
}

TEST(LyxGridPanel, DesignGridStylesInTheBuffer) {
    THost host(QRect(10, 10, 300, 300), 10, 10); // lines every 30 pixels
    TLyxGridPanel& panel = *host.Panel;
    panel.SetGridPen(QPen(QColor(0, 0, 255), 0, Qt::SolidLine));
    const QColor pen(0, 0, 255);
    const auto at = [&](int x, int y) { return panel.GridBuffer().pixelColor(x, y); };

    // Parent background: nothing but the grid is painted.
    panel.SetGridVisible(true);
    EXPECT_EQ(at(30, 150), pen);
    EXPECT_EQ(at(150, 60), pen);
    EXPECT_EQ(at(15, 155).alpha(), 0);
    EXPECT_EQ(at(0, 155).alpha(), 0); // no line on the grid's edges
    // The column numbers over the columns, in grey.
    bool grey = false;
    for (int x = 31; x < 60; ++x)
        for (int y = 1; y < 12; ++y) grey = grey || (at(x, y).alpha() > 0 && at(x, y).red() > 0);
    EXPECT_TRUE(grey);

    // Crosses: arms of 2 at cells of 30 (12 * 2 <= 30 < 12 * 3).
    panel.SetGridStyle(gsCross);
    EXPECT_EQ(at(30, 30), pen);
    EXPECT_EQ(at(32, 30), pen);
    EXPECT_EQ(at(30, 28), pen);
    EXPECT_EQ(at(33, 30).alpha(), 0);
    EXPECT_EQ(at(30, 50).alpha(), 0);

    panel.SetGridStyle(gsDots);
    EXPECT_EQ(at(60, 90), pen);
    EXPECT_EQ(at(61, 90).alpha(), 0);

    // Own colour: the area is filled.
    panel.SetParentBackground(false);
    panel.SetColor(clWhite);
    EXPECT_EQ(at(61, 90), QColor(Qt::white));
    EXPECT_EQ(at(60, 90), pen);
}
