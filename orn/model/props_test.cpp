/*
 * Checks the settings list and its XML form: lookup and refusal of bad keys, change reports,
 * copying between lists, and the exact text written and read back. Most tests start from the same
 * three settings made by Declare and attach their handlers afterwards, so the logs and counters
 * hold only what the test itself triggers. XML is compared as whole document text, which also pins
 * attribute order and the absence of empty entries.
 */
#include "orn/model/props.h"
#include "foundation/xml/xmldocument.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A sensor's settings as a kind declares them.
void Declare(TProps& aProps) {
    aProps.NewProp(QString(), QStringLiteral("Размер"), QStringLiteral("sz"), QStringLiteral("16"), ptInt);
    aProps.NewProp(QStringLiteral("Команды"), QStringLiteral("Чтение"), QStringLiteral("r"), QStringLiteral("0A"), ptHex);
    // Left without a value on purpose of the XML test: this one must not appear in the written
    // text.
    aProps.NewProp(QString(), QStringLiteral("Формула"), QStringLiteral("f"), QString(), ptString);
}

ILyxXmlDocumentPtr NewDocument() { return std::make_shared<TLyxXmlDocument>(QStringLiteral("s")); }

QString Text(const ILyxXmlDocumentPtr& aDocument) {
    // The line break and the two-space indent given here are what the expected document texts
    // below are built from.
    const auto saver = std::make_shared<TStringSaver>(QStringLiteral("\r\n"), QStringLiteral("  "));
    aDocument->Save(saver);
    return saver->Str();
}

// The document's own pointer ends with this function, so callers rely on the returned root staying
// usable without it.
ILyxXmlNodePtr Parse(const char* aText) {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    const QByteArray bytes(aText);
    doc->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), true));
    return doc->Root();
}

} // namespace

TEST(Props, DeclaringAndLookingUp) {
    TProps props;
    Declare(props);
    EXPECT_EQ(props.Count(), 3);
    EXPECT_EQ(props.Items(1).Group(), QStringLiteral("Команды"));
    EXPECT_EQ(props.Items(1).PropType(), ptHex);
    EXPECT_EQ(props.GetPropValue(QStringLiteral("sz")), QStringLiteral("16"));
    // Looking up the upper-case key finds nothing here although "sz" exists; the next step can
    // therefore add it as a fourth setting.
    EXPECT_EQ(props.Find(QStringLiteral("SZ")), nullptr);
    // Keys compare exactly: one differing in case is another setting.
    props.NewProp(QString(), QStringLiteral("Другой"), QStringLiteral("SZ"), QStringLiteral("1"), ptInt);
    EXPECT_EQ(props.GetPropValue(QStringLiteral("SZ")), QStringLiteral("1"));

    EXPECT_EQ(ExceptionText([&] { props.NewProp({}, QStringLiteral("x"), QString(), {}, ptString); }),
              QStringLiteral("Exception:StoreName not assigned!"));
    EXPECT_EQ(ExceptionText([&] { props.NewProp({}, QStringLiteral("x"), QStringLiteral("sz"), {}, ptString); }),
              QStringLiteral("Exception:Now allow duplicate StoreName!"));
    EXPECT_EQ(ExceptionText([&] { props.GetPropValue(QStringLiteral("zz")); }),
              QStringLiteral("Exception:StoreName: zz - not exists!"));
    EXPECT_EQ(ExceptionText([&] { props.SetPropValue(QStringLiteral("zz"), QStringLiteral("1")); }),
              QStringLiteral("Exception:StoreName: zz - not exists!"));
    // Three declared settings plus "SZ" make 4: the two refused ones left nothing behind.
    EXPECT_EQ(props.Count(), 4);
    // With 4 settings the valid indexes are 0 to 3, so 4 is the first one outside.
    EXPECT_THROW(props.Items(4), EArgumentOutOfRangeException);

    // Without a key of its own a setting is keyed by its caption.
    TProp bare(QString(), QStringLiteral("Caption"), QString(), QString(), ptString);
    EXPECT_EQ(bare.StoreName(), QStringLiteral("Caption"));
    bare.SetStoreName(QStringLiteral("c"));
    EXPECT_EQ(bare.StoreName(), QStringLiteral("c"));
}

