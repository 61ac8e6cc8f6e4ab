/*
 * Runs check indicators on a test tab against a recording sensor and compares the state shown with
 * the bytes written. Each test shows its indicators through Shown, drives them with mouse,
 * keyboard or new sensor data, and reads the sensor's list of writes. The cases cover reading with
 * bit and NOT, toggling, where a click counts, radio groups and a failing write.
 */
#include "indicators/library/checkindicator.h"

#include "testing/paramindicatortesting.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A check-box style: black frame and mark on white, the box centred.
const char* const kCheckStyle =
    R"(<s cn="chk" id="2" c="Галочка"><p><p n="chk"><p n="fr"><v>black</v></p><p n="fc"><v>black</v></p>)"
    R"(<p n="bc"><v>white</v></p><p n="va"><v>1</v></p></p></p></s>)";

class CheckIndicatorTest : public ::testing::Test {
protected:
    TParamIndicatorTab tab;
    // Four zero bytes; parameter a is byte 0 and b is byte 1, so a write to one can be told from a
    // write to the other.
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    std::shared_ptr<TCardinalParameter> first = tab.AddNumber(QStringLiteral("a"), sensor, TDataPart(0, 1));
    std::shared_ptr<TCardinalParameter> second = tab.AddNumber(QStringLiteral("b"), sensor, TDataPart(1, 1));

    void SetUp() override { tab.LoadStyles(QString::fromUtf8(kCheckStyle)); }

    // Builds an indicator on parameter aParam, with aCheck as the content of its "chk" group.
    // Indicators shown together need different tops, at least 30 apart, so that they don't
    // overlap.
    TCheckIndcr* Shown(const char* aParam, const QString& aCheck = QString(), int aTop = 10) {
        auto* check = tab.Add<TCheckIndcr>(
            QStringLiteral(R"(<c s="2"><prs><p n="p"><v>%1</v></p><p n="chk">%2</p></prs></c>)").arg(QString::fromLatin1(aParam), aCheck));
        check->setGeometry(10, aTop, 40, 30);
        check->Init();
        // Has to come before a click: CheckRect holds the box only after a drawing.
        check->CheckVisibleForUser();
        return check;
    }
    QStringList Written() { return sensor->Written(); }
    // The parameters' events are awaited first, then the main thread's queues are emptied, so that
    // whatever the events posted there is handled before the test looks at the indicators.
    void Settle() {
        first->Events()->Await();
        second->Events()->Await();
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
    }
    static void Click(TCheckIndcr* aCheck, Qt::MouseButton aButton = Qt::LeftButton) {
        MouseClick(aCheck, aCheck->CheckRect().center(), aButton);
    }
};

} // namespace

TEST_F(CheckIndicatorTest, TheStateFromTheValueItsBitAndNot) {
    const struct {
        const char* Value;
        const char* Check;
        TCheckIndcrState State;
    } cases[] = {
        {"05", "", chinstChecked},
        {"00", "", chinstUnchecked},
        {"00", R"(<p n="n"><v>1</v></p>)", chinstChecked},
        {"08", R"(<p n="b"><v>3</v></p>)", chinstChecked},
        // The bit number is taken modulo 32.
        {"08", R"(<p n="b"><v>35</v></p>)", chinstChecked},
        {"07", R"(<p n="b"><v>3</v></p>)", chinstUnchecked},
        {"07", R"(<p n="b"><v>3</v></p><p n="n"><v>1</v></p>)", chinstChecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Value << " " << c.Check);
        // The bytes are set before the indicator exists, so the state comes from its first reading
        // and not from a later change.
        TParamIndicatorTab::SetBytes(sensor, (QByteArray(c.Value) + " 00 00 00").constData());
        TCheckIndcr* check = Shown("a", QString::fromLatin1(c.Check));
        EXPECT_EQ(check->CheckedState(), c.State);
        // The next case starts with a new indicator and its unread state.
        delete check;
    }
}

TEST_F(CheckIndicatorTest, AClickTogglesAndWritesTheValueOrTheBit) {
    TCheckIndcr* whole = Shown("a");
    ASSERT_EQ(whole->CheckedState(), chinstUnchecked);
    Click(whole);
    EXPECT_EQ(whole->CheckedState(), chinstChecked);
    // A write is recorded as offset, length in brackets and the bytes in hex: one byte at offset 0
    // became 01.
    EXPECT_EQ(Written(), QStringList{"0 (1)=01"});
    Click(whole);
    EXPECT_EQ(whole->CheckedState(), chinstUnchecked);
    EXPECT_EQ(Written(), (QStringList{"0 (1)=01", "0 (1)=00"}));

    // One bit of the other byte: read, changed, written back.
    TParamIndicatorTab::SetBytes(sensor, "00 0F 00 00");
    Settle();
    TCheckIndcr* bit = Shown("b", R"(<p n="b"><v>2</v></p>)", 50);
    ASSERT_EQ(bit->CheckedState(), chinstChecked);
    // The space bar toggles as a click does.
    KeyPress(bit, Qt::Key_Space);
    EXPECT_EQ(bit->CheckedState(), chinstUnchecked);
    // Bit 2 of 0F is cleared and the other bits stay: 0F without 04 is 0B.
    EXPECT_EQ(Written().last(), "1 (1)=0B");
    EXPECT_TRUE(bit->hasFocus());
}

