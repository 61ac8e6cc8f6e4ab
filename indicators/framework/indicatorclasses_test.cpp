/*
 * Checks the kind registry and the list of indicators on a tab. The first test fills a local
 * registry rather than the process-wide one, then goes through refusals, lookups, misses with
 * their warnings, and removal, each step relying on the entries left by the one before. The second
 * test adds indicators to a test tab and checks which one a name finds before and after a
 * deletion.
 */
#include "indicators/framework/indicatorclasses.h"
#include "indicators/framework/indicatorslist.h"
#include "testing/indicatortesting.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Kinds of the program, as the registry sees them: a class name, a short
// name and a constructor.
class TEditKind : public TTextValueIndicator {
public:
    DUNEL_INDICATOR_CLASS(TEditKind, "ed")
    using TTextValueIndicator::TTextValueIndicator;
};

// The static local gives the same address at each call, which matters because the registry stores
// and compares addresses.
const TIndicatorClass& GridPanelRef() {
    static const TIndicatorClass c = TIndicatorClass::Make<TTextValueIndicator>(QStringLiteral("TDunelGridPanel"), QString());
    return c;
}
const TIndicatorClass& PageControlRef() {
    static const TIndicatorClass c = TIndicatorClass::Make<TTextValueIndicator>(QStringLiteral("TDunelPageControl"), QString());
    return c;
}
// The channels indicator's class name holds a Cyrillic "с" (U+0441).
const TIndicatorClass& ChannelsRef() {
    static const TIndicatorClass c = TIndicatorClass::Make<TTextValueIndicator>(QStringLiteral("TChannelsInd\u0441r"), QStringLiteral("cis"));
    return c;
}
// Shares only the short name "ed" with TEditKind, so a refusal of it proves the short name check.
const TIndicatorClass& OtherEdRef() {
    static const TIndicatorClass c = TIndicatorClass::Make<TTextValueIndicator>(QStringLiteral("TOtherEdit"), QStringLiteral("ed"));
    return c;
}
// Shares only the class name with TEditKind; its address and its short name "ed2" are new.
const TIndicatorClass& SameNameRef() {
    static const TIndicatorClass c = TIndicatorClass::Make<TTextValueIndicator>(QStringLiteral("TEditKind"), QStringLiteral("ed2"));
    return c;
}

} // namespace

TEST(IndicatorClasses, RegistersOnceAndFindsByBothNames) {
    const TScopedMemoryLogger log;
    TIndicatorClassItems registry;
    registry.RegisterIndicator(GridPanelRef(), QStringLiteral("Панель"), QStringLiteral("TDunelGridPanel"));
    registry.RegisterIndicator(PageControlRef(), QStringLiteral("Набор вкладок"), QStringLiteral("TDunelPageControl"));
    EXPECT_EQ(registry.ToString(),
              "Панель (TDunelGridPanel, TDunelGridPanel); Набор вкладок (TDunelPageControl, TDunelPageControl)");

    // The doubled backslash is one character in the caption, the separator between group and
    // entry.
    const TIndicatorClassItem edit = registry.RegisterIndicator(TEditKind::Class(), QStringLiteral("Ввод параметров\\Поле ввода"),
                                                                QStringLiteral("ed"));
    EXPECT_EQ(edit.Name, "Ввод параметров\\Поле ввода");
    registry.RegisterIndicator(ChannelsRef(), QStringLiteral("Каналы"), QStringLiteral("cis"));

    // The same class again, another class of the same short name, another
    // class of the same class name: each refused, naming class and short name.
    const struct {
        const TIndicatorClass* Class;
        const char* CN;
        const char* Message;
    } refused[] = {
        {&TEditKind::Class(), "ed3", "Exception:Класс TEditKind (ed3) уже был зарегистрирован ранее!"},
        {&OtherEdRef(), "ed", "Exception:Класс TOtherEdit (ed) уже был зарегистрирован ранее!"},
        {&SameNameRef(), "ed2", "Exception:Класс TEditKind (ed2) уже был зарегистрирован ранее!"},
    };
    // In the first row "ed3" is free, so the class itself causes the refusal; in the second the
    // class is new and "ed" collides; in the third only the class name collides.
    for (const auto& r : refused)
        EXPECT_EQ(ExceptionText([&] { registry.RegisterIndicator(*r.Class, QStringLiteral("x"), QString::fromUtf8(r.CN)); }),
                  r.Message);
    // Grid panel, page control, edit and channels make four; the three refused calls left nothing
    // behind.
    EXPECT_EQ(registry.Items().size(), 4u);

    EXPECT_EQ(registry.FindClassByCN("ed"), &TEditKind::Class());
    EXPECT_EQ(registry.FindClassByClassName("TChannelsInd\u0441r"), &ChannelsRef());
    EXPECT_EQ(registry.FindIndicatorData(ChannelsRef())->CN, "cis");
    // Emptied here so that the expected texts below are exactly the three misses that follow.
    log->Clear();
    // Exact comparison: case counts, and a Latin "c" is not the Cyrillic one.
    EXPECT_EQ(registry.FindClassByCN("ED"), nullptr);
    EXPECT_EQ(registry.FindClassByClassName("TChannelsIndcr"), nullptr);
    // The search goes by the address of the reference, so the registered "ed" of TEditKind does
    // not count as a match.
    EXPECT_FALSE(registry.FindIndicatorData(OtherEdRef()));
    EXPECT_EQ(log->Texts(TLogEventType::etWarning),
              (QStringList{"Class with CN=\"ED\" not found", "Class with ClassName=\"TChannelsIndcr\" not found",
                           "AClass.ClassName=\"TOtherEdit\" not found"}));

    // Removal frees the short name: the reference refused above under "ed" is accepted afterwards,
    // and a throw there would fail the test.
    registry.UnregisterIndicator(TEditKind::Class());
    EXPECT_EQ(registry.FindClassByCN("ed"), nullptr);
    registry.RegisterIndicator(OtherEdRef(), QStringLiteral("x"), QStringLiteral("ed"));
}

TEST(IndicatorsList, RefusesDuplicatesAndFindsTheFirstOfAName) {
    TIndicatorTestTab tab;
    EXPECT_EQ(ExceptionText([] { TIndicatorsList list(nullptr); }),
              "ENotAssigned:TIndicatorsList.Create: \"aInterfaceContainer\" not assigned!");
    const IIndicatorsListPtr list = tab.List();
    EXPECT_EQ(&list->InterfaceContainer(), &tab.Registry());
    // A loaded document may hold a name twice: the first in list order wins.
    auto* first = tab.Add<TTextValueIndicator>(R"(<c n="speed"/>)");
    auto* second = tab.Add<TTextValueIndicator>(R"(<c n="speed"/>)");
    auto* unnamed = tab.Add<TTextValueIndicator>();
    EXPECT_EQ(list->FindByName("speed")->GetControl(), first);
    // An empty name is searched like any other and finds the indicator without a name.
    EXPECT_EQ(list->FindByName("")->GetControl(), unnamed);
    EXPECT_EQ(list->FindByName("rpm"), nullptr);
    // The duplicate meant here is the same indicator added twice; two indicators of one name are
    // accepted, as above.
    EXPECT_EQ(ExceptionText([&] { list->Add(second->Self()); }), "EListError:List does not allow duplicates");

    // An indicator leaves its list when it goes.
    delete first;
    // Three were added and one deleted, which leaves two, and "speed" now finds the later one.
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->FindByName("speed")->GetControl(), second);
}
