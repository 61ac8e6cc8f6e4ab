/*
 * Exercises the media library through its public calls: lookups by collection and entry name,
 * variants chosen by theme, the binary stream, and the limits of its 16-bit fields. Libraries are
 * compared by flattening them to text lines with Contents, so a failure prints the differing
 * entries. TBodyWriter lays out a stream without using the library's own writer, so a mistake that
 * saving and loading share still shows up in StreamLayout. The corrupt-stream cases come from the
 * same builder, given lengths and counts that the bytes behind them cannot satisfy.
 */
#include "customprops/medialib.h"
#include "foundation/streamutils.h"
#include "foundation/xml/xmltext.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace dunel;

namespace {

std::shared_ptr<TMediaLib> Defaults() {
    auto lib = std::make_shared<TMediaLib>();
    lib->GenerateDefaults();
    return lib;
}

TBytes Saved(TMediaLib& aLib) {
    TMemoryStream stream;
    aLib.SaveToStream(stream);
    return stream.TakeBytes();
}

// The corrupt-stream test calls this without catching anything, so LoadFromStream has to keep its
// failures to itself and leave a usable library behind.
std::shared_ptr<TMediaLib> Loaded(const TBytes& aBytes) {
    auto lib = std::make_shared<TMediaLib>();
    TMemoryStream stream(aBytes);
    lib->LoadFromStream(stream);
    return lib;
}

// Every collection, entry and variant as text: "collection(type) entry:theme=value[data bytes]".
QStringList Contents(const TMediaLib& aLib) {
    QStringList lines;
    for (int32_t c = 0; c < aLib.Count(); ++c) {
        const TMediaLibCollection* collection = aLib.Get(c);
        for (int32_t e = 0; e < collection->Count(); ++e) {
            const TMediaLibCollectionThemeItems* entry = collection->Get(e);
            // The lines come from the variants alone: an entry without variants, or a collection
            // without entries, adds nothing and would not show up in a comparison.
            for (int32_t v = 0; v < entry->Count(); ++v) {
                const TMediaLibCollectionItem* item = entry->Get(v);
                // arg() fills the lowest marker still open, so the calls must stay in the order of
                // %1 to %6. A variant without a data stream prints "-" and not "0", which keeps
                // "no stream" apart from "empty stream".
                lines << QStringLiteral("%1(%2) %3:%4=%5[%6]")
                             .arg(collection->Name())
                             .arg(static_cast<int>(collection->ItemType()))
                             .arg(entry->Name())
                             .arg(item->ThemeID())
                             .arg(item->DataNode()->Text())
                             .arg(item->DataStream() ? QString::number(item->DataStream()->Size()) : QStringLiteral("-"));
            }
        }
    }
    return lines;
}

// The stream as the format lays it out, written here field by field.
class TBodyWriter {
public:
    TBodyWriter& Int32(int32_t aValue) { WriteLE<int32_t>(fBody, aValue); return *this; }
    // The length in front counts the packed bytes, not the body's. compressBound gives the worst
    // case, compress then sets size to what it really used, and the resize cuts off the rest.
    // Comparing whole streams byte for byte relies on the library packing with the same zlib
    // settings as compress().
    TBytes Framed() {
        const TBytes& body = fBody.Bytes();
        uLongf size = compressBound(static_cast<uLong>(body.size()));
        TBytes packed(size);
        EXPECT_EQ(compress(packed.data(), &size, body.data(), static_cast<uLong>(body.size())), Z_OK);
        packed.resize(size);
        TMemoryStream framed;
        WriteLE<int32_t>(framed, static_cast<int32_t>(size));
        framed.WriteBytes(packed);
        return framed.TakeBytes();
    }
    // Long texts carry a 32-bit byte count and no terminator; the count is taken after the UTF-8
    // encoding.
    TBodyWriter& Text(const char* aUtf8) {
        const QByteArray bytes(aUtf8);
        Int32(static_cast<int32_t>(bytes.size()));
        fBody.WriteBuffer(bytes.constData(), bytes.size());
        return *this;
    }
    // Names differ from Text in their 16-bit count. The cast would wrap above 65535, so the tests
    // keep names built here short.
    TBodyWriter& Name(const char* aUtf8) {
        const QByteArray bytes(aUtf8);
        WriteLE<uint16_t>(fBody, static_cast<uint16_t>(bytes.size()));
        fBody.WriteBuffer(bytes.constData(), bytes.size());
        return *this;
    }
    TBodyWriter& UInt16(uint16_t aValue) { WriteLE<uint16_t>(fBody, aValue); return *this; }
    // Empty data is still written, as a count of 0; on loading it gives a variant with no data
    // stream, shown as "[-]".
    TBodyWriter& Data(const TBytes& aData) {
        Int32(static_cast<int32_t>(aData.size()));
        fBody.WriteBytes(aData);
        return *this;
    }

private:
    TMemoryStream fBody;
};

} // namespace

