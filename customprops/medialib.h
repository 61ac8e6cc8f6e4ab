#pragma once
// The media library of a firmware package: named collections of reusable
// values (pictures, texts, colours, font names) that properties name by
// entry, so that a dashboard is re-themed in one place. Each entry has one
// variant per theme; lookups give the current theme's variant and fall back
// to the default theme (0).
//
// The library is stored as one zlib-compressed stream at the tail of the
// package file; that stream is outside input: every length is checked
// against what remains, decompression is capped, and a violation ends the
// loading quietly, keeping what was read.
//
// The library owns its collections, a collection its entries, an entry its
// variants (plain owned objects). Not thread-safe: used from one thread at a
// time (the main thread in the program).

#include "customprops/colortext.h"
#include "customprops/interfaces.h"
#include "foundation/interfaced.h"

#include <memory>
#include <vector>

namespace dunel {

enum class TMediaLibItemType : int32_t { mltCustom, mltImage, mltText, mltColor, mltFontName };
using enum TMediaLibItemType;

class TMediaLib;
class TMediaLibCollection;
class TMediaLibCollectionThemeItems;

// One variant of an entry for one theme: its element "d" (the value as
// text, the theme in "t", for pictures a child "pic" naming the format) and
// its raw data (picture bytes).
class TMediaLibCollectionItem {
public:
    explicit TMediaLibCollectionItem(TMediaLibCollectionThemeItems* aOwner);

    TMediaLibCollectionThemeItems* Owner() const { return fOwner; }
    int32_t ThemeID() const { return fThemeID; }
    void SetThemeID(int32_t aValue) { fThemeID = aValue; }
    const ILyxXmlNodePtr& DataNode() const { return fDataNode; }
    // The raw data, or null when the variant has none.
    TMemoryStream* DataStream() const { return fDataStream.get(); }
    // Drops the picture and any data, and starts an empty data stream.
    TMemoryStream& CreateDataStream();
    void FreeGraphic() { fGraphic.reset(); }
    // The decoded picture, kept by the visual layer that decodes it until
    // the data changes; null when none has been made.
    const std::shared_ptr<void>& GraphicCache() const { return fGraphic; }
    void SetGraphicCache(std::shared_ptr<void> aValue) { fGraphic = std::move(aValue); }
    // "png" makes a PNG picture of the data, anything else a bitmap.
    QString PictureFormat() const;
    // 0 unless the collection holds colours and the element holds exactly
    // one text; then that text read by the colour-text rule.
    TColor AsColor() const;
    void SetAsColor(TColor aValue);

    void SaveToStream(TStream& aStream);
    void LoadFromStream(TStream& aStream);

private:
    std::shared_ptr<void> fGraphic;
    int32_t fThemeID = 0;
    ILyxXmlNodePtr fDataNode;
    std::unique_ptr<TMemoryStream> fDataStream;
    TMediaLibCollectionThemeItems* fOwner;
};

// One named entry: its variants, one per theme.
class TMediaLibCollectionThemeItems {
public:
    // Starts with one variant of theme 0.
    explicit TMediaLibCollectionThemeItems(TMediaLibCollection* aCollection);

    const QString& Name() const { return fName; }
    void SetName(const QString& aValue) { fName = aValue; }
    TMediaLibCollection* Collection() const { return fCollection; }
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    TMediaLibCollectionItem* Get(int32_t aIndex) const { return fItems.at(static_cast<size_t>(aIndex)).get(); }
    TMediaLibCollectionItem* NewItem();
    // Frees the variant at aIndex.
    void Delete(int32_t aIndex);
    void Clear() { fItems.clear(); }
    TMediaLibCollectionItem* ItemByThemeId(int32_t aThemeID) const;
    // The variant of aThemeID, else the last one of theme 0; null when
    // there is neither.
    TMediaLibCollectionItem* ShownItem(int32_t aThemeID) const;
    // As ShownItem, but raises "Themed item is null!" instead of null.
    TMediaLibCollectionItem* cur(int32_t aThemeID) const;

