#include "foundation/storagestream.h"

#include "foundation/streamutils.h"
#include "testing/exceptiontext.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

std::shared_ptr<IStorageStream> NewStorage() { return std::make_shared<TStorageStream>(); }

TBytes Content(IStorageStream& storage, const QString& name) {
    TStream* s = storage.GetStream(name);
    s->SetPosition(0);
    return s->ReadBytes(s->Size());
}

TBytes Save(IStorageStream& storage) {
    TMemoryStream out;
    storage.SaveToStream(out);
    return out.Bytes();
}

// Counts its destructions, to see who frees a stream.
class TCountedStream : public TMemoryStream {
public:
    explicit TCountedStream(int& destroyed, TBytes bytes = {}) : TMemoryStream(std::move(bytes)), fDestroyed(destroyed) {}
    ~TCountedStream() override { ++fDestroyed; }

private:
    int& fDestroyed;
};

// Claims a size it does not have, for the limits of the image.
class THugeStream : public TMemoryStream {
public:
    int64_t Size() override { return int64_t{1} << 32; }
};

// Three entries: the empty name, "A" with no content, "b" with two bytes.
const TBytes kImage = {3, 0,                      // count
                       0, 1, 0, 0, 0, 9,          // "" -> 09
                       1, 'A', 0, 0, 0, 0,        // "A" -> (empty)
                       1, 'b', 2, 0, 0, 0, 1, 2}; // "b" -> 01 02

} // namespace

TEST(StorageStream, EmptyContainer) {
    auto storage = NewStorage();
    EXPECT_EQ(Save(*storage), (TBytes{0, 0}));
    for (const TBytes& image : {TBytes{0, 0}, TBytes{}, TBytes{0, 0, 1, 'x', 0, 0, 0, 0}}) {
        storage->SetStream("old", new TMemoryStream, true);
        TMemoryStream source(image);
        storage->LoadFromStream(source);
        EXPECT_EQ(ExceptionText([&] { storage->GetStream("old"); }), "EKeyNotFoundException:Key not found!");
        EXPECT_EQ(Save(*storage), (TBytes{0, 0}));
    }
}

TEST(StorageStream, SavesTheImageByteForByte) {
    auto storage = NewStorage();
    TMemoryStream b(TBytes{1, 2});
    b.SetPosition(1); // the whole content is written wherever the stream stands
    storage->SetStream("b", &b, false);
    storage->SetStream("A", new TMemoryStream, true);
    storage->SetStream("", new TMemoryStream(TBytes{9}), true);

    TMemoryStream out(TBytes{0xEE});
    out.SetPosition(1); // written at the destination's position
    storage->SaveToStream(out);
    TBytes expected{0xEE};
    expected.insert(expected.end(), kImage.begin(), kImage.end());
    EXPECT_EQ(out.Bytes(), expected);
    EXPECT_EQ(b.Position(), 2);
}

TEST(StorageStream, LoadsEntriesAndCallsTheCreateProcedureForEach) {
    auto storage = NewStorage();
    storage->SetStream("stale", new TMemoryStream, true);
    QStringList created;
    TMemoryStream source(kImage);
    storage->LoadFromStream(source, [&](const QString& name) {
        created << name;
        auto target = std::make_unique<TMemoryStream>(TBytes{0xAA});
        target->SetPosition(1); // the content lands at the target's position
        return target;
    });
    EXPECT_EQ(created, (QStringList{"", "A", "b"}));
    EXPECT_EQ(storage->GetStream("b")->Position(), 3); // left at the end of the content
    EXPECT_EQ(Content(*storage, ""), (TBytes{0xAA, 9}));
    EXPECT_EQ(Content(*storage, "A"), (TBytes{0xAA}));
    EXPECT_EQ(Content(*storage, "b"), (TBytes{0xAA, 1, 2}));
    EXPECT_THROW(storage->GetStream("stale"), EKeyNotFoundException);
    EXPECT_THROW(storage->GetStream("B"), EKeyNotFoundException); // names keep their case

    TMemoryStream again(kImage);
    storage->LoadFromStream(again);
    EXPECT_EQ(Save(*storage), kImage);
}

TEST(StorageStream, TheCountBoundsNothingAndLaterEntriesWin) {
    TBytes image = kImage;
    image[0] = 1; // images of more than 65,535 entries carry a cut count
    image.insert(image.end(), {1, 'b', 1, 0, 0, 0, 7});
    TMemoryStream source(image);
    auto storage = NewStorage();
    storage->LoadFromStream(source);
    EXPECT_EQ(Content(*storage, ""), TBytes{9});
    EXPECT_EQ(Content(*storage, "A"), TBytes{});
    EXPECT_EQ(Content(*storage, "b"), TBytes{7});
}

