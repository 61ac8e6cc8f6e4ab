/*
 * Checks custom property trees through their public interfaces: reading and writing typed values
 * as text, the customised and inherited layers over a plain value, lookup by path, change events,
 * copying and display texts. A test builds its trees with NewTree on the fixture's registry,
 * declares properties, then compares what the readers return with literal results. TChangeLog
 * stands in for a listener and records what the top tree announces. Several tests run as one
 * sequence on the same property, so a step often relies on the value or event count left by the
 * step before.
 */
#include "customprops/medialib.h"
#include "customprops/modconsts.h"
#include "customprops/properties.h"
#include "testing/proptesting.h"
#include "customprops/records.h"
#include "foundation/xml/xmlnodes.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/eventswithdata.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// GoogleTest creates a new fixture object for each test, so interfaces registered in fRegistry by
// one test are not there in the next.
class PropertiesTest : public ::testing::Test {
protected:
    std::shared_ptr<TCustomXMLProperties> NewTree() { return TCustomXMLProperties::Make(&fRegistry, nullptr); }

    TInterfaceContainer fRegistry;
};

// Every change a tree announces, as the names of the changed properties.
struct TChangeLog {
    // Grows in step with codes: entry i of both lists describes the same event.
    std::vector<QString> names;
    std::vector<int32_t> codes;
    std::shared_ptr<int> subscriber = std::make_shared<int>(0);

    // The callback captures this, so the log has to stay alive and at the same address for as long
    // as the tree can raise events. The tests declare it after the tree and raise nothing once it
    // is gone.
    void Watch(const ICustomXMLPropertiesPtr& aTree) {
        aTree->Events()->SubscribeDataFunc(subscriber, [this](const auto& e) {
            codes.push_back(e->Code());
            names.push_back(e->Data()->Value()->Name());
        });
    }
};

} // namespace

TEST_F(PropertiesTest, NewPropertyHasNoValue) {
    auto tree = NewTree();
    // The last argument is the editor caption. Left empty, the label falls back to the property's
    // name. With no value set, each typed reader returns its own neutral result instead of
    // throwing.
    auto p = tree->NewProperty("Color", "c", cpetColorBox, "");
    EXPECT_TRUE(p->IsNull());
    EXPECT_EQ(p->Value(), "");
    EXPECT_FALSE(p->HasAnyValue());
    EXPECT_EQ(p->AsColor(), kColorNone);
    EXPECT_EQ(p->AsInt(), 0);
    EXPECT_FALSE(p->AsBool());
    // Undefined is the state without an inherited tree; InheritanceByPath shows it turning to
    // bTrue once one is attached.
    EXPECT_EQ(p->UseInheritedValue(), bUndefined);
    EXPECT_EQ(tree->Caption(), QStringLiteral("Доп. парам."));
    EXPECT_EQ(p->Editor()->LabelCaption(), "Color"); // no caption: the name
    EXPECT_EQ(tree->NewProperty("Plain", "", cpetNone, "x")->Editor(), nullptr);
}

TEST_F(PropertiesTest, IntegerTexts) {
    auto p = NewTree()->NewProperty("i", "i", cpetEdit, "");
    // A trailing H, B or D or a leading $ or 0x selects the base: FFH is 15 * 16 + 15 = 255 and
    // 101B is 4 + 1 = 5. Eight hex F digits fill all 32 bits and so read as -1. Text that is no
    // integer, such as "1.5" or a lone "H", gives 0 and does not throw.
    const struct {
        const char* text;
        int32_t asInt;
    } cases[] = {
        {"FFH", 255}, {"ffh", 255},  {"101B", 5},    {"12D", 12},        {"-5D", -5},     {"$1A", 26},
        {"$AD", 10}, // the trailing D reads "$A" as a decimal text
        {"0x10", 16}, {"-7", -7},    {"abc", 0},     {"1.5", 0},         {"H", 0},        {"FFFFFFFFH", -1},
        {"$FFFFFFFF", -1},
    };
    for (const auto& c : cases) {
        p->SetValue(QString::fromUtf8(c.text));
        EXPECT_EQ(p->AsInt(), c.asInt) << c.text;
    }
    p->SetValue("FFFFFFFFH");
    EXPECT_EQ(p->AsCardinal(), 0xFFFFFFFFu);
    // Cardinals are stored as signed text, so 0xFFFFFFFF is written as "-1" and turned back into
    // the same 32 bits on reading.
    p->SetAsCardinal(0xFFFFFFFFu);
    EXPECT_EQ(p->Value(), "-1");
    EXPECT_EQ(p->AsCardinal(), 0xFFFFFFFFu);
    // Starting from 0 makes the bit visible as the whole value: bit 1 set gives 2, and clearing it
    // again leaves the text "0", not an absent value.
    p->SetAsInt(0);
    p->SetAsCardinalBit(33, true); // bit 33 mod 32
    EXPECT_EQ(p->Value(), "2");
    EXPECT_TRUE(p->GetAsCardinalBit(1));
    EXPECT_FALSE(p->GetAsCardinalBit(0));
    p->SetAsCardinalBit(1, false);
    EXPECT_EQ(p->Value(), "0");
}

