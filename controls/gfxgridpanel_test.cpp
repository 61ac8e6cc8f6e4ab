// The second grid panel: its defaults, snapping to the nearest line or to
// the containing column, children held on their cells outside design mode
// and followed inside it, the main window's row layout, the order of layout
// and resize notification, design-mode painting and overlay elements.

#include "controls/gfxgridpanel.h"
#include "controls/keystate.h"
#include "testing/gridcells.h"
#include "testing/widgetinput.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

struct TGfxHost {
    QWidget Window;
    TGfxGridPanel* Panel;

    TGfxHost(const QRect& aPanelRect, int aCols, int aRows) {
        Window.setGeometry(100, 100, 600, 700);
        Panel = new TGfxGridPanel(&Window);
        Panel->setGeometry(aPanelRect);
        Panel->SetColCount(aCols);
        Panel->SetRowCount(aRows);
        Window.show();
    }
    QWidget* Add(const QRect& aBounds) {
        auto* child = new QLabel(QStringLiteral("x"), Panel);
        child->setGeometry(aBounds);
        child->show();
        return child;
    }
    TControlGridCell* CellOf(const QWidget* aChild) const { return Panel->FindControlGridCell(aChild); }
};

} // namespace

TEST(GfxGridPanel, NewPanelDefaults) {
    TGfxGridPanel panel;
    EXPECT_EQ(panel.ColCount(), 3);
    EXPECT_EQ(panel.RowCount(), 5);
    EXPECT_TRUE(panel.GridVisible());
    EXPECT_EQ(panel.GridStyle(), gsLines);
    EXPECT_EQ(panel.GridPen().style(), Qt::SolidLine);
    EXPECT_EQ(panel.GridPen().color(), TColorToQColor(clBtnShadow));
    EXPECT_TRUE(panel.AlignOnNearestCell());
    EXPECT_FALSE(panel.DesignMode());
    EXPECT_FALSE(panel.AsyncResize());
}

TEST(GfxGridPanel, EdgesSnapToTheNearestLineOrToTheirColumn) {
    // Columns of 100; the child's left edge lies 90 % into column 2.
    for (const bool nearest : {true, false}) {
        TGfxHost host(QRect(0, 0, 500, 100), 5, 1);
        host.Panel->SetAlignOnNearestCell(nearest);
        const QWidget* child = host.Add(QRect(290, 0, 150, 100));
        const TControlGridCell* cell = host.CellOf(child);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->Col(), nearest ? 3 : 2);
        EXPECT_EQ(cell->ColSize(), nearest ? 1 : 2);
        EXPECT_EQ(child->geometry(), host.Panel->CalcCellRect(*cell, true));
    }
}

TEST(GfxGridPanel, ChildrenHeldOutsideDesignModeFollowedInsideIt) {
    TGfxHost host(QRect(0, 0, 300, 200), 3, 5); // cells of 100 x 40
    TGfxGridPanel& panel = *host.Panel;
    QWidget* child = host.Add(QRect(100, 40, 100, 80));
    TControlGridCell* cell = host.CellOf(child);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->Block(), (TGridCell{.Col = 1, .Row = 1, .ColSize = 1, .RowSize = 2}));

    // Outside design mode a child moved by code goes back to its cell.
    child->move(10, 150);
    panel.Realign();
    EXPECT_EQ(child->geometry(), QRect(100, 40, 100, 80));

    // In design mode the cell follows the child: a move takes the position,
    // a resize all four edges.
    panel.SetDesignMode(true);
    child->move(10, 150);
    EXPECT_EQ(cell->Block(), (TGridCell{.Col = 0, .Row = 4, .ColSize = 1, .RowSize = 1}));
    EXPECT_EQ(child->geometry(), QRect(0, 160, 100, 40));
    child->setGeometry(QRect(90, 30, 215, 130));
    EXPECT_EQ(cell->Block(), (TGridCell{.Col = 1, .Row = 1, .ColSize = 2, .RowSize = 3}));
    EXPECT_EQ(child->geometry(), QRect(100, 40, 200, 120));

    // Only looks up: a control without a cell gets none.
    QLabel stranger;
    EXPECT_EQ(panel.FindControlGridCell(&stranger), nullptr);
    int32_t w = 0, h = 0;
    EXPECT_FALSE(panel.GetGridCellSizeForControl(&stranger, w, h));
    EXPECT_EQ(panel.Cells().Count(), 1);
    EXPECT_TRUE(panel.GetGridCellSizeForControl(child, w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(200, 120));
}

