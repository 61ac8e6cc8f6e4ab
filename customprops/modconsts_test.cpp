/*
 * Tests the constants against a provider that holds a small XML tree, parsed anew for each fixture
 * test. Lookups and substitution go through that provider, while the text, CSV and conversion
 * tests pass in groups of their own. OneLine turns a tree into text so that its structure can be
 * compared whole.
 */
#include "customprops/modconsts.h"
#include "testing/proptesting.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

class ModConstsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Group "g" has one key in lower and one in mixed case for the case rules; the group with
        // the empty name is what a token without "[" reaches.
        LoadNodeFromXmlText(fProvider->root,
                            "<cs><c n=\"g\"><v n=\"k\"><![CDATA[5]]></v><v n=\"Mode\"><![CDATA[line 1\r\nline 2]]></v></c>"
                            "<c n=\"\"><v n=\"bare\">B</v></c></cs>",
                            true);
    }

    // Must stay declared before fConsts, whose initialiser takes this pointer.
    std::shared_ptr<TTestConstsProvider> fProvider = std::make_shared<TTestConstsProvider>();
    TModConsts fConsts{fProvider};
};

} // namespace

TEST_F(ModConstsTest, ReplaceConst) {
    // In "##g[k]x" the first token runs up to the "]" and is "#g[k": its group "#g" does not
    // exist, so the whole token vanishes and "x" is left. In "100#" the token is empty, and the
    // group with the empty name has no key with an empty name.
    const struct {
        const char* text;
        const char* result;
    } cases[] = {
        {"no constants here", "no constants here"},
        {"a#g[k]b#g[K]c", "a5b5c"},   // two tokens; keys ignore case
        {"a#x[k]b", "ab"},            // a missing constant vanishes
        {"a#G[k]b", "ab"},            // group names are exact
        {"=#g[mode]", "=line 1\r\nline 2"},
        {"a#g[k", "a5"},              // a token without "]" runs to the end
        {"#bare]!", "B!"},            // no "[": an empty group name
        {"100#", "100"},              // every "#" starts a token
        {"##g[k]x", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(fConsts.ReplaceConst(QString::fromUtf8(c.text)), QString::fromUtf8(c.result)) << c.text;
}

TEST_F(ModConstsTest, LookupsAndTheProvider) {
    EXPECT_EQ(fConsts.GetConstValue("g", "MODE", "-"), "line 1\r\nline 2");
    // Group names are compared exactly by this provider, so "G" is missing although the key would
    // match.
    EXPECT_EQ(fConsts.GetConstValue("G", "k", "-"), "-");
    EXPECT_EQ(fConsts.GetConstValue("g", "none", "-"), "-");
    EXPECT_EQ(fConsts.GetConstXMLNode("g")->GetAttrs("n"), "g");
    EXPECT_EQ(fConsts.Count(), 2);
    EXPECT_EQ(fConsts.GetItems(1)->GetAttrs("n"), "");
    // CopyFrom replaces the whole content; neither of the two groups survives.
    fConsts.CopyFrom(std::make_shared<TLyxXmlNode>("cs"));
    EXPECT_EQ(OneLine(fConsts.GetRoot()), "<cs/>");

    // Making the object without a provider is allowed; the calls below are what raise.
    TModConsts none(nullptr);
    const QString missing = "Exception:Provider not assigned in TModConsts object!";
    // The text has no "#", which shows that the provider is asked for before any token is met.
    EXPECT_EQ(ExceptionText([&] { none.ReplaceConst("text"); }), missing);
    EXPECT_EQ(ExceptionText([&] { none.GetConstValue("g", "k", ""); }), missing);
    EXPECT_EQ(ExceptionText([&] { none.GetRoot(); }), missing);
    EXPECT_EQ(ExceptionText([&] { none.Count(); }), missing);
}

TEST_F(ModConstsTest, TextForm) {
    const ILyxXmlNodePtr group = std::make_shared<TLyxXmlNode>("c");
    // A child that is no key, to show that SetAsText empties the group first.
    group->AddElement("old");
    // Mixes CR LF with lone LF, blanks around lines, blank lines before, inside and after a value,
    // and a last key without a value.
    fConsts.SetAsText(group, "ignored before the first key\r\n=one\r\n  first  \r\n=two\n\n\tA\n\n  B\n\n\n=three");
    EXPECT_EQ(OneLine(group), "<c><v n=\"one\"><![CDATA[first]]></v><v n=\"two\"><![CDATA[A\r\n\r\nB]]></v>"
                              "<v n=\"three\"><![CDATA[]]></v></c>");
    // The empty value of "three" still gets its own line end, so three line breaks follow that
    // key.
    EXPECT_EQ(fConsts.GetAsText(group), "=one\r\nfirst\r\n\r\n=two\r\nA\r\n\r\nB\r\n\r\n=three\r\n\r\n\r\n");

    fConsts.SetAsText(group, "=a\r\n1\r\n=b\r\n2");
    EXPECT_EQ(fConsts.GetAsText(group), "=a\r\n1\r\n\r\n=b\r\n2\r\n\r\n");
    // Writing adds a blank line behind each value and reading removes it, so repeated passes must
    // not make the text grow.
    fConsts.SetAsText(group, fConsts.GetAsText(group));
    EXPECT_EQ(fConsts.GetAsText(group), "=a\r\n1\r\n\r\n=b\r\n2\r\n\r\n");
}

TEST_F(ModConstsTest, CsvForm) {
    const ILyxXmlNodePtr group = std::make_shared<TLyxXmlNode>("c");
    // Key 2 comes first and so opens two empty rows. Key 0 then takes the row behind it, and "x",
    // read as 0, the next one.
    group->AddElement("v")->a("n", "2")->SetCData("two");
    group->AddElement("v")->a("n", "0")->SetCData("zero \"q\"");
    group->AddElement("v")->a("n", "x")->SetCData("a\r\nb\rc\nd");
    EXPECT_EQ(fConsts.GetAsCSV(group), "\r\r\"two\"\r\"zero \"\"q\"\"\"\r\"a\\nb\\nc\nd\"\r");
}

TEST(ModConsts, ConvertFromPrev) {
    const ILyxXmlNodePtr root = std::make_shared<TLyxXmlNode>("root");
    // An existing group shows that the conversion adds to "cs" and does not replace its content.
    root->AddElement("cs")->AddElement("c")->a("n", "kept");
    // The old group element is called "g" here: the conversion goes by the "n" attribute and makes
    // a "c" element whatever the source was called.
    root->AddElement("Consts")->AddElement("g")->a("n", "modes")->SetText("=a\r\n 1 \r\n\r\n=b\r\n2\r\n\r\n");
    TModConsts::ConvertFromPrev(root);
    // Values keep the line breaks that end them in this form.
    EXPECT_EQ(OneLine(root), "<root><cs><c n=\"kept\"/><c n=\"modes\"><v n=\"a\"><![CDATA[1\r\n]]></v>"
                             "<v n=\"b\"><![CDATA[2\r\n]]></v></c></cs></root>");
}
