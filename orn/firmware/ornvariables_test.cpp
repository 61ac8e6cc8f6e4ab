/*
 * Tests how hidden values are encoded and how a variable list keeps its data, using XML nodes held
 * in memory. The HiddenValue tests check the stored bytes against the firmware settings; these are
 * shared state, so a test that changes them has to put them back. The OrnVars tests mostly build a
 * node by hand, load it into a TOrnVars and check the variables, then save into a second node and
 * inspect that. Values in those nodes pass through the same EncodeHiddenValue and
 * DecodeHiddenValue that the first group checks.
 */
#include "orn/firmware/ornvariables.h"

#include "foundation/xml/xmlnodes.h"
#include "orn/firmware/firmwaresettings.h"
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <QByteArray>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

ILyxXmlNodePtr Node(const QString& aName) { return std::make_shared<TLyxXmlNode>(aName); }

// The stored bytes of a hidden value, read with Qt's own Base64 decoder.
QByteArray HiddenBytes(const QString& aText) { return QByteArray::fromBase64(aText.toLatin1()); }

// Counts the events of one code on an event source.
template <typename T>
struct TCounter {
    // The owner handed to SubscribeProc with the handler; each counter makes its own, so several
    // counters on one source stay apart.
    std::shared_ptr<int> Owner = std::make_shared<int>(0);
    int Count = 0;
    // The handler holds the address of this counter and adds to Count in place, so the counter
    // must stay where it was built; a copy would keep the number it had when copied.
    TCounter(const std::shared_ptr<IEvents<T>>& aEvents, int32_t aCode) {
        aEvents->SubscribeProc(Owner, [this] { ++Count; }, {aCode});
    }
};

} // namespace

// The stored form is one length byte and then the text bytes, padded to at least 100. The size is
// therefore 1 + max(100, length): 1 and 99 letters both give 101 bytes, 101 letters give 102, and
// 255, the most one byte can count, gives 256.
TEST(HiddenValue, LayoutAndRoundTripAtThePaddingBoundary) {
    const TFirmwareSettings settings = FirmwareSettings();
    struct Case {
        int Length;
        int Stored; // bytes before Base64
    };
    for (const Case c : {Case{1, 101}, Case{99, 101}, Case{100, 101}, Case{101, 102}, Case{255, 256}}) {
        SCOPED_TRACE(c.Length);
        const QString text(c.Length, u'z');
        const QString encoded = EncodeHiddenValue(text);
        const QByteArray bytes = HiddenBytes(encoded);
        // Stops the test on a wrong size, because the reads by index below need all these bytes.
        ASSERT_EQ(bytes.size(), c.Stored);
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), c.Length);
        // The text starts at index 1, behind the length byte. The expected sum is cut to eight
        // bits, so a sum of 0x105 would be stored as 0x05.
        for (int i = 1; i <= c.Length; ++i)
            ASSERT_EQ(static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(('z' ^ settings.HiddenValueXor) + settings.HiddenValueAdd));
        // The Base64 text is broken by CR LF into lines of at most 76 characters: 101 bytes make
        // 136 characters, which need two lines.
        for (const QString& line : encoded.split(QStringLiteral("\r\n"))) EXPECT_LE(line.size(), 76);
        EXPECT_EQ(DecodeHiddenValue(encoded), text);
        // The same value is always stored as the same text.
        EXPECT_EQ(EncodeHiddenValue(text), encoded);
    }
    // An empty value is stored as empty text, with no length byte and no padding, so the 101-byte
    // minimum does not apply to it.
    EXPECT_EQ(EncodeHiddenValue(QString()), QString());
    EXPECT_EQ(DecodeHiddenValue(QString()), QString());
    const QString cyrillic = QStringLiteral("Пароль ключа");
    EXPECT_EQ(DecodeHiddenValue(EncodeHiddenValue(cyrillic)), cyrillic);
    // The length byte counts UTF-8 bytes, not characters: 11 Cyrillic letters of two bytes and one
    // blank make 23, though the string has 12 characters.
    EXPECT_EQ(static_cast<uint8_t>(HiddenBytes(EncodeHiddenValue(cyrillic))[0]), cyrillic.toUtf8().size());
}

