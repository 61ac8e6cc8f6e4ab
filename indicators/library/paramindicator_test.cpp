/*
 * Tests how a simple parameter display follows its parameter, how property sets in a list do the
 * same, and how the indicator kinds are registered. The fixture puts a number "w" on the first two
 * bytes of a four-byte sensor and shows it in an indicator that counts its drawings. A test
 * changes the sensor's bytes, the parameter announces it, the indicator hears it off the main
 * thread, and the redraw runs once the main thread is pumped. That is why checks first await the
 * parameter's events and then call Settle or PumpUntil.
 */
#include "indicators/library/paramprops.h"
#include "indicators/library/simpleparamindicator.h"

#include "orn/model/parameterslist.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QEnterEvent>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

// A simple display that counts its drawings and keeps the last value text.
class TCountingParamIndicator : public TSimpleParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TCountingParamIndicator, "csp")
    explicit TCountingParamIndicator(QWidget* aOwner) : TSimpleParamIndicator(aOwner) {}

    // Counts only drawings that finished: an exception from the base's DrawBackground leaves both
    // this and LastText as they were.
    int Drawings = 0;
    QString LastText;

protected:
    void DrawBackground(QPainter& aCanvas) override {
        TSimpleParamIndicator::DrawBackground(aCanvas);
        ++Drawings;
        // Asks for the text once more after the drawing, so tests can compare a string instead of
        // pixels.
        LastText = GetValueText().second;
    }
};

// The two bytes of a little-endian number.
QByteArray Word(int aValue) { return QString::asprintf("%02X %02X 00 00", aValue & 0xFF, (aValue >> 8) & 0xFF).toLatin1(); }

// Everything queued for the main thread so far, run.
void Settle() {
    // Runs both queues once. It does not wait for work still going on in other threads, so callers
    // await the parameter's events first.
    QCoreApplication::processEvents();
    MainThread().ProcessPending();
}

class ParamIndicatorTest : public ::testing::Test {
protected:
    // Declared first because the sensor and the parameter below are created through it, and
    // members are initialised in this order.
    TParamIndicatorTab tab;
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("S"), "00 00 00 00");
    // Offset 0, two bytes, low byte first: "2A 00" reads as 42 and "E8 03" as 1000.
    std::shared_ptr<TCardinalParameter> word = tab.AddNumber(QStringLiteral("w"), sensor, TDataPart(0, 2));

    template <typename T = TCountingParamIndicator>
    T* Shown(const QString& aElement, QWidget* aParent = nullptr, const QRect& aGeometry = QRect(10, 10, 160, 30)) {
        // Sets the size before Init and ends with the visibility check. The first drawing is done
        // on return, so tests read LastText without pumping.
        T* indicator = tab.Add<T>(aElement, aParent);
        indicator->setGeometry(aGeometry);
        indicator->Init();
        indicator->CheckVisibleForUser();
        return indicator;
    }
};

} // namespace

// Covers the merging of a burst of changes and the rule that drawing stays on the main thread.
TEST_F(ParamIndicatorTest, TenChangesFromAWorkerGiveAtMostTwoRedrawsAndTheLastValue) {
    auto* indicator = Shown(R"(<c><prs><p n="p"><v>w</v></p></prs></c>)");
    ASSERT_EQ(indicator->LastText, "0");
    // The first showing has already drawn, so only the difference from this count matters.
    const int before = indicator->Drawings;
    // As a work process reads: the sensor changes in the worker, the
    // parameter announces it there, the indicator hears it in pool tasks.
    std::thread worker([&] {
        for (int value = 1; value <= 10; ++value) TParamIndicatorTab::SetBytes(sensor, Word(value * 100).constData());
        // Keeps the worker alive until the notifications have been handled. The main thread sits
        // in join meanwhile and pumps nothing, which is what the unchanged count afterwards relies
        // on.
        word->Events()->Await();
    });
    worker.join();
    EXPECT_EQ(indicator->Drawings, before) << "nothing is drawn off the main thread";
    ASSERT_TRUE(PumpUntil([&] { return indicator->LastText == "1000"; }));
    // Lets a redraw that is still queued run before counting; otherwise one too many could go
    // unnoticed.
    Settle();
    EXPECT_GE(indicator->Drawings - before, 1);
    EXPECT_LE(indicator->Drawings - before, 2);
    EXPECT_EQ(indicator->LastText, "1000");
}