TEST_F(PropertiesTest, FloatBoolAndFontStyleTexts) {
    auto p = NewTree()->NewProperty("f", "f", cpetEdit, "");
    // Comma and point are both accepted as decimal separator on reading, while SetAsFloat writes a
    // point.
    p->SetValue("1,5");
    EXPECT_DOUBLE_EQ(p->AsFloat(), 1.5);
    p->SetValue("1.5");
    EXPECT_DOUBLE_EQ(p->AsFloat(), 1.5);
    p->SetAsFloat(0.1);
    EXPECT_EQ(p->Value(), "0.1");
    // Written with 15 significant digits, so a third does not survive the round trip exactly.
    p->SetAsFloat(1.0 / 3.0);
    EXPECT_EQ(p->Value(), "0.333333333333333");
    // Unlike AsInt, which reads bad text as 0, AsFloat throws and quotes the text in its message.
    p->SetValue("x");
    EXPECT_EQ(ExceptionText([&] { p->AsFloat(); }), "EConvertError:Значение 'x' не является числом!");

    p->SetAsBool(true);
    EXPECT_EQ(p->Value(), "1");
    EXPECT_TRUE(p->AsBool());
    p->SetValue("true");
    EXPECT_FALSE(p->AsBool()); // only "1" is true
    p->SetAsBool(false); // without an inherited property false is no value
    EXPECT_TRUE(p->IsNull());

    // The set is stored as a decimal bit mask, one bit per style: 1 + 8 = 9 for these two.
    p->SetAsFontStyle({fsBold, fsStrikeOut});
    EXPECT_EQ(p->Value(), "9");
    EXPECT_EQ(p->AsFontStyle(), (TFontStyles{fsBold, fsStrikeOut}));
    // An empty text is not taken as the empty set of styles; AsFontStyle wants a number and
    // throws.
    p->SetValue("");
    EXPECT_EQ(ExceptionText([&] { p->AsFontStyle(); }), "EConvertError:Значение '' не является целым числом!");
}

TEST_F(PropertiesTest, ColorTexts) {
    auto p = NewTree()->NewProperty("c", "c", cpetColorBox, "");
    // TColor keeps red in the lowest byte, so # texts, written red first, have their bytes
    // swapped: #00ff80 becomes 0x80FF00. A short form doubles its digits, #F00 being #FF0000. The
    // $ and decimal forms are the TColor number itself and are not swapped. Colour names ignore
    // case, and a # text of the wrong length gives kColorNone.
    const struct {
        const char* text;
        TColor color;
    } cases[] = {
        {"#F00", 0x0000FF}, {"#FF0000", 0x0000FF}, {"#00ff80", 0x80FF00}, {"#12", kColorNone},
        {"$000000FF", 0x0000FF}, {"clRed", 0x0000FF}, {"CLBTNFACE", static_cast<TColor>(0x8000000F)}, {"255", 0xFF},
    };
    for (const auto& c : cases) {
        p->SetValue(QString::fromUtf8(c.text));
        EXPECT_EQ(p->AsColor(), c.color) << c.text;
        EXPECT_EQ(p->HasAnyColorValue(), c.color != kColorNone) << c.text;
    }
    // Right length but bad digits: this throws, where "#12" quietly gave no colour. Cutting the
    // text at the first colon compares the exception class alone and leaves the message open.
    p->SetValue("#GG0000");
    EXPECT_EQ(ExceptionText([&] { p->AsColor(); }).section(u':', 0, 0), "EConvertError");

    p->SetAsColor(0x0000FF);
    EXPECT_EQ(p->Value(), "#FF0000");
    p->SetAsColor(kColorDefault); // the default colour is no value
    EXPECT_TRUE(p->IsNull());
    // An empty customised value is a value: the default colour.
    p->SetCustomizedValue("");
    EXPECT_EQ(p->AsColor(), kColorDefault);
    EXPECT_FALSE(p->HasAnyColorValue());
}