TEST(Props, ChangesAreReportedUnlessUpdating) {
    TProps props;
    Declare(props);
    QStringList log;
    // Both handlers write to one log, which makes their relative order visible as well as their
    // number.
    props.SetOnPropChange([&](TProp& aProp) { log << aProp.StoreName() + u'=' + aProp.Value(); });
    props.SetOnChange([&](TProps& aList) { log << QStringLiteral("list %1").arg(aList.Count()); });

    props.SetPropValue(QStringLiteral("sz"), QStringLiteral("16")); // the same text is reported too
    props.Items(1).SetValue(QStringLiteral("0B"));
    // Two changes give four entries, each setting's own report ahead of the list's. The list still
    // counts 3, since changing a value adds nothing.
    EXPECT_EQ(log, (QStringList{QStringLiteral("sz=16"), QStringLiteral("list 3"), QStringLiteral("r=0B"),
                                QStringLiteral("list 3")}));

    log.clear();
    // Without the floor at 0 this stray call would leave -1, and the brackets opened next would
    // end one step too early.
    props.EndUpdate(); // never below 0
    EXPECT_FALSE(props.IsUpdating());
    props.BeginUpdate();
    props.BeginUpdate();
    props.SetPropValue(QStringLiteral("sz"), QStringLiteral("8"));
    // Two brackets are open, so this takes the count from 2 to 1 and reports stay off until the
    // second end.
    props.EndUpdate();
    EXPECT_TRUE(props.IsUpdating());
    props.EndUpdate();
    EXPECT_FALSE(props.IsUpdating());
    EXPECT_TRUE(log.isEmpty()); // and nothing late
    // Only the reports were held back; the value itself was stored at once, inside the bracket.
    EXPECT_EQ(props.GetPropValue(QStringLiteral("sz")), QStringLiteral("8"));
}

TEST(Props, AssignCopiesSettingsAndValuesMatchIgnoringCase) {
    TProps source;
    Declare(source);
    // Differs from the declared empty text, so the copy checked below must come from the source's
    // current value and not from a declaration.
    source.SetPropValue(QStringLiteral("f"), QStringLiteral("$a*2"));

    TProps copy;
    // A setting the source lacks, to show that Assign replaces the list instead of merging into
    // it.
    copy.NewProp({}, QStringLiteral("Old"), QStringLiteral("old"), QStringLiteral("1"), ptBoolean);
    int changes = 0;
    copy.SetOnPropChange([&](TProp&) { ++changes; });
    copy.Assign(&source);
    // Neither a null source nor the list itself may empty it; the count of 3 below would show
    // that.
    copy.Assign(nullptr);
    copy.Assign(&copy);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.Find(QStringLiteral("old")), nullptr);
    EXPECT_EQ(copy.Items(2).Value(), QStringLiteral("$a*2"));
    EXPECT_EQ(copy.Items(1).DisplayName(), QStringLiteral("Чтение"));
    // The handler was attached before Assign, so 0 proves that copying settings in is silent.
    EXPECT_EQ(changes, 0);
    copy.SetPropValue(QStringLiteral("r"), QStringLiteral("0C")); // the copies report to the list's handler
    EXPECT_EQ(changes, 1);

    TProps values;
    // Two keys that both equal "sz" when case is ignored. The first in source order wins with 32,
    // although the second is the exact match.
    values.NewProp({}, QStringLiteral("a"), QStringLiteral("SZ"), QStringLiteral("32"), ptInt);
    values.NewProp({}, QStringLiteral("b"), QStringLiteral("sz"), QStringLiteral("64"), ptInt);
    values.NewProp({}, QStringLiteral("c"), QStringLiteral("other"), QStringLiteral("x"), ptString);
    copy.AssignPropsValues(&values);
    EXPECT_EQ(copy.GetPropValue(QStringLiteral("sz")), QStringLiteral("32")); // the first match
    EXPECT_EQ(copy.GetPropValue(QStringLiteral("r")), QStringLiteral("0C"));  // no match: kept
    // One report from setting "r" above and one for "sz" here: "r" and "f" found no match and
    // "other" has no setting to go to.
    EXPECT_EQ(changes, 2);
}

TEST(Props, XmlTextOfASensorsSettings) {
    TProps props;
    Declare(props);
    const auto doc = NewDocument();
    const ILyxXmlNodePtr container = doc->Root()->AddChild(QStringLiteral("p"));
    // Must vanish: saving clears the container before it writes.
    container->AddChild(QStringLiteral("stale"));
    SavePropsToXML(container, props);
    // The formula is empty and so has no line; the other two follow in declaration order.
    EXPECT_EQ(Text(doc), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                        "<s>\r\n"
                                        "  <p>\r\n"
                                        "    <p n=\"sz\">16</p>\r\n"
                                        "    <p n=\"r\">0A</p>\r\n"
                                        "  </p>\r\n"
                                        "</s>\r\n"));

    TProps empty;
    // With nothing worth writing the container loses the earlier children but stays in the
    // document itself, as an empty element.
    empty.NewProp({}, QStringLiteral("x"), QStringLiteral("x"), QString(), ptString);
    SavePropsToXML(container, empty);
    EXPECT_EQ(Text(doc), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s>\r\n  <p/>\r\n</s>\r\n"));
}

