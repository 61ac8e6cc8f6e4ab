/*
 * Checks the records of a property by writing trees to XML and reading them back, once in the
 * package form and once in the customisation form. The expected strings pin the exact attributes
 * and their order, so a change to the written format shows up here. TPagesProps stands for a tree
 * with one repeating property, and TPageProps for the tree inside each of its records. The
 * remaining tests cover how numbering continues after loading and which notifications the list and
 * the top tree send.
 */
#include "customprops/records.h"
#include "testing/proptesting.h"
#include "generics/events/eventswithdata.h"

#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// One page of a tab switch: the fields every record has.
class TPageProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;

protected:
    void DoCreate() override {
        // On a package record this flag does not last: PackageFormRoundTrip reads it back as
        // false, and PackageWithThreePages has to set it again.
        NewProperty("Caption", "c", cpetEdit, "")->SetCanCustomize(true);
        NewProperty("Hidden", "h", cpetCheckBox, "");
    }
};

class TPagesProps : public TCustomXMLProperties {
public:
    using TCustomXMLProperties::TCustomXMLProperties;
    ICustomXMLPropertyRecordsPtr pages;

protected:
    void DoCreate() override {
        auto p = NewProperty("Pages", "pg", cpetNone, "");
        p->SetNeedRecords(true);
        // The list is asked for after SetNeedRecords, and it gets its properties class before any
        // NewItem, because each record's tree is made from that class.
        pages = p->Records();
        pages->SetPropertiesClass(PropertiesClassOf<TPageProps>());
    }
};

QString Caption(const ICustomXMLPropertyRecordItemPtr& aItem) { return aItem->Props()->GetItemsByName("Caption")->Value(); }

std::vector<QString> Captions(const ICustomXMLPropertyRecordsPtr& aRecords) {
    std::vector<QString> result;
    // A deleted record stays in the list and gets a trailing "-": "B-" is page B marked deleted.
    for (const auto& item : aRecords->ToArray()) result.push_back(Caption(item) + (item->CustomizeDeleted() ? "-" : ""));
    return result;
}

// The registry belongs to the fixture, so it outlives the trees, which are locals of a test and
// hold its address.
class RecordsTest : public ::testing::Test {
protected:
    std::shared_ptr<TPagesProps> NewTree() { return TCustomXMLProperties::Make<TPagesProps>(&fRegistry, nullptr); }

    // A package tree with pages A, B and C.
    ILyxXmlNodePtr PackageWithThreePages() {
        auto tree = NewTree();
        for (const char* c : {"A", "B", "C"}) {
            auto caption = tree->pages->NewItem(false, nullptr)->Props()->GetItemsByName("Caption");
            caption->SetValue(c);
            caption->SetCanCustomize(true); // package records' fields are the package's unless it says so
        }
        auto e = std::make_shared<TLyxXmlNode>(QStringLiteral("E"));
        tree->SaveToXMLNode(e);
        return e;
    }

    TInterfaceContainer fRegistry;
};

} // namespace

TEST_F(RecordsTest, PackageFormRoundTrip) {
    auto tree = NewTree();
    tree->pages->SetCanCustomizeAdd(true);
    auto a = tree->pages->NewItem(false, nullptr);
    auto b = tree->pages->NewItem(false, nullptr);
    // The counter starts at 0 and is raised before use, so the first identifier is 1.
    EXPECT_EQ(a->ID(), 1);
    EXPECT_EQ(b->ID(), 2);
    a->Props()->GetItemsByName("Caption")->SetValue("A");
    EXPECT_FALSE(a->Props()->GetItemsByName("Caption")->CanCustomize()); // a package record's fields are the package's
    b->SetCanCustomizeDeleted(true);
    b->SetCustomizeDeleted(true); // a deleted package record is written unchanged
    tree->pages->NewItem(true, nullptr)->Props()->GetItemsByName("Caption")->SetValue("mine"); // never in the package
    auto e = std::make_shared<TLyxXmlNode>(QStringLiteral("E"));
    tree->SaveToXMLNode(e);
    // The third record is the user's, so neither it nor its number appears: lid stays 2. The
    // second has no field values and is written without a ps element.
    EXPECT_EQ(OneLine(e), R"(<E><p n="pg"><rr lid="2" cc="1" cca="1">)"
                          R"(<r id="1" so="1" ccd="0"><ps><p n="c"><v>A</v></p></ps></r>)"
                          R"(<r id="2" so="2" ccd="1"/></rr></p></E>)");

    auto loaded = NewTree();
    loaded->LoadFromXMLNode(Parse(OneLine(e)));
    EXPECT_EQ(Captions(loaded->pages), (std::vector<QString>{"A", ""}));
    EXPECT_TRUE(loaded->pages->CanCustomizeAdd());
    EXPECT_TRUE(loaded->pages->GetItems(1)->CanCustomizeDeleted());
    // Numbering continues from the loaded lid: 2 + 1.
    EXPECT_EQ(loaded->pages->NewItem(false, nullptr)->ID(), 3);
}

