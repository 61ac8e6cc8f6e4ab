// Design mode of the dashboard grid panel: which cells are selected and
// focused under the selection rules, focus tracking (also with a nested
// panel), and dragging the handle windows with simulated mouse input.

#include "controls/keystate.h"
#include "controls/lyxgridpanel.h"
#include "testing/gridcells.h"
#include "testing/pump.h"
#include "testing/widgetinput.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

using TCellPtr = std::shared_ptr<IGridPanelCell>;

// A window with a grid panel at (20, 30): 10 columns of 30 pixels and 10
// rows of 20, in design mode with AutoSelect on.
struct TDesignHost {
    QWidget Window;
    TLyxGridPanel* Panel;

    TDesignHost() {
        Window.setGeometry(100, 100, 400, 300);
        Panel = new TLyxGridPanel(&Window);
        Panel->setGeometry(20, 30, 300, 200);
        Panel->SetColCount(10);
        Panel->SetRowCount(10);
        Panel->SetDesignMode(true);
        Panel->SetAutoSelect(true);
        Window.show();
    }

    // A child on the cell (col, row, cols, rows).
    TCellPtr Add(int aCol, int aRow, int aCols, int aRows, QWidget* aChild = nullptr) {
        QWidget* child = aChild ? aChild : new QWidget;
        child->setParent(Panel);
        child->setGeometry(aCol * 30, aRow * 20, aCols * 30, aRows * 20);
        child->show();
        return Panel->Cells()->FindItemByControl(child);
    }
    std::vector<TCellPtr> Selected() {
        std::vector<TCellPtr> cells;
        for (int i = 0; i < Panel->SelCount(); ++i) cells.push_back(Panel->GetSelectedCells(i));
        return cells;
    }
};

TGridPanelCellResizer* ResizerOf(const TCellPtr& aCell) {
    return dynamic_cast<TGridPanelCellResizer*>(aCell->Resizer());
}

// The mouse pointer: it stays where it is on the screen while the window
// under it moves, as a real pointer does during a drag.
class TPointer {
public:
    TPointer(QWidget* aTarget, const QPoint& aLocal) : fTarget(aTarget), fGlobal(aTarget->mapToGlobal(aLocal)) {
        SendMouse(fTarget, QEvent::MouseMove, Local(), Qt::NoButton, Qt::NoButton);
    }
    QPoint Local() const { return fTarget->mapFromGlobal(fGlobal); }
    void Press() { MousePress(fTarget, Local()); }
    void DragBy(int aDx, int aDy) {
        fGlobal += QPoint(aDx, aDy);
        MouseMove(fTarget, Local());
    }
    void Release() { MouseRelease(fTarget, Local()); }

private:
    QWidget* fTarget;
    QPoint fGlobal;
};

} // namespace

TEST(GridSelection, SelectionRulesInDesignMode) {
    TDesignHost host;
    TLyxGridPanel& panel = *host.Panel;
    const TCellPtr a = host.Add(0, 0, 1, 1), b = host.Add(1, 1, 1, 1), f = host.Add(0, 2, 2, 1),
                   c = host.Add(2, 2, 1, 1), d = host.Add(3, 3, 1, 1);

    // Without modifiers the selected cell is the only one, with its handles.
    a->SetSelected(true);
    ASSERT_TRUE(a->Resizer());
    b->SetSelected(true);
    EXPECT_EQ(host.Selected(), (std::vector<TCellPtr>{b}));
    EXPECT_FALSE(a->Resizer());
    EXPECT_EQ(panel.SelectedCell(), b);
    {
        TScopedKeyState ctrl(Qt::ControlModifier);
        c->SetSelected(true);
    }
    EXPECT_EQ(host.Selected(), (std::vector<TCellPtr>{b, c}));

    // Shift: the range from the cell selected before, by top-left positions;
    // f overlaps the range but starts outside it.
    panel.SelectAll(false);
    b->SetSelected(true);
    {
        TScopedKeyState shift(Qt::ShiftModifier);
        d->SetSelected(true);
    }
    EXPECT_EQ(host.Selected(), (std::vector<TCellPtr>{b, c, d}));

    // Focus: one cell at a time, and a focused cell is selected.
    d->SetFocused(true);
    c->SetFocused(true);
    EXPECT_TRUE(c->Focused());
    EXPECT_FALSE(d->Focused());
    c->SetSelected(false);
    EXPECT_FALSE(c->Focused());
    EXPECT_FALSE(c->Resizer());

    // Without AutoSelect nothing is deselected.
    panel.SetAutoSelect(false);
    panel.SelectAll(false);
    a->SetSelected(true);
    b->SetSelected(true);
    EXPECT_EQ(panel.SelCount(), 2);
    EXPECT_TRUE(panel.ToggleSelectedCell(f));
    EXPECT_FALSE(panel.ToggleSelectedCell(a));
    EXPECT_FALSE(panel.ToggleSelectedCell(std::make_shared<TGridPanelCell>(&panel)));
    EXPECT_EQ(panel.SelCount(), 2);

    // Leaving design mode deselects all; outside it cells are selected
    // without handles and SelectedCell does nothing.
    panel.SetDesignMode(false);
    EXPECT_EQ(panel.SelCount(), 0);
    EXPECT_FALSE(b->Resizer());
    panel.SetSelectedCell(a);
    EXPECT_EQ(panel.SelCount(), 0);
    d->SetFocused(true);
    EXPECT_TRUE(d->Selected());
    EXPECT_FALSE(d->Resizer());
    panel.SetDesignMode(true);
    panel.SelectAll(false);
    panel.SetSelectedCell(a);
    EXPECT_TRUE(a->Focused());
    EXPECT_TRUE(a->Resizer());

    // A press on the panel itself deselects every cell.
    MousePress(&panel, QPoint(250, 150));
    EXPECT_EQ(panel.SelCount(), 0);
    EXPECT_EQ(panel.LastMouseDownPoint(), QPoint(250, 150));
}