    void SaveToStream(TStream& aStream);
    void LoadFromStream(TStream& aStream);

private:
    QString fName;
    TMediaLibCollection* fCollection;
    std::vector<std::unique_ptr<TMediaLibCollectionItem>> fItems;
};

// One named collection ("n" of its element "d") of one item type.
class TMediaLibCollection {
public:
    explicit TMediaLibCollection(TMediaLib* aOwner);

    TMediaLib* Owner() const { return fOwner; }
    QString Name() const;
    void SetName(const QString& aValue);
    TMediaLibItemType ItemType() const { return fItemType; }
    void SetItemType(TMediaLibItemType aValue) { fItemType = aValue; }
    const ILyxXmlNodePtr& DataNode() const { return fDataNode; }
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    TMediaLibCollectionThemeItems* Get(int32_t aIndex) const { return fItems.at(static_cast<size_t>(aIndex)).get(); }
    TMediaLibCollectionThemeItems* NewItem();
    // Frees the entry at aIndex with its variants.
    void Delete(int32_t aIndex);
    // The first entry of that name (exact), or null.
    TMediaLibCollectionThemeItems* GetItem(const QString& aName) const;

    void SaveToStream(TStream& aStream);
    void LoadFromStream(TStream& aStream);

private:
    TMediaLibItemType fItemType = mltCustom;
    ILyxXmlNodePtr fDataNode;
    TMediaLib* fOwner;
    std::vector<std::unique_ptr<TMediaLibCollectionThemeItems>> fItems;
};

class TMediaLib : public IMediaLib, public TInterfacedObject {
public:
    TMediaLib();
    ~TMediaLib() override;

    TMediaLibCollectionItem* GetItem(const QString& aCollectionName, const QString& aName) override;
    QString GetValue(const QString& aCollectionName, const QString& aName, const QString& aDefValue) override;
    bool FindNameByValue(const QString& aCollectionName, const QString& aValue, QString& aOutName) override;
    bool FindName(const QString& aCollectionName, const QString& aName) override;
    void NewValue(const QString& aCollectionName, const QString& aName, const QString& aValue) override;
    void LoadFromStream(TStream& aStream) override;
    // Raises before writing anything when a name or a count does not fit
    // its field.
    void SaveToStream(TStream& aStream) override;
    void Clear() override;
    void GenerateDefaults() override;
    int32_t CurThemeID() override { return fCurThemeID; }
    void SetCurThemeID(int32_t aValue) override { fCurThemeID = aValue; }
    ILyxXmlNodePtr Themes() override { return fThemes; }

    // The first theme ("t" child of the themes) whose text is aName, or null.
    ILyxXmlNodePtr FindThemeByName(const QString& aName);
    // A theme numbered one above the largest present.
    ILyxXmlNodePtr NewTheme(const QString& aName);
    // The first collection of that name (exact), or null.
    TMediaLibCollection* GetCollection(const QString& aName) const;
    int32_t Count() const { return static_cast<int32_t>(fCollections.size()); }
    TMediaLibCollection* Get(int32_t aIndex) const { return fCollections.at(static_cast<size_t>(aIndex)).get(); }
    TMediaLibCollection* NewCollection();
    // Frees the collection at aIndex with its entries.
    void DeleteCollection(int32_t aIndex);

    // The decompressed body, read and written directly (loading raises on
    // a fault; LoadFromStream turns that into a quiet end).
    void LoadBody(TStream& aBody);
    TBytes SaveBody();

private:
    std::vector<std::unique_ptr<TMediaLibCollection>> fCollections;
    ILyxXmlNodePtr fThemes;
    int32_t fCurThemeID = 0;
};

// The largest body a media-library stream may unpack to.
constexpr int64_t kMediaLibMaxBody = int64_t{256} * 1024 * 1024;

} // namespace dunel