TEST(GfxGridPanel, MainWindowRowsStayWholeWhenResized) {
    // The main window's outer panel: one column, 24 rows, the top bar on
    // rows 0-1 and the work area below.
    TGfxHost host(QRect(0, 0, 300, 600), 1, 24);
    TGfxGridPanel& panel = *host.Panel;
    QWidget* top = host.Add(QRect(0, 0, 300, 50));
    QWidget* work = host.Add(QRect(0, 50, 300, 550));
    ASSERT_EQ(host.CellOf(work)->Block(), (TGridCell{.Col = 0, .Row = 2, .ColSize = 1, .RowSize = 22}));
    int notified = 0;
    panel.SetOnResize([&] {
        // The layout comes first, then the notification.
        EXPECT_EQ(panel.GetYByRow(24), panel.height());
        ++notified;
    });
    struct TCase {
        int Height, TopHeight;
    };
    for (const TCase c : {TCase{611, 51}, TCase{587, 49}, TCase{600, 50}, TCase{630, 53}}) {
        panel.resize(300, c.Height);
        EXPECT_EQ(top->geometry(), QRect(0, 0, 300, c.TopHeight)) << c.Height;
        EXPECT_EQ(work->geometry(), QRect(0, c.TopHeight, 300, c.Height - c.TopHeight)) << c.Height;
    }
    EXPECT_EQ(notified, 4);
}

TEST(GfxGridPanel, DesignModePaintsCellFramesAndShowsElements) {
    TGfxHost host(QRect(20, 30, 300, 200), 3, 5);
    TGfxGridPanel& panel = *host.Panel;
    QWidget* a = host.Add(QRect(0, 0, 100, 40));
    QWidget* b = host.Add(QRect(100, 40, 100, 80));
    TControlGridCell* cellA = host.CellOf(a);
    TControlGridCell* cellB = host.CellOf(b);
    std::vector<std::pair<TControlInfoElement*, bool>> changes;
    panel.OnSelectedCellChange = [&](TControlInfoElement* aElem, bool aValue) { changes.emplace_back(aElem, aValue); };

    panel.SetDesignMode(true);
    for (TControlGridCell* cell : {cellA, cellB}) {
        ASSERT_TRUE(cell->Elem());
        EXPECT_TRUE(cell->Elem()->isVisible());
        EXPECT_EQ(cell->Elem()->parentWidget(), &host.Window);
        EXPECT_EQ(cell->Elem()->geometry(), cell->Control()->geometry().translated(20, 30));
        EXPECT_EQ(cell->Elem()->Caption(), QStringLiteral("QLabel"));
    }

    // Selecting one cell deselects the other; the element shows it.
    panel.SelectOne(cellB);
    EXPECT_TRUE(cellB->Selected());
    EXPECT_TRUE(cellB->Focused());
    EXPECT_FALSE(cellA->Selected());
    EXPECT_EQ(changes, (std::vector<std::pair<TControlInfoElement*, bool>>{{cellB->Elem(), true}}));
    EXPECT_EQ(panel.SelCount(), 1);
    EXPECT_EQ(panel.GetSelectedCells(0), cellB);
    EXPECT_EQ(cellB->Elem()->CapRect(), QRect(50 - 7, 0, 15, 7));

    panel.Redraw();
    const QImage& buffer = panel.GridBuffer();
    const QColor highlight = TColorToQColor(clHighlight), inactive = TColorToQColor(SystemColor(3));
    EXPECT_EQ(buffer.pixelColor(50, 2), inactive);     // band along the top of a's cell
    EXPECT_EQ(buffer.pixelColor(150, 43), highlight);  // b's band
    EXPECT_EQ(buffer.pixelColor(99, 20), inactive);    // a's frame
    EXPECT_EQ(buffer.pixelColor(98, 20), inactive);    // and the one inside it
    EXPECT_EQ(buffer.pixelColor(97, 20), TColorToQColor(clBtnFace));
    EXPECT_EQ(buffer.pixelColor(299, 100), panel.GridPen().color()); // the frame around the grid

    // With Ctrl a second cell joins; deselecting a cell hides its element.
    {
        TScopedKeyState ctrl(Qt::ControlModifier);
        cellA->SetSelected(true);
    }
    EXPECT_EQ(panel.SelCount(), 2);
    cellA->SetSelected(false);
    EXPECT_TRUE(cellA->Elem()->isHidden());
    EXPECT_FALSE(panel.ToggleSelectedCell(nullptr));

    // Leaving design mode hides the elements.
    panel.SetDesignMode(false);
    EXPECT_TRUE(cellB->Elem()->isHidden());
}