// The box counts with its right and bottom edges; other buttons and a
// read-only indicator do nothing.
TEST_F(CheckIndicatorTest, WhereAndWhenAClickCounts) {
    TCheckIndcr* check = Shown("a");
    const QRect box = check->CheckRect();
    // The side is 30, so the square starts at (40 - 30) / 2 = 5; the margin of 3 moves the box to
    // 8, 3 and leaves 24.
    EXPECT_EQ(box, QRect(8, 3, 24, 24)) << "the square centred in 40 x 30, shrunk by a tenth of its side";
    // This point, 32 and 27, is one past the last pixel of the QRect and still counts.
    MouseClick(check, QPoint(box.x() + box.width(), box.y() + box.height()));
    EXPECT_EQ(check->CheckedState(), chinstChecked);
    // One pixel further right is outside. A click that counted here would uncheck the box, as
    // would the right button below.
    MouseClick(check, QPoint(box.x() + box.width() + 1, box.y()));
    Click(check, Qt::RightButton);
    EXPECT_EQ(check->CheckedState(), chinstChecked);
    tab.WorkMode()->SetCurrent(wmView);
    MainThread().ProcessPending();
    Click(check);
    KeyPress(check, Qt::Key_Space);
    EXPECT_EQ(check->CheckedState(), chinstChecked);
    EXPECT_EQ(Written(), QStringList{"0 (1)=01"});
}

TEST_F(CheckIndicatorTest, AGroupChecksOneAtATime) {
    TParamIndicatorTab::SetBytes(sensor, "00 01 00 00");
    TCheckIndcr* a = Shown("a", R"(<p n="g"><v>1</v></p>)", 10);
    TCheckIndcr* b = Shown("b", R"(<p n="g"><v>1</v></p>)", 50);
    // Shares parameter b with the second indicator but not its group, so only the group number can
    // keep it from following.
    TCheckIndcr* other = Shown("b", R"(<p n="g"><v>2</v></p>)", 90);
    ASSERT_EQ(a->CheckedState(), chinstUnchecked);
    ASSERT_EQ(b->CheckedState(), chinstChecked);

    // The controller sets a's bit: b follows on screen, nothing is written.
    sensor->UpdateDataPart({{TDataPart(0, 1), H("01")}});
    Settle();
    EXPECT_EQ(a->CheckedState(), chinstChecked);
    // Byte 1 still holds 01: b differs from its parameter here, because a state from the
    // controller moves the others' look only.
    EXPECT_EQ(b->CheckedState(), chinstUnchecked);
    EXPECT_EQ(other->CheckedState(), chinstChecked) << "another group";
    EXPECT_TRUE(Written().isEmpty());

    // The user checks b: written, and a is unchecked and written too.
    Click(b);
    EXPECT_EQ(b->CheckedState(), chinstChecked);
    EXPECT_EQ(a->CheckedState(), chinstUnchecked);
    // The clicked member is written first, and a follows only after that write succeeded.
    EXPECT_EQ(Written(), (QStringList{"1 (1)=01", "0 (1)=00"}));
    // A checked member stays checked: nothing to write.
    Click(b);
    EXPECT_EQ(b->CheckedState(), chinstChecked);
    EXPECT_EQ(Written().size(), 2);
}

TEST_F(CheckIndicatorTest, AFailedWriteShowsItsMessageAndTheControllersState) {
    TCheckIndcr* check = Shown("a");
    sensor->FailWrites(QStringLiteral("Блок не ответил"));
    Click(check);
    // SetChecked had stored the checked state before the write, so an unchecked box shows that the
    // state was read back.
    EXPECT_EQ(check->CheckedState(), chinstUnchecked);
    ASSERT_GT(tab.Messages().Count(), 0);
    EXPECT_EQ(tab.Messages()[0].Description, "Ошибочные данные для записи: Блок не ответил");
    // The message is tied to the indicator whose write failed.
    EXPECT_EQ(tab.Messages()[0].ShowNearControl, check);
}
