#include "indicators/framework/gridpanel.h"
#include "indicators/framework/pagecontrol.h"
#include "testing/indicatortesting.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// "<code>" or "<code>:<publisher's name>" for every event of a page control.
class TEventLog {
public:
    explicit TEventLog(IIndicator& aIndicator) {
        aIndicator.Events()->SubscribeFunc(fAlive, [this](const IEventPtr<IIndicator>& aEvent) {
            QString entry = QString::number(aEvent->Code());
            if (aEvent->Code() == EVENT_CODE_ADD) entry += u':' + aEvent->Publisher()->IndicatorName();
            Entries << entry;
        });
    }
    QStringList Entries;

private:
    std::shared_ptr<char> fAlive = std::make_shared<char>(0);
};

// A page element: its name and, when above 0, its visibility level.
QString Page(const char* aName, int aVisLevel = 0) {
    const QString props = aVisLevel > 0 ? QStringLiteral(R"(<prs><p n="c"><p n="vl"><v>%1</v></p></p></prs>)").arg(aVisLevel) : QString();
    return QStringLiteral(R"(<t n="%1">%2</t>)").arg(QString::fromUtf8(aName), props);
}

class PageControlTest : public ::testing::Test {
protected:
    TDunelPageControl* Add(const QString& aElement) { return tab.Add<TDunelPageControl>(aElement); }
    static QStringList PageNames(TDunelPageControl* aPages) {
        QStringList names;
        for (int32_t i = 0; i < aPages->PageCount(); ++i) names << aPages->GetPages(i)->IndicatorName();
        return names;
    }

    TIndicatorTestTab tab;
};

} // namespace

TEST_F(PageControlTest, ItsElementGivesNameAndPages) {
    // The name of older files wins over "n".
    TDunelPageControl* older = Add(QStringLiteral(R"(<c Name="старое" n="новое"/>)"));
    EXPECT_EQ(older->IndicatorName(), "старое");
    // Without "Tabs": no pages, none active.
    EXPECT_EQ(older->PageCount(), 0);
    EXPECT_EQ(older->ActivePageIndex(), -1);
    EXPECT_EQ(older->ActivePage(), nullptr);
    EXPECT_EQ(older->DisplayText(), "старое");
    EXPECT_EQ(older->ClsName(), "TDunelPageControl");
    EXPECT_EQ(older->Props()->Caption(), "Вкладки");

    TDunelPageControl* pages = Add(QStringLiteral(R"(<c n="pages"><Tabs>)") + Page("one") + Page("two") + QStringLiteral("</Tabs></c>"));
    EXPECT_EQ(PageNames(pages), (QStringList{"one", "two"}));
    EXPECT_EQ(pages->ActivePageIndex(), 0);
    // Every page is a grid panel of the tab, on the page control's inner panel.
    auto* two = dynamic_cast<TDunelGridPanel*>(pages->GetPages(1)->GetControl());
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->parentWidget(), pages->PanelPages());
    EXPECT_EQ(pages->IndexOfPage(two->Self()), 1);
    EXPECT_GE(tab.List()->IndexOf(two->Self()), 0);
    EXPECT_EQ(ExceptionText([&] { pages->GetPages(2); }).left(29), "EArgumentOutOfRangeException:");
}

TEST_F(PageControlTest, LoadingPublishesEveryPageAndChangeButNotToTheBasesHandler) {
    // Made by hand, so its events are heard from the start.
    IIndicator* made = TDunelPageControl::Class().Create(tab.Host.get());
    auto* pages = dynamic_cast<TDunelPageControl*>(made->GetControl());
    made->SetIndicatorsList(tab.List());
    const TEventLog log(*made);
    int handled = 0;
    pages->OnPageChange = [&](TBasePageControl*) { ++handled; };
    made->SetXML(ParseXmlNode(QStringLiteral(R"(<c n="pages"><ps><p n="active"><v>1</v></p></ps><Tabs>)") + Page("one") +
                              Page("two") + QStringLiteral("</Tabs></c>")));
    made->Load();
    // The first page became active as it was made; "active" then chose the second.
    EXPECT_EQ(log.Entries, (QStringList{"1", "2:", "2:", "1"}));
    EXPECT_EQ(pages->ActivePageIndex(), 1);
    EXPECT_EQ(handled, 0);
    // Afterwards the base's handler hears again.
    pages->SetActivePageIndex(0);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(log.Entries.last(), "1");
}

