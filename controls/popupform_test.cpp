/*
 * Tests the pop-up form and the list combo box on real windows, with a manual timer in place of
 * waiting. Each test builds its own fixture, acts through calls, sent events or mouse clicks, and
 * then checks geometry, visibility and what the callbacks recorded. For the form that record is
 * the trace of log lines, whose order shows which route a close took; for the combo box it is the
 * text at each reported change. A delay passes only when a test fires the timer entry by name.
 */
#include "controls/popupcombo.h"
#include "controls/popupform.h"

#include "testing/manualtimer.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

QRect ScreenRect() { return QGuiApplication::primaryScreen()->geometry(); }

struct TPopupFixture {
    // The members are initialised in the order they are declared, so timer must stay above form,
    // which receives it here.
    TPopupFixture() : timer(std::make_shared<TManualTimer>()), form(nullptr, timer) {
        window.setGeometry(ScreenRect().left() + 50, ScreenRect().top() + 50, 400, 300);
        owner = new QWidget(&window);
        owner->setGeometry(20, 30, 120, 24);
        window.show();
        window.activateWindow();
        // Activation is asynchronous. The click test later checks that this window is still the
        // active one, so the fixture waits until it is.
        EXPECT_TRUE(PumpUntil([this] { return window.isActiveWindow(); }));
        form.resize(150, 80);
        form.SetOwnerControl(owner);
        form.SetOnLog([this](TLyxPopupForm* f) { trace << f->LogText(); });
    }

    std::shared_ptr<TManualTimer> timer;
    QWidget window;
    QWidget* owner;
    TLyxPopupForm form;
    QStringList trace;
};

} // namespace

// Under the owner, or over it where the screen ends below.
TEST(PopupForm, OpensUnderOrOverItsOwner) {
    TPopupFixture f;
    f.form.Popup();
    ASSERT_TRUE(f.form.isVisible());
    // The owner is 24 pixels high, so its local point (0, 24) is the first one below it.
    EXPECT_EQ(f.form.geometry(), QRect(f.owner->mapToGlobal(QPoint(0, 24)), QSize(150, 80)));
    // The last line appears although no close timer ran, because Show stops it unconditionally.
    EXPECT_EQ(f.trace, QStringList({"Popup", "Show", "CloseTimer.Disabled"}));
    f.form.CloseUp(false);

    // The owner lies 30 pixels down in the window, so its top is at least at screen height - 70
    // and its bottom at height - 46. The 80-pixel form would then end at height + 34 and has to
    // open above.
    f.window.move(f.window.x(), ScreenRect().height() - 100);
    // The move may take effect later, and the form reads the owner's position only at the moment
    // of Popup.
    ASSERT_TRUE(PumpUntil([&] { return f.owner->mapToGlobal(QPoint(0, 0)).y() > ScreenRect().height() - 100; }));
    f.form.Popup();
    const QPoint ownerTop = f.owner->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(f.form.geometry(), QRect(ownerTop - QPoint(0, 80), QSize(150, 80)));
    // QRect::bottom() is top + height - 1, so one is added to get the edge that touches the owner.
    EXPECT_EQ(f.form.geometry().bottom() + 1, ownerTop.y());

    f.form.CloseUp(false);
    f.form.PopupAtPoint(QPoint(300, 200));
    EXPECT_EQ(f.form.pos(), QPoint(300, 200));
}

// A click beside the open pop-up closes it, and the owner's window stays
// the active one.
TEST(PopupForm, ClosesOnAClickElsewhere) {
    TPopupFixture f;
    f.form.Popup();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() == &f.form; }));
    EXPECT_TRUE(f.window.isActiveWindow());
    f.trace.clear();
    // In window coordinates the form covers x 20 to 169 and y 54 to 133, so this point is well
    // outside it. The click goes to the window, as the test is about the window system closing the
    // pop-up.
    QTest::mouseClick(f.window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(350, 250));
    EXPECT_TRUE(PumpUntil([&] { return !f.form.isVisible(); }));
    // Only the start of the trace is compared in order; the hiding is looked for separately.
    EXPECT_EQ(f.trace.mid(0, 2), QStringList({"Deactivate", "CloseUp"}));
    EXPECT_TRUE(f.trace.contains(QStringLiteral("Hide")));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// A delayed close waits while the mouse is over the form and starts afresh
// when it leaves.
TEST(PopupForm, DelayedCloseWaitsForTheMouse) {
    TPopupFixture f;
    f.form.SetDontCloseIfMouseOver(true);
    f.form.Popup();
    f.trace.clear();
    f.form.CloseUp(true);
    EXPECT_EQ(f.timer->Interval(QStringLiteral("close")), 300);
    EXPECT_EQ(f.trace, QStringList({"CloseUp", "CloseTimer.Disabled", "CloseTimer.Enabled"}));

    // Sent directly, so the result does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&f.form, &enter);
    EXPECT_FALSE(f.form.CloseTimerEnabled());
    EXPECT_TRUE(f.form.isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.form, &leave);
    // The leave event has started the close again with the whole 300 ms.
    EXPECT_EQ(f.timer->Interval(QStringLiteral("close")), 300);
    f.trace.clear();
    f.timer->Fire(QStringLiteral("close"));
    EXPECT_FALSE(f.form.isVisible());
    // No "Hide" line is expected: CloseUp writes that one, while the timer goes straight to
    // HideForm.
    EXPECT_EQ(f.trace, QStringList({"CloseTimer.Timer", "CloseTimer.Disabled"}));

    // Without the wish the mouse changes nothing.
    f.form.SetDontCloseIfMouseOver(false);
    f.form.Popup();
    f.form.CloseUp(true);
    QApplication::sendEvent(&f.form, &enter);
    EXPECT_TRUE(f.form.CloseTimerEnabled());
    f.form.CloseUp(false);
}