TEST(Props, ReadingMatchesByCaptionThenByKey) {
    TProps props;
    Declare(props);
    QStringList loaded;
    props.SetOnPropChange([&](TProp& aProp) { loaded << aProp.StoreName(); });
    LoadPropsFromXML(Parse("<x>"
                           "<p Name=\"Размер\">4</p>"              // the older form, by caption
                           "<any Name=\"nothing\" n=\"r\">1F</any>" // a caption that fits none: by key
                           "<p n=\"f\">$a</p>"
                           "<p n=\"f\">$b</p>"                      // the later one wins
                           "<p n=\"unknown\">1</p>"
                           "<p>no key</p>"
                           "</x>"),
                     props);
    EXPECT_EQ(props.GetPropValue(QStringLiteral("sz")), QStringLiteral("4"));
    EXPECT_EQ(props.GetPropValue(QStringLiteral("r")), QStringLiteral("1F"));
    EXPECT_EQ(props.GetPropValue(QStringLiteral("f")), QStringLiteral("$b"));
    // Seven children arrive as six here, of which four name a setting; "f" is reported twice
    // because each child is applied as it comes.
    EXPECT_EQ(loaded, (QStringList{QStringLiteral("sz"), QStringLiteral("r"), QStringLiteral("f"), QStringLiteral("f")}));

    // What is written reads back into a fresh declaration.
    const auto doc = NewDocument();
    SavePropsToXML(doc->Root(), props);
    TProps again;
    Declare(again);
    LoadPropsFromXML(doc->Root(), again);
    // The fresh list has the same declaration order, so comparing by index compares like with
    // like.
    for (int i = 0; i < props.Count(); ++i) EXPECT_EQ(again.Items(i).Value(), props.Items(i).Value());
}

TEST(Props, RestoreSettingsInXml) {
    const auto doc = NewDocument();
    const ILyxXmlNodePtr sensor = doc->Root();
    // Saving defaults to a node without an "r" must not leave an empty one behind.
    SaveRestoreInfoToXML(sensor, TRestoreInfo::Create(false));
    EXPECT_FALSE(sensor->HasChildNode(QStringLiteral("r")));

    const TRestoreInfo full{true, QStringLiteral("Калибровки"), QStringLiteral("0-2,0x80-0x81"), QStringLiteral("5")};
    SaveRestoreInfoToXML(sensor, full);
    EXPECT_EQ(Text(doc), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s>\r\n"
                                        "  <r a=\"1\" c=\"Калибровки\" i=\"0-2,0x80-0x81\" e=\"5\"/>\r\n</s>\r\n"));
    TRestoreInfo read = TRestoreInfo::Create(false);
    LoadRestoreInfoFromXML(sensor, read);
    EXPECT_EQ(read, full);

    // Default settings written over them remove the child again.
    SaveRestoreInfoToXML(sensor, TRestoreInfo::Create(false));
    EXPECT_FALSE(sensor->HasChildNode(QStringLiteral("r")));
    // At this point read still holds the full settings, so a load that reset them would show in
    // the comparison.
    LoadRestoreInfoFromXML(sensor, read); // no child: kept
    EXPECT_EQ(read, full);

    struct Case {
        const char* Xml;
        bool Using;
    };
    // The value has to be an integer equal to 1: 2 is a number but not 1, 0x1 reads as 1, and the
    // word true is no integer.
    for (const Case& c : {Case{"<x><r a=\"2\" c=\"x\"/></x>", false}, Case{"<x><r a=\"0x1\"/></x>", true},
                          Case{"<x><r a=\"true\"/></x>", false}}) {
        SCOPED_TRACE(c.Xml);
        LoadRestoreInfoFromXML(Parse(c.Xml), read);
        EXPECT_EQ(read.Using, c.Using);
        // read enters the first case with "0-2,0x80-0x81" from above, so an empty list proves that
        // old fields are replaced.
        EXPECT_TRUE(read.IncludeBlocks.isEmpty()); // missing attributes read as empty
    }
}
