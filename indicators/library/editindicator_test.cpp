/*
 * Drives the edit indicator through real key and focus events and compares what the recording
 * sensor was asked to write, what the box shows and which message appeared. The fixture owns a tab
 * with one sensor and a two-byte parameter on it, and each test places its own indicators there.
 * Written bytes are checked right after the commit, but a text that comes from the parameter needs
 * the event queues drained first.
 */
#include "indicators/library/editindicator.h"

#include "formula/boundparameters.h"
#include "formula/numericparameters.h"
#include "foundation/formatsettings.h"
#include "testing/paramindicatortesting.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

class EditIndicatorTest : public ::testing::Test {
protected:
    TParamIndicatorTab tab;
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("S"), "0A 00 00 00");
    // The first two of the sensor's four bytes, low byte first: 0A 00 reads as 10, which is the
    // text a fresh decimal box shows.
    std::shared_ptr<TCardinalParameter> word = tab.AddNumber(QStringLiteral("w"), sensor, TDataPart(0, 2));

    // aSettings is raw XML placed beside the parameter name, using the short property names. Both
    // arguments go into one arg call, so a percent sign in the settings is not taken for a
    // placeholder.
    TEditIndcr* Shown(const QString& aSettings = QString(), const QString& aParam = QStringLiteral("w")) {
        auto* edit = tab.Add<TEditIndcr>(QStringLiteral(R"(<c n="ed"><prs><p n="p"><v>%1</v></p>%2</prs></c>)").arg(aParam, aSettings));
        edit->setGeometry(10, 10, 160, 30);
        edit->Init();
        edit->CheckVisibleForUser();
        return edit;
    }
    QStringList Written() { return sensor->Written(); }
    // The value as the parameter announces it after a write, drawn.
    void Settle() {
        // The parameter's events are awaited before the main thread's queues are emptied; in the
        // reverse order an announcement could still be on its way when the test looks at the box.
        word->Events()->Await();
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
    }
    // Selecting everything first makes the typed text replace the old one, through the same key
    // events a user causes.
    static void Retype(QLineEdit* aEdit, const QString& aText) {
        aEdit->selectAll();
        TypeText(aEdit, aText);
    }
    // Entry 0 is taken as the latest message, which the tests with two failures in a row rely on.
    // No message gives an empty string.
    QString LastMessage() { return tab.Messages().Count() ? tab.Messages()[0].Description : QString(); }
};

} // namespace

TEST_F(EditIndicatorTest, EnterWritesEscapeTakesTheValueBackLeavingCommits) {
    TEditIndcr* indicator = Shown();
    QLineEdit* edit = indicator->Edit();
    EXPECT_EQ(edit->text(), "10");
    EXPECT_FALSE(indicator->EditModified());

    Retype(edit, QStringLiteral("25"));
    EXPECT_TRUE(indicator->EditModified());
    EXPECT_TRUE(Written().isEmpty()) << "typing writes nothing";
    KeyPress(edit, Qt::Key_Return);
    // Offset 0, two bytes: 25 is hexadecimal 19, low byte first.
    EXPECT_EQ(Written(), QStringList{"0 (2)=19 00"});
    EXPECT_FALSE(indicator->EditModified());
    EXPECT_EQ(word->Data()->AsCardinal(), 25u);
    // The parameter announces the written value; the box shows it.
    Settle();
    EXPECT_EQ(edit->text(), "25");

    Retype(edit, QStringLiteral("99"));
    KeyPress(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), "25");
    EXPECT_FALSE(indicator->EditModified());

    Retype(edit, QStringLiteral("300"));
    // The event is sent straight to the box, so leaving can be tested without a second widget to
    // take the focus.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(edit, &out);
    // 300 is hexadecimal 012C, written as 2C 01; the first write stays in the list.
    EXPECT_EQ(Written(), (QStringList{"0 (2)=19 00", "0 (2)=2C 01"}));
    // Leaving an unchanged box writes nothing.
    QApplication::sendEvent(edit, &out);
    // The commit above cleared the modified flag, so the second focus loss finds nothing to apply.
    EXPECT_EQ(Written().size(), 2);
}