TEST_F(ParamIndicatorTest, AHiddenIndicatorDrawsWhenItComesIntoView) {
    QWidget page(tab.Host.get());
    page.setGeometry(0, 0, 200, 100);
    // The page is visible at first, so the indicator is set up in view and then hidden together
    // with its parent.
    page.show();
    auto* indicator = Shown(R"(<c n="v"><prs><p n="p"><v>w</v></p></prs></c>)", &page);
    page.hide();
    const int before = indicator->Drawings;
    TParamIndicatorTab::SetBytes(sensor, "2A 00 00 00");
    // After this and Settle the change has had its chance to cause a drawing, so an unchanged
    // count means that it was held back, not that it was late.
    word->Events()->Await();
    Settle();
    EXPECT_EQ(indicator->Drawings, before);
    // The change is remembered while hidden; the drawing on return to view clears the mark.
    EXPECT_TRUE(indicator->GetParamChanged(word.get()));

    // Emptied so that the message looked for below can only come from the drawing that follows.
    tab.Log->Clear();
    page.show();
    indicator->CheckVisibleForUser();
    EXPECT_EQ(indicator->Drawings, before + 1);
    EXPECT_EQ(indicator->LastText, "42");
    EXPECT_FALSE(indicator->GetParamChanged(word.get()));
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("v: param \"w\" changed")));
}