TEST(HiddenValue, TooLongAndMalformed) {
    // 256 letters are one more than the length byte can hold; the encoder has to refuse them
    // rather than wrap the length to 0.
    EXPECT_EQ(ExceptionText([] { EncodeHiddenValue(QString(256, u'a')); }), QStringLiteral("ERangeError:Range check error"));
    // 128 Cyrillic letters are 256 UTF-8 bytes.
    EXPECT_EQ(ExceptionText([] { EncodeHiddenValue(QString(128, u'ж')); }), QStringLiteral("ERangeError:Range check error"));
    // The length byte promises more than follows.
    const QString shortText = QString::fromLatin1(QByteArray("\x05\x01\x02", 3).toBase64());
    // The length byte says 5 and only 2 bytes follow, so decoding has to throw instead of reading
    // past the end.
    EXPECT_EQ(ExceptionText([&] { DecodeHiddenValue(shortText); }), QStringLiteral("Exception:Неверный формат данных!"));
    EXPECT_EQ(ExceptionText([] { DecodeHiddenValue(QStringLiteral("это не Base64")); }), QStringLiteral("Exception:Неверный формат данных!"));
    // Padding after the text is ignored, whatever its length.
    const TFirmwareSettings s = FirmwareSettings();
    // Only 1 + 2 + 7 = 10 bytes, so the decoder has to go by the length byte and must not insist
    // on the 101 bytes the encoder writes.
    QByteArray raw;
    raw += char(2);
    raw += char(static_cast<uint8_t>(('o' ^ s.HiddenValueXor) + s.HiddenValueAdd));
    raw += char(static_cast<uint8_t>(('k' ^ s.HiddenValueXor) + s.HiddenValueAdd));
    raw += QByteArray(7, '\x55');
    EXPECT_EQ(DecodeHiddenValue(QString::fromLatin1(raw.toBase64())), QStringLiteral("ok"));
}

TEST(HiddenValue, ConstantsComeFromTheSettings) {
    const TFirmwareSettings saved = FirmwareSettings();
    const QString encoded = EncodeHiddenValue(QStringLiteral("abc"));
    TFirmwareSettings other = saved;
    // Flipping bits guarantees a different constant whatever the saved one is. Decoding with it
    // leaves each byte off by 0x11, so 'a' (0x61) comes out as 'p' (0x70).
    other.HiddenValueXor = static_cast<uint8_t>(saved.HiddenValueXor ^ 0x11);
    SetFirmwareSettings(other);
    const QString decoded = DecodeHiddenValue(encoded);
    const QString encodedOther = EncodeHiddenValue(QStringLiteral("abc"));
    // The settings go back before the checks, so a failed check cannot leave the changed constant
    // to later tests.
    SetFirmwareSettings(saved);
    EXPECT_NE(decoded, QStringLiteral("abc"));
    EXPECT_NE(encodedOther, encoded);
}