TEST(StorageStream, TruncatedImagesRaiseAndKeepTheEntriesBefore) {
    const size_t boundaries[] = {2, 8, 14};
    for (size_t cut = 1; cut < kImage.size(); ++cut) {
        TMemoryStream source(TBytes(kImage.begin(), kImage.begin() + static_cast<std::ptrdiff_t>(cut)));
        auto storage = NewStorage();
        int calls = 0;
        const auto create = [&](const QString&) {
            ++calls;
            return std::make_unique<TMemoryStream>();
        };
        const bool whole = std::find(std::begin(boundaries), std::end(boundaries), cut) != std::end(boundaries);
        if (whole) {
            EXPECT_NO_THROW(storage->LoadFromStream(source, create)) << cut;
        } else {
            EXPECT_EQ(ExceptionText([&] { storage->LoadFromStream(source, create); }), "EReadError:Ошибка чтения данных: данные неполны")
                << cut;
        }
        if (cut >= 8) {
            EXPECT_EQ(Content(*storage, ""), TBytes{9}) << cut;
        }
        if (cut < 14) {
            EXPECT_THROW(storage->GetStream("A"), EKeyNotFoundException) << cut;
        }
        // Nothing is made for an entry whose content is not all there.
        EXPECT_EQ(calls, cut >= 14 ? 2 : cut >= 8 ? 1 : 0) << cut;
    }

    // A damaged size of 4 GiB over three bytes is refused before any allocation.
    TMemoryStream huge(TBytes{1, 0, 1, 'x', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    EXPECT_THROW(NewStorage()->LoadFromStream(huge), EReadError);
}

TEST(StorageStream, SavingRefusesWhatTheImageCannotHoldBeforeWriting) {
    const QString cyr127(127, QChar(u'Ж'));
    auto storage = NewStorage();
    storage->SetStream("first", new TMemoryStream(TBytes{1}), true);
    storage->SetStream(cyr127, new TMemoryStream, true); // 254 bytes fit
    TMemoryStream out;
    storage->SaveToStream(out);
    TMemoryStream back(out.Bytes());
    auto loaded = NewStorage();
    loaded->LoadFromStream(back);
    EXPECT_EQ(Content(*loaded, cyr127), TBytes{});

    const struct {
        const char* what;
        std::function<void(IStorageStream&)> add;
        const char* message;
    } cases[] = {
        {"name of 256 bytes", [&](IStorageStream& s) { s.SetStream(cyr127 + "ab", new TMemoryStream, true); },
         "Exception:Max length is 255"},
        {"entry of 4 GiB", [](IStorageStream& s) { s.SetStream("big", new THugeStream, true); },
         "Exception:Max size is 4294967295"},
        {"65,536 entries",
         [](IStorageStream& s) {
             for (int i = 0; i < 65536; ++i) s.SetStream(QString::number(i), new TMemoryStream, true);
         },
         "Exception:Max count is 65535"},
    };
    for (const auto& c : cases) {
        auto s = NewStorage();
        s->SetStream("first", new TMemoryStream(TBytes{1}), true);
        c.add(*s);
        TMemoryStream dest;
        EXPECT_EQ(ExceptionText([&] { s->SaveToStream(dest); }), c.message) << c.what;
        EXPECT_EQ(dest.Size(), 0) << c.what;
    }
}

TEST(StorageStream, OwnershipOfHeldStreams) {
    int destroyed = 0;
    TCountedStream notOwned(destroyed, TBytes{5});
    {
        auto storage = NewStorage();
        storage->SetStream("x", &notOwned, false);
        EXPECT_EQ(storage->GetStream("x"), &notOwned); // the object itself, not a copy
        storage->SetStream("x", new TCountedStream(destroyed), true);
        EXPECT_EQ(destroyed, 0); // a stream given without ownership is never freed
        TStream* owned = new TCountedStream(destroyed);
        storage->SetStream("y", owned, true);
        storage->SetStream("y", owned, true); // the same stream again is not freed
        EXPECT_EQ(destroyed, 0);
        storage->SetStream("x", &notOwned, false); // replacing frees the owned one
        EXPECT_EQ(destroyed, 1);
        TMemoryStream image(kImage);
        storage->LoadFromStream(image); // a load clears the set
        EXPECT_EQ(destroyed, 2);
        storage->SetStream("z", new TCountedStream(destroyed), true);
    }
    EXPECT_EQ(destroyed, 3); // the container frees what it owns when it goes

    auto storage = NewStorage();
    EXPECT_EQ(ExceptionText([&] { storage->SetStream("x", nullptr, false); }),
              "ENotAssigned:TStorageStream.SetStream: \"aStream\" not assigned!");
    TMemoryStream image(kImage);
    EXPECT_EQ(ExceptionText([&] { storage->LoadFromStream(image, [](const QString&) { return std::unique_ptr<TStream>(); }); }),
              "ENotAssigned:TStorageStream.LoadFromStream: \"aStreamCreateProc\" not assigned!");
}

TEST(StorageStream, NestsStreamFieldsAndLargeContents) {
    // The client records keep a container per file; the stream fields nest in it.
    auto storage = NewStorage();
    auto* header = new TMemoryStream;
    WriteStr16(*header, QStringLiteral("Точка восстановления"));
    WriteBytes16(*header, {1, 2, 3});
    storage->SetStream("header", header, true);
    storage->SetStream("data", new TMemoryStream(TBytes(3 << 20, 0x5A)), true); // more than one 1 MiB chunk

    TMemoryStream image;
    storage->SaveToStream(image);
    image.SetPosition(0);
    auto loaded = NewStorage();
    loaded->LoadFromStream(image);
    TStream* h = loaded->GetStream("header");
    h->SetPosition(0);
    EXPECT_EQ(ReadStr16(*h), QStringLiteral("Точка восстановления"));
    EXPECT_EQ(ReadBytes16(*h), (TBytes{1, 2, 3}));
    EXPECT_EQ(Content(*loaded, "data"), TBytes(3 << 20, 0x5A));
}