// Typed but uncommitted text gives way to a newer value, and the modified flag goes with it, so
// leaving the box later does not write the old typing.
TEST_F(EditIndicatorTest, AValueThatArrivesReplacesTheTypedText) {
    TEditIndcr* indicator = Shown();
    Retype(indicator->Edit(), QStringLiteral("77"));
    ASSERT_TRUE(indicator->EditModified());
    // The bytes come from another thread, which has ended before the pump starts; the box itself
    // changes only while the main thread pumps. 2A is 42.
    std::thread([&] { TParamIndicatorTab::SetBytes(sensor, "2A 00 00 00"); }).join();
    ASSERT_TRUE(PumpUntil([&] { return indicator->Edit()->text() == "42"; }));
    EXPECT_FALSE(indicator->EditModified());
}

// Text in the indicator's base: hexadecimal written as a number; a text that
// is no number in it, or a write the controller refuses, is reported at the
// box and in the message window, and the box shows the parameter again.
TEST_F(EditIndicatorTest, FailuresAreShownAndTheValueComesBack) {
    // "an" with "s" inside is the base setting, and 1 makes it hexadecimal, so the value 10 shows
    // as "A".
    TEditIndcr* indicator = Shown(QStringLiteral(R"(<p n="an"><p n="s"><v>1</v></p></p>)"));
    QLineEdit* edit = indicator->Edit();
    EXPECT_EQ(edit->text(), "A");
    Retype(edit, QStringLiteral("1f"));
    KeyPress(edit, Qt::Key_Return);
    EXPECT_EQ(Written(), QStringList{"0 (2)=1F 00"});
    Settle();
    // Typed in lower case, shown in upper case: the text now comes from the parameter's value, not
    // from the typing.
    EXPECT_EQ(edit->text(), "1F");

    Retype(edit, QStringLiteral("1-f"));
    KeyPress(edit, Qt::Key_Return);
    EXPECT_EQ(LastMessage(), "Ошибочные данные для записи: Значение '1-f' не является числом в системе счисления с основанием 16!");
    EXPECT_EQ(tab.Messages()[0].Caption, "Ошибка");
    EXPECT_EQ(tab.Messages()[0].ShowNearControl, edit);
    EXPECT_EQ(edit->text(), "1F");
    EXPECT_FALSE(indicator->EditModified());

    // From here the text is fine and the write itself fails, so the error takes the other way into
    // the same handler.
    sensor->FailWrites(QStringLiteral("Блок не ответил"));
    Retype(edit, QStringLiteral("2"));
    KeyPress(edit, Qt::Key_Return);
    EXPECT_EQ(LastMessage(), "Ошибочные данные для записи: Блок не ответил");
    EXPECT_EQ(edit->text(), "1F");
    // 31 is hexadecimal 1F, the last value written successfully; the refused 2 is not left in the
    // parameter.
    EXPECT_EQ(word->Data()->AsCardinal(), 31u);
    EXPECT_EQ(Written(), QStringList{"0 (2)=1F 00"});
}

// Numbers only: the separator keys, the sign, everything else at the commit.
TEST_F(EditIndicatorTest, NumbersOnlyKeys) {
    TEditIndcr* indicator = Shown(QStringLiteral(R"(<p n="num"><v>1</v></p>)"));
    QLineEdit* edit = indicator->Edit();
    // Each row gives a text and caret, the key typed there, and the text and caret expected
    // afterwards. Refused keys leave both as they were, and the last row shows that a letter is
    // let in while typing.
    const struct {
        const char* Text;
        int Caret;
        QString Typed;
        const char* Result;
        int ResultCaret;
    } cases[] = {
        {"", 0, ",", "", 0},
        {"12", 2, ",", "12.", 3},
        {"12.", 3, ",", "12.", 3},
        {"12", 0, ".", "12", 0},
        {"1a", 2, ".", "1a", 2},
        {"12", 2, "ю", "12.", 3},
        {"12", 2, QString(QChar(225)), "12.", 3},
        {"15", 1, "-", "-15", 2},
        {"-15", 2, "-", "15", 1},
        {"-15", 0, "-", "15", 0},
        {"", 0, "-", "", 0},
        {"7", 1, "x", "7x", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Text << " + " << c.Typed.toStdString());
        // Setting the text directly gives each row a fresh start, independent of the row before.
        edit->setText(QString::fromUtf8(c.Text));
        edit->setCursorPosition(c.Caret);
        TypeText(edit, c.Typed);
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.Result));
        EXPECT_EQ(edit->cursorPosition(), c.ResultCaret);
    }
    // "-" over a selection replaces it.
    edit->setText(QStringLiteral("15"));
    edit->selectAll();
    TypeText(edit, QStringLiteral("-"));
    EXPECT_EQ(edit->text(), "-");
    // Not a number: refused at the commit, before anything is written.
    edit->setText(QStringLiteral("7x"));
    KeyPress(edit, Qt::Key_Return);
    // This message has no prefix because the number check fails before the indicator's Write is
    // called.
    EXPECT_EQ(LastMessage(), "Значение '7x' не является числом!");
    EXPECT_TRUE(Written().isEmpty());
}