TEST_F(ParamIndicatorTest, TheFirstConditionalTextThatHoldsIsShown) {
    const auto yes = tab.AddRule(10, QStringLiteral("Да"), crTrue);
    // Used only through its number 11 in a record; the variable keeps hold of the rule for the
    // length of the test.
    const auto alsoYes = tab.AddRule(11, QStringLiteral("Тоже да"), crTrue);
    const auto no = tab.AddRule(12, QStringLiteral("Нет"), crFalse);
    // A record of the list: a rule or a check formula, and the text.
    const auto record = [](const char* aRule, const char* aCheck, const char* aText) {
        QString r = QStringLiteral("<r><ps>");
        // An empty argument leaves the property out altogether, so "no rule" and "no check" are
        // tested as unset.
        if (*aRule) r += QStringLiteral(R"(<p n="r"><v>%1</v></p>)").arg(QString::fromUtf8(aRule));
        // CDATA lets a formula contain characters such as "<" without escaping.
        if (*aCheck) r += QStringLiteral(R"(<p n="chk"><v><![CDATA[%1]]></v></p>)").arg(QString::fromUtf8(aCheck));
        r += QStringLiteral(R"(<p n="f"><v><![CDATA[%1]]></v></p></ps></r>)").arg(QString::fromUtf8(aText));
        return r;
    };
    // In the second case the value 5 would satisfy "$self > 0", but rule 12 is false and settles
    // that record; the next one holds by 5 > 3 and its text becomes "проверка 5". In the third, 2
    // > 3 fails and the plain value 2 is left.
    const struct {
        const char* Name;
        QStringList Records;
        int Value;
        QString Shown;
    } cases[] = {
        {"both rules hold: the first", {record("10", "", "первый"), record("11", "", "второй")}, 5, "первый"},
        {"a false rule never falls back to its check",
         {record("12", "$self > 0", "правило"), record("", "$self > 3", "проверка $self")}, 5, "проверка 5"},
        {"a check that gives 0 or less does not hold", {record("", "$self > 3", "много")}, 2, "2"},
        {"an empty check never holds", {record("", "", "пусто")}, 5, "5"},
        {"nothing holds: the value", {record("12", "", "нет")}, 7, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set before the indicator is created, so its first drawing already reads this value and
        // no waiting is needed.
        TParamIndicatorTab::SetBytes(sensor, Word(c.Value).constData());
        auto* indicator = Shown(QStringLiteral(R"(<c><prs><p n="p"><v>w</v></p><p n="cd"><rr>%1</rr></p></prs></c>)")
                                    .arg(c.Records.join(QString())));
        EXPECT_EQ(indicator->LastText, c.Shown);
        // A rule counts as used when some record names it, so the expected answer is read from the
        // records' text.
        EXPECT_EQ(indicator->IsRuleUsed(yes), c.Records.join(QString()).contains(QStringLiteral("<v>10</v>")));
        delete indicator;
    }
    // A rule that changes in another thread asks for a redraw that shows it.
    auto* indicator = Shown(QStringLiteral(R"(<c><prs><p n="p"><v>w</v></p><p n="cd"><rr>%1</rr></p></prs></c>)")
                                .arg(record("12", "", "авария")));
    // The last case left 7 in the sensor, and rule 12 is still false, so the plain value shows.
    EXPECT_EQ(indicator->LastText, "7");
    std::thread([&] { no->SetResult(crTrue); }).join();
    ASSERT_TRUE(PumpUntil([&] { return indicator->LastText == "авария"; }));
    (void)alsoYes;
}

TEST_F(ParamIndicatorTest, AMissingParameterShowsItsNameAndTheRestLoads) {
    tab.Log->Clear();
    auto* missing = Shown(R"(<c n="m"><prs><p n="p"><v>Нет такого</v></p></prs></c>)", nullptr, QRect(10, 10, 200, 30));
    // Loaded after the failing one and placed below it, to show that one missing parameter does
    // not stop the next indicator.
    auto* present = Shown(R"(<c n="ok"><prs><p n="p"><v>W</v></p></prs></c>)", nullptr, QRect(10, 50, 200, 30));
    EXPECT_EQ(missing->Parameter(), nullptr);
    // Two messages are expected: this one carries the indicator's name, the next one comes from
    // the attempt to draw.
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("m: параметр \"Нет такого\" не найден")));
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("Ошибка при отрисовке индикатора: Параметр \"Нет такого\" не найден")));
    // The error paint: white on red at the top-left corner.
    EXPECT_EQ(PixelAt(missing->DrawBuffer(), 0, 0), clRed);
    SavePng(missing->DrawBuffer(), PicturePath(QStringLiteral("missing-parameter.png")));
    // Names are found in any letter case.
    EXPECT_EQ(present->Parameter(), word);
    EXPECT_EQ(present->LastText, "0");
}

TEST_F(ParamIndicatorTest, ADeletedParameterUnbindsOnTheMainThread) {
    auto* indicator = Shown(R"(<c><prs><p n="p"><v>w</v></p></prs></c>)");
    // Unnamed: the base's text, then the parameter's name in parentheses.
    EXPECT_TRUE(indicator->DisplayText().startsWith(u'#' + indicator->GetClassName()));
    EXPECT_TRUE(indicator->DisplayText().endsWith(QStringLiteral("(w)")));
    // Deleted in another thread on purpose: the announcement arrives there, while the unbinding
    // waits for the main thread, hence the pumping below.
    std::thread([&] { word->Delete(); }).join();
    word->Events()->Await();
    ASSERT_TRUE(PumpUntil([&] { return indicator->Parameter() == nullptr; }));
    // The property's value goes along with the pointer, so no stale name stays behind.
    EXPECT_TRUE(indicator->Props()->FindPropertyByName(QStringLiteral("param"))->IsNull());
    indicator->Redraw();
    EXPECT_EQ(indicator->LastText, "");
    EXPECT_FALSE(indicator->DisplayText().endsWith(QStringLiteral(")")));
}

