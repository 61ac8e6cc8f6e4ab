/*
 * Pins down the package model from the outside: the state of a new package, when it counts as
 * loaded, the arithmetic of bricks and address intervals, and the consts document as the provider
 * and the module constants see it. Packages are built in memory and no package file is opened.
 * Expected errors are compared as whole texts, class name before the colon, so a reworded message
 * fails here. FolderSettings changes process-wide state and must put it back for whatever runs
 * after it.
 */
#include "orn/firmware/firmware.h"

#include "customprops/modconsts.h"
#include "foundation/apppaths.h"
#include "foundation/xml/xmlnodes.h"
#include "orn/firmware/firmwaresettings.h"
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

TEST(Firmware, FreshPackage) {
    auto firmware = std::make_shared<TFirmware>();
    const IFirmwarePropsPtr props = firmware->Props();
    EXPECT_EQ(props->Version(), 3);
    EXPECT_TRUE(props->IsNewVersion());
    EXPECT_TRUE(firmware->IsNewVersion());
    EXPECT_FALSE(props->IsDeprecated());
    EXPECT_TRUE(props->Active());
    EXPECT_TRUE(props->ID().isEmpty());
    EXPECT_EQ(props->FirmwareDateTime(), 0);
    EXPECT_EQ(props->FileDateTime(), 0);
    EXPECT_TRUE(props->BlockIdents().empty());
    EXPECT_EQ(props->ParamCaptions()->Count(), 0);
    EXPECT_FALSE(firmware->IsLoaded());
    EXPECT_EQ(firmware->Loader(), nullptr);
    EXPECT_EQ(firmware->Saver(), nullptr);
    // Each document starts with a bare root element, so code that takes the root of a new package
    // needs no null check.
    for (const ILyxXmlDocumentPtr& doc : {firmware->MainXMLDoc(), firmware->StylesXMLDoc(), firmware->VisualXMLDoc(),
                                          firmware->WorkXMLDoc(), firmware->ConstsXMLDoc()}) {
        EXPECT_EQ(doc->Root()->NodeName(), QStringLiteral("root"));
        EXPECT_FALSE(doc->Root()->HasChildNodes());
        EXPECT_FALSE(doc->Root()->HasAttributes());
    }
    // The accessor hands out the document's own root node, not a copy, so edits through WorkXML
    // land in the document.
    EXPECT_EQ(firmware->WorkXML(), firmware->WorkXMLDoc()->Root());
    EXPECT_EQ(firmware->Main()->ConfigXML()->NodeName(), QStringLiteral("xml"));
    EXPECT_EQ(firmware->Main()->Files()->Count(), 0);
    EXPECT_EQ(firmware->Variables()->Count(), 0);

    EXPECT_EQ(ExceptionText([&] { firmware->Load(); }), QStringLiteral("Exception:TFirmware: \"Loader\" must be assigned!"));
    EXPECT_EQ(ExceptionText([&] { firmware->Save(); }), QStringLiteral("Exception:TFirmware: \"Saver\" must be assigned!"));
    // A refused Load must leave the flag down as well.
    EXPECT_FALSE(firmware->IsLoaded());

    // Props returned the live object. The two version tests are complements: 1 is deprecated and
    // not new, while 2 and above are new and not deprecated.
    props->SetVersion(1);
    EXPECT_FALSE(props->IsNewVersion());
    EXPECT_TRUE(props->IsDeprecated());
}

namespace {

// Fails or succeeds on demand, so that one package can go through a failed load and then a good
// one with the same loader.
class TFailingLoader final : public IFirmwareLoader {
public:
    bool Fail = true;
    std::shared_ptr<ILoader<IFirmwareProps>> GetPropsLoader() override { return nullptr; }
    void Load(const IFirmwarePtr&) override {
        if (Fail) throw Exception(QStringLiteral("damaged"));
    }
};

} // namespace

