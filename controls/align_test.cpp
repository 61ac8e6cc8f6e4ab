#include "controls/align.h"

#include "controls/gfxsplitter.h"
#include "testing/pump.h"
#include "testing/widgetinput.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

QWidget* Child(QWidget* aParent, QSize aSize, TAlign aAlign) {
    auto* w = new QWidget(aParent);
    w->resize(aSize);
    SetAlign(w, aAlign);
    return w;
}

} // namespace

TEST(Align, EdgesFirstInOrderThenClientTakesWhatRemains) {
    QWidget parent;
    parent.resize(300, 200);
    SetPadding(&parent, QMargins(5, 5, 5, 5));
    // Created in mixed order: each alignment keeps its own creation order.
    QWidget* top1 = Child(&parent, {10, 20}, alTop);
    QWidget* left = Child(&parent, {30, 10}, alLeft);
    QWidget* bottom = Child(&parent, {10, 10}, alBottom);
    QWidget* top2 = Child(&parent, {10, 15}, alTop);
    QWidget* right = Child(&parent, {40, 10}, alRight);
    QWidget* client = Child(&parent, {1, 1}, alClient);
    QWidget* free = new QWidget(&parent);
    free->setGeometry(7, 7, 3, 3);
    parent.show();

    const struct {
        QWidget* Control;
        QRect Expected;
    } cases[] = {
        {top1, QRect(5, 5, 290, 20)},    {top2, QRect(5, 25, 290, 15)},  {bottom, QRect(5, 185, 290, 10)},
        {left, QRect(5, 40, 30, 145)},   {right, QRect(255, 40, 40, 145)}, {client, QRect(35, 40, 220, 145)},
        {free, QRect(7, 7, 3, 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Control->geometry(), c.Expected);
    EXPECT_EQ(AlignOf(top2), alTop);
    EXPECT_EQ(AlignOf(free), alNone);

    // Resizing a docked control moves the others at once; a hidden one
    // gives its room away; margins keep space around one control.
    top1->resize(top1->width(), 30);
    EXPECT_EQ(top2->geometry(), QRect(5, 35, 290, 15));
    EXPECT_EQ(client->geometry(), QRect(35, 50, 220, 135));
    left->hide();
    PumpUntil([&] { return client->geometry().x() == 5; });
    EXPECT_EQ(client->geometry(), QRect(5, 50, 250, 135));
    SetAlignMargins(right, QMargins(2, 3, 4, 5));
    EXPECT_EQ(right->geometry(), QRect(251, 53, 40, 127));
    EXPECT_EQ(client->geometry(), QRect(5, 50, 244, 135));
    // The parent growing stretches the docked controls along their edges.
    parent.resize(400, 200);
    EXPECT_EQ(top2->geometry(), QRect(5, 35, 390, 15));
    EXPECT_EQ(right->geometry().x(), 351);
}

TEST(Align, ASplitterResizesTheControlDockedBeforeIt) {
    QWidget parent;
    parent.resize(400, 100);
    QWidget* left = Child(&parent, {100, 10}, alLeft);
    auto* splitter = new TGfxSplitter(&parent);
    splitter->resize(5, 10);
    SetAlign(splitter, alLeft);
    QWidget* client = Child(&parent, {1, 1}, alClient);
    QWidget* bottom = Child(&parent, {10, 40}, alBottom);
    auto* hsplitter = new TGfxSplitter(&parent);
    hsplitter->resize(10, 4);
    SetAlign(hsplitter, alBottom);
    parent.show();
    ASSERT_EQ(splitter->geometry(), QRect(100, 0, 5, 56));
    EXPECT_FALSE(splitter->IsHorizontal());
    EXPECT_TRUE(hsplitter->IsHorizontal());

    MousePress(splitter, {2, 10});
    MouseMove(splitter, {52, 10});
    EXPECT_EQ(left->width(), 150);
    EXPECT_EQ(client->geometry().x(), 155);
    // Never below the smallest size, nor past the far side.
    MouseMove(splitter, {-500, 10});
    EXPECT_EQ(left->width(), TGfxSplitter::kMinSize);
    MouseMove(splitter, {900, 10});
    EXPECT_EQ(left->width(), 400 - TGfxSplitter::kMinSize);
    MouseRelease(splitter, {900, 10});

    // A bottom splitter drags upwards to grow the control below it.
    MousePress(hsplitter, {5, 1});
    MouseMove(hsplitter, {5, -9});
    MouseRelease(hsplitter, {5, -9});
    EXPECT_EQ(bottom->geometry(), QRect(0, 50, 400, 50));
}