TEST_F(ParamIndicatorTest, TheDisplayFormulaAndTheHint) {
    word->SetHint(QStringLiteral("Обороты двигателя"));
    TParamIndicatorTab::SetBytes(sensor, "0C 00 00 00");
    auto* indicator = Shown(R"(<c n="f"><prs><p n="p"><v>w</v></p><p n="fl"><v>$self об/мин</v></p></prs></c>)");
    // The byte 0C is 12, which replaces "$self" in the formula.
    EXPECT_EQ(indicator->LastText, "12 об/мин");
    // Without a hint of its own the indicator gives the parameter's; its own then takes
    // precedence.
    EXPECT_EQ(indicator->Hint(), "Обороты двигателя");
    indicator->SetHint(QStringLiteral("Свой"));
    EXPECT_EQ(indicator->Hint(), "Свой");
    // A named indicator shows its name alone, without the parameter in parentheses.
    EXPECT_EQ(indicator->DisplayText(), "f");
}

// The pop-up of the simple display: only where the user may customise
// the base, never for a PIN; a click on a line makes that base the user's.
TEST_F(ParamIndicatorTest, ThePopupOffersTheBasesToTheUser) {
    // The event is delivered directly, so whether a pop-up was created can be checked right after
    // the call.
    const auto hover = [](QWidget* aWidget) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), aWidget->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(aWidget, &enter);
    };
    TParamIndicatorTab::SetBytes(sensor, "C8 00 00 00");
    const auto byte = tab.AddNumber(QStringLiteral("b"), sensor, TDataPart(0, 1));
    // The second placeholder takes the attribute that lets the user customise the base, or
    // nothing. The pop-up needs both that attribute and a customisation node, and the first two
    // checks leave out one of them in turn.
    const QString element = QStringLiteral(R"(<c><prs><p n="p"><v>%1</v></p><p n="an"><p n="s"%2/></p></prs></c>)");
    auto* plain = Shown(element.arg(QStringLiteral("b"), QString()));
    plain->SetCustomizeNode(ParseXmlNode(QStringLiteral("<cz/>")));
    hover(plain);
    EXPECT_EQ(plain->Popup(), nullptr) << "the base may not be customised";

    auto* indicator = Shown(element.arg(QStringLiteral("b"), QStringLiteral(R"( cc="1")")), nullptr, QRect(10, 50, 160, 30));
    hover(indicator);
    EXPECT_EQ(indicator->Popup(), nullptr) << "no customisation node";
    indicator->SetCustomizeNode(ParseXmlNode(QStringLiteral("<cz/>")));
    hover(indicator);
    ASSERT_NE(indicator->Popup(), nullptr);
    // The pop-up exists right after the hover but becomes visible later, so the test has to pump
    // before using it.
    ASSERT_TRUE(PumpUntil([&] { return indicator->Popup()->isVisible(); }));
    // Decimal, hexadecimal and binary of one byte: 200 is C8, or 128 + 64 + 8. The position in
    // this list is the number stored as the base.
    EXPECT_EQ(indicator->Popup()->Items(), (QStringList{"200", "C8", "1100 1000"}));
    // Three lines of the indicator's own size, 160 by 30. The click at y 70 therefore falls into
    // the third, from 60 to 89, and stores base 2.
    EXPECT_EQ(indicator->Popup()->size(), QSize(160, 90));
    // The binary line, clicked.
    SendMouse(indicator->Popup(), QEvent::MouseMove, QPoint(20, 70), Qt::NoButton, Qt::NoButton);
    MouseClick(indicator->Popup(), QPoint(20, 70));
    const ICustomXMLPropertyPtr base = indicator->Props()->FindPropertyByFullName(QStringLiteral("AsNum\\base"));
    EXPECT_EQ(base->AsInt(), 2);
    // The choice is kept as a customised value beside the package's own, which stays unset.
    EXPECT_TRUE(base->CustomizedValuePresent());
    EXPECT_TRUE(base->IsNull()) << "the package's value stays as it was";
    EXPECT_EQ(indicator->LastText, "200");

    // A PIN shows no pop-up at all.
    byte->SetPinEncoding(true);
    // Built with the same attribute and node as the indicator that did show a pop-up, so the PIN
    // setting is what makes the difference.
    auto* pin = Shown(element.arg(QStringLiteral("b"), QStringLiteral(R"( cc="1")")), nullptr, QRect(10, 90, 160, 30));
    pin->SetCustomizeNode(ParseXmlNode(QStringLiteral("<cz/>")));
    hover(pin);
    EXPECT_EQ(pin->Popup(), nullptr);
}