TEST(MediaLib, LookupsInTheDefaults) {
    auto lib = Defaults();
    EXPECT_EQ(lib->GetValue("colors", "red", "-"), "#F00");
    EXPECT_EQ(lib->GetValue("font_family", "colors\\red", "-"), "#F00"); // the name names its collection
    EXPECT_EQ(lib->GetValue("", "colors\\red", "-"), "#F00");
    EXPECT_EQ(lib->GetValue("colors", "\\red", "-"), "-"); // a backslash first is part of the name
    EXPECT_EQ(lib->GetValue("colors", "pink", "-"), "-");
    EXPECT_EQ(lib->GetValue("sounds", "red", "-"), "-");
    EXPECT_EQ(lib->GetValue("font_family", "serif", "-"), "Times New Roman");
    // Starts as "x" so that the check after the failed search proves that the name is cleared and
    // not merely left alone.
    QString name = "x";
    EXPECT_FALSE(lib->FindNameByValue("colors", "#F00", name)); // looked up by name, not value
    EXPECT_EQ(name, "");
    EXPECT_TRUE(lib->FindNameByValue("colors", "red", name));
    EXPECT_EQ(name, "red");
    EXPECT_TRUE(lib->FindName("colors", "colors\\gray"));
    EXPECT_EQ(lib->GetCollection("colors")->ItemType(), mltColor);
    // The colour's low byte is red: "#F00" stands for FF, 00, 00 and reads as 0x0000FF.
    EXPECT_EQ(lib->GetItem("colors", "red")->AsColor(), 0x0000FF);
    EXPECT_EQ(lib->GetItem("font_family", "sans")->AsColor(), 0); // not a colour collection
    lib->GetItem("colors", "red")->SetAsColor(0x123456);
    // The bytes come out in reverse order: 0x123456 has red 56, green 34 and blue 12, hence
    // "#563412".
    EXPECT_EQ(lib->GetValue("colors", "red", "-"), "#563412");
    lib->NewValue("nowhere", "a", "b"); // no such collection: nothing happens
    EXPECT_EQ(lib->Count(), 2);
}

TEST(MediaLib, ThemesAndVariants) {
    auto lib = Defaults();
    TMediaLibCollectionThemeItems* red = lib->GetCollection("colors")->GetItem("red");
    TMediaLibCollectionItem* dark = red->NewItem();
    dark->SetThemeID(2);
    dark->DataNode()->SetText("#800");
    // From here a lookup prefers the variant marked with theme 2 and falls back to the one of
    // theme 0.
    lib->SetCurThemeID(2);
    EXPECT_EQ(lib->GetValue("colors", "red", "-"), "#800");
    lib->SetCurThemeID(3);
    EXPECT_EQ(lib->GetValue("colors", "red", "-"), "#F00"); // the default theme's variant

    lib->SetCurThemeID(5);
    lib->NewValue("colors", "sea", "#08F"); // made under theme 5: no default variant
    lib->SetCurThemeID(4);
    // Neither theme 4 nor theme 0 has a variant of "sea", so the lookup raises. The default text
    // "-" answers for a missing entry, not for a missing variant.
    EXPECT_EQ(ExceptionText([&] { lib->GetValue("colors", "sea", "-"); }), "Exception:Themed item is null!");
    EXPECT_EQ(ExceptionText([&] { lib->FindName("colors", "sea"); }), "Exception:Themed item is null!");

    ASSERT_EQ(lib->Themes()->ChildNodes()->Count(), 1);
    EXPECT_EQ(lib->NewTheme("Night")->GetAttrInt("id"), 1);
    lib->Themes()->AddElement("t")->a("id", 5)->SetText("Five");
    // The new id is one above the highest in use, not the number of themes: with 0, 1 and 5
    // present the next is 6.
    EXPECT_EQ(lib->NewTheme("Next")->GetAttrInt("id"), 6);
    EXPECT_EQ(lib->FindThemeByName("Five")->GetAttrInt("id"), 5);
    EXPECT_EQ(lib->FindThemeByName(QStringLiteral("По-умолчанию"))->GetAttrInt("id"), 0);
    EXPECT_EQ(lib->FindThemeByName("none"), nullptr);

    // Variants, entries and collections leave their lists by index.
    red->Delete(0);
    // The list closes up after a deletion: dark moves from index 1 to 0 and stays the same object.
    EXPECT_EQ(red->Get(0), dark);
    TMediaLibCollection* colors = lib->GetCollection("colors");
    colors->Delete(0);
    EXPECT_EQ(colors->Get(0)->Name(), "black");
    lib->DeleteCollection(0);
    EXPECT_EQ(lib->Get(0), colors);
    // One collection is left, so index 1 is the first one past the end.
    EXPECT_EQ(ExceptionText([&] { lib->DeleteCollection(1); }), "EListError:List index out of bounds (1)");
    EXPECT_EQ(ExceptionText([&] { red->Delete(-1); }), "EListError:List index out of bounds (-1)");

    // Clearing goes beyond the collections: the current theme returns to 0, and the themes added
    // above give way to the single default one.
    lib->Clear();
    EXPECT_EQ(lib->Count(), 0);
    EXPECT_EQ(lib->CurThemeID(), 0);
    EXPECT_EQ(NodeToXmlText(lib->Themes(), -1, QString(), QString()), QStringLiteral("<ts><t id=\"0\">По-умолчанию</t></ts>"));
}

