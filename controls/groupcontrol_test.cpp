#include "controls/groupcontrol.h"

#include "controls/gfxsplitter.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

struct TGroupFixture {
    TGroupFixture() {
        form.resize(500, 400);
        group = new TLyxGroupControl(&form);
        group->SetCaption(QStringLiteral("Условия"));
        group->SetOnBeforeCollapse([this](TLyxGroupControl*) { events << QStringLiteral("before collapse"); });
        group->SetOnAfterCollapse([this](TLyxGroupControl*) { events << QStringLiteral("after collapse"); });
        group->SetOnBeforeExpand([this](TLyxGroupControl*) { events << QStringLiteral("before expand"); });
        group->SetOnAfterExpand([this](TLyxGroupControl*) { events << QStringLiteral("after expand"); });
        client = new QWidget(&form);
        SetAlign(client, alClient);
    }
    void Show() {
        form.show();
        group->show();
        form.activateWindow();
        EXPECT_TRUE(PumpUntil([this] { return form.isActiveWindow(); }));
    }

    QWidget form;
    TLyxGroupControl* group;
    QWidget* client;
    QStringList events;
};

} // namespace

// A left group given 250 pixels comes back to 250; resized by the user to
// 180 it comes back to 180. Children get no room while it is collapsed.
TEST(GroupControl, CollapsingRemembersTheUsersSize) {
    TGroupFixture f;
    f.group->resize(250, 100);
    f.group->SetAlign(alLeft);
    auto* child = new QWidget(f.group);
    SetAlign(child, alClient);
    f.Show();
    EXPECT_EQ(f.group->geometry(), QRect(0, 0, 250, 400));
    EXPECT_EQ(child->geometry(), QRect(0, 23, 250, 377));
    EXPECT_EQ(f.client->x(), 250);

    f.group->SetExpanded(false);
    EXPECT_EQ(f.group->width(), 23);
    EXPECT_TRUE(f.group->IsHeaderVertical());
    EXPECT_EQ(f.group->HeaderRect(), QRect(0, 0, 23, 400));
    EXPECT_TRUE(child->width() == 0 || child->height() == 0);
    EXPECT_EQ(f.client->x(), 23);
    f.group->SetExpanded(true);
    EXPECT_EQ(f.group->width(), 250);
    EXPECT_EQ(f.events, QStringList({"before collapse", "after collapse", "before expand", "after expand"}));

    f.group->resize(180, f.group->height());
    EXPECT_EQ(f.group->ExpandedSize(), 180);
    f.group->SetExpanded(false);
    f.group->SetExpanded(true);
    EXPECT_EQ(f.group->width(), 180);

    f.group->SetExpandedSize(5);
    EXPECT_EQ(f.group->ExpandedSize(), 23);
    EXPECT_EQ(f.group->width(), 23);
}

// Collapsed, the splitter beside the group is hidden and resizing from
// outside is refused; expanded, never below the header.
TEST(GroupControl, ResizingFromOutside) {
    TGroupFixture f;
    auto* splitter = new TGfxSplitter(&f.form);
    splitter->resize(5, 10);
    f.group->resize(200, 100);
    f.group->SetAlign(alLeft);
    f.group->SetSplitter(splitter);
    f.Show();
    EXPECT_EQ(splitter->x(), 200);
    EXPECT_TRUE(splitter->isVisible());

    // Dragging the splitter resizes the expanded group.
    MousePress(splitter, {2, 50});
    MouseMove(splitter, {-38, 50});
    MouseRelease(splitter, {-38, 50});
    EXPECT_EQ(f.group->width(), 160);
    EXPECT_EQ(f.group->ExpandedSize(), 160);

    f.group->SetExpanded(false);
    EXPECT_FALSE(splitter->isVisible());
    f.group->resize(300, f.group->height());
    EXPECT_EQ(f.group->width(), 23);
    f.group->SetExpanded(true);
    EXPECT_EQ(f.group->width(), 160);
    EXPECT_TRUE(splitter->isVisible());
    f.group->resize(10, f.group->height());
    EXPECT_EQ(f.group->width(), 23);
}

