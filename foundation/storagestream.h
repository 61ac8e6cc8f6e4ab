#pragma once
// A container of named byte streams kept in one stream (usually a file): the
// body of restore points and data files. Image, little-endian:
//   count (2 bytes), then per entry: name (1-byte length, UTF-8 bytes),
//   size (4 bytes), content (size bytes).
// No signature, version or checksum; files on disk depend on this layout.

#include "foundation/interfaced.h"
#include "foundation/streams.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace dunel {

// Makes the stream that receives an entry's content while loading; the
// container owns what it returns.
using TStreamCreateProc = std::function<std::unique_ptr<TStream>(const QString& aName)>;

class IStorageStream {
public:
    virtual ~IStorageStream() = default;
    // Replaces the whole content by the entries that the source holds from its
    // position to its end (the count field bounds nothing). Without a create
    // procedure each entry goes into a memory stream. EReadError when the
    // source ends inside an entry; the entries read before it stay.
    virtual void LoadFromStream(TStream& aSourceStream, const TStreamCreateProc& aStreamCreateProc = {}) = 0;
    // Writes the image at the destination's position; each entry's whole
    // content from its beginning. Raises before writing anything when the
    // image cannot hold the entries (65,535 entries, names of 255 bytes,
    // contents under 4 GiB).
    virtual void SaveToStream(TStream& aDestStream) = 0;
    // The bytes SaveToStream would write now.
    virtual int64_t ImageSize() = 0;
    // Puts aStream under aName, replacing an entry of that name (and freeing
    // its stream if the container owned it). Names are compared exactly.
    virtual void SetStream(const QString& aName, TStream* aStream, bool aOwnStream) = 0;
    // The stream object itself, at whatever position it was left;
    // EKeyNotFoundException "Key not found!" for a name not held.
    virtual TStream* GetStream(const QString& aName) = 0;
};

class TStorageStream : public TInterfacedObject, public IStorageStream {
public:
    TStorageStream() = default;

    void LoadFromStream(TStream& aSourceStream, const TStreamCreateProc& aStreamCreateProc = {}) override;
    void SaveToStream(TStream& aDestStream) override;
    int64_t ImageSize() override;
    void SetStream(const QString& aName, TStream* aStream, bool aOwnStream) override;
    TStream* GetStream(const QString& aName) override;

private:
    class TStreamHolder {
    public:
        TStreamHolder(TStream* aStream, bool aOwnStream) : fStream(aStream), fOwned(aOwnStream ? aStream : nullptr) {}
        TStream* Stream() const { return fStream; }
        void Disown() { (void)fOwned.release(); }

    private:
        TStream* fStream;
        std::unique_ptr<TStream> fOwned;
    };

    // Kept in name order, so an image is the same for the same entries.
    std::map<QString, TStreamHolder> fCollection;
};

} // namespace dunel