TEST(MediaLib, StreamLayout) {
    TMediaLib lib;
    TMediaLibCollection* pictures = lib.NewCollection();
    pictures->SetName("pics");
    pictures->SetItemType(mltImage);
    TMediaLibCollectionThemeItems* logo = pictures->NewItem();
    logo->SetName(QStringLiteral("логотип"));
    // Get(0) works right after NewItem because a new entry already has a variant, made for the
    // current theme, here 0.
    logo->Get(0)->DataNode()->AddElement("pic")->a("t", "png");
    logo->Get(0)->CreateDataStream().WriteBytes({1, 2, 3});
    TMediaLibCollectionItem* night = logo->NewItem();
    // The theme id is stored in hexadecimal: 26 is 1 * 16 + 10 and appears as t="1a" below.
    night->SetThemeID(26);
    night->DataNode()->SetText("n");
    pictures->NewItem(); // an entry with no name

    // The order is themes, collection count, then for each collection its element and entry count,
    // for each entry its name and variant count, and for each variant its element and data. Theme
    // 0 is left out of the element, so the first variant has no "t". The seven Cyrillic letters of
    // the name count as 14 bytes.
    const TBytes expected = TBodyWriter()
                                .Text("<ts><t id=\"0\">\xD0\x9F\xD0\xBE-\xD1\x83\xD0\xBC\xD0\xBE\xD0\xBB\xD1\x87\xD0\xB0\xD0\xBD\xD0\xB8\xD1\x8E</t></ts>")
                                .Int32(1)
                                .Text("<d n=\"pics\" t=\"1\"/>")
                                .Int32(2)
                                .Name("\xD0\xBB\xD0\xBE\xD0\xB3\xD0\xBE\xD1\x82\xD0\xB8\xD0\xBF")
                                .UInt16(2)
                                .Text("<d><pic t=\"png\"/></d>")
                                .Data({1, 2, 3})
                                .Text("<d t=\"1a\">n</d>")
                                .Data({})
                                .Name("")
                                .UInt16(1)
                                .Text("<d/>")
                                .Data({})
                                .Framed();
    EXPECT_EQ(Saved(lib), expected);

    auto loaded = Loaded(expected);
    EXPECT_EQ(Contents(*loaded), Contents(lib));
    EXPECT_EQ(loaded->GetCollection("pics")->Get(0)->Get(0)->PictureFormat(), "png");
    // Reads the hexadecimal "1a" back, which a decimal reading would not turn into 26.
    EXPECT_EQ(loaded->GetCollection("pics")->Get(0)->Get(1)->ThemeID(), 26);
}

TEST(MediaLib, RoundTripOfTheDefaults) {
    auto lib = Defaults();
    lib->NewTheme("Night");
    const TBytes bytes = Saved(*lib);
    auto loaded = Loaded(bytes);
    EXPECT_EQ(Contents(*loaded), Contents(*lib));
    EXPECT_EQ(Contents(*loaded).size(), 11);
    EXPECT_EQ(loaded->FindThemeByName("Night")->GetAttrInt("id"), 1);
    // Saving what was loaded must give identical bytes, which also covers what Contents leaves
    // out, such as the themes and the data itself.
    EXPECT_EQ(Saved(*loaded), bytes);

    // The stream starts where the stream stands, and is read to its end.
    TMemoryStream stream;
    stream.WriteBytes({9, 9});
    // Saving starts behind the two bytes already there; the load from position 2 would fail if it
    // had rewound the stream.
    lib->SaveToStream(stream);
    stream.SetPosition(2);
    auto fromTail = std::make_shared<TMediaLib>();
    fromTail->LoadFromStream(stream);
    EXPECT_EQ(Contents(*fromTail), Contents(*lib));
    EXPECT_EQ(stream.Remaining(), 0);
}