// ---- parameter property sets --------------------------------------------------

namespace {

// An indicator with a list of parameter records, as the multi-parameter
// kinds have.
class TParamListIndicator : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TParamListIndicator, "tpl")
    explicit TParamListIndicator(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {}
    // Takes the position in the list, not the record's id: position 0 is the record with id 3 in
    // the test below. A record of another class gives null.
    std::shared_ptr<TCustomParamFormulaProps> Record(int aIndex) {
        return std::dynamic_pointer_cast<TCustomParamFormulaProps>(
            Props()->FindPropertyByName(QStringLiteral("items"))->Records()->GetItems(aIndex)->Props());
    }

protected:
    void DoInitProps() override {
        TIndicatorCustomControl::DoInitProps();
        const ICustomXMLPropertyPtr items = Props()->NewProperty(QStringLiteral("items"), QStringLiteral("it"), cpetPage, QStringLiteral("Записи"));
        items->SetNeedRecords(true);
        // Gives the records the class that Record casts to. The property has to be told that it
        // needs records before its list is used.
        items->Records()->SetPropertiesClass(PropertiesClassOf<TCustomParamFormulaProps>());
    }
};

} // namespace

TEST_F(ParamIndicatorTest, ParameterRecordsFollowTheirParameter) {
    const auto other = tab.AddNumber(QStringLiteral("other"), sensor, TDataPart(2, 2));
    // The second record reaches "other" in two ways, as its parameter and through its formula, and
    // "w" through the formula only.
    auto* indicator = tab.Add<TParamListIndicator>(
        R"(<c n="list"><prs><p n="it"><rr><r id="3"><ps><p n="p"><v>w</v></p></ps></r>)"
        R"(<r id="4"><ps><p n="p"><v>other</v></p><p n="fl"><v>$w + $other</v></p></ps></r></rr></p></prs></c>)");
    const auto plain = indicator->Record(0);
    const auto formula = indicator->Record(1);
    EXPECT_EQ(plain->Param(), word);
    EXPECT_EQ(formula->Param(), other);
    // A record's text is its id followed by the formula, or by the parameter's name when there is
    // no formula.
    EXPECT_EQ(plain->DisplayText(), "3: w");
    EXPECT_EQ(formula->DisplayText(), "4: $w + $other");
    EXPECT_EQ(plain->SubscriberCaption(), indicator->SubscriberCaption() + "(3: w)");
    EXPECT_EQ(plain->SubscriberActions(), indicator->SubscriberActions());

    // Changes reach the owner: the record's parameter and the formula's.
    std::mutex lock;
    QStringList changed;
    formula->SetOnParamChange([&](const ICustomXMLPropertiesPtr&, const IParameterPtr& aParam) {
        // The callback may run outside the main thread and for two parameters at once, so the list
        // is guarded.
        const std::lock_guard g(lock);
        changed << aParam->Name();
    });
    TParamIndicatorTab::SetBytes(sensor, "01 00 02 00");
    word->Events()->Await();
    other->Events()->Await();
    // The order in which the two parameters' changes arrive is not fixed, so the names are sorted
    // before comparing.
    changed.sort();
    // Both numbers changed, to 1 and 2. "other" is reported twice, once as the record's parameter
    // and once as a name in the formula.
    EXPECT_EQ(changed, (QStringList{"other", "other", "w"}));

    // A rename follows the parameter; a replacement binds the new one and
    // keeps the name; a deletion clears both.
    word->SetName(QStringLiteral("Обороты"));
    // The new name reaches the record's property through this event and is written on the main
    // thread, hence the pumping.
    word->Events()->Call(EVENT_CODE_MODIFY);
    word->Events()->Await();
    ASSERT_TRUE(PumpUntil([&] { return plain->ParamProperty()->Value() == "Обороты"; }));
    other->Events()->Call(std::make_shared<TReplaceEvent<IParameter>>(TUncounted<IParameter>::From(std::static_pointer_cast<IParameter>(other)),
                                                                      std::static_pointer_cast<IParameter>(word)));
    other->Events()->Await();
    EXPECT_EQ(formula->Param(), word);
    EXPECT_EQ(formula->ParamProperty()->Value(), "other");
    // After the replacement both records are bound to "w", so one deletion has to clear both.
    word->Events()->Call(EVENT_CODE_DELETE);
    word->Events()->Await();
    ASSERT_TRUE(PumpUntil([&] { return plain->ParamProperty()->IsNull() && formula->ParamProperty()->IsNull(); }));
    EXPECT_EQ(plain->Param(), nullptr);
    EXPECT_EQ(formula->Param(), nullptr);

    // A set outside any indicator shows its own text only and offers no actions.
    const auto lone = TCustomXMLProperties::Make<TCustomParamProps>(&tab.Registry(), nullptr);
    lone->ParamProperty()->SetValue(QStringLiteral("x"));
    EXPECT_EQ(lone->SubscriberCaption(), "x");
    EXPECT_EQ(lone->SubscriberActions(), nullptr);
}