TEST(OrnVars, PackageXmlRoundTrip) {
    const ILyxXmlNodePtr vars = Node(QStringLiteral("vars"));
    // The last identifier given out, higher here than both variables' own; it must survive the
    // save, and the next new variable gets 8.
    vars->SetAttrs(QStringLiteral("lid"), QStringLiteral("0x7"));
    const ILyxXmlNodePtr a = vars->AddElement(QStringLiteral("var"));
    a->SetAttrs(QStringLiteral("id"), QStringLiteral("0x3"));
    a->SetAttrs(QStringLiteral("n"), QStringLiteral("Speed"));
    a->SetText(EncodeHiddenValue(QStringLiteral("42")));
    const ILyxXmlNodePtr b = vars->AddElement(QStringLiteral("var"));
    b->SetAttrs(QStringLiteral("id"), QStringLiteral("0x5"));
    b->SetAttrs(QStringLiteral("n"), QStringLiteral("Plain"));
    b->SetAttrs(QStringLiteral("sec"), QStringLiteral("0x0"));
    b->SetText(QStringLiteral("old text"));
    vars->ChildNodes()->AddComment(QStringLiteral("not a variable"));

    auto list = std::make_shared<TOrnVars>();
    // Added before the counter subscribes, so only reports made by the load itself would be
    // counted.
    list->NewItem(); // replaced by the load
    TCounter<IOrnVars> changes(list->Events(), EVENT_CODE_MODIFY);
    list->LoadFromXMLNode(vars);
    EXPECT_EQ(changes.Count, 0); // no change reports while loading
    ASSERT_EQ(list->Count(), 2);
    const IOrnVarPtr speed = list->GetItems(0);
    EXPECT_EQ(speed->ID(), 3);
    EXPECT_EQ(speed->Value(), QStringLiteral("42"));
    EXPECT_TRUE(speed->IsSecret()); // no "sec": secret
    EXPECT_FALSE(speed->Customized());
    EXPECT_EQ(list->GetItems(1)->Value(), QStringLiteral("old text")); // not an encoding: taken as it is
    EXPECT_FALSE(list->GetItems(1)->IsSecret());
    // Names match without regard to case but only as a whole: "SPEED" finds the variable, "speeds"
    // does not.
    EXPECT_EQ(list->FindVarByName(QStringLiteral("SPEED")), speed);
    EXPECT_EQ(list->FindVarByName(QStringLiteral("speeds")), nullptr);
    EXPECT_EQ(list->VarByID(5), list->GetItems(1));
    EXPECT_EQ(list->VarByID(4), nullptr);

    const ILyxXmlNodePtr saved = Node(QStringLiteral("vars"));
    // A save replaces what the node held: only the two variables may be left, without this element
    // and without the comment from the loaded node.
    saved->AddElement(QStringLiteral("stale"));
    list->SaveToXMLNode(saved);
    EXPECT_EQ(saved->GetAttrs(QStringLiteral("lid")), QStringLiteral("0x7"));
    ASSERT_EQ(saved->ChildNodes()->Count(), 2);
    const ILyxXmlNodePtr first = saved->ChildNodes()->Get(0);
    EXPECT_EQ(first->NodeName(), QStringLiteral("var"));
    EXPECT_EQ(first->GetAttrs(QStringLiteral("id")), QStringLiteral("0x3"));
    EXPECT_EQ(first->GetAttrs(QStringLiteral("n")), QStringLiteral("Speed"));
    // The loaded node had no "sec" for this variable; the save writes the default out.
    EXPECT_EQ(first->GetAttrs(QStringLiteral("sec")), QStringLiteral("0x1"));
    EXPECT_EQ(DecodeHiddenValue(first->Text()), QStringLiteral("42"));
    EXPECT_EQ(saved->ChildNodes()->Get(1)->GetAttrs(QStringLiteral("sec")), QStringLiteral("0x0"));

    EXPECT_EQ(list->NewItem()->ID(), 8);
    auto again = std::make_shared<TOrnVars>();
    again->LoadFromXMLNode(saved);
    EXPECT_EQ(again->GetItems(1)->Value(), QStringLiteral("old text"));
}

TEST(OrnVars, IdentifiersStayUniqueWhenTheLastIdIsBehind) {
    const ILyxXmlNodePtr vars = Node(QStringLiteral("vars"));
    vars->SetAttrs(QStringLiteral("lid"), QStringLiteral("0x1"));
    vars->AddElement(QStringLiteral("var"))->SetAttrs(QStringLiteral("id"), QStringLiteral("0x9"));
    auto list = std::make_shared<TOrnVars>();
    list->LoadFromXMLNode(vars);
    // The new ID follows the larger of "lid" and the IDs in use: 9 + 1 = 10, where "lid" alone
    // would give 2.
    EXPECT_EQ(list->NewItem()->ID(), 10);
}