TEST(MediaLib, LoadingFromNothingOrFromCorruptStreams) {
    // At the stream's end: only the defaults are made, when nothing is there.
    TMemoryStream empty;
    TMediaLib lib;
    lib.LoadFromStream(empty);
    EXPECT_EQ(lib.Count(), 2);
    // The new name tells the two outcomes apart: had the second load made the defaults again,
    // "mine" would be gone.
    lib.GetCollection("colors")->SetName("mine");
    lib.LoadFromStream(empty);
    EXPECT_EQ(lib.Count(), 2);
    EXPECT_NE(lib.GetCollection("mine"), nullptr);

    const TBytes good = TBodyWriter()
                            .Text("<ts><t id=\"0\">x</t></ts>")
                            .Int32(3)
                            .Text("<d n=\"first\" t=\"2\"/>").Int32(1).Name("a").UInt16(1).Text("<d>1</d>").Data({})
                            .Text("<d n=\"second\" t=\"2\"/>").Int32(1).Name("b").UInt16(1).Text("<d>2</d>").Data({7, 7})
                            .Framed();
    // The third collection is missing: the first two stay.
    EXPECT_EQ(Contents(*Loaded(good)), (QStringList{"first(2) a:0=1[-]", "second(2) b:0=2[2]"}));

    // The first four fail before any collection exists and end with the defaults: a length of -1,
    // a length of 100 with 2 bytes behind it, 3 bytes that do not unpack, and a million
    // collections with no body left. The others fail inside a collection, and there the part
    // already read is kept without adding defaults. An entry whose name cannot be read leaves no
    // line, while a variant whose data cannot be read stays.
    const struct {
        const char* what;
        TBytes bytes;
        QStringList contents; // none: the defaults, as nothing was read
    } cases[] = {
        {"negative size", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, {}},
        {"size past the end", {100, 0, 0, 0, 1, 2}, {}},
        {"not zlib", {3, 0, 0, 0, 1, 2, 3}, {}},
        {"a count past the end", TBodyWriter().Text("<ts/>").Int32(1000000).Framed(), {}},
        {"a name past the end",
         TBodyWriter().Text("<ts/>").Int32(1).Text("<d n=\"c\"/>").Int32(2).Name("e").UInt16(1).Text("<d/>").Data({}).UInt16(500).Framed(),
         {"c(0) e:0=[-]"}},
        {"data past the end",
         TBodyWriter().Text("<ts/>").Int32(1).Text("<d n=\"c\"/>").Int32(2).Name("e").UInt16(1).Text("<d/>").Data({}).Name("f").UInt16(1).Text("<d/>").Int32(99).Framed(),
         {"c(0) e:0=[-]", "c(0) f:0=[-]"}},
        {"a variant that does not parse",
         TBodyWriter().Text("<ts/>").Int32(1).Text("<d n=\"c\"/>").Int32(2).Name("e").UInt16(1).Text("<d>1</d>").Data({}).Name("f").UInt16(1).Text("<d></x>").Data({}).Framed(),
         {"c(0) e:0=1[-]", "c(0) f:0=[-]"}}, // the variant was made before its element failed
    };
    for (const auto& c : cases) {
        auto loaded = Loaded(c.bytes);
        EXPECT_EQ(Contents(*loaded), c.contents.isEmpty() ? Contents(*Defaults()) : c.contents) << c.what;
    }

    // Every cut of a good stream loads quietly.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Cut 0 is the empty stream, cuts 1 to 3 break the length itself, and from 4 on the length
        // promises more packed bytes than follow.
        auto loaded = Loaded(TBytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_GE(loaded->Count(), 1) << cut;
    }
}

TEST(MediaLib, SixteenBitFieldsRefuseBeforeWriting) {
    auto lib = Defaults();
    TMediaLibCollectionThemeItems* entry = lib->GetCollection("colors")->NewItem();
    // One character more than a 16-bit count can hold.
    entry->SetName(QString(65536, u'x'));
    TMemoryStream stream;
    EXPECT_EQ(ExceptionText([&] { lib->SaveToStream(stream); }), "Exception:Max length is 65535");
    // The empty stream shows that the limits are checked before the first byte goes out, so a
    // refused save leaves no half-written library.
    EXPECT_EQ(stream.Size(), 0);

    // The limit applies to encoded bytes: 32768 characters of two bytes make 65536.
    entry->SetName(QString(32768, QChar(0x0436))); // two bytes each in UTF-8
    EXPECT_EQ(ExceptionText([&] { lib->SaveToStream(stream); }), "Exception:Max length is 65535");
    // 65535 is the longest name allowed, so the next refusal can only come from the variant count.
    entry->SetName(QString(65535, u'x'));
    // The entry began with one variant, so 65535 more make 65536, one too many.
    for (int i = 0; i < 65535; ++i) entry->NewItem();
    EXPECT_EQ(ExceptionText([&] { lib->SaveToStream(stream); }), "Exception:Max count is 65535");
    EXPECT_EQ(stream.Size(), 0);
}
