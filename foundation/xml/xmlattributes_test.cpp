/*
 * Checks how attribute text turns into numbers, booleans and date-times and back, and how
 * attributes behave inside a node's list. The conversion cases call the free functions directly or
 * go through a node's typed accessors. Many of the list checks compare the text from
 * AttrsToXmlText, so one string shows order, duplicates and values together. The date cases run
 * inside a TZScope, because the expected text depends on the local zone in force at that moment.
 */
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"
#include "testing/tzscope.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Equality is judged on whole milliseconds, not on the raw TDateTime values.
int64_t Ms(TDateTime value) { return DateTimeToMSecs(value); }

} // namespace

// Each text goes through all three readers, so a row also shows where they differ: "1F" is 0 as an
// integer for want of a prefix but 31 as hex, while "$1F" is 31 as an integer and 0 as hex.
TEST(XmlAttributes, IntegerHexAndBooleanReading) {
    const struct {
        const char* text;
        int32_t asInteger;
        int32_t asHex;
        bool asBoolean;
    } cases[] = {
        {"31", 31, 0x31, false},     {"0x1F", 31, 31, false},     {"$1F", 31, 0, false},
        {"0X1F", 31, 0, false},      {"x1F", 31, 0, false},       {"1F", 0, 31, false},
        {" 31", 31, 0, false},       {"31 ", 0, 0, false},        {"-5", -5, 0, false},
        {"-1", -1, 0, false},        {"", 0, 0, false},           {"2147483648", 0, 0, false},
        {"0xFFFFFFFF", -1, -1, false}, {"0x", 0, 0, false},       {"1", 1, 1, true},
        {"true", 0, 0, true},        {"TRUE", 0, 0, true},        {"True", 0, 0, true},
        {"yes", 0, 0, false},        {"0", 0, 0, false},          {"false", 0, 0, false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        // "0xFFFFFFFF" fills 32 bits and reads as -1, while "2147483648" is one above the largest
        // int32_t and gives 0.
        EXPECT_EQ(XmlStrToInt(text), c.asInteger) << c.text;
        EXPECT_EQ(XmlHexToInt(text), c.asHex) << c.text;
        EXPECT_EQ(XmlStrToBool(text), c.asBoolean) << c.text;
    }
}

TEST(XmlAttributes, TypedAccessOnTheNode) {
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
    node->SetAttrHex(QStringLiteral("h"), 255);
    node->SetAttrHex(QStringLiteral("z"), 0);
    // Written through its unsigned bit pattern, so no minus sign appears and the same pattern
    // reads back as -1.
    node->SetAttrHex(QStringLiteral("m"), -1);
    node->SetAttrInt(QStringLiteral("i"), -42);
    node->SetAttrBool(QStringLiteral("b"), true);
    // The literal has to reach a text overload: a pointer converts to bool by itself, so a wrong
    // pick would show here as s="true".
    node->a(QStringLiteral("s"), "x")->a(QStringLiteral("f"), false);
    EXPECT_EQ(AttrsToXmlText(node->Attributes()),
              QStringLiteral("h=\"0xFF\" z=\"0x0\" m=\"0xFFFFFFFF\" i=\"-42\" b=\"true\" s=\"x\" f=\"false\""));
    EXPECT_EQ(node->GetAttrHex(QStringLiteral("m")), -1);
    EXPECT_EQ(node->GetAttrInt(QStringLiteral("h")), 255);

    // Reading a missing attribute: booleans add nothing, the others add it empty.
    EXPECT_FALSE(node->GetAttrBool(QStringLiteral("nb")));
    // This line alone proves that nothing was added; the suffix compared below would match even
    // with an empty nb standing before ni.
    EXPECT_FALSE(node->HasAttribute(QStringLiteral("nb")));
    EXPECT_EQ(node->GetAttrInt(QStringLiteral("ni")), 0);
    EXPECT_EQ(node->GetAttrHex(QStringLiteral("nh")), 0);
    EXPECT_EQ(node->GetAttrs(QStringLiteral("ns")), QString());
    EXPECT_TRUE(AttrsToXmlText(node->Attributes()).endsWith(QStringLiteral(" ni=\"\" nh=\"\" ns=\"\"")));

    // Setting by an existing name replaces the first value in place.
    node->a(QStringLiteral("h"), 7);
    // h was set first and keeps index 0; its hex text has given way to plain decimal.
    EXPECT_EQ(node->Attributes()->Get(0)->Value(), QStringLiteral("7"));
}

TEST(XmlAttributes, DuplicateNamesAndDelete) {
    auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
    auto attrs = node->Attributes();
    // Add returns the list itself, which allows the chain, and does not look for an existing k, so
    // both stay.
    EXPECT_EQ(attrs->Add(QStringLiteral("k"), QStringLiteral("1"))->Add(QStringLiteral("k"), QStringLiteral("2")), attrs);
    attrs->Insert(0, QStringLiteral("first"), QStringLiteral("0"));
    EXPECT_THROW(attrs->Insert(9, QStringLiteral("x"), QString()), EArgumentOutOfRangeException);
    // Three attributes are held by now, so 3 is the first index past the end.
    EXPECT_THROW(attrs->Get(3), EArgumentOutOfRangeException);
    EXPECT_EQ(attrs->FindByName(QStringLiteral("k"))->Value(), QStringLiteral("1"));
    EXPECT_EQ(attrs->FindByName(QStringLiteral("K")), nullptr);
    attrs->DeleteByName(QStringLiteral("k"));
    EXPECT_EQ(AttrsToXmlText(attrs), QStringLiteral("first=\"0\" k=\"2\""));

    const auto first = attrs->Get(0);
    EXPECT_EQ(first->Owner(), attrs);
    EXPECT_EQ(first->Node(), node);
    first->Delete();
    // The second call finds the attribute already off the list and must not take k, which has
    // moved to index 0.
    first->Delete();
    EXPECT_EQ(AttrsToXmlText(attrs), QStringLiteral("k=\"2\""));

    auto other = std::make_shared<TLyxXmlNode>(QStringLiteral("o"));
    other->Attributes()->Assign(attrs);
    // Assigning a list to itself must not empty it before the copy is made.
    other->Attributes()->Assign(other->Attributes());
    EXPECT_EQ(AttrsToXmlText(other->Attributes()), QStringLiteral("k=\"2\""));
    EXPECT_EQ(other->Attributes()->Get(0)->Owner(), other->Attributes());

    // Attributes taken from a dropped list stay valid, without an owner.
    const auto kept = attrs->Get(0);
    // Both the local pointer and the node hold the list, so both must let go before the
    // attribute's weak owner expires. Node() is then null as well, although the node is still
    // alive.
    attrs.reset();
    node->Clear();
    EXPECT_EQ(kept->Owner(), nullptr);
    EXPECT_EQ(kept->Node(), nullptr);
    EXPECT_EQ(kept->Value(), QStringLiteral("2"));
}

TEST(XmlAttributes, DateTimeText) {
    // A wall-clock value without a zone: each block takes it as local time of its own zone, so the
    // offset in the text changes and the clock time does not.
    const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
    {
        TZScope zone("UTC0");
        EXPECT_EQ(XmlDateTimeToStr(moment), QStringLiteral("2024-03-05T14:07:09.250Z"));
        // 17:07:09 at +03:00 is 14:07:09 UTC, which is also the local time here.
        EXPECT_EQ(Ms(XmlStrToDateTime(QStringLiteral("2024-03-05T17:07:09.250+03:00"))), Ms(moment));
        EXPECT_EQ(Ms(XmlStrToDateTime(QStringLiteral("2024-03-05T14:07:09.250"))), Ms(moment));
    }
    {
        // POSIX zone strings count the offset westwards, so a minus sign means east of Greenwich.
        TZScope zone("ABC-5:45"); // UTC+05:45
        EXPECT_EQ(XmlDateTimeToStr(moment), QStringLiteral("2024-03-05T14:07:09.250+05:45"));
        // 08:22:09 UTC plus 5:45 is 14:07:09 local.
        EXPECT_EQ(Ms(XmlStrToDateTime(QStringLiteral("2024-03-05T08:22:09.250Z"))), Ms(moment));
    }
    {
        TZScope zone("ABC3:30"); // UTC-03:30
        EXPECT_EQ(XmlDateTimeToStr(moment), QStringLiteral("2024-03-05T14:07:09.250-03:30"));
        auto node = std::make_shared<TLyxXmlNode>(QStringLiteral("n"));
        node->a(QStringLiteral("t"), moment);
        EXPECT_EQ(Ms(node->Attributes()->Get(0)->AsDateTime()), Ms(moment)); // to the millisecond
        node->SetAsDateTime(moment);
        EXPECT_EQ(Ms(node->AsDateTime()), Ms(moment));
    }
    // Dates from before standard time, when zones had offsets with seconds,
    // and the "no date" value 0 read back unchanged.
    for (const char* zone : {"Europe/Moscow", "Europe/Samara", "Europe/London", "America/New_York"}) {
        TZScope tz(zone);
        for (const TDateTime value : {TDateTime{0}, kMinDateTime, EncodeDateTime(1880, 2, 3, 4, 5, 6, 7)})
            EXPECT_EQ(Ms(XmlStrToDateTime(XmlDateTimeToStr(value))), Ms(value)) << zone << ' ' << XmlDateTimeToStr(value).toStdString();
    }
    EXPECT_EQ(XmlStrToDateTime(QString()), 0);
    // The text has the ISO shape, but month 13 and hour 25 are out of range; the message quotes
    // the input.
    EXPECT_EQ(ExceptionText([] { XmlStrToDateTime(QStringLiteral("2024-13-45T25:00:00")); }),
              QStringLiteral("EConvertError:Значение '2024-13-45T25:00:00' не является датой и временем!"));
}