TEST(GfxGridPanel, ElementDragSnapsAndTheElementGoesWithItsCell) {
    TGfxHost host(QRect(20, 30, 300, 200), 3, 5);
    TGfxGridPanel& panel = *host.Panel;
    QWidget* b = host.Add(QRect(100, 40, 100, 80));
    TControlGridCell* cell = host.CellOf(b);
    panel.SetDesignMode(true);
    panel.SelectOne(cell);
    TControlInfoElement* elem = cell->Elem();
    std::vector<TControlInfoElement*> moved;
    panel.OnCellMoveResize = [&](TControlInfoElement* aElem) { moved.push_back(aElem); };

    // The whole top band resizes the top edge; the middle moves.
    SendMouse(elem, QEvent::MouseMove, QPoint(20, 2), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(elem->PreResizeType(), ertTopSize);
    SendMouse(elem, QEvent::MouseMove, QPoint(50, 40), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(elem->PreResizeType(), ertMove);
    MousePress(elem, QPoint(50, 40));
    MouseMove(elem, QPoint(110, 40)); // 60 across: past half a column
    EXPECT_EQ(cell->Block(), (TGridCell{.Col = 2, .Row = 1, .ColSize = 1, .RowSize = 2}));
    EXPECT_EQ(b->geometry(), QRect(200, 40, 100, 80));
    EXPECT_EQ(elem->geometry(), QRect(220, 70, 100, 80));
    MouseRelease(elem, QPoint(50, 40));
    EXPECT_EQ(moved, (std::vector<TControlInfoElement*>{elem}));

    // The control goes: its cell is freed and the element with it.
    const QPointer<TControlInfoElement> watch(elem);
    delete b;
    EXPECT_EQ(panel.Cells().Count(), 0);
    EXPECT_TRUE(elem->isHidden());
    EXPECT_EQ(elem->Cell(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    panel.SetColCount(4); // shows the elements of what is left: nothing
}

TEST(GfxGridPanel, RecalcControlAsksAboutEveryControlInside) {
    TGfxHost host(QRect(0, 0, 300, 200), 3, 5);
    TGfxGridPanel& panel = *host.Panel;
    QWidget* l1 = host.Add(QRect(0, 0, 100, 40));
    auto* nested = new TGfxGridPanel(&panel);
    nested->setGeometry(100, 0, 100, 40);
    nested->show();
    auto* l2 = new QLabel(nested);
    l2->show();
    nested->SetAutoRecalcChildControlsFont(true); // it looks after its own children
    QWidget* box = host.Add(QRect(200, 0, 100, 40));
    auto* l3 = new QLabel(box);

    std::vector<QWidget*> asked;
    panel.OnRecalcControl = [&](TGfxGridPanel* aSender, QWidget* aControl, bool& aAllowRecalc) {
        EXPECT_EQ(aSender, &panel);
        EXPECT_TRUE(aAllowRecalc);
        asked.push_back(aControl);
    };
    panel.SetAutoRecalcChildControlsFont(true);
    EXPECT_EQ(asked, (std::vector<QWidget*>{l1, nested, box, l3}));
}