TEST_F(RecordsTest, IdentifiersAfterLoading) {
    auto tree = NewTree();
    tree->LoadFromXMLNode(Parse(R"(<E><p n="pg"><rr lid="7"><r id="3"/></rr></p></E>)"));
    // lid wins over the largest identifier present: 7 + 1 = 8, not 3 + 1.
    EXPECT_EQ(tree->pages->NewItem(false, nullptr)->ID(), 8);
    // Without "lid" the counter still passes the largest identifier loaded,
    // and any element is a record, whatever its name.
    tree->LoadFromXMLNode(Parse(R"(<E><p n="pg"><rr><r id="5"/><page id="9"/><r/></rr></p></E>)"));
    // Loading replaces the list: the record with identifier 3 from the first load is gone.
    ASSERT_EQ(tree->pages->Count(), 3);
    // The record without an identifier takes the next number after those read before it: 5, 9,
    // then 10.
    EXPECT_EQ(tree->pages->GetItems(2)->ID(), 10);
    EXPECT_EQ(tree->pages->NewItem(false, nullptr)->ID(), 11);
}

TEST_F(RecordsTest, CustomisationRoundTrip) {
    const ILyxXmlNodePtr package = PackageWithThreePages();
    auto tree = NewTree();
    tree->LoadFromXMLNode(package);
    auto pages = tree->pages;
    pages->GetItems(0)->Props()->GetItemsByName("Caption")->SetCustomizedValue("A2");
    pages->GetItems(1)->SetCustomizeDeleted(true);
    auto mine = pages->NewItem(true, nullptr);
    mine->Props()->GetItemsByName("Caption")->SetValue("mine"); // a user record takes values as customised ones
    // Same number as page A. The two are told apart by the ca attribute, not by the identifier.
    EXPECT_EQ(mine->ID(), 1);
    auto c = std::make_shared<TLyxXmlNode>(QStringLiteral("C"));
    tree->SaveCustomizeToXMLNode(c);
    // Package records carry only what differs: A its new caption, B the deletion mark, C no fields
    // at all. The user's record is written whole, with its position 4.
    EXPECT_EQ(OneLine(c), R"(<C><p n="pg" lid="1"><rr>)"
                          R"(<r id="1" so="0"><ps><p n="c"><v>A2</v></p></ps></r>)"
                          R"(<r cd="1" id="2"/>)"
                          R"(<r id="3" so="0"/>)"
                          R"(<r ca="1" id="1" so="4"><ps><p n="c"><v>mine</v></p></ps></r></rr></p></C>)");

    // The package has to be loaded first: the customisation refers to package records by
    // identifier.
    auto other = NewTree();
    other->LoadFromXMLNode(package);
    other->LoadCustomizeFromXMLNode(Parse(OneLine(c)));
    other->LoadCustomizeFromXMLNode(Parse(OneLine(c))); // twice: nothing doubled
    EXPECT_EQ(Captions(other->pages), (std::vector<QString>{"A2", "B-", "C", "mine"}));
    EXPECT_EQ(other->pages->GetItems(3)->ID(), 1);
    EXPECT_EQ(other->pages->CustomizeGetID(), 2);

    // Without "lid" the user's numbering still passes the identifiers loaded.
    auto third = NewTree();
    third->LoadFromXMLNode(package);
    // Only the first element has an effect. No package record has identifier 99, and the deletion
    // mark without an identifier matches none, so A, B and C stay as they were.
    third->LoadCustomizeFromXMLNode(Parse(R"(<C><p n="pg"><rr><r ca="1" id="6"/><r id="99"><ps/></r><r cd="1"/></rr></p></C>)"));
    EXPECT_EQ(Captions(third->pages), (std::vector<QString>{"A", "B", "C", ""}));
    EXPECT_EQ(third->pages->NewItem(true, nullptr)->ID(), 7);
}

TEST_F(RecordsTest, NotificationsOfRecords) {
    auto tree = NewTree();
    std::vector<int32_t> listCodes;
    std::vector<QString> treeChanges;
    auto subscriber = std::make_shared<int>(0);
    tree->pages->Events()->SubscribeDataFunc(subscriber, [&](const auto& e) { listCodes.push_back(e->Code()); });
    tree->Events()->SubscribeDataFunc(subscriber, [&](const auto& e) { treeChanges.push_back(e->Data()->Value()->FullName()); });

    tree->LoadFromXMLNode(Parse(R"(<E><p n="pg"><rr><r id="1"/><r id="2"/></rr></p></E>)"));
    EXPECT_EQ(listCodes, (std::vector<int32_t>{EVENT_CODE_ADD, EVENT_CODE_ADD})); // also while loading
    EXPECT_TRUE(treeChanges.empty());

    auto first = tree->pages->GetItems(0);
    first->Props()->GetItemsByName("Caption")->SetValue("X");
    // The path joins the list's property and the field; it does not tell which record changed.
    EXPECT_EQ(treeChanges, (std::vector<QString>{"Pages\\Caption"})); // a record's change reaches the top tree
    EXPECT_EQ(first->OwnerProperty()->Name(), "Pages");

    tree->pages->Remove(first);
    tree->pages->DeleteByIndex(0); // no notification
    // Both records are gone by now, but only Remove has reported it.
    EXPECT_EQ(listCodes, (std::vector<int32_t>{EVENT_CODE_ADD, EVENT_CODE_ADD, EVENT_CODE_DELETE}));

    EXPECT_EQ(ExceptionText([] { TCustomXMLPropertyRecords::Make(nullptr); }), QStringLiteral("Exception:AOwner не может быть \"nil\"!"));
    EXPECT_EQ(ExceptionText([] { TCustomXMLPropertyRecordItem(nullptr, false); }),
              QStringLiteral("Exception:AOwner не может быть \"nil\"!"));
}
