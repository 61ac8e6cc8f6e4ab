/*
 * Two process-wide tables, one for names and one for short values, hand out a single shared string
 * per distinct text. A lookup under the table's lock either finds the entry or copies the text
 * into a large chunk and registers it there. Chunks, entries and map keys refer to one another by
 * address, so nothing may be moved or removed once stored.
 */
#include "foundation/xml/xmlnames.h"

#include <QHashFunctions>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace dunel {

namespace {

class TXmlNameTable {
public:
    // aMaxName: the longest text kept; aCapacity: the characters kept in all.
    TXmlNameTable(qsizetype aMaxName, qsizetype aCapacity) : fMaxName(aMaxName), fCapacity(aCapacity) {}

    const QString* Intern(QStringView aName) {
        const qsizetype size = aName.size();
        if (size == 0 || size > fMaxName) return nullptr;
        const std::lock_guard<std::mutex> lock(fLock);
        const auto found = fNames.find(aName);
        if (found != fNames.end()) return found->second;
        if (fUsed + size > fCapacity) return nullptr;
        // The rest of the old chunk is given up and not counted in fUsed. A new chunk fits any
        // accepted text, since 16384 exceeds both length limits.
        if (fLeft < size) {
            fChunks.push_back(std::make_unique<QChar[]>(kChunk));
            fFree = fChunks.back().get();
            fLeft = kChunk;
        }
        QChar* kept = fFree;
        std::copy(aName.begin(), aName.end(), kept);
        fFree += size;
        fLeft -= size;
        fUsed += size;
        const QString* entry = &fEntries.emplace_back(QString::fromRawData(kept, size));
        // The key must view the kept copy, not aName, whose characters belong to the caller.
        fNames.emplace(QStringView(kept, size), entry);
        return entry;
    }

private:
    static constexpr qsizetype kChunk = 16 * 1024;
    const qsizetype fMaxName;
    const qsizetype fCapacity;
    struct THash {
        size_t operator()(QStringView aS) const noexcept { return qHash(aS); }
    };
    std::mutex fLock;
    std::unordered_map<QStringView, const QString*, THash> fNames;
    std::deque<QString> fEntries; // keeps its elements in place as it grows
    std::vector<std::unique_ptr<QChar[]>> fChunks;
    QChar* fFree = nullptr;
    qsizetype fLeft = 0;
    qsizetype fUsed = 0;
};

} // namespace

// Never destroyed: what they keep lives to the end.
const QString* InternXmlName(QStringView aName) {
    static TXmlNameTable* const names = new TXmlNameTable(64, 16 * 16 * 1024); // 512 KB
    return names->Intern(aName);
}

const QString* InternXmlValue(QStringView aValue) {
    static TXmlNameTable* const values = new TXmlNameTable(kMaxKeptXmlValue, 16 * 16 * 1024); // 512 KB
    return values->Intern(aValue);
}

} // namespace dunel