TEST(GridSelection, FocusSelectsTheCellThatHoldsIt) {
    TDesignHost host;
    TLyxGridPanel& panel = *host.Panel;
    panel.SetAutoFocusCell(true);
    auto* box = new QWidget;
    auto* edit = new QLineEdit(box);
    const TCellPtr boxCell = host.Add(0, 0, 4, 2, box);
    // A nested panel with a cell of its own.
    auto* inner = new TLyxGridPanel;
    const TCellPtr innerCell = host.Add(4, 4, 6, 6, inner);
    inner->SetColCount(2);
    inner->SetRowCount(2);
    inner->SetDesignMode(true);
    inner->SetAutoFocusCell(true);
    auto* innerEdit = new QLineEdit(inner);
    innerEdit->setGeometry(0, 0, 90, 60);
    innerEdit->show();
    const TCellPtr innerEditCell = inner->Cells()->FindItemByControl(innerEdit);
    ASSERT_TRUE(innerEditCell);

    host.Window.activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return host.Window.isActiveWindow(); }));
    edit->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return edit->hasFocus(); }));
    EXPECT_EQ(host.Selected(), (std::vector<TCellPtr>{boxCell}));
    EXPECT_TRUE(boxCell->Focused());

    // The inner panel selects its own cell; the selection belongs to it.
    innerEdit->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return innerEdit->hasFocus(); }));
    EXPECT_TRUE(innerEditCell->Selected());
    EXPECT_EQ(panel.SelCount(), 0);
    EXPECT_FALSE(innerCell->Selected());

    // Without AutoFocusCell the focus selects nothing.
    panel.SetAutoFocusCell(false);
    edit->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return edit->hasFocus(); }));
    EXPECT_EQ(panel.SelCount(), 0);
}

