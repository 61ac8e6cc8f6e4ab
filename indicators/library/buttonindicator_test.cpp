/*
 * Drives a button on a test tab and checks what a press does: which sensors take which bytes, in
 * what order, and what is asked, logged or reported. The button is built from an XML text, then
 * gets mouse events or its short-cut call. Two recording sensors keep the bytes they were given,
 * while the fixture notes the order of their change events across both. Answers to the question
 * have to be queued before the click that asks it.
 */
#include "indicators/library/buttonindicator.h"

#include "indicators/framework/indicatorxml.h"
#include "testing/answers.h"
#include "testing/paramindicatortesting.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

class ButtonIndicatorTest : public ::testing::Test {
protected:
    // Declared ahead of the sensors, whose initializers call it; members are built in the order of
    // declaration.
    TParamIndicatorTab tab;
    TTestAnswers answers;
    std::shared_ptr<TRecordingSensor> a = tab.AddSensor(QStringLiteral("A"), "00 00 00 00");
    std::shared_ptr<TRecordingSensor> b = tab.AddSensor(QStringLiteral("B"), "00 00");
    // Which sensor took a write, in the order they came.
    QStringList order;
    std::shared_ptr<int> listener = std::make_shared<int>(0);

    // Each lambda holds its own copy of the sensor's name, so one shared list shows the order of
    // writes across both sensors.
    void SetUp() override {
        for (const auto& sensor : {a, b})
            sensor->Events()->SubscribeFunc(listener, [this, name = sensor->Name()](const IEventPtr<ISensor>& aEvent) {
                // Other events arrive here too, such as the delete event sent in the last test,
                // and must not count as writes.
                if (aEvent->Code() == EVENT_CODE_CHANGE) order << name;
            });
    }

    // A button with records given as (sensor, data) pairs.
    TBtnIndcr* Shown(std::initializer_list<std::pair<const char*, const char*>> aRecords, const QString& aMore = QString()) {
        QString records;
        for (const auto& [sensor, data] : aRecords) {
            records += QStringLiteral(R"(<r><ps><p n="s"><v>%1</v></p>)").arg(QString::fromUtf8(sensor));
            // A null data pointer leaves the property "d" out of the record entirely, which is how
            // a record without data is made.
            if (data) records += QStringLiteral(R"(<p n="d"><v>%1</v></p>)").arg(QString::fromLatin1(data));
            records += QStringLiteral("</ps></r>");
        }
        // The two-argument arg() fills both places in one pass, so a "%1" inside the inserted text
        // would not be replaced again.
        auto* button = tab.Add<TBtnIndcr>(
            QStringLiteral(R"(<c n="Сброс"><prs><p n="cap"><v>Сброс</v></p>%1<p n="s"><rr>%2</rr></p></prs></c>)").arg(aMore, records));
        // Click aims at (60, 20), the centre of this 120 by 40 button; (200, 20) lies outside it.
        button->setGeometry(10, 10, 120, 40);
        button->Init();
        button->CheckVisibleForUser();
        return button;
    }
    static QString Bytes(TRecordingSensor& aSensor) { return aSensor.Written().join(QStringLiteral("; ")); }
    static void Click(TBtnIndcr* aButton) { MouseClick(aButton, QPoint(60, 20)); }
};

} // namespace

TEST_F(ButtonIndicatorTest, APressWritesEachRecordInOrder) {
    // Four records give three writes: the one naming an unknown sensor is skipped without stopping
    // those after it.
    TBtnIndcr* button = Shown({{"B", "03"}, {"Нет такого", "09"}, {"A", "01 02"}, {"A", nullptr}});
    tab.Log->Clear();
    Click(button);
    EXPECT_EQ(order, (QStringList{"B", "A", "A"}));
    EXPECT_EQ(Bytes(*b), "all=03");
    // A record without data writes no bytes to its sensor.
    EXPECT_EQ(Bytes(*a), "all=01 02; all=");
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("Сброс: кнопка нажата")));
    EXPECT_EQ(button->State(), bisNormal);
    EXPECT_EQ(tab.Messages().Count(), 0);
    // The short-cut key presses it the same way.
    button->ShortCutExecute();
    // Three writes from the click and three more from the key.
    EXPECT_EQ(order.size(), 6);
}

