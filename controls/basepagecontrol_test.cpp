// The page-control base: which page is shown, the veto and change events
// around every change, page data that follows its page, and the frame of
// the pages panel.

#include "controls/basepagecontrol.h"

#include "foundation/exceptions.h"

#include <QLabel>
#include <gtest/gtest.h>
#include <set>
#include <utility>

using namespace dunel;

namespace {

// A shown page control whose events are written down as text.
struct TPages {
    QWidget Window;
    // Owned by Window as its child, hence the raw pointer.
    TBasePageControl* Control;
    QStringList Log;
    // Page indexes that OnPageChanging refuses; empty allows every change.
    std::set<int> Vetoed;

    TPages() {
        Window.resize(300, 200);
        Control = new TBasePageControl(&Window);
        Control->setGeometry(0, 0, 300, 200);
        Control->OnAfterPageCreate = [this](QWidget*) { Log << QStringLiteral("created"); };
        Control->OnPageNew = [this](TBasePageControl*, QWidget* aPage) {
            // Fails if NewPage ever parents the page before reporting it.
            EXPECT_EQ(aPage->parentWidget(), nullptr); // placed afterwards
            Log << QStringLiteral("new");
        };
        Control->OnPageChanging = [this](TBasePageControl*, int32_t aIndex, bool& aAllow) {
            aAllow = !Vetoed.contains(aIndex);
            Log << QStringLiteral("changing %1%2").arg(aIndex).arg(aAllow ? "" : " refused");
        };
        Control->OnPageChange = [this](TBasePageControl* aSender) {
            // Reads the index back from the control, so the log also proves that it is stored
            // before the event.
            Log << QStringLiteral("change %1").arg(aSender->ActivePageIndex());
        };
        Control->OnPageDelete = [this](TBasePageControl*, int32_t aIndex) {
            Log << QStringLiteral("deleted %1").arg(aIndex);
        };
        Control->OnClear = [this](TBasePageControl*) { Log << QStringLiteral("clear"); };
        // Children of a hidden window are never visible, so without this Shown would always be
        // empty.
        Window.show();
    }
    void AddPages(int aCount) {
        for (int i = 0; i < aCount; ++i) Control->NewPage();
    }
    // The indexes of the pages on screen.
    std::vector<int> Shown() const {
        std::vector<int> shown;
        for (int i = 0; i < Control->PageCount(); ++i)
            if (Control->GetPages(i)->isVisible()) shown.push_back(i);
        return shown;
    }
    // Hands over the log and empties it, so each check sees only the events since the previous
    // Take.
    QStringList Take() { return std::exchange(Log, {}); }
};

} // namespace

// Covers the event order of NewPage, the geometry of a placed page and an active index outside the
// pages.
TEST(BasePageControl, FirstPageBecomesActiveLaterOnesStayHidden) {
    TPages pages;
    TBasePageControl& control = *pages.Control;
    EXPECT_EQ(control.ActivePageIndex(), -1);
    EXPECT_EQ(control.ActivePage(), nullptr);
    QWidget* first = control.NewPage();
    // The two creation events come before the page is placed, the two change events after it.
    EXPECT_EQ(pages.Take(), (QStringList{"created", "new", "changing 0", "change 0"}));
    pages.AddPages(2);
    // The active index is already 0, so later pages cause no change events.
    EXPECT_EQ(pages.Take(), (QStringList{"created", "new", "created", "new"}));
    EXPECT_EQ(control.PageCount(), 3);
    EXPECT_EQ(pages.Shown(), (std::vector<int>{0}));
    EXPECT_EQ(control.ActivePage(), first);
    EXPECT_EQ(control.IndexOfPage(first), 0);
    // A widget that is not a page gives -1 rather than an exception.
    EXPECT_EQ(control.IndexOfPage(&pages.Window), -1);
    // Pages fill the pages panel, which fills the control inside its frame.
    EXPECT_EQ(control.PanelPages()->geometry(), QRect(0, 0, 300, 200));
    // The default frame width of 1 takes 2 off each dimension: 300 - 2 = 298 and 200 - 2 = 198.
    EXPECT_EQ(first->geometry(), QRect(1, 1, 298, 198));
    EXPECT_THROW(control.GetPages(3), EArgumentOutOfRangeException);

    // An index outside the pages hides every page and is kept.
    control.SetActivePageIndex(7);
    EXPECT_EQ(control.ActivePageIndex(), 7);
    EXPECT_TRUE(pages.Shown().empty());
    EXPECT_EQ(control.ActivePage(), nullptr);
    // Setting the same index again returns before the veto, so the log below holds a single pair
    // of events.
    control.SetActivePageIndex(7);
    EXPECT_EQ(pages.Take(), (QStringList{"changing 7", "change 7"}));
}

