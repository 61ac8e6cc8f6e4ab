#pragma once
// The XML writer's output: UTF-8 bytes collected in blocks that are never
// copied while the text grows (nor filled before they are written). The
// text is handed on only once it is complete, so a tree refused half way
// leaves nothing behind, and a save gives its stream the final size at once.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace dunel {

class TXmlOut {
public:
    TXmlOut() { NewBlock(0); }
    TXmlOut(const TXmlOut&) = delete;
    TXmlOut& operator=(const TXmlOut&) = delete;

    // Where the next byte goes, with room for at least aCount bytes in a
    // row; the writer then moves the end with SetPos.
    char* Room(size_t aCount) {
        if (static_cast<size_t>(fEnd - fPos) < aCount) NewBlock(aCount);
        return fPos;
    }
    void SetPos(char* aPos) noexcept { fPos = aPos; }

    void Put(char aChar) {
        *Room(1) = aChar;
        ++fPos;
    }
    void Put(std::string_view aText) {
        std::memcpy(Room(aText.size()), aText.data(), aText.size());
        fPos += aText.size();
    }

    size_t Size() const noexcept { return fDone + static_cast<size_t>(fPos - fBlocks.back().Data.get()); }

    // Calls aProc(data, size) for each piece of the text in order.
    template <typename F>
    void ForEachPiece(F&& aProc) const {
        for (size_t i = 0; i + 1 < fBlocks.size(); ++i)
            if (fBlocks[i].Used > 0) aProc(fBlocks[i].Data.get(), fBlocks[i].Used);
        const char* last = fBlocks.back().Data.get();
        if (fPos > last) aProc(last, static_cast<size_t>(fPos - last));
    }

    QByteArray ToByteArray() const {
        QByteArray bytes;
        bytes.reserve(static_cast<qsizetype>(Size()));
        ForEachPiece([&](const char* aData, size_t aSize) { bytes.append(aData, static_cast<qsizetype>(aSize)); });
        return bytes;
    }
    QString ToString() const { return QString::fromUtf8(ToByteArray()); }

private:
    struct TBlock {
        std::unique_ptr<char[]> Data;
        size_t Used;
    };

    // Blocks double from a small first one (most texts are short) to a
    // size that keeps their number low and each well inside the heap.
    void NewBlock(size_t aCount) {
        size_t size = kFirstBlock;
        if (!fBlocks.empty()) {
            TBlock& last = fBlocks.back();
            last.Used = static_cast<size_t>(fPos - last.Data.get());
            fDone += last.Used;
            size = std::min(2 * static_cast<size_t>(fEnd - last.Data.get()), kLargestBlock);
        }
        size = std::max(size, aCount);
        fBlocks.push_back({std::make_unique_for_overwrite<char[]>(size), 0});
        fPos = fBlocks.back().Data.get();
        fEnd = fPos + size;
    }

    static constexpr size_t kFirstBlock = 256;
    static constexpr size_t kLargestBlock = 1 << 20;
    std::vector<TBlock> fBlocks;
    size_t fDone = 0; // bytes in the blocks before the last
    char* fPos = nullptr;
    char* fEnd = nullptr;
};

} // namespace dunel