// A text the parameter cannot take is refused in words the technician reads,
// whatever kind of value the parameter holds; nothing is written and the box
// shows the value again.
TEST_F(EditIndicatorTest, ATextTheParameterCannotTakeIsSaidInRussian) {
    // Together with "w" and the two buffers below, this covers each branch of SetValueText: float,
    // cardinal, hexadecimal bytes and plain text.
    auto scaled = std::dynamic_pointer_cast<TFloatParameter>(TFloatParameter::Class().Create(tab.Services->Parameters(), "f"));
    scaled->SetSensorEx(sensor, TDataPart(2, 2));
    const auto bytes = tab.AddSensor(QStringLiteral("B"), "01 02");
    // Both buffers read the same two bytes; the array flag makes this one take hexadecimal pairs,
    // while the next takes characters.
    tab.AddBuffer(QStringLiteral("hex"), bytes)->SetIsArrayData(true);
    tab.AddBuffer(QStringLiteral("txt"), bytes);
    // Carried by errors raised inside Write. The first row lacks it, as its "num" setting refuses
    // the text earlier.
    const QString prefix = QStringLiteral("Ошибочные данные для записи: ");
    const struct {
        const char* Param;
        QString Settings;
        QString Typed;
        QString Message;
    } cases[] = {
        {"w", QStringLiteral(R"(<p n="num"><v>1</v></p>)"), "abc", "Значение 'abc' не является числом!"},
        {"f", {}, "1,5x", prefix + "Значение '1,5x' не является числом!"},
        {"w", {}, "12a", prefix + "Значение '12a' не является целым числом!"},
        {"hex", {}, "0G 1",
         prefix + "Значение '0G 1' не является набором байтов: нужны пары шестнадцатеричных цифр через пробел (например, 0A 1F)!"},
        {"txt", {}, "日", prefix + "Значение '日' содержит знаки, которые нельзя записать в блок!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Param << " " << c.Typed.toStdString());
        TEditIndcr* indicator = Shown(c.Settings, QString::fromLatin1(c.Param));
        // Remembered before typing, since each kind of parameter shows its value differently and
        // the box must return to exactly this text.
        const QString shown = indicator->Edit()->text();
        Retype(indicator->Edit(), c.Typed);
        KeyPress(indicator->Edit(), Qt::Key_Return);
        EXPECT_EQ(LastMessage(), c.Message);
        EXPECT_EQ(indicator->Edit()->text(), shown);
        EXPECT_TRUE(Written().isEmpty());
        EXPECT_TRUE(bytes->Written().isEmpty());
    }
}

TEST_F(EditIndicatorTest, ArrowKeysStepTheText) {
    // Steps are on, with 10 as the big step and 0.5 as the small one.
    TEditIndcr* indicator = Shown(
        QStringLiteral(R"(<p n="st"><p n="u"><v>1</v></p><p n="b"><v>10</v></p><p n="s"><v>0.5</v></p></p>)"));
    QLineEdit* edit = indicator->Edit();
    const QChar separator = DefaultFormatSettings().DecimalSeparator;
    // Either separator is read, but the result uses the default settings' separator: "1,5" with
    // Ctrl and Up gives 11.5, "1.5" with Shift and Down gives -8.5. The text "x" counts as 0.
    const struct {
        const char* Text;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        QString Result;
    } cases[] = {
        {"1.5", Qt::Key_Up, Qt::NoModifier, "2"},
        {"1,5", Qt::Key_Up, Qt::ControlModifier, QStringLiteral("11") + separator + u'5'},
        {"1.5", Qt::Key_Down, Qt::ShiftModifier, QStringLiteral("-8") + separator + u'5'},
        {"x", Qt::Key_Down, Qt::NoModifier, QStringLiteral("-0") + separator + u'5'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        edit->setText(QString::fromLatin1(c.Text));
        KeyPress(edit, c.Key, c.Modifiers);
        EXPECT_EQ(edit->text(), c.Result);
        EXPECT_TRUE(indicator->EditModified());
    }
    EXPECT_TRUE(Written().isEmpty()) << "a step is written at the commit only";
    // Without the setting the arrows do what the box does.
    TEditIndcr* plain = Shown();
    plain->Edit()->setText(QStringLiteral("3"));
    // The key goes on to the plain line edit, which keeps the number unchanged.
    KeyPress(plain->Edit(), Qt::Key_Up);
    EXPECT_EQ(plain->Edit()->text(), "3");
}

TEST_F(EditIndicatorTest, InViewModeTheBoxIsReadOnlyAndWritesCompleteAtOnce) {
    TEditIndcr* indicator = Shown();
    EXPECT_FALSE(indicator->Edit()->isReadOnly());
    tab.WorkMode()->SetCurrent(wmView);
    // The mode change reaches the indicator through the main thread's queue, so the box is not yet
    // expected to be read-only before this.
    MainThread().ProcessPending();
    EXPECT_TRUE(indicator->Edit()->isReadOnly());
    // Read-only stops the user's typing but not setText, so this leaves a modified text to commit
    // in view mode. The commit must end quietly: no write, no message and the flag cleared.
    indicator->Edit()->setText(QStringLiteral("55"));
    indicator->ApplyEdit();
    EXPECT_TRUE(Written().isEmpty());
    EXPECT_EQ(tab.Messages().Count(), 0);
    EXPECT_FALSE(indicator->EditModified());
    // Typing there says why nothing changes, once while the box has the focus.
    indicator->Edit()->setText(QStringLiteral("12"));
    // The message is limited to once per stay in the box, so two characters and a Backspace give a
    // single entry.
    indicator->Edit()->setFocus();
    TypeText(indicator->Edit(), QStringLiteral("34"));
    KeyPress(indicator->Edit(), Qt::Key_Backspace);
    EXPECT_EQ(indicator->Edit()->text(), "12");
    ASSERT_EQ(tab.Messages().Count(), 1);
    EXPECT_EQ(tab.Messages()[0].Caption, "Изменение недоступно");
    EXPECT_TRUE(LastMessage().contains(QStringLiteral("Получать данные")));
    EXPECT_EQ(tab.Messages()[0].ShowNearControl, indicator->Edit());
    // Moving about the box says nothing.
    KeyPress(indicator->Edit(), Qt::Key_Left);
    EXPECT_EQ(tab.Messages().Count(), 1);
    // An edit made while viewing an archive starts read-only.
    EXPECT_TRUE(Shown()->Edit()->isReadOnly());
}

TEST_F(EditIndicatorTest, APinNeverReachesTheLogOrTheMessage) {
    // Marks the parameter as secret, which is what makes the box replace the typed text in its
    // messages.
    word->SetPinEncoding(true);
    TEditIndcr* indicator = Shown(QStringLiteral(R"(<p n="an"><p n="s"><v>0</v></p></p>)"));
    // Emptied after the indicator is set up, so the checks below see only what the typing and the
    // commit logged.
    tab.Log->Clear();
    // The minus makes the text invalid in decimal, and the error for that quotes the text, which
    // is the case where the typed digits could leak.
    Retype(indicator->Edit(), QStringLiteral("12-4"));
    KeyPress(indicator->Edit(), Qt::Key_Return);
    EXPECT_EQ(LastMessage(), "Ошибочные данные для записи: Значение '****' не является числом в системе счисления с основанием 10!");
    EXPECT_FALSE(tab.Log->Contains(QStringLiteral("12-4")));
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("'****'")));
}