TEST_F(PropertiesTest, SystemColoursAreWrittenThroughTheResolver) {
    auto p = NewTree()->NewProperty("c", "c", cpetColorBox, "");
    const TColor btnFace = static_cast<TColor>(0x8000000F);
    p->SetAsColor(btnFace); // no palette here: the name keeps the colour
    EXPECT_EQ(p->Value(), "clBtnFace");
    EXPECT_EQ(p->AsColor(), btnFace);
    // The resolver is set through a free function, not on the tree or fixture, so it must be reset
    // to null here or later tests in the same process would see system colours resolved to this
    // grey.
    SetSystemColorResolver([](TColor) -> TColor { return 0x00F0F0F0; });
    p->SetAsColor(btnFace);
    SetSystemColorResolver(nullptr);
    EXPECT_EQ(p->Value(), "#F0F0F0");
}

TEST_F(PropertiesTest, CustomisationLayer) {
    auto tree = NewTree();
    auto p = tree->NewProperty("w", "w", cpetEdit, "");
    TChangeLog log;
    log.Watch(tree);
    p->SetValue("120");
    p->SetCustomizeMode(true);
    // In customise mode SetValue writes to the customised layer, and the plain "120" stays
    // underneath, ready to show again when that layer is ignored or cleared.
    p->SetValue("90");
    EXPECT_EQ(p->Value(), "90");
    EXPECT_TRUE(p->CustomizedValuePresent());
    p->SetIgnoreCustomizeValue(true);
    EXPECT_EQ(p->Value(), "120");
    p->SetIgnoreCustomizeValue(false);
    p->ClearValue(); // in customise mode: the customised value goes, silently
    EXPECT_EQ(p->Value(), "120");
    p->SetValue("80");
    // The three events come from setting "120", "90" and "80". Switching customise mode or the
    // ignore flag adds none.
    EXPECT_EQ(log.names.size(), 3u);
    // Unlike ClearValue in customise mode, this call announces a change, which makes the fourth
    // event.
    p->CustomizedValueClear();
    EXPECT_EQ(p->Value(), "120");
    EXPECT_EQ(p->CustomizedValue(), "80"); // the text is kept
    EXPECT_EQ(log.names.size(), 4u);

    auto only = tree->NewProperty("o", "o", cpetEdit, "");
    // Once a property is only for customisation, the three setters below cannot switch that off:
    // it stays customisable, in customise mode, and its customised value is not ignored.
    only->SetOnlyForCustomization(true);
    only->SetCanCustomize(false);
    only->SetCustomizeMode(false);
    only->SetIgnoreCustomizeValue(true);
    EXPECT_TRUE(only->CanCustomize());
    EXPECT_TRUE(only->CustomizeMode());
    EXPECT_FALSE(only->IgnoreCustomizeValue());
    // The text lands in the customised layer, so the plain value is still null.
    only->SetValue("x");
    EXPECT_TRUE(only->IsNull());
    EXPECT_EQ(only->CustomizedValue(), "x");
}