// NextPage and PrevPage step over refused pages, and a direct SetActivePageIndex obeys the same
// veto.
TEST(BasePageControl, VetoedPagesAreSkipped) {
    TPages pages;
    TBasePageControl& control = *pages.Control;
    pages.AddPages(4);
    pages.Take();
    pages.Vetoed = {1};
    control.NextPage(); // asked for 1 (refused), then 2 twice: once to find it, once to change
    EXPECT_EQ(pages.Take(), (QStringList{"changing 1 refused", "changing 2", "changing 2", "change 2"}));
    EXPECT_EQ(pages.Shown(), (std::vector<int>{2}));
    // From 2, page 1 is still refused, so the search goes on to 0.
    control.PrevPage();
    EXPECT_EQ(control.ActivePageIndex(), 0);
    pages.Vetoed = {1, 2, 3};
    pages.Take();
    // With every following page refused the search runs off the end: three questions, no change
    // event.
    control.NextPage();
    EXPECT_EQ(control.ActivePageIndex(), 0);
    EXPECT_EQ(pages.Take(), (QStringList{"changing 1 refused", "changing 2 refused", "changing 3 refused"}));
    control.SetActivePageIndex(3);
    EXPECT_EQ(control.ActivePageIndex(), 0);
    // Asks the veto without changing the page.
    EXPECT_FALSE(control.CanChangeActivePageIndex(2));
}

// After a deletion the active index is kept if a page still has it, and the values move along with
// their pages.
TEST(BasePageControl, DeletingPagesKeepsTheActiveIndexAndTheData) {
    TPages pages;
    TBasePageControl& control = *pages.Control;
    pages.AddPages(4);
    for (int i = 0; i < 4; ++i) control.SetPagesData(i, QStringLiteral("data %1").arg(i));
    // The last of the four pages, at index 3; it moves to index 2 once page 0 is gone.
    QWidget* third = control.GetPages(3);
    control.SetActivePageIndex(2);
    pages.Take();

    // Deleting page 0 with page 2 active: the former page 3 is now at 2 and active.
    control.DeletePage(0);
    // The index is 2 before and after, yet the full change runs, because a different page now
    // stands there.
    EXPECT_EQ(pages.Take(), (QStringList{"deleted 0", "changing 2", "change 2"}));
    EXPECT_EQ(control.ActivePage(), third);
    EXPECT_EQ(pages.Shown(), (std::vector<int>{2}));
    // The values moved down by one with their pages: old 1 is at 0, old 3 at 2.
    EXPECT_EQ(control.GetPagesData(0), QVariant(QStringLiteral("data 1")));
    EXPECT_EQ(control.GetPagesData(2), QVariant(QStringLiteral("data 3")));
    // Three values are left, so 3 is the first index outside the list.
    EXPECT_THROW(control.GetPagesData(3), EArgumentOutOfRangeException);
    EXPECT_THROW(control.SetPagesData(-1, 1), EArgumentOutOfRangeException);

    // Deleting the active last page leaves none active and all hidden.
    control.DeletePage(2);
    // Two pages remain and index 2 is past them, so no veto is asked and no change is reported.
    EXPECT_EQ(pages.Take(), (QStringList{"deleted 2"}));
    EXPECT_EQ(control.ActivePageIndex(), -1);
    EXPECT_TRUE(pages.Shown().empty());
    // An index outside the pages is ignored without any event.
    control.DeletePage(5);
    EXPECT_EQ(control.PageCount(), 2);
    EXPECT_TRUE(pages.Take().isEmpty());
}

// Pages added after Clear are matched against the kept index, without the first one being
// activated.
TEST(BasePageControl, ClearKeepsTheActiveIndexForTheNextPages) {
    TPages pages;
    TBasePageControl& control = *pages.Control;
    pages.AddPages(3);
    control.SetActivePageIndex(1);
    pages.Take();
    control.Clear();
    // One event for the whole set, none per page.
    EXPECT_EQ(pages.Take(), (QStringList{"clear"}));
    EXPECT_EQ(control.PageCount(), 0);
    EXPECT_EQ(control.ActivePageIndex(), 1);
    pages.AddPages(3);
    // The second page lands on the kept index 1 and is shown without a change event, as the index
    // itself did not change.
    EXPECT_EQ(pages.Take(), (QStringList{"created", "new", "created", "new", "created", "new"}));
    EXPECT_EQ(pages.Shown(), (std::vector<int>{1}));
    // Each new page starts with an invalid QVariant.
    EXPECT_EQ(control.GetPagesData(2), QVariant());
}

// Covers a custom page factory, the panel's frame and the control's own border.
TEST(BasePageControl, PageClassAndFrame) {
    TPages pages;
    TBasePageControl& control = *pages.Control;
    control.SetPageClass([] { return new QLabel(QStringLiteral("page")); });
    EXPECT_NE(dynamic_cast<QLabel*>(control.NewPage()), nullptr);
    TPanelPages& panel = *control.PanelPages();
    EXPECT_TRUE(panel.ShowFrame());
    EXPECT_EQ(panel.FrameWidth(), 1);
    panel.SetFrameWidth(4);
    // A frame of 4 takes 8 off each dimension: 300 - 8 = 292, 200 - 8 = 192.
    EXPECT_EQ(control.GetPages(0)->geometry(), QRect(4, 4, 292, 192));
    // Off: the padding stays as it was.
    panel.SetShowFrame(false);
    panel.SetFrameWidth(0);
    EXPECT_EQ(control.GetPages(0)->geometry(), QRect(4, 4, 292, 192));
    control.SetBorderWidth(10);
    // The border insets the panel itself, not the pages within it: 300 - 20 = 280, 200 - 20 = 180.
    EXPECT_EQ(panel.geometry(), QRect(10, 10, 280, 180));
}