TEST_F(PageControlTest, APageTheUserMayNotSeeIsRefusedAndSkipped) {
    TDunelPageControl* pages = Add(QStringLiteral(R"(<c n="pages"><Tabs>)") + Page("open") + Page("service", 3) + Page("more") +
                                   QStringLiteral("</Tabs></c>"));
    const TEventLog log(*pages);
    tab.AccessLevel()->SetValue(2);
    pages->SetActivePageIndex(1);
    EXPECT_EQ(pages->ActivePageIndex(), 0);
    pages->NextPage();
    EXPECT_EQ(pages->ActivePageIndex(), 2);
    pages->PrevPage();
    EXPECT_EQ(pages->ActivePageIndex(), 0);
    EXPECT_EQ(log.Entries, (QStringList{"1", "1"}));
    EXPECT_FALSE(pages->GetPages(1)->GetControl()->isVisibleTo(pages));

    tab.AccessLevel()->SetValue(3);
    pages->NextPage();
    EXPECT_EQ(pages->ActivePageIndex(), 1);
    EXPECT_TRUE(pages->GetPages(1)->GetControl()->isVisibleTo(pages));
    EXPECT_FALSE(pages->GetPages(0)->GetControl()->isVisibleTo(pages));
}

TEST_F(PageControlTest, AnAddedPageIsMadeLoadedAndAnnounced) {
    TDunelPageControl* pages = Add(QStringLiteral(R"(<c n="pages"><Tabs>)") + Page("one") + QStringLiteral("</Tabs></c>"));
    const TEventLog log(*pages);
    // The property editor's button "Добавить вкладку".
    pages->Props()->GetItemsByName(QStringLiteral("Add"))->ActionExecute();
    EXPECT_EQ(log.Entries, (QStringList{"2:", "5"}));
    ASSERT_EQ(pages->PageCount(), 2);
    // The tab loaded it: it wears the style of page contents.
    const IIndicatorPtr added = pages->GetPages(1);
    EXPECT_EQ(added->Style()->Caption(), "GridPanelStyle#TabSheet");
    EXPECT_EQ(OneLineXml(added->XML()), "<t/>");
    EXPECT_EQ(pages->XML()->ChildNodes()->FindByNodeName(QStringLiteral("Tabs"))->ChildNodes()->Count(), 2);
    EXPECT_EQ(pages->ActivePageIndex(), 0);
}

// A package's "active" is outside input: a value that names no page leaves
// the first page shown, and the rest of the dashboard loads.
TEST_F(PageControlTest, AnActivePageThatIsNotThereShowsTheFirst) {
    const TScopedIndicatorKind kind(nullptr, TTextValueIndicator::Class(), QStringLiteral("Число"), QStringLiteral("ttv"));
    for (const char* active : {"2", "-1", "первая", "1"}) {
        tab.Log->Clear();
        const IIndicatorPtr root = tab.Container->AddControl(
            tab.Host.get(), TTextValueIndicator::Class(),
            ParseXmlNode(QStringLiteral(R"(<c n="root"><Controls><c cn="TDunelPageControl" n="pages%1"><ps><p n="active"><v>%1</v></p></ps><Tabs>)")
                             .arg(QString::fromUtf8(active)) +
                         Page("one") + Page("two") + QStringLiteral(R"(</Tabs></c><c cn="ttv" n="after%1"/></Controls></c>)").arg(QString::fromUtf8(active))));
        auto* pages = dynamic_cast<TDunelPageControl*>(tab.List()->FindByName(QStringLiteral("pages") + QString::fromUtf8(active))->GetControl());
        ASSERT_NE(pages, nullptr) << active;
        EXPECT_NE(tab.List()->FindByName(QStringLiteral("after") + QString::fromUtf8(active)), nullptr) << active;
        if (QByteArray(active) == "1") {
            EXPECT_EQ(pages->ActivePageIndex(), 1);
            EXPECT_TRUE(tab.Log->Texts(TLogEventType::etWarning).isEmpty());
        } else {
            EXPECT_EQ(pages->ActivePageIndex(), 0) << active;
            EXPECT_EQ(tab.Log->Texts(TLogEventType::etWarning),
                      QStringList{QStringLiteral("Набор вкладок \"pages%1\": активная вкладка \"%1\" не существует, показана первая")
                                      .arg(QString::fromUtf8(active))})
                << active;
        }
        delete root->GetControl();
    }
}

// A rename made here is kept: the name of older files, which loading
// prefers, goes on saving.
TEST_F(PageControlTest, ARenameSurvivesTheNextLoad) {
    TDunelPageControl* pages = Add(QStringLiteral(R"(<c Name="старое" n="старое"/>)"));
    pages->SetIndicatorName(QStringLiteral("новое"));
    pages->Save();
    EXPECT_EQ(OneLineXml(pages->XML()), R"(<c n="новое"><Tabs/><ps/></c>)");
    TDunelPageControl* again = Add(OneLineXml(pages->XML()));
    EXPECT_EQ(again->IndicatorName(), "новое");
}