// Every record's data is read first: a bad piece in a later record stops
// the press before anything reaches the controller.
TEST_F(ButtonIndicatorTest, ABadRecordWritesNothing) {
    // Three kinds of bad text: no hexadecimal digit at all, a doubled space, and a bad second
    // digit.
    for (const char* bad : {"zz", "01  02", "1G"}) {
        SCOPED_TRACE(bad);
        // The good record stands first, so writing record by record would already have reached A.
        TBtnIndcr* button = Shown({{"A", "01 02"}, {"B", bad}});
        Click(button);
        // The list is not cleared between rounds, so one stray write fails the later rounds as
        // well.
        EXPECT_TRUE(order.isEmpty());
        EXPECT_TRUE(a->Writes().empty());
        ASSERT_GT(tab.Messages().Count(), 0);
        EXPECT_TRUE(tab.Messages()[0].Description.startsWith(QStringLiteral("Ошибочные данные для записи: ")));
        EXPECT_EQ(tab.Messages()[0].ShowNearControl, button);
        // Each round needs its own button, as the message must point at the one just clicked.
        delete button;
    }
}

TEST_F(ButtonIndicatorTest, TheQuestionComesFirst) {
    TBtnIndcr* button = Shown({{"A", "05"}}, QStringLiteral(R"(<p n="qe"><v>1</v></p><p n="q"><v>Сбросить ошибки?</v></p>)"));
    tab.Log->Clear();
    answers.QueueBox(QMessageBox::No);
    Click(button);
    answers.QueueBox(QMessageBox::Cancel);
    Click(button);
    EXPECT_TRUE(a->Writes().empty());
    // A refused question leaves no trace of a press in the log either.
    EXPECT_FALSE(tab.Log->Contains(QStringLiteral("кнопка нажата")));
    answers.QueueBox(QMessageBox::Yes);
    Click(button);
    EXPECT_EQ(Bytes(*a), "all=05");
    ASSERT_EQ(answers.Boxes().size(), 3u);
    EXPECT_EQ(answers.Boxes()[0].Text, "Сбросить ошибки?");
    EXPECT_EQ(answers.Boxes()[0].Caption, "Подтверждение");
    EXPECT_EQ(answers.Boxes()[0].Icon, QMessageBox::Question);
    EXPECT_EQ(answers.Boxes()[0].Buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
}

TEST_F(ButtonIndicatorTest, OnlyAReleaseInsidePresses) {
    TBtnIndcr* button = Shown({{"A", "05"}});
    MouseMove(button, QPoint(60, 20), Qt::NoButton);
    EXPECT_EQ(button->State(), bisHover);
    MousePress(button, QPoint(60, 20));
    EXPECT_EQ(button->State(), bisPushed);
    // Leaving with the button held down keeps the pushed look; the release decides.
    MouseMove(button, QPoint(200, 20));
    EXPECT_EQ(button->State(), bisPushed);
    MouseRelease(button, QPoint(200, 20));
    EXPECT_EQ(button->State(), bisNormal);
    EXPECT_TRUE(a->Writes().empty());
    // Disabled, it does nothing of its own.
    button->SetEnabled(false);
    MousePress(button, QPoint(60, 20));
    EXPECT_EQ(button->State(), bisNormal);
}

TEST_F(ButtonIndicatorTest, InViewModeThePressCompletesWithoutWriting) {
    TBtnIndcr* button = Shown({{"A", "05"}});
    tab.WorkMode()->SetCurrent(wmView);
    tab.Log->Clear();
    Click(button);
    EXPECT_TRUE(a->Writes().empty());
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("Сброс: кнопка нажата")));
    EXPECT_EQ(tab.Messages().Count(), 0);
}

TEST_F(ButtonIndicatorTest, AFailedWriteIsShownAndTheOthersGoOn) {
    TBtnIndcr* button = Shown({{"A", "01"}, {"B", "02"}});
    a->FailWrites(QStringLiteral("Блок не ответил"));
    Click(button);
    EXPECT_EQ(Bytes(*b), "all=02");
    ASSERT_EQ(tab.Messages().Count(), 1);
    EXPECT_EQ(tab.Messages()[0].Description, "Датчик \"A\": Блок не ответил");
}

// A record keeps the name of its sensor when the sensor is missing or was
// deleted, so saving never loses it; a deleted sensor is written no more.
TEST_F(ButtonIndicatorTest, RecordsKeepTheirSensorsName) {
    TBtnIndcr* button = Shown({{"Нет такого", "01"}, {"A", "02"}});
    // Only the event is sent; the fixture still holds the sensor, so a write would be recorded if
    // the record had kept its reference.
    a->Events()->Call(EVENT_CODE_DELETE);
    Click(button);
    EXPECT_TRUE(a->Writes().empty());
    // Saving has to come before XML() is read, since the check is about the names that saving
    // writes.
    button->Save();
    const QString saved = OneLineXml(button->XML());
    EXPECT_TRUE(saved.contains(QStringLiteral("<v>Нет такого</v>"))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("<v>A</v>"))) << saved.toStdString();
}