TEST(IndicatorLibraryRegistration, EveryKindWithItsStyleClass) {
    // The test registers nothing itself and relies on this tab for the kinds it looks up.
    TParamIndicatorTab tab;
    const struct {
        const char* CN;
        const char* ClassName;
        const char* Caption;
        const char* Style;
    } kinds[] = {
        {"fig", "TStaticFigureIndicator", "Статика\\Фигура", "fs"},
        {"tt", "TStaticTextIndicator", "Статика\\Текст", "tt"},
        {"btn", "TBtnIndcr", "Кнопка", "bs"},
        {"sp", "TSimpleParamIndicator", "Простой параметр", "sp"},
        {"ed", "TEditIndcr", "Ввод параметров\\Поле ввода", "ed"},
        {"chk", "TCheckIndcr", "Ввод параметров\\Галочка", "chk"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.CN);
        const TIndicatorClass* found = IndicatorClasses().FindClassByCN(QString::fromLatin1(kind.CN));
        // Stops the test here, because the lines below dereference the class found.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->ClassName, QString::fromLatin1(kind.ClassName));
        EXPECT_EQ(IndicatorClasses().FindIndicatorData(*found)->Name, QString::fromUtf8(kind.Caption));
        EXPECT_NE(IndicatorStylesClasses().FindByName(QString::fromLatin1(kind.Style)), nullptr);
    }
}

// A kind whose short name is taken stops the registration, and the kinds
// registered before it are taken out again.
TEST(IndicatorLibraryRegistration, AFailureLeavesNothingHalfRegistered) {
    TIndicatorTestTab tab;
    // Holds the short name "ed" for another class while in scope, so the library's own "ed"
    // collides with it.
    const TScopedIndicatorKind taken(nullptr, TTextValueIndicator::Class(), QStringLiteral("Занято"), QStringLiteral("ed"));
    EXPECT_THROW(RegisterIndicatorLibrary(), Exception);
    // "ed" is left out of this list because the other class still holds it.
    for (const char* cn : {"fig", "tt", "btn", "sp", "chk"}) EXPECT_EQ(IndicatorClasses().FindClassByCN(QString::fromLatin1(cn)), nullptr) << cn;
    EXPECT_EQ(IndicatorStylesClasses().FindByName(QStringLiteral("fs")), nullptr);
    // Only the indicator's short name was occupied, so a style class found under "ed" would have
    // come from the failed registration.
    EXPECT_EQ(IndicatorStylesClasses().FindByName(QStringLiteral("ed")), nullptr);
}
