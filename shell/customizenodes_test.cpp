// Where a user's customisation is kept in the desktop: found or made under
// the package, user and configuration; older "c" nodes moved into "cs"; a
// new package's node started from "__def".

#include "shell/customizenodes.h"

#include "testing/exceptiontext.h"
#include "testing/modeltab.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

TEST(CustomizeNodes, AConfigurationIsFoundOrMadeUnderThePackageAndTheUser) {
    struct Case {
        const char* Root;
        const char* User;
        const char* Config;
        const char* After; // the root afterwards
    };
    const Case cases[] = {
        // Made in full; the unnamed configuration has no "n".
        {"<Cust/>", "ivan", "", R"(<Cust><mFW><user n="ivan"><cfg/></user></mFW></Cust>)"},
        {"<Cust/>", "ivan", "day", R"(<Cust><mFW><user n="ivan"><cfg n="day"/></user></mFW></Cust>)"},
        // Found: the first match; a child without "n" only for the unnamed one.
        {R"(<Cust><mFW><user n="ivan"><cfg n="day"/><cfg/><cfg n=""/></user></mFW></Cust>)", "ivan", "",
         R"(<Cust><mFW><user n="ivan"><cfg n="day"/><cfg/><cfg n=""/></user></mFW></Cust>)"},
        {R"(<Cust><mFW><user n="ivan"><cfg/></user></mFW></Cust>)", "ivan", "night",
         R"(<Cust><mFW><user n="ivan"><cfg/><cfg n="night"/></user></mFW></Cust>)"},
        // A new package starts as a copy of the node saved last.
        {R"(<Cust><__def><user n="ivan"><cfg><th id="2"/></cfg></user></__def></Cust>)", "ivan", "",
         R"(<Cust><__def><user n="ivan"><cfg><th id="2"/></cfg></user></__def><mFW><user n="ivan"><cfg><th id="2"/></cfg></user></mFW></Cust>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Root);
        const ILyxXmlNodePtr root = ParseXmlNode(QString::fromUtf8(c.Root));
        const ILyxXmlNodePtr config =
            CustomizeConfigNode(root, QStringLiteral("FW"), QString::fromUtf8(c.User), QString::fromUtf8(c.Config));
        EXPECT_EQ(OneLineXml(root), QString::fromUtf8(c.After));
        EXPECT_EQ(config->NodeName(), QStringLiteral("cfg"));
        // Asking again gives the same node.
        EXPECT_EQ(CustomizeConfigNode(root, QStringLiteral("FW"), QString::fromUtf8(c.User), QString::fromUtf8(c.Config)), config);
    }
    EXPECT_EQ(ExceptionText([] { CustomizeConfigNode(ParseXmlNode(QStringLiteral("<Cust/>")), QString(), QString(), QString()); }),
              QStringLiteral("Exception:Firmware not assigned!"));
}

TEST(CustomizeNodes, IndicatorNodesLiveInCsAndOlderOnesMoveThereInOrder) {
    const ILyxXmlNodePtr config = ParseXmlNode(QStringLiteral(
        R"(<cfg><c n="a"><ps x="1"/></c><th id="0"/><c n="b"/><cs><c n="z"/></cs></cfg>)"));
    const ILyxXmlNodePtr b = IndicatorCustomizeNode(config, QStringLiteral("b"));
    EXPECT_EQ(OneLineXml(config), QStringLiteral(R"(<cfg><th id="0"/><cs><c n="z"/><c n="a"><ps x="1"/></c><c n="b"/></cs></cfg>)"));
    // Two indicators of one name share the node; a new name gets its own.
    EXPECT_EQ(IndicatorCustomizeNode(config, QStringLiteral("b")), b);
    IndicatorCustomizeNode(config, QStringLiteral("new"));
    EXPECT_EQ(OneLineXml(CustomizeIndicatorsNode(config)),
              QStringLiteral(R"(<cs><c n="z"/><c n="a"><ps x="1"/></c><c n="b"/><c n="new"/></cs>)"));
    EXPECT_FALSE(IndicatorCustomizeNode(config, QString()));
    // A whole dashboard's the same way, "cs" read once: the first node of
    // a name, new names appended once.
    const ILyxXmlNodePtr twice = ParseXmlNode(QStringLiteral(R"(<cfg><cs><c n="a" x="1"/><c n="a" x="2"/></cs></cfg>)"));
    TIndicatorCustomizeNodes nodes(twice);
    EXPECT_EQ(OneLineXml(nodes.Node(QStringLiteral("a"))), QStringLiteral(R"(<c n="a" x="1"/>)"));
    EXPECT_EQ(nodes.Node(QStringLiteral("n")), nodes.Node(QStringLiteral("n")));
    EXPECT_FALSE(nodes.Node(QString()));
    EXPECT_EQ(OneLineXml(twice), QStringLiteral(R"(<cfg><cs><c n="a" x="1"/><c n="a" x="2"/><c n="n"/></cs></cfg>)"));

    // "__def" becomes a copy of the package's node.
    const ILyxXmlNodePtr root = ParseXmlNode(QStringLiteral(R"(<Cust><__def><old/></__def><mFW><user n="u"/></mFW></Cust>)"));
    SaveDefaultCustomize(root, QStringLiteral("FW"));
    EXPECT_EQ(OneLineXml(root), QStringLiteral(R"(<Cust><__def><user n="u"/></__def><mFW><user n="u"/></mFW></Cust>)"));
}