TEST(Firmware, LoadedOnlyWhenTheLoaderSucceeds) {
    auto firmware = std::make_shared<TFirmware>();
    auto loader = std::make_shared<TFailingLoader>();
    firmware->SetLoader(loader);
    EXPECT_EQ(ExceptionText([&] { firmware->Load(); }), QStringLiteral("Exception:damaged"));
    // The loader's exception reaches the caller unchanged, and the flag must not have been raised
    // before the loader ran.
    EXPECT_FALSE(firmware->IsLoaded());
    loader->Fail = false;
    firmware->Load();
    EXPECT_TRUE(firmware->IsLoaded());
}

TEST(Firmware, BrickBytesAndChecksum) {
    TImageDataBrick brick;
    // A word takes three bytes, so seven bytes give two words and the odd seventh byte is dropped.
    brick.SetDataAsBytes({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(brick.DataSize(), 2);
    EXPECT_EQ(brick.DataAsBytes(), (TBytes{1, 2, 3, 4, 5, 6}));
    brick.RecalcCRC32();
    // Despite its name the checksum is a plain sum of the bytes: 1+2+3+4+5+6 = 21.
    EXPECT_EQ(brick.CRC32(), 21);
    brick.SetDataAsBytes({});
    EXPECT_EQ(brick.DataSize(), 0);

    // The sum is kept in 16 bits and wraps: 90000 bytes of 255 make 22950000, which leaves 12400
    // modulo 65536.
    brick.SetData(std::vector<TImageWord>(30000, TImageWord{0xFF, 0xFF, 0xFF}));
    brick.RecalcCRC32();
    EXPECT_EQ(brick.CRC32(), (90000u * 255u) % 65536u);

    // The limit counts words, not bytes: 65535 words pass and one more is refused. SetData itself
    // accepts the larger vector; the exception comes from the methods that need the size.
    brick.SetData(std::vector<TImageWord>(65535));
    EXPECT_EQ(brick.DataSize(), 65535);
    brick.SetData(std::vector<TImageWord>(65536));
    EXPECT_EQ(ExceptionText([&] { brick.DataSize(); }), QStringLiteral("Exception:Размер данных превышает 64Кб!"));
    EXPECT_EQ(ExceptionText([&] { brick.DataAsBytes(); }), QStringLiteral("Exception:Размер данных превышает 64Кб!"));
    EXPECT_EQ(ExceptionText([&] { brick.RecalcCRC32(); }), QStringLiteral("Exception:Размер данных превышает 64Кб!"));
}

TEST(Firmware, AddressIntervals) {
    const RAddressInterval interval = RAddressInterval::Create(10, 20);
    EXPECT_EQ(interval.Size(), 10);
    struct Case {
        uint32_t Addr;
        bool Contains;
    };
    // The start belongs to the interval and the end does not, which agrees with the size of 10 for
    // 10..20.
    for (const Case c : {Case{9, false}, Case{10, true}, Case{19, true}, Case{20, false}}) EXPECT_EQ(interval.Contains(c.Addr), c.Contains) << c.Addr;
    struct Crossing {
        uint32_t From, To;
        bool Result;
    };
    // In these rows the answer is true where one of the bounds, 10 or 20, lies in From..To with To
    // left out. So 0..10 stops short of the first bound, 20..30 takes in the second, and 12..15,
    // wholly inside, touches neither.
    for (const Crossing c : {Crossing{0, 100, true}, Crossing{12, 15, false}, Crossing{0, 10, false}, Crossing{0, 11, true},
                             Crossing{20, 30, true}, Crossing{21, 30, false}}) {
        EXPECT_EQ(interval.IsCrossing(c.From, c.To), c.Result) << c.From << ".." << c.To;
    }
    const RBlockIdent ident = RBlockIdent::Create(4, 7);
    EXPECT_EQ(ident.BootVersion, 4);
    EXPECT_EQ(ident.HardwareVersion, 7);
}

TEST(Firmware, ConstsProvider) {
    auto firmware = std::make_shared<TFirmware>();
    TConstsXMLProvider provider(firmware);
    EXPECT_EQ(provider.GetCount(), 0);
    const ILyxXmlNodePtr cs = firmware->ConstsXML()->ChildNodes()->FindByNodeName(QStringLiteral("cs"));
    ASSERT_NE(cs, nullptr); // made on first use
    EXPECT_EQ(provider.GetRoot(), cs);

    // Comment and text nodes have no attribute "n", so the search by name has to pass over them
    // without failing.
    cs->ChildNodes()->AddComment(QStringLiteral("n"));
    cs->ChildNodes()->AddChild(QStringLiteral("#text"))->SetText(QStringLiteral("Speed"));
    const ILyxXmlNodePtr lower = cs->AddElement(QStringLiteral("g"));
    lower->SetAttrs(QStringLiteral("n"), QStringLiteral("speed"));
    const ILyxXmlNodePtr upper = cs->AddElement(QStringLiteral("g"));
    upper->SetAttrs(QStringLiteral("n"), QStringLiteral("Speed"));
    // Names differ by case here: the earlier "speed" must not be returned for "Speed", and "SPEED"
    // matches neither.
    EXPECT_EQ(provider.GetXMLNodeByName(QStringLiteral("Speed")), upper);
    EXPECT_EQ(provider.GetXMLNodeByName(QStringLiteral("SPEED")), nullptr);
    // Count and index have to agree on which children they number, or the last index would miss
    // the last group.
    EXPECT_EQ(provider.GetXMLNodeByIndex(provider.GetCount() - 1), upper);

    const ILyxXmlNodePtr source = std::make_shared<TLyxXmlNode>(QStringLiteral("other"));
    source->AddElement(QStringLiteral("g"))->SetAttrs(QStringLiteral("n"), QStringLiteral("x"));
    // The copy replaces the old children rather than adding to them, hence a count of one.
    provider.CopyFrom(source);
    EXPECT_EQ(provider.GetCount(), 1);
    EXPECT_EQ(provider.GetRoot()->NodeName(), QStringLiteral("cs"));
    EXPECT_NE(provider.GetXMLNodeByName(QStringLiteral("x")), nullptr);
}

TEST(Firmware, ModuleConstantsLiveInTheConstsDocument) {
    auto firmware = std::make_shared<TFirmware>();
    // A new consts root is empty, so GetItems has to create "cs" here for the chain to work.
    const ILyxXmlNodePtr group = firmware->ConstsXML()->ChildNodes()->GetItems(QStringLiteral("cs"))->AddElement(QStringLiteral("c"));
    group->SetAttrs(QStringLiteral("n"), QStringLiteral("g"));
    firmware->ModConsts()->SetAsText(group, QStringLiteral("=k\r\n5\r\n"));
    // The reference names group "g" and finds constant "k" although it is written as "K".
    EXPECT_EQ(firmware->ModConsts()->ReplaceConst(QStringLiteral("a#g[K]b")), QStringLiteral("a5b"));
}

TEST(Firmware, FolderSettings) {
    const TFirmwareSettings saved = FirmwareSettings();
    EXPECT_EQ(FirmwareFolderPath(), DataPath() + QStringLiteral("Прошивки/"));
    EXPECT_EQ(FirmwareCacheFileName(), DataPath() + QStringLiteral("Прошивки/_info.xml"));
    TFirmwareSettings other = saved;
    other.FirmwareFolder = QStringLiteral("/srv/fw");
    SetFirmwareSettings(other);
    const QString folder = FirmwareFolderPath();
    // Restored before the check, with the result held in a local, so a failing expectation cannot
    // leave the changed folder behind.
    SetFirmwareSettings(saved);
    EXPECT_EQ(folder, QStringLiteral("/srv/fw/"));
}
