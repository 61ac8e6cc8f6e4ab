/*
 * Drives a tab strip with synthetic mouse, key and leave events and checks its layout, selection,
 * hints and drawing. A shared fixture writes each callback into one string list, so a test
 * compares the order of calls as well as the calls themselves. The hint delays run on a manual
 * timer that a test fires by hand, so nothing waits for real time. The last test renders the strip
 * into an image and reads single pixels from it.
 */
#include "controls/tabcontrol.h"

#include "testing/manualtimer.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The handlers write "changing", "change N" and "click" into events, and allow is the answer given
// to OnChanging. They capture this, so the fixture has to stay where it was built. Tests clear
// events between steps, so each expected list covers one step.
struct TStripFixture {
    explicit TStripFixture(const QStringList& aCaptions) : timer(std::make_shared<TManualTimer>()), strip(nullptr, timer) {
        strip.resize(600, 32);
        // The tabs are added before the handlers are set, so nothing that happens while adding
        // shows up in events.
        for (const QString& caption : aCaptions) strip.Tabs()->Add()->SetCaption(caption);
        strip.SetOnChanging([this](TLyxTabControl*, bool& aAllow) {
            events << QStringLiteral("changing");
            aAllow = allow;
        });
        strip.SetOnChange([this](TLyxTabControl* s) { events << QStringLiteral("change %1").arg(s->TabIndex()); });
        strip.SetOnTabClick([this](TLyxTabControl*) { events << QStringLiteral("click"); });
    }
    TTabCollectionItem* Tab(int aIndex) { return strip.Tabs()->Items(aIndex); }
    QPoint Centre(int aIndex) { return Tab(aIndex)->BoundsRect().center(); }

    // Declared before strip because members are initialised in this order and the strip's
    // constructor takes the timer.
    std::shared_ptr<TManualTimer> timer;
    TLyxTabControl strip;
    QStringList events;
    bool allow = true;
};

// The width expected of a tab sized by its caption: the caption measured together with one extra
// W, plus 15 pixels. If the two measure 60 pixels, the tab is 75 wide. It doesn't hold for an
// empty caption, which gets TabWidth instead.
int AutoWidth(const QFont& aFont, const QString& aCaption) {
    return QFontMetrics(aFont).horizontalAdvance(aCaption + u'W') + 15;
}

} // namespace

// Four tabs, the second without a caption and the third hidden, cover the sources of a tab's
// width: the caption, the fallback of 40, the picture and a fixed width.
TEST(TabControl, LayoutWidths) {
    TStripFixture f({QStringLiteral("Работа"), QString(), QStringLiteral("Архив"), QStringLiteral("Настройки")});
    f.Tab(2)->SetVisible(false);
    const QFont font = f.strip.font();
    const int w0 = AutoWidth(font, QStringLiteral("Работа"));
    EXPECT_EQ(f.Tab(0)->BoundsRect(), QRect(0, 0, w0, 32));
    EXPECT_EQ(f.Tab(1)->BoundsRect(), QRect(w0, 0, 40, 32)) << "nothing to measure: TabWidth";
    EXPECT_TRUE(f.Tab(2)->BoundsRect().isEmpty());
    EXPECT_EQ(f.Tab(3)->BoundsRect().x(), w0 + 40) << "a hidden tab takes no place";
    // The fourth tab begins at w0 + 40, so this point lies one pixel inside it. The hidden tab
    // before it must not be found.
    EXPECT_EQ(f.strip.TabAt({w0 + 41, 5}), f.Tab(3));

    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    f.Tab(1)->SetPicture(picture);
    // Pictures are off by default, so the 16 pixel picture counts only from here on: 16 + 6 makes
    // 22 instead of the fallback 40.
    f.strip.SetShowPictures(true);
    EXPECT_EQ(f.Tab(1)->BoundsRect().width(), 16 + 6);
    EXPECT_EQ(f.Tab(0)->BoundsRect().width(), w0);
    f.strip.SetTabAutoSize(false);
    f.strip.SetTabWidth(70);
    EXPECT_EQ(f.Tab(0)->BoundsRect().width(), 70);
    // Two visible tabs of 70 stand before this one; the hidden tab still adds nothing.
    EXPECT_EQ(f.Tab(3)->BoundsRect().x(), 140);
}

