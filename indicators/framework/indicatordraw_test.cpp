#include "indicators/framework/indicatortesting.h"

#include "foundation/ui/colors.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

class DrawTest : public ::testing::Test {
protected:
    TIndicatorTestTab tab;

    TTextValueIndicator* MakeShown(const QRect& aGeometry = QRect(10, 10, 80, 30)) {
        auto* indicator = tab.Add<TTextValueIndicator>();
        indicator->setGeometry(aGeometry);
        indicator->Init();
        return indicator;
    }
};

} // namespace

TEST_F(DrawTest, TenChangesFromAWorkerGiveOneRedrawOfTheLastValue) {
    TTextValueIndicator* indicator = MakeShown();
    const int before = indicator->Drawings();
    // The main thread is busy meanwhile: it waits for the worker.
    std::thread worker([&] {
        for (int value = 1; value <= 10; ++value) {
            indicator->SetValue(value);
            indicator->QueueRedraw();
        }
    });
    worker.join();
    EXPECT_EQ(indicator->Drawings(), before);
    ASSERT_TRUE(PumpUntil([&] { return indicator->Drawings() > before; }));
    PumpFor(50);
    EXPECT_EQ(indicator->Drawings(), before + 1);
    EXPECT_EQ(indicator->LastDrawn(), 10);
}

TEST_F(DrawTest, AChangeDuringADrawingIsDrawnToo) {
    TTextValueIndicator* indicator = MakeShown();
    indicator->SetValue(1);
    // While the first queued drawing runs, a worker changes the value and asks again.
    bool changed = false;
    indicator->OnDraw = [&](QPainter&) {
        if (changed) return;
        changed = true;
        std::thread([&] {
            indicator->SetValue(2);
            indicator->QueueRedraw();
        }).join();
    };
    const int before = indicator->Drawings();
    std::thread([&] { indicator->QueueRedraw(); }).join();
    ASSERT_TRUE(PumpUntil([&] { return indicator->Drawings() >= before + 2; }, 2000)) << "the last value was lost";
    EXPECT_EQ(indicator->LastDrawn(), 2);
    PumpFor(50);
    EXPECT_EQ(indicator->Drawings(), before + 2);
}

TEST_F(DrawTest, OnTheMainThreadTheRedrawRunsAtOnce) {
    TTextValueIndicator* indicator = MakeShown();
    const int before = indicator->Drawings();
    indicator->SetValue(7);
    indicator->QueueRedraw();
    EXPECT_EQ(indicator->Drawings(), before + 1);
    EXPECT_EQ(indicator->LastDrawn(), 7);
    // A paint with nothing changed only copies the buffer.
    indicator->repaint();
    EXPECT_EQ(indicator->Drawings(), before + 1);
}

TEST_F(DrawTest, NoRedrawOnceTheIndicatorIsGone) {
    TTextValueIndicator* indicator = MakeShown();
    const auto drawn = std::make_shared<std::atomic<int>>(0);
    indicator->OnDraw = [drawn](QPainter&) { ++*drawn; };
    std::thread([&] { indicator->QueueRedraw(); }).join();
    delete indicator;
    PumpFor(50);
    EXPECT_EQ(*drawn, 0);
}
