// Freeing a tree must work when memory has run out: it runs in destructors,
// where an allocation failure would end the process. This test binary's
// allocation functions can be told to fail on the calling thread.
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool tFailAllocations = false;
thread_local int tRefusedAllocations = 0;

void* Allocate(std::size_t aSize) {
    if (tFailAllocations) {
        ++tRefusedAllocations;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(aSize ? aSize : 1)) return p;
    throw std::bad_alloc();
}

// While it lives, every allocation on this thread fails.
class TOutOfMemory {
public:
    TOutOfMemory() { tFailAllocations = true; }
    ~TOutOfMemory() { tFailAllocations = false; }
};

} // namespace

void* operator new(std::size_t aSize) { return Allocate(aSize); }
void* operator new[](std::size_t aSize) { return Allocate(aSize); }
void operator delete(void* aBlock) noexcept { std::free(aBlock); }
void operator delete[](void* aBlock) noexcept { std::free(aBlock); }
void operator delete(void* aBlock, std::size_t) noexcept { std::free(aBlock); }
void operator delete[](void* aBlock, std::size_t) noexcept { std::free(aBlock); }

using namespace dunel;

TEST(XmlRelease, FreeingTreesAllocatesNothing) {
    // Deep and wide, read from text and built in code, with list objects
    // made on some nodes and a sub-tree that somebody else still holds.
    QString text;
    for (int i = 0; i < 900; ++i) text += QStringLiteral("<d a=\"1\"><x/>");
    text += QStringLiteral("<w>") + QStringLiteral("<e>t</e>").repeated(5000) + QStringLiteral("</w>");
    for (int i = 0; i < 900; ++i) text += QStringLiteral("</d>");
    auto read = std::make_shared<TLyxXmlNodes>();
    ParseXmlText(read, text, true);
    auto built = std::make_shared<TLyxXmlNode>(QStringLiteral("b"));
    ILyxXmlNodePtr node = built;
    for (int i = 0; i < 3000; ++i) {
        node = node->AddElement(QStringLiteral("b"));
        node->AddElement(QStringLiteral("leaf"))->SetText(QStringLiteral("v"));
        if (i % 100 == 0) node->ChildNodes();
    }
    ILyxXmlNodePtr kept = read->Get(0)->ChildNodes()->Get(1); // the second <d>, with all below it
    const std::weak_ptr<ILyxXmlNode> deepBuilt = node;
    node = nullptr;
    const std::weak_ptr<ILyxXmlNode> firstRead = read->Get(0);

    {
        const TOutOfMemory noMemory;
        read = nullptr;
        built = nullptr;
    }
    EXPECT_EQ(tRefusedAllocations, 0);
    EXPECT_TRUE(firstRead.expired());
    EXPECT_TRUE(deepBuilt.expired());
    ASSERT_TRUE(kept->HasChildNodes()); // what somebody holds stays whole
    EXPECT_EQ(NodeToXmlText(kept, -1, {}, {}).count(QStringLiteral("<x/>")), 899);
    {
        const TOutOfMemory noMemory;
        kept->Clear();
    }
    EXPECT_EQ(tRefusedAllocations, 0);
    EXPECT_FALSE(kept->HasChildNodes());
}