// The splitter of a bottom group ends up directly above it, whatever order
// the two were docked in.
TEST(GroupControl, SplitterStaysAdjacent) {
    TGroupFixture f;
    auto* splitter = new TGfxSplitter(&f.form);
    splitter->resize(10, 5);
    SetAlign(splitter, alBottom);
    f.group->resize(100, 120);
    f.group->SetAlign(alBottom);
    f.group->SetSplitter(splitter);
    f.Show();
    f.group->SetExpanded(false);
    EXPECT_EQ(f.group->geometry(), QRect(0, 400 - 23, 500, 23));
    f.group->SetExpanded(true);
    EXPECT_EQ(f.group->geometry(), QRect(0, 400 - 120, 500, 120));
    EXPECT_EQ(splitter->geometry(), QRect(0, 400 - 125, 500, 5));
    EXPECT_EQ(f.client->geometry().bottom() + 1, splitter->y());
}

// A group that fills its parent has no button and ignores every request to
// collapse.
TEST(GroupControl, FillingGroupCannotCollapse) {
    TGroupFixture f;
    delete f.client;
    f.group->SetAlign(alClient);
    f.group->setFocusPolicy(Qt::StrongFocus);
    f.Show();
    KeyPress(f.group, Qt::Key_Space);
    MouseClick(f.group, f.group->ButtonRect().center());
    MouseDoubleClick(f.group, {200, 10});
    f.group->SetExpanded(false);
    EXPECT_TRUE(f.group->Expanded());
    EXPECT_TRUE(f.events.isEmpty());
    EXPECT_EQ(f.group->geometry(), QRect(0, 0, 500, 400));
}

TEST(GroupControl, ButtonHeaderAndKeys) {
    TGroupFixture f;
    f.group->resize(100, 150);
    f.group->SetAlign(alTop);
    f.group->setFocusPolicy(Qt::StrongFocus);
    f.Show();
    // Header on top, button at its start, centred across its thickness.
    EXPECT_EQ(f.group->HeaderRect(), QRect(0, 0, 500, 23));
    EXPECT_EQ(f.group->ButtonRect(), QRect(1, 1, 21, 21));
    f.group->SetExpandButtonPosition(TExpandButtonPosition::AtEnd);
    EXPECT_EQ(f.group->ButtonRect(), QRect(500 - 1 - 21, 1, 21, 21));
    f.group->SetExpandButtonPosition(TExpandButtonPosition::AtCenter);
    EXPECT_EQ(f.group->ButtonRect(), QRect((500 - 21) / 2, 1, 21, 21));
    f.group->SetExpandButtonPosition(TExpandButtonPosition::AtBegin);

    // A press on the button released elsewhere does nothing; a click toggles.
    MousePress(f.group, {10, 10});
    MouseRelease(f.group, {100, 10});
    EXPECT_TRUE(f.group->Expanded());
    MouseClick(f.group, {10, 10});
    EXPECT_FALSE(f.group->Expanded());
    EXPECT_EQ(f.group->height(), 23);
    EXPECT_TRUE(f.group->hasFocus());
    // A double click in the header away from the button toggles too.
    MouseDoubleClick(f.group, {200, 10});
    EXPECT_TRUE(f.group->Expanded());
    EXPECT_EQ(f.group->height(), 150);

    KeyPress(f.group, Qt::Key_Left);
    EXPECT_FALSE(f.group->Expanded());
    KeyPress(f.group, Qt::Key_Right);
    EXPECT_TRUE(f.group->Expanded());
    KeyPress(f.group, Qt::Key_Right);
    EXPECT_TRUE(f.group->Expanded());
    KeyPress(f.group, Qt::Key_Space);
    EXPECT_FALSE(f.group->Expanded());

    // A header on the right of an expanded group; collapsed, a top group's
    // header lies along the bottom edge.
    f.group->SetExpanded(true);
    f.group->SetHeaderPosition(hpRight);
    EXPECT_EQ(f.group->HeaderRect(), QRect(500 - 23, 0, 23, 150));
    EXPECT_EQ(f.group->ChildrenRect(), QRect(0, 0, 500 - 23, 150));
    f.group->SetExpanded(false);
    EXPECT_EQ(f.group->HeaderRect(), QRect(0, 0, 500, 23));
    EXPECT_TRUE(f.group->ChildrenRect().isEmpty());
}

TEST(GroupControl, ChildFocusIsTracked) {
    TGroupFixture f;
    f.group->SetAlign(alTop);
    auto* edit = new QWidget(f.group);
    edit->setFocusPolicy(Qt::StrongFocus);
    SetAlign(edit, alClient);
    f.client->setFocusPolicy(Qt::StrongFocus);
    f.Show();
    edit->setFocus();
    EXPECT_TRUE(f.group->ChildFocused());
    f.client->setFocus();
    EXPECT_FALSE(f.group->ChildFocused());
}
