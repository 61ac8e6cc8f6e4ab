/*
 * Keeps named streams in a map and converts the whole set to and from one flat image. Loading
 * replaces the set with entries read until the source ends; saving checks all limits in a first
 * pass and writes in a second. Both move content through TStream::CopyFrom, where a count of zero
 * means the whole source from its beginning.
 */
#include "foundation/storagestream.h"

#include "foundation/format.h"
#include "foundation/streamutils.h"
#include "foundation/utils.h"

namespace dunel {

namespace {
// The largest values that the count, size and name length fields can hold.
constexpr int64_t kMaxEntries = 0xFFFF;
constexpr int64_t kMaxEntrySize = 0xFFFFFFFF;
constexpr int64_t kMaxNameBytes = 0xFF;
} // namespace

void TStorageStream::LoadFromStream(TStream& aSourceStream, const TStreamCreateProc& aStreamCreateProc) {
    // Cleared before the first read, so an empty or damaged source leaves none of the old entries.
    fCollection.clear();
    if (aSourceStream.Remaining() <= 0) return;
    // A zero count ends the load even when bytes follow it.
    if (ReadLE<uint16_t>(aSourceStream) == 0) return;
    // Images of more than 65,535 entries carry a cut count: read to the end.
    while (aSourceStream.Remaining() > 0) {
        const QString name = ReadStr8(aSourceStream);
        const uint32_t size = ReadLE<uint32_t>(aSourceStream);
        // Checked before the target is made, so a damaged size creates no stream.
        if (size > aSourceStream.Remaining()) RaiseStreamReadError();
        std::unique_ptr<TStream> target = aStreamCreateProc ? aStreamCreateProc(name) : std::make_unique<TMemoryStream>();
        CheckAssigned(target, QStringLiteral("TStorageStream.LoadFromStream"), QStringLiteral("aStreamCreateProc"));
        // Without this test an empty entry would make CopyFrom rewind the source and copy the
        // entire image into the target.
        if (size > 0) target->CopyFrom(aSourceStream, size);
        TStream* stream = target.release();
        // A repeated name replaces the earlier entry and frees its stream.
        fCollection.insert_or_assign(name, TStreamHolder(stream, true));
    }
}

void TStorageStream::SaveToStream(TStream& aDestStream) {
    // Check everything first: a cut count, name or size would make an image
    // that reads back as something else.
    if (static_cast<int64_t>(fCollection.size()) > kMaxEntries)
        throw Exception(Format(QStringLiteral("Max count is %d"), {kMaxEntries}));
    for (const auto& [name, holder] : fCollection) {
        // The limit counts encoded bytes, not characters: 127 Cyrillic letters take 254.
        if (static_cast<int64_t>(EncodeText(name).size()) > kMaxNameBytes)
            throw Exception(Format(QStringLiteral("Max length is %d"), {kMaxNameBytes}));
        if (holder.Stream()->Size() > kMaxEntrySize)
            throw Exception(Format(QStringLiteral("Max size is %d"), {kMaxEntrySize}));
    }
    WriteLE<uint16_t>(aDestStream, static_cast<uint16_t>(fCollection.size()));
    for (const auto& [name, holder] : fCollection) {
        WriteStr8(aDestStream, name);
        TStream& content = *holder.Stream();
        const int64_t size = content.Size();
        WriteLE<uint32_t>(aDestStream, static_cast<uint32_t>(size));
        // Zero asks for everything from the start, wherever the stream stood; it is left at its
        // end.
        if (size > 0) aDestStream.CopyFrom(content, 0);
    }
}

int64_t TStorageStream::ImageSize() {
    // Two bytes of count. An entry "b" with two bytes of content then adds 1 + 1 + 4 + 2 = 8.
    int64_t size = 2;
    for (const auto& [name, holder] : fCollection)
        size += 1 + static_cast<int64_t>(EncodeText(name).size()) + 4 + holder.Stream()->Size();
    return size;
}

void TStorageStream::SetStream(const QString& aName, TStream* aStream, bool aOwnStream) {
    CheckAssigned(aStream, QStringLiteral("TStorageStream.SetStream"), QStringLiteral("aStream"));
    // Once the old entry has let go, aOwnStream alone decides who frees the stream.
    const auto it = fCollection.find(aName);
    // Putting the held stream again must not free it with the old entry.
    if (it != fCollection.end() && it->second.Stream() == aStream) it->second.Disown();
    fCollection.insert_or_assign(aName, TStreamHolder(aStream, aOwnStream));
}

TStream* TStorageStream::GetStream(const QString& aName) {
    const auto it = fCollection.find(aName);
    if (it == fCollection.end()) throw EKeyNotFoundException(QStringLiteral("Key not found!"));
    return it->second.Stream();
}

} // namespace dunel