// OnTabClick comes before OnChanging, and OnChange last, only when the selection really changed. A
// veto therefore stops the change but not the click.
TEST(TabControl, SelectionByMouseKeysAndVeto) {
    TStripFixture f({QStringLiteral("Один"), QStringLiteral("Два"), QStringLiteral("Три")});
    MouseClick(&f.strip, f.Centre(1));
    EXPECT_EQ(f.events, QStringList({"click", "changing", "change 1"}));
    EXPECT_EQ(f.strip.TabSelected(), f.Tab(1));

    f.events.clear();
    // A right click selects the tab too; it only leaves out OnTabClick.
    MouseClick(&f.strip, f.Centre(2), Qt::RightButton);
    EXPECT_EQ(f.events, QStringList({"changing", "change 2"})) << "only the left button clicks";
    f.events.clear();
    MouseClick(&f.strip, f.Centre(2));
    EXPECT_EQ(f.events, QStringList({"click", "changing"})) << "the same tab: no change";

    f.events.clear();
    f.allow = false;
    // Both attempts are vetoed, so tab 2 stays selected. The key leaves one "changing", the mouse
    // a "click" and a "changing".
    KeyPress(&f.strip, Qt::Key_Left);
    MouseClick(&f.strip, f.Centre(0));
    EXPECT_EQ(f.strip.TabIndex(), 2);
    EXPECT_EQ(f.strip.TabSelected(), f.Tab(2));
    EXPECT_EQ(f.events, QStringList({"changing", "click", "changing"}));

    f.allow = true;
    f.events.clear();
    // At the end of the strip the key is dropped before OnChanging is asked, so the list stays
    // empty although changes are allowed.
    KeyPress(&f.strip, Qt::Key_Right);
    EXPECT_TRUE(f.events.isEmpty()) << "no tab after the last";
    // Three presses give two changes, 2 to 1 and 1 to 0; the remaining press leaves no event.
    KeyPress(&f.strip, Qt::Key_Up);
    KeyPress(&f.strip, Qt::Key_Left);
    KeyPress(&f.strip, Qt::Key_Left);
    EXPECT_EQ(f.strip.TabIndex(), 0);
    EXPECT_EQ(f.events, QStringList({"changing", "change 1", "changing", "change 0"}));

    f.events.clear();
    // ApplyTabIndex still asks OnChanging; it is only OnChange that stays silent.
    f.strip.ApplyTabIndex(2);
    EXPECT_EQ(f.strip.TabSelected(), f.Tab(2));
    EXPECT_EQ(f.events, QStringList{"changing"});
    // An index out of range is kept as given, not clamped: TabIndex says 7 while no tab is
    // selected. Code that needs the tab has to look at TabSelected.
    f.strip.SetTabIndex(7);
    EXPECT_EQ(f.strip.TabSelected(), nullptr);
    EXPECT_EQ(f.strip.TabIndex(), 7);
}