TEST_F(PropertiesTest, DeclarationErrors) {
    auto tree = NewTree();
    tree->NewProperty("Frame", "frm", cpetCheckBox, "");
    EXPECT_EQ(ExceptionText([&] { tree->NewProperty("Frame", "other", cpetEdit, ""); }),
              QStringLiteral("Exception:Свойство с именем \"Frame\" уже существует!"));
    // XML names clash regardless of case: "FRM" collides with "frm" although the property name is
    // new.
    EXPECT_EQ(ExceptionText([&] { tree->NewProperty("Frame2", "FRM", cpetEdit, ""); }),
              QStringLiteral("Exception:Свойство с XML-именем \"FRM\" уже существует!"));
    EXPECT_EQ(ExceptionText([&] { tree->NewProperty("m", "m", cpetMediaLib, ""); }),
              QStringLiteral("Exception:Необходимо использовать NewMediaLibProperty"));
    EXPECT_EQ(ExceptionText([&] { tree->GetItemsByName("none"); }), QStringLiteral("Exception:Свойство с именем \"none\" не найдено!"));
    // The rejected declarations left nothing behind; only "Frame" is in the tree.
    EXPECT_EQ(tree->Count(), 1);
    tree->NewProperty("a", "", cpetNone, "");
    tree->NewProperty("b", "", cpetNone, ""); // empty XML names never clash
    tree->InsertProperty(0, "first", "f", cpetEdit, "");
    EXPECT_EQ(tree->GetItems(0)->Name(), "first");
    EXPECT_EQ(ExceptionText([] { TCustomXMLProperties::Make(nullptr, nullptr); }),
              "ENotAssigned:TCustomXMLProperties: \"aInterfaceContainer\" not assigned!");
}

TEST_F(PropertiesTest, PathsThroughSubTrees) {
    auto tree = NewTree();
    auto a = tree->NewProperty("a", "xa", cpetGroup, "");
    auto b = a->Properties()->NewProperty("b", "xb", cpetEdit, "");
    // Path parts are joined by a single backslash, doubled here for the C++ literal. A path that
    // leads nowhere returns null, whereas GetItemsByName throws for an unknown name.
    EXPECT_EQ(tree->FindPropertyByFullName("a\\b"), b);
    EXPECT_EQ(tree->FindPropertyByFullName("a\\b\\c"), nullptr);
    EXPECT_EQ(tree->FindPropertyByFullName("a\\x"), nullptr);
    EXPECT_EQ(tree->FindPropertyByFullXMLName("XA\\xb"), b);
    EXPECT_EQ(b->FullName(), "a\\b");
    EXPECT_EQ(b->FullXMLName(), "xa\\xb");
    EXPECT_EQ(b->Root(), tree);
    EXPECT_EQ(a->Properties()->Root(), tree);
    EXPECT_TRUE(a->HasProperties());
    // HasProperty looks at the tree's own level; b sits below a, so it is not found here.
    EXPECT_FALSE(tree->HasProperty("b"));
    EXPECT_TRUE(tree->HasProperty("a")); // it has sub-properties
    b->SetValue("1");
    EXPECT_TRUE(a->HasProperty("b"));
}

TEST_F(PropertiesTest, InheritanceByPath) {
    auto base = NewTree();
    base->NewProperty("Frame", "frm", cpetCheckBox, "")->SetValue("1");
    base->NewProperty("Group", "g", cpetGroup, "")->Properties()->NewProperty("w", "w", cpetEdit, "")->SetValue("120");
    auto own = NewTree();
    auto frame = own->NewProperty("Frame", "frm", cpetCheckBox, "");
    auto w = own->NewProperty("Group", "g", cpetGroup, "")->Properties()->NewProperty("w", "w", cpetEdit, "");
    auto lonely = own->NewProperty("Lonely", "l", cpetEdit, "");
    // Properties are matched by full path, so "Group\w" finds its partner inside the sub-tree.
    // Attaching the base also switches properties already declared to bTrue.
    own->SetInheritedProps(base);
    EXPECT_EQ(frame->UseInheritedValue(), bTrue);
    EXPECT_EQ(frame->Value(), "1");
    EXPECT_EQ(w->Value(), "120");
    EXPECT_EQ(lonely->UseInheritedValue(), bTrue); // no such path there: its own value counts
    EXPECT_FALSE(lonely->HasAnyValue());
    base->FindPropertyByFullName("Group\\w")->SetValue("130");
    EXPECT_EQ(w->Value(), "130"); // read through, not copied once

    // A property declared after the base was attached starts out inheriting as well.
    auto late = own->NewProperty("Late", "late", cpetEdit, "");
    EXPECT_EQ(late->UseInheritedValue(), bTrue);

    // Without a base, false clears the value. Here that would let the inherited "1" show through,
    // so "0" is stored and inheriting is switched off.
    frame->SetAsBool(false); // overrides the inherited true
    EXPECT_EQ(frame->Value(), "0");
    EXPECT_EQ(frame->UseInheritedValue(), bFalse);
    frame->SetUseInheritedValue(bTrue); // copies the inherited value
    EXPECT_EQ(frame->Value(), "1");
    EXPECT_FALSE(frame->IsNull());
}