TEST(OrnVars, CustomiseLayer) {
    auto list = std::make_shared<TOrnVars>();
    std::vector<IOrnVarPtr> vars;
    for (const char* name : {"a", "b", "c"}) {
        vars.push_back(list->NewItem());
        vars.back()->SetName(QString::fromLatin1(name));
        vars.back()->SetValue(QStringLiteral("package ") + QString::fromLatin1(name));
    }
    const ILyxXmlNodePtr layer = Node(QStringLiteral("cust"));
    const ILyxXmlNodePtr item = layer->AddElement(QStringLiteral("var"));
    item->SetAttrHex(QStringLiteral("id"), vars[1]->ID());
    item->SetText(EncodeHiddenValue(QStringLiteral("mine")));
    // An ID that no variable has; the load must pass over it without failing.
    const ILyxXmlNodePtr unknown = layer->AddElement(QStringLiteral("var"));
    unknown->SetAttrHex(QStringLiteral("id"), 77);
    unknown->SetText(EncodeHiddenValue(QStringLiteral("nobody")));

    vars[0]->SetCustomized(true);
    list->LoadCustomizeFromXMLNode(layer);
    EXPECT_FALSE(vars[0]->Customized()); // reset by every layer load
    EXPECT_EQ(vars[0]->Value(), QStringLiteral("package a"));
    EXPECT_TRUE(vars[1]->Customized());
    EXPECT_EQ(vars[1]->Value(), QStringLiteral("mine"));
    EXPECT_EQ(vars[2]->Value(), QStringLiteral("package c"));

    // Writing a customised variable goes into the layer; the package value stays.
    vars[1]->SetValue(QStringLiteral("mine 2"));
    // Clearing the flag shows the package value again but keeps the custom one: after the flag is
    // set once more, the save below still writes "mine 2".
    vars[1]->SetCustomized(false);
    EXPECT_EQ(vars[1]->Value(), QStringLiteral("package b"));
    vars[1]->SetCustomized(true);

    const ILyxXmlNodePtr saved = Node(QStringLiteral("cust"));
    saved->AddElement(QStringLiteral("stale"));
    list->SaveCustomizeToXMLNode(saved);
    // Only customised variables are written, so one element is left of three variables, and the
    // stale one is gone.
    ASSERT_EQ(saved->ChildNodes()->Count(), 1);
    EXPECT_EQ(saved->ChildNodes()->Get(0)->GetAttrHex(QStringLiteral("id")), vars[1]->ID());
    EXPECT_EQ(DecodeHiddenValue(saved->ChildNodes()->Get(0)->Text()), QStringLiteral("mine 2"));

    // A malformed custom value keeps the earlier one, and still customises.
    const ILyxXmlNodePtr bad = Node(QStringLiteral("cust"));
    const ILyxXmlNodePtr badItem = bad->AddElement(QStringLiteral("var"));
    badItem->SetAttrHex(QStringLiteral("id"), vars[2]->ID());
    badItem->SetText(QStringLiteral("#не base64#"));
    // The flag comes first, so that "earlier" goes into the custom layer and not over the package
    // value.
    vars[2]->SetCustomized(true);
    vars[2]->SetValue(QStringLiteral("earlier"));
    list->LoadCustomizeFromXMLNode(bad);
    EXPECT_TRUE(vars[2]->Customized());
    EXPECT_EQ(vars[2]->Value(), QStringLiteral("earlier"));
}

TEST(OrnVars, EventsAndRemoval) {
    auto list = std::make_shared<TOrnVars>();
    TCounter<IOrnVars> listChanges(list->Events(), EVENT_CODE_MODIFY);
    const IOrnVarPtr var = list->NewItem();
    EXPECT_EQ(var->ID(), 1);
    EXPECT_EQ(listChanges.Count, 1);
    TCounter<IOrnVar> valueChanges(var->Events(), EVENT_CODE_CHANGE);
    TCounter<IOrnVar> varModified(var->Events(), EVENT_CODE_MODIFY);
    TCounter<IOrnVar> varDeleted(var->Events(), EVENT_CODE_DELETE);

    var->SetValue(QStringLiteral("x"));
    var->SetValue(QStringLiteral("x")); // published also when unchanged
    EXPECT_EQ(valueChanges.Count, 2);
    // A changed value is not passed on to the list; the 1 still comes from NewItem.
    EXPECT_EQ(listChanges.Count, 1);
    var->SetName(QStringLiteral("n"));
    var->SetName(QStringLiteral("n"));
    var->SetIsSecret(false);
    var->SetIsSecret(false);
    var->SetCustomized(true);
    // Five calls make two reports, one for the name and one for the secret flag; the repeated
    // calls and the customised flag add none.
    EXPECT_EQ(varModified.Count, 2);
    EXPECT_EQ(listChanges.Count, 3); // the list reports its variables' modifications

    var->Delete();
    EXPECT_EQ(varDeleted.Count, 1);
    EXPECT_EQ(list->Count(), 0);
    // The removal itself is the fourth report: one for the new item, two for the modifications,
    // one for the deletion.
    EXPECT_EQ(listChanges.Count, 4);
    var->SetName(QStringLiteral("gone")); // no longer reported by the list
    EXPECT_EQ(listChanges.Count, 4);

    EXPECT_EQ(ExceptionText([] { TOrnVar::Create(nullptr, 1); }), QStringLiteral("ENotAssigned:TOrnVar: \"aOwner\" not assigned!"));
}

TEST(OrnVars, AValueTooLongFailsTheSaveAndLeavesTheNode) {
    auto list = std::make_shared<TOrnVars>();
    // SetValue takes the 300 letters without complaint; the limit of 255 bytes applies only when
    // the save encodes the value.
    list->NewItem()->SetValue(QString(300, u'a'));
    const ILyxXmlNodePtr vars = Node(QStringLiteral("vars"));
    vars->AddElement(QStringLiteral("keep"));
    EXPECT_EQ(ExceptionText([&] { list->SaveToXMLNode(vars); }), QStringLiteral("ERangeError:Range check error"));
    EXPECT_EQ(vars->ChildNodes()->Count(), 1);
}