TEST(PopupForm, ShowDelay) {
    TPopupFixture f;
    f.form.SetShowAfterInterval(150);
    f.form.Popup();
    EXPECT_FALSE(f.form.isVisible());
    EXPECT_EQ(f.timer->Interval(QStringLiteral("show")), 150);
    f.timer->Fire(QStringLiteral("show"));
    EXPECT_TRUE(f.form.isVisible());
    f.form.SetShowAfterInterval(150);
    f.form.CloseUp(false);
    // This second opening is still waiting when CloseUp comes, which is the case the last check
    // needs; the first was already visible.
    f.form.Popup();
    f.form.CloseUp(false);
    EXPECT_FALSE(f.timer->Exists(QStringLiteral("show"))) << "closing drops a pending show";
}

namespace {

struct TComboFixture {
    TComboFixture() : timer(std::make_shared<TManualTimer>()) {
        window.setGeometry(ScreenRect().left() + 50, ScreenRect().top() + 50, 400, 300);
        combo = new TListViewPopupComboBox(&window, timer);
        combo->setGeometry(10, 10, 180, 24);
        combo->SetOnChange([this](TCustomPopupComboBox* c) { changes << c->Text(); });
        window.show();
    }
    // The fixed row height of 20 pixels makes the list's geometry independent of the font, and the
    // click positions and expected heights below build on it.
    void Fill(int aCount) {
        for (int i = 0; i < aCount; ++i)
            combo->AddItem(QStringLiteral("Пункт %1").arg(i + 1))->setSizeHint(0, QSize(100, 20));
    }

    std::shared_ptr<TManualTimer> timer;
    QWidget window;
    TListViewPopupComboBox* combo;
    QStringList changes;
};

} // namespace

// Five rows of 20 pixels and 3 more; fewer rows: the last one's bottom
// and 7; none: two thirds of the width.
TEST(PopupComboBox, ListPopupHeight) {
    // With 20-pixel rows and a 180-pixel combo box: 12 items give 5 * 20 + 3 = 103, 3 items give
    // 60 + 7 = 67, and an empty list gives 180 * 2 / 3 = 120.
    const struct {
        int Items, Height;
    } cases[] = {{12, 103}, {3, 67}, {0, 120}};
    for (const auto& c : cases) {
        TComboFixture f;
        f.Fill(c.Items);
        f.combo->Popup();
        EXPECT_EQ(f.combo->PopupForm()->size(), QSize(180, c.Height)) << c.Items << " items";
        // The computed height is also stored in the combo box's own property.
        EXPECT_EQ(f.combo->PopupHeight(), c.Height);
        f.combo->CloseUp();
        EXPECT_FALSE(f.combo->PopupForm()->isVisible());
    }
}

// A click beside the entries with nothing selected picks the last entry,
// closes and reports the change; a click on an entry picks that one.
TEST(PopupComboBox, ClickingTheList) {
    TComboFixture f;
    f.Fill(3);
    MouseClick(f.combo, {20, 12});
    ASSERT_TRUE(f.combo->PopupForm()->isVisible());
    QWidget* viewport = f.combo->ListView()->viewport();
    // Three rows end at y 60 and the pop-up is 67 high, so y 62 hits the empty strip under the
    // last entry.
    MouseClick(viewport, {20, 62});
    EXPECT_FALSE(f.combo->PopupForm()->isVisible());
    EXPECT_EQ(f.combo->ItemIndex(), 2);
    EXPECT_EQ(f.changes, QStringList{"Пункт 3"});

    f.combo->Popup();
    // Row two covers y 20 to 39, so this click picks index 1 although index 2 is still selected
    // from before.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    EXPECT_EQ(f.combo->ItemIndex(), 1);
    EXPECT_EQ(f.combo->Text(), QStringLiteral("Пункт 2"));
    EXPECT_EQ(f.changes, QStringList({"Пункт 3", "Пункт 2"}));

    f.combo->SetItemIndex(0);
    EXPECT_EQ(f.combo->Text(), QStringLiteral("Пункт 1"));
}

TEST(PopupComboBox, ReadOnlyHasNoChevronAndDoesNotOpen) {
    TComboFixture f;
    f.Fill(2);
    // Black makes the chevron fall below the darkness limit that darkIn counts with.
    f.combo->SetFontColor(clBlack);
    // Grabs the combo box anew on each call, so the same box can be compared before and after the
    // read-only switch.
    auto darkIn = [&](const QRect& aBox) {
        const QImage image = f.combo->grab().toImage();
        int n = 0;
        for (int y = aBox.top(); y <= aBox.bottom(); ++y)
            for (int x = aBox.left(); x <= aBox.right(); ++x) n += image.pixelColor(x, y).lightness() < 80;
        return n;
    };
    const QRect arrow = f.combo->ArrowBox();
    EXPECT_EQ(f.combo->Chevron().boundingRect().left(), arrow.left());
    // The check asks for more than a few dark pixels rather than an exact number, which would
    // depend on how the lines are drawn.
    EXPECT_GT(darkIn(arrow), 5);
    f.combo->SetReadOnly(true);
    EXPECT_EQ(darkIn(arrow), 0);
    MouseClick(f.combo, {20, 12});
    EXPECT_FALSE(f.combo->PopupForm()->isVisible());
}
