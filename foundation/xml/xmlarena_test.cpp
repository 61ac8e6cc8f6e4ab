/*
 * Checks that arena memory stays valid without its arena. Blocks are filled, checked and freed
 * after the arena has ended, and an array cut from an arena then grows, moves and resets on its
 * own.
 */
#include "foundation/xml/xmlarena.h"

#include "testing/qstringprint.h"

#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace dunel;

// Every block keeps its own bytes, outlives the arena and may be freed in
// any order on any thread.
TEST(XmlArena, BlocksOutliveTheArenaAndGoInAnyOrder) {
    struct TBlock {
        unsigned char* Data;
        size_t Size;
        unsigned char Fill;
    };
    // Declared outside the arena's scope, so each later read and free happens after the arena is
    // destroyed.
    std::vector<TBlock> blocks;
    {
        TXmlArena arena;
        for (int i = 0; i < 5000; ++i) {
            // Mostly small blocks across many pages, now and then the largest.
            const size_t size = i % 500 == 7 ? TXmlArena::kMaxBlock : 1 + size_t(i * 37 % 200);
            auto* data = static_cast<unsigned char*>(arena.Allocate(size));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);
            // The cast wraps at 256, so neighbouring blocks get different fills and an overlap
            // would show.
            const auto fill = static_cast<unsigned char>(i);
            std::memset(data, fill, size);
            blocks.push_back({data, size, fill});
        }
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
    for (const TBlock& b : blocks)
        ASSERT_TRUE(std::all_of(b.Data, b.Data + b.Size, [&](unsigned char c) { return c == b.Fill; }));
    const auto half = blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 2);
    // After the shuffle both halves can hold blocks of the same page, so the two threads lower
    // shared page counts at once. Each thread walks only its own half of the vector.
    std::thread other([&] {
        for (auto it = blocks.begin(); it != half; ++it) TXmlArena::Free(it->Data);
    });
    for (auto it = half; it != blocks.end(); ++it) TXmlArena::Free(it->Data);
    other.join();
    TXmlArena::Free(nullptr);
}

TEST(XmlArena, ArraysCutFromAnArenaGrowOnTheHeap) {
    TXmlArray<QString> array;
    {
        TXmlArena arena;
        std::vector<QString> source{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        array = TXmlArray<QString>::MoveFrom(source.begin(), source.end(), &arena);
        EXPECT_TRUE(source[0].isEmpty());
    }
    ASSERT_EQ(array.size(), 3u);
    // The array arrives full at capacity 3, so the first append moves it to a heap block of 4;
    // later growth doubles that to 8, 16 and 32.
    for (int i = 0; i < 20; ++i) array.emplace_back(QString::number(i));
    ASSERT_EQ(array.size(), 23u);
    EXPECT_EQ(array.front(), QStringLiteral("a"));
    EXPECT_EQ(array[2], QStringLiteral("c"));
    EXPECT_EQ(array.back(), QStringLiteral("19"));
    TXmlArray<QString> moved = std::move(array);
    EXPECT_TRUE(array.empty());
    EXPECT_EQ(moved[3], QStringLiteral("0"));
    moved.Reset();
    EXPECT_TRUE(moved.empty());
    // Reset leaves no block, so this append has to allocate a new one.
    moved.emplace_back(QStringLiteral("again"));
    EXPECT_EQ(moved.size(), 1u);
}