TEST(GridCellResizer, HandleWindowShape) {
    TDesignHost host;
    host.Panel->CellPadding().SetTop(3);
    host.Panel->CellPadding().SetBottom(4);
    const TCellPtr cell = host.Add(2, 3, 2, 2);
    const TCellPtr flat = host.Add(5, 0, 3, 1);
    cell->SetSelected(true);
    TGridPanelCellResizer* resizer = ResizerOf(cell);
    ASSERT_TRUE(resizer);
    // Over the control, floating in the panel's parent, captioned with the
    // control's class name.
    EXPECT_EQ(resizer->parentWidget(), &host.Window);
    EXPECT_EQ(resizer->geometry(), QRect(20 + 60, 30 + 60 + 3, 60, 33));
    EXPECT_EQ(resizer->Caption(), QStringLiteral("QWidget"));
    EXPECT_EQ(resizer->Cell(), cell);
    EXPECT_EQ(resizer->Control(), cell->Control());

    // W 60, H 33: squares on corners and edge middles, nothing between.
    const QRegion mask = resizer->mask();
    for (const QPoint p : {QPoint(0, 0), QPoint(4, 4), QPoint(59, 0), QPoint(28, 0), QPoint(32, 4), QPoint(0, 32),
                           QPoint(30, 32), QPoint(59, 32), QPoint(0, 14), QPoint(59, 18)})
        EXPECT_TRUE(mask.contains(p)) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(5, 0), QPoint(15, 3), QPoint(30, 16), QPoint(27, 0), QPoint(0, 13)})
        EXPECT_FALSE(mask.contains(p)) << p.x() << "," << p.y();
    EXPECT_EQ(resizer->InnerRect(), QRect(5, 5, 50, 23));
    EXPECT_TRUE(resizer->CapRect().isEmpty());

    // Focused: the caption tab from x 10 to W/2 - 10, 7 high.
    cell->SetFocused(true);
    EXPECT_EQ(resizer->CapRect(), RectLTRB(10, 0, 20, 7));
    EXPECT_TRUE(resizer->mask().contains(QPoint(15, 6)));
    // Less than 17 high: H - 11.
    {
        TScopedKeyState ctrl(Qt::ControlModifier);
        flat->SetFocused(true);
    }
    TGridPanelCellResizer* low = ResizerOf(flat);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->height(), 13);
    EXPECT_EQ(low->CapRect(), RectLTRB(10, 0, 35, 2));
    EXPECT_TRUE(ResizerOf(cell)->CapRect().isEmpty()); // lost the focus
}