TEST_F(PropertiesTest, ChangesReachTheTopTree) {
    auto tree = NewTree();
    auto top = tree->NewProperty("top", "t", cpetEdit, "");
    auto leaf = tree->NewProperty("g", "g", cpetGroup, "")->Properties()->NewProperty("leaf", "l", cpetAction, "");
    TChangeLog log;
    log.Watch(tree);
    int own = 0;
    auto subscriber = std::make_shared<int>(0);
    // The comparison is evaluated first and adds 1 or 0, so own counts action events alone and
    // ignores the leaf's value changes.
    leaf->Events()->SubscribeFunc(subscriber, [&](const auto& e) { own += e->Code() == EVENT_CODE_PROPERTY_ACTION; });

    top->SetValue("1");
    leaf->SetValue("2");
    leaf->ActionExecute(); // a sub-tree hands on every code as a change
    top->ActionExecute();  // the top tree hands on changes only
    EXPECT_EQ(log.names, (std::vector<QString>{"top", "leaf", "leaf"}));
    EXPECT_EQ(log.codes, (std::vector<int32_t>{EVENT_CODE_CHANGE, EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));
    EXPECT_EQ(own, 1);

    // Changes made between BeginUpdate and EndUpdate are dropped, not queued, including those from
    // the sub-tree and from a property added meanwhile. A listener that needs them has to read the
    // tree again itself.
    tree->BeginUpdate();
    top->SetValue("3");
    leaf->SetValue("4");
    auto added = tree->NewProperty("added", "a", cpetEdit, "");
    added->SetValue("5");
    tree->EndUpdate();
    EXPECT_EQ(log.names.size(), 3u); // nothing while updating, and nothing at the end
    added->SetValue("6");
    EXPECT_EQ(log.names.size(), 4u);
}

TEST_F(PropertiesTest, CopyAndReplace) {
    auto source = NewTree();
    source->NewProperty("a", "a", cpetEdit, "")->SetValue("Speed");
    auto sg = source->NewProperty("g", "g", cpetGroup, "")->Properties()->NewProperty("b", "b", cpetEdit, "");
    sg->SetValue("x");
    // The customised "y" hides the plain "x". The copy carries this layer over too, so the
    // target's b shows "y" both as value and as customised value.
    sg->SetCustomizedValue("y");
    source->NewProperty("only here", "o", cpetEdit, "")->SetValue("1");
    auto target = NewTree();
    auto a = target->NewProperty("a", "a", cpetEdit, "");
    a->SetValue("old");
    target->NewProperty("g", "g", cpetGroup, "")->Properties()->NewProperty("b", "b", cpetEdit, "");
    // Has no partner in the source, so copying leaves its value alone.
    target->NewProperty("null", "n", cpetEdit, "")->SetValue("kept");
    target->CopyValuesFrom(source);
    EXPECT_EQ(a->Value(), "Speed");
    auto b = target->FindPropertyByFullName("g\\b");
    EXPECT_EQ(b->Value(), "y");
    EXPECT_EQ(b->CustomizedValue(), "y");
    EXPECT_EQ(target->FindPropertyByName("null")->Value(), "kept");

    // The old text is matched without regard to case, so "sPEED" finds "Speed".
    target->ReplaceStrValue("sPEED", "Скорость");
    EXPECT_EQ(a->Value(), QStringLiteral("Скорость"));
    target->ReplaceStrValue(QStringLiteral("скорость"), "V"); // the whole alphabet folds
    EXPECT_EQ(a->Value(), "V");
}

TEST_F(PropertiesTest, ConstantsAndMediaLibraryViews) {
    auto tree = NewTree();
    auto key = tree->NewProperty("Hint", "h", cpetComboBox, "");
    // With use_const set, the value is a key into the named group of constants: AsString returns
    // the text found there, while Value keeps the key.
    key->Editor()->XML()->SetAttrs("use_const", "hints");
    auto color = tree->NewMediaLibProperty("Back", "b", "colors", "");
    key->SetValue("mode");
    color->SetValue("red");
    EXPECT_EQ(ExceptionText([&] { key->AsString(); }), "EInterfaceNotFound:Interface \"IModConsts\" not found!");
    EXPECT_EQ(ExceptionText([&] { color->AsColor(); }), "EInterfaceNotFound:Interface \"IMediaLib\" not found!");

    std::shared_ptr<IModConsts> consts;
    std::shared_ptr<IMediaLib> lib;
    // Both functions return the captured variables at the time of the lookup, so assigning consts
    // and lib later takes effect without registering again. Until then they yield null, which
    // reads as empty text or no colour instead of the exception above.
    RegFunc<IModConsts>(fRegistry, [&] { return consts; });
    RegFunc<IMediaLib>(fRegistry, [&] { return lib; });
    EXPECT_EQ(key->AsString(), ""); // no package loaded
    EXPECT_EQ(color->AsColor(), kColorNone);
    // With no library to hold an entry, the text itself is stored as the value.
    color->SetAsString("#123456");
    EXPECT_EQ(color->Value(), "#123456");

    // The constant is named "Mode" while the property holds "mode"; the lookup ignores case.
    auto provider = std::make_shared<TTestConstsProvider>();
    provider->root->AddElement("c")->a("n", "hints")->AddElement("v")->a("n", "Mode")->SetCData("Режим");
    consts = std::make_shared<TModConsts>(provider);
    auto media = std::make_shared<TMediaLib>();
    media->GenerateDefaults();
    lib = media;
    EXPECT_EQ(key->AsString(), QStringLiteral("Режим"));
    // Display text shows key and resolved text together, with ^ marking a constant and @ a media
    // library entry.
    EXPECT_EQ(key->DisplayText(), QStringLiteral("^mode (Режим)"));
    color->SetValue("red");
    EXPECT_EQ(color->AsString(), "#F00");
    EXPECT_EQ(color->AsColor(), 0x0000FF);
    EXPECT_EQ(color->DisplayText(), "@red (#F00)");

    color->SetAsString("red"); // names an entry: stored as that name
    EXPECT_EQ(color->Value(), "red");
    color->SetAsString("#ABCDEF"); // any other text becomes an entry of its own
    EXPECT_EQ(color->Value(), "#ABCDEF");
    EXPECT_EQ(media->GetValue("colors", "#ABCDEF", "none"), "#ABCDEF");
    color->SetAsColor(0x0000FF); // through the colour's name
    EXPECT_EQ(color->Value(), "clRed");
    EXPECT_EQ(color->AsColor(), 0x0000FF);
    // A name the library does not know gives no colour and raises no error.
    color->SetValue("missing");
    EXPECT_EQ(color->AsColor(), kColorNone);
}

TEST_F(PropertiesTest, DisplayTexts) {
    auto tree = NewTree();
    auto p = tree->NewProperty("Name", "n", cpetEdit, "Caption");
    EXPECT_EQ(p->DisplayText(), "Caption"); // empty: the descriptor's caption
    p->SetValue("v");
    EXPECT_EQ(p->DisplayText(), "v");
    // Set on the root only, yet used for a property in a sub-tree declared afterwards. The tree's
    // own display text does not go through it.
    tree->SetPropertyDisplayTextProvider(std::make_shared<TDelegatedDisplayTextProvider<ICustomXMLProperty>>(
        [](const ICustomXMLPropertyPtr& aProp) { return "<" + aProp->Value() + ">"; }));
    auto sub = tree->NewProperty("g", "g", cpetGroup, "")->Properties()->NewProperty("s", "s", cpetEdit, "");
    sub->SetValue("w");
    EXPECT_EQ(sub->DisplayText(), "<w>"); // the root tree's provider
    EXPECT_EQ(tree->DisplayText(), QStringLiteral("Доп. парам."));
}