// Hiding the selected tab moves the selection to the next visible tab, or
// the nearest before it when none follows.
TEST(TabControl, HidingTheSelectedTab) {
    TStripFixture f({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
    f.strip.SetTabIndex(1);
    f.Tab(2)->SetVisible(false);
    f.events.clear();
    // C is already hidden, so the search after B passes over index 2 and takes D at index 3.
    f.Tab(1)->SetVisible(false);
    EXPECT_EQ(f.strip.TabIndex(), 3);
    EXPECT_EQ(f.events, QStringList({"changing", "change 3"}));

    f.events.clear();
    // Nothing follows D, and C and B before it are hidden, so the search backwards ends at A.
    f.Tab(3)->SetVisible(false);
    EXPECT_EQ(f.strip.TabIndex(), 0);
    EXPECT_EQ(f.strip.TabSelected(), f.Tab(0));
    EXPECT_EQ(f.events, QStringList({"changing", "change 0"}));

    // A deleted selected tab is no longer selected; its index now names a
    // hidden tab, so the next visible one is taken.
    f.Tab(3)->SetVisible(true);
    // Held as a pointer because the delete shifts the indexes: D moves from 3 to 2. The pointer
    // stays valid since the collection owns each tab in its own allocation.
    TTabCollectionItem* d = f.Tab(3);
    f.strip.Tabs()->Delete(0);
    EXPECT_EQ(f.strip.TabIndex(), 2);
    EXPECT_EQ(f.strip.TabSelected(), d);
    f.strip.Clear();
    EXPECT_EQ(f.strip.TabIndex(), -1);
    EXPECT_EQ(f.strip.Tabs()->Count(), 0);
}

// Resting on a tab with a note shows the hint 300 ms later, for 1500 ms;
// leaving the strip hides it.
TEST(TabControl, HintOfATabWithANote) {
    TStripFixture f({QStringLiteral("Работа"), QStringLiteral("Архив")});
    f.strip.show();
    f.Tab(0)->SetNote(QStringLiteral("Данные блока"));
    // Moves without a button are hovering, which sets the highlighted tab whether or not it has a
    // note.
    MouseMove(&f.strip, f.Centre(1), Qt::NoButton);
    EXPECT_EQ(f.strip.TabHighlighted(), f.Tab(1));
    EXPECT_EQ(f.timer->Count(), 0u) << "no note: no hint";

    MouseMove(&f.strip, f.Centre(0), Qt::NoButton);
    EXPECT_EQ(f.timer->Interval(QStringLiteral("show")), 300);
    f.timer->Fire(QStringLiteral("show"));
    TSubHintWnd& hint = f.strip.HintWindow();
    ASSERT_TRUE(hint.IsVisible());
    EXPECT_EQ(hint.Name(), QStringLiteral("SubHintWnd"));
    // The three parts of the hint are separated by carriage returns: the caption marked with an
    // asterisk, a line with a dash, then the note.
    EXPECT_EQ(hint.HintText(), QStringLiteral("*Работа\r-\rДанные блока"));
    EXPECT_EQ(hint.HintRect().topLeft(), f.strip.mapToGlobal(f.Centre(0)) + QPoint(16, 16));
    EXPECT_EQ(f.timer->Interval(QStringLiteral("hide")), 1500);

    // The leave event is sent directly, as no real pointer is over the strip.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.strip, &leave);
    EXPECT_EQ(f.strip.TabHighlighted(), nullptr);
    EXPECT_FALSE(hint.IsVisible());
}

TEST(TabControl, AssigningTabs) {
    TStripFixture f({QStringLiteral("A")});
    TTabCollectionItems other;
    TTabCollectionItem* source = other.Add();
    source->SetCaption(QStringLiteral("Новая"));
    source->SetNote(QStringLiteral("заметка"));
    // Hidden and 42 both differ from the defaults of a new tab, so the checks below would notice
    // if either were copied.
    source->SetVisible(false);
    source->SetData(42);
    f.strip.Tabs()->SetItems(0, *source);
    EXPECT_EQ(f.Tab(0)->Caption(), QStringLiteral("Новая"));
    EXPECT_EQ(f.Tab(0)->Note(), QStringLiteral("заметка"));
    EXPECT_TRUE(f.Tab(0)->Visible()) << "visibility and data are not copied";
    EXPECT_EQ(f.Tab(0)->Data(), 0);
    EXPECT_EQ(f.Tab(0)->BoundsRect().width(), AutoWidth(f.strip.font(), QStringLiteral("Новая")));
    // The source now has two tabs and the strip one, so assigning has to add a tab as well as
    // copy.
    other.Add()->SetCaption(QStringLiteral("Вторая"));
    f.strip.SetTabs(other);
    ASSERT_EQ(f.strip.Tabs()->Count(), 2);
    EXPECT_EQ(f.Tab(1)->Caption(), QStringLiteral("Вторая"));
    EXPECT_EQ(f.strip.Tabs()->FindItemID(f.Tab(1)->ID()), f.Tab(1));
}

namespace {

// Compares channel by channel: with the default tolerance a difference of 6 in red still passes, 7
// in any one channel fails.
bool Near(QColor aA, QColor aB, int aTolerance = 6) {
    return std::abs(aA.red() - aB.red()) <= aTolerance && std::abs(aA.green() - aB.green()) <= aTolerance &&
           std::abs(aA.blue() - aB.blue()) <= aTolerance;
}

} // namespace

// The main window's colours: the selected face runs from #0099FF to #333333
// under a white bold caption; the tab before it has no shadow strip, the
// tab after it has one.
TEST(TabControl, PictureOfTheStrip) {
    TStripFixture f({QStringLiteral("Работа"), QStringLiteral("Архив"), QStringLiteral("Данные блока"),
                     QStringLiteral("Журнал")});
    TLyxTabControl& s = f.strip;
    // At 34 pixels high the rows run from 0 to 33, so row 33 below is the last one of the
    // gradient.
    s.resize(460, 34);
    s.SetActiveTabFirstColor(HtmlToColor(QStringLiteral("#0099FF")));
    s.SetActiveTabLastColor(HtmlToColor(QStringLiteral("#333333")));
    s.SetActiveTabFontColor(clWhite);
    s.SetInactiveTabFirstColor(clBtnFace);
    s.SetInactiveTabLastColor(clBtnFace);
    s.SetInactiveTabFontColor(clBtnText);
    s.SetBgFirstColor(clBtnFace);
    s.SetBgLastColor(clBtnFace);
    s.SetTabIndex(1);
    // The format without alpha lets pixels be compared directly with opaque colours.
    const QImage image = s.grab().toImage().convertToFormat(QImage::Format_RGB32);
    SavePng(image, PicturePath(QStringLiteral("tab_strip.png")));

    const QRect selected = f.Tab(1)->BoundsRect();
    const QColor face = TColorToQColor(clBtnFace);
    EXPECT_TRUE(Near(image.pixelColor(selected.left() + 2, 1), QColor(0x00, 0x99, 0xFF)));
    EXPECT_TRUE(Near(image.pixelColor(selected.left() + 2, 33), QColor(0x33, 0x33, 0x33)));
    EXPECT_EQ(image.pixelColor(selected.left() + 2, 0), face) << "the top row stays background";
    // Counts pure white pixels where the caption stands, stopping short of the strip on the right.
    // The limit of 20 is low because the number depends on the font.
    int white = 0;
    for (int x = selected.left(); x < selected.right() - 3; ++x)
        for (int y = 8; y < 26; ++y) white += image.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_GT(white, 20);
    // Right-hand strips: from the button shadow on the selected tab, none on
    // the tab before it, a lighter shade on the tab after it.
    EXPECT_TRUE(Near(image.pixelColor(selected.right() - 2, 20), TColorToQColor(clBtnShadow), 30));
    const QRect before = f.Tab(0)->BoundsRect(), after = f.Tab(2)->BoundsRect();
    EXPECT_EQ(image.pixelColor(before.right(), 20), face);
    EXPECT_EQ(image.pixelColor(before.left() + 2, 20), face);
    EXPECT_TRUE(Near(image.pixelColor(after.right(), 20), TColorToQColor(TLyxTabControl::LighterShade(clBtnFace)), 3));
    // Needed beside the check above: the lighter shade could lie within 3 of the plain face, and
    // then a missing strip would pass unnoticed.
    EXPECT_NE(image.pixelColor(after.right(), 20), face);
}