TEST(GridCellResizer, HoverPicksTheDragAndTheCursor) {
    TDesignHost host;
    const TCellPtr cell = host.Add(2, 3, 2, 2); // a 60 x 40 window
    cell->SetSelected(true);
    TGridPanelCellResizer* resizer = ResizerOf(cell);
    ASSERT_TRUE(resizer);
    struct TCase {
        QPoint At;
        TCellResizeType Type;
        Qt::CursorShape Cursor;
    };
    const TCase cases[] = {
        {{2, 2}, ertTopLeftSize, Qt::SizeFDiagCursor},     {{5, 5}, ertTopLeftSize, Qt::SizeFDiagCursor},
        {{57, 3}, ertTopRightSize, Qt::SizeBDiagCursor},   {{1, 38}, ertBottomLeftSize, Qt::SizeBDiagCursor},
        {{58, 37}, ertBottomRightSize, Qt::SizeFDiagCursor}, {{3, 20}, ertLeftSize, Qt::SizeHorCursor},
        {{56, 20}, ertRightSize, Qt::SizeHorCursor},       {{40, 2}, ertTopSize, Qt::SizeVerCursor},
        {{25, 2}, ertTopSize, Qt::SizeVerCursor},          {{24, 2}, ertMove, Qt::SizeAllCursor},
        {{15, 3}, ertMove, Qt::SizeAllCursor},             {{30, 37}, ertBottomSize, Qt::SizeVerCursor},
        {{30, 20}, ertMove, Qt::SizeAllCursor},
    };
    for (const TCase& c : cases) {
        SendMouse(resizer, QEvent::MouseMove, c.At, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(resizer->PreResizeType(), c.Type) << c.At.x() << "," << c.At.y();
        EXPECT_EQ(resizer->cursor().shape(), c.Cursor) << c.At.x() << "," << c.At.y();
    }
}

TEST(GridCellResizer, OneCellSnapsToTheGridWhileDragged) {
    TDesignHost host;
    const TCellPtr cell = host.Add(2, 3, 2, 2);
    cell->SetFocused(true);
    QWidget* control = cell->Control();
    int released = 0;
    ResizerOf(cell)->OnMouseMoveResize = [&](TGridPanelCellResizer*) { ++released; };

    // Moved by the caption tab: column 3 once the left edge is more than
    // half a column (15) past line 2.
    TPointer pointer(ResizerOf(cell), QPoint(15, 3));
    pointer.Press();
    EXPECT_EQ(ResizerOf(cell)->ResizeType(), ertMove);
    pointer.DragBy(15, 0);
    EXPECT_EQ(cell->Bounds(), (TGridCell{.Col = 2, .Row = 3, .ColSize = 2, .RowSize = 2}));
    pointer.DragBy(1, 0);
    EXPECT_EQ(cell->Bounds(), (TGridCell{.Col = 3, .Row = 3, .ColSize = 2, .RowSize = 2}));
    EXPECT_EQ(control->geometry(), QRect(90, 60, 60, 40));
    EXPECT_EQ(ResizerOf(cell)->geometry(), QRect(20 + 90, 30 + 60, 60, 40));
    pointer.DragBy(4, 0);
    EXPECT_EQ(cell->Col(), 3);
    // Down past the last row: it moves across only.
    pointer.DragBy(30, 200);
    EXPECT_EQ(cell->Bounds(), (TGridCell{.Col = 4, .Row = 3, .ColSize = 2, .RowSize = 2}));
    pointer.Release();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(ResizerOf(cell)->ResizeType(), ertNone);

    // The right edge past the grid: the cell ends at the last column.
    TPointer right(ResizerOf(cell), QPoint(57, 20));
    right.Press();
    EXPECT_EQ(ResizerOf(cell)->ResizeType(), ertRightSize);
    right.DragBy(400, 0);
    right.Release();
    EXPECT_EQ(cell->Bounds(), (TGridCell{.Col = 4, .Row = 3, .ColSize = 6, .RowSize = 2}));
    EXPECT_EQ(RightOf(control->geometry()), 300);

    // The left edge dragged past the right one keeps one column.
    TPointer left(ResizerOf(cell), QPoint(2, 20));
    left.Press();
    left.DragBy(500, 0);
    left.Release();
    EXPECT_EQ(cell->Bounds(), (TGridCell{.Col = 9, .Row = 3, .ColSize = 1, .RowSize = 2}));
    EXPECT_EQ(control->geometry(), QRect(270, 60, 30, 40));
    // The bottom edge dragged above the top keeps one row.
    TPointer bottom(ResizerOf(cell), QPoint(15, 38));
    bottom.Press();
    EXPECT_EQ(ResizerOf(cell)->ResizeType(), ertBottomSize);
    bottom.DragBy(0, -300);
    bottom.Release();
    EXPECT_EQ(cell->Bounds(), (TGridCell{.Col = 9, .Row = 3, .ColSize = 1, .RowSize = 1}));
}

TEST(GridCellResizer, SeveralCellsFollowFreelyAndSnapOnRelease) {
    TDesignHost host;
    const TCellPtr k1 = host.Add(2, 3, 2, 2), k2 = host.Add(0, 0, 1, 1), k3 = host.Add(6, 1, 2, 3);
    {
        TScopedKeyState ctrl(Qt::ControlModifier);
        k1->SetSelected(true);
        k2->SetSelected(true);
        k3->SetSelected(true);
    }
    ASSERT_EQ(host.Panel->SelCount(), 3);
    const std::vector<TCellPtr> cells{k1, k2, k3};
    std::vector<QRect> windows, controls;
    for (const TCellPtr& c : cells) {
        windows.push_back(ResizerOf(c)->geometry());
        controls.push_back(c->Control()->geometry());
    }

    // Moving one window moves all three freely; no cell changes yet.
    TPointer pointer(ResizerOf(k1), QPoint(15, 3));
    pointer.Press();
    pointer.DragBy(20, 10);
    pointer.DragBy(25, 15);
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(ResizerOf(cells[i])->geometry(), windows[i].translated(45, 25)) << i;
        EXPECT_EQ(cells[i]->Control()->geometry(), controls[i]) << i;
    }
    // On release each cell snaps from where its window went: 45 across is
    // one and a half columns (an exact half stays), 25 down one row and a
    // quarter.
    pointer.Release();
    EXPECT_EQ(k1->Bounds(), (TGridCell{.Col = 3, .Row = 4, .ColSize = 2, .RowSize = 2}));
    EXPECT_EQ(k2->Bounds(), (TGridCell{.Col = 1, .Row = 1, .ColSize = 1, .RowSize = 1}));
    EXPECT_EQ(k3->Bounds(), (TGridCell{.Col = 7, .Row = 2, .ColSize = 2, .RowSize = 3}));
    for (const TCellPtr& c : cells) {
        EXPECT_EQ(c->Control()->geometry(), host.Panel->GetCellRect(*c, true));
        EXPECT_EQ(ResizerOf(c)->geometry(), c->Control()->geometry().translated(20, 30)); // back over its control
    }

    // A right-edge drag gives every window the same width while dragging.
    TPointer edge(ResizerOf(k1), QPoint(57, 20));
    edge.Press();
    edge.DragBy(20, 0);
    for (const TCellPtr& c : cells) EXPECT_EQ(ResizerOf(c)->width(), 77);
    edge.Release();
    // 77 wide from line 1: ends at line 4 (107 of 120).
    EXPECT_EQ(k2->Bounds(), (TGridCell{.Col = 1, .Row = 1, .ColSize = 3, .RowSize = 1}));
}
