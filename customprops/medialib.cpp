/*
 * Builds, searches and stores a tree of collections, entries and per-theme variants. Saving writes
 * the tree depth first into one memory body, where the themes element and the collection count
 * come first and counts and lengths stand before what they measure; the body is then compressed
 * and written after its packed length. Loading unpacks that body and reads the same fields in the
 * same order, so a SaveToStream and its LoadFromStream must change together. Theme numbers and
 * item types live in fields and are copied to XML attributes on saving and back on loading.
 * Lookups go from collection to entry to variant, with fCurThemeID choosing the variant.
 */
#include "customprops/medialib.h"

#include "customprops/propxml.h"
#include "foundation/format.h"
#include "foundation/streamutils.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace dunel {

using namespace propxml;

namespace {

// Node names that end up in the stored XML. kD serves both a collection's own element and a
// variant's.
const QString kD = QStringLiteral("d");
const QString kTS = QStringLiteral("ts");
const QString kPic = QStringLiteral("pic");

// Fewest bytes one stored collection, entry and variant take: a count or
// length field read from the body is refused when what remains cannot hold
// that many, so a corrupt count never makes objects beyond the body's size.
constexpr int64_t kMinCollectionBytes = 8;
constexpr int64_t kMinEntryBytes = 4;
// Two int32 fields: the length of the variant's element and the length of its raw data.
constexpr int64_t kMinVariantBytes = 8;

// Frees the element at aIndex of an owning list; EListError outside it.
template <typename T>
void EraseAt(std::vector<std::unique_ptr<T>>& aList, int32_t aIndex) {
    // The negative test must come first: cast to size_t, -1 would become a huge index.
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= aList.size())
        throw EListError(Format(QStringLiteral("List index out of bounds (%d)"), {aIndex}));
    // Later elements move down by one index, but pointers to them stay valid because the list
    // holds separately allocated objects. Pointers to the erased object dangle.
    aList.erase(aList.begin() + aIndex);
}

[[noreturn]] void RaiseCorrupt() { RaiseStreamReadError(); }

// For a count over 65535 the text is "Max count is 65535".
[[noreturn]] void RaiseTooLong(const char* aWhat, int64_t aLimit) {
    throw Exception(Format(QStringLiteral("Max %s is %d"), {aWhat, aLimit}));
}

// With 20 bytes left and 8 bytes each, at most 20 / 8 = 2 objects fit, so a count of 3 raises. A
// negative count is returned as it is, and the callers' loops then run zero times.
int32_t ReadCount(TStream& aStream, int64_t aMinBytesEach) {
    const int32_t count = ReadLE<int32_t>(aStream);
    if (count > 0 && count > aStream.Remaining() / aMinBytesEach) RaiseCorrupt();
    return count;
}

// The check comes before the narrowing cast, which would otherwise store a wrong length and
// misalign every field read after it.
void WriteLength32(TStream& aStream, int64_t aLength) {
    if (aLength > std::numeric_limits<int32_t>::max()) RaiseTooLong("length", std::numeric_limits<int32_t>::max());
    WriteLE<int32_t>(aStream, static_cast<int32_t>(aLength));
}

// An element as one line of UTF-8 XML, after its int32 length.
void WriteElement(TStream& aStream, const ILyxXmlNodePtr& aNode) {
    // The length has to be taken after the conversion to UTF-8, since it counts bytes: two
    // Cyrillic letters are two QChars but four bytes.
    const QByteArray text = NodeToXmlText(aNode, -1, QString(), QString()).toUtf8();
    WriteLength32(aStream, text.size());
    aStream.WriteBuffer(text.constData(), text.size());
}

// aNode becomes the element read (cleared by a text without one); it is
// left as it was when the text does not parse.
void ReadElement(TStream& aStream, const ILyxXmlNodePtr& aNode) {
    const TBytes bytes = aStream.ReadBytes(ReadLE<int32_t>(aStream));
    LoadNodeFromXmlText(aNode, QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), true);
}

TBytes Deflate(const TBytes& aBody) {
    // compressBound gives the worst-case packed size, so one compress2 call has room enough. The
    // call then replaces size with the length really used, and the buffer is cut to it.
    uLongf size = compressBound(static_cast<uLong>(aBody.size()));
    TBytes packed(size);
    if (compress2(packed.data(), &size, aBody.data(), static_cast<uLong>(aBody.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw Exception(QStringLiteral("Media library compression failed!"));
    packed.resize(size);
    return packed;
}

// The zlib stream unpacked; raises when it is corrupt, ends early or would
// unpack to more than kMediaLibMaxBody.
TBytes Inflate(const TBytes& aPacked) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw Exception(QStringLiteral("Media library decompression failed!"));
    z.next_in = const_cast<Bytef*>(aPacked.data());
    z.avail_in = static_cast<uInt>(aPacked.size());
    TBytes body;
    int rc = Z_OK;
    // Each round gives inflate a fresh piece of output buffer, cuts off what it left unused and
    // goes on while it reports Z_OK. body.size() is therefore the number of bytes really unpacked
    // whenever a round starts.
    do {
        const size_t have = body.size();
        if (static_cast<int64_t>(have) > kMediaLibMaxBody) break;
        // The buffer doubles from 4096 bytes: 4096, 8192, 16384 and so on. It may reach one byte
        // past the limit, so a body of exactly kMediaLibMaxBody still gets one byte of room in
        // which inflate can report the stream's end, while a longer one fills that byte and is
        // refused. As have is at most the limit here, grow is at least 1.
        const size_t grow = std::min<size_t>(std::max<size_t>(have, 4096), static_cast<size_t>(kMediaLibMaxBody) + 1 - have);
        body.resize(have + grow);
        z.next_out = body.data() + have;
        z.avail_out = static_cast<uInt>(grow);
        rc = inflate(&z, Z_NO_FLUSH);
        body.resize(body.size() - z.avail_out);
    } while (rc == Z_OK); // Z_BUF_ERROR: the input ended inside the stream
    // Called before the check that may raise, so zlib's state is freed for a corrupt stream too.
    inflateEnd(&z);
    // Leaving the loop by the size break keeps rc at Z_OK, so that case raises here as well as
    // truncated and damaged input.
    if (rc != Z_STREAM_END || static_cast<int64_t>(body.size()) > kMediaLibMaxBody) RaiseCorrupt();
    return body;
}

void AddEntry(TMediaLibCollection& aCollection, int32_t aThemeID, const QString& aName, const QString& aValue) {
    TMediaLibCollectionThemeItems* entry = aCollection.NewItem();
    entry->SetName(aName);
    // Get(0) is there because an entry's constructor makes one variant. That variant is renumbered
    // from theme 0 to aThemeID, so an entry added under theme 2 has no default variant, and cur
    // raises for it under theme 1.
    TMediaLibCollectionItem* variant = entry->Get(0);
    variant->SetThemeID(aThemeID);
    variant->DataNode()->SetText(aValue);
}

void FillDefaults(TMediaLibCollection& aCollection, int32_t aThemeID, std::initializer_list<std::pair<const char*, const char*>> aEntries) {
    for (const auto& [name, value] : aEntries) AddEntry(aCollection, aThemeID, QString::fromUtf8(name), QString::fromUtf8(value));
}

} // namespace

// ---- TMediaLibCollectionItem ----------------------------------------------------------------

TMediaLibCollectionItem::TMediaLibCollectionItem(TMediaLibCollectionThemeItems* aOwner)
    : fDataNode(std::make_shared<TLyxXmlNode>(kD)), fOwner(aOwner) {}

// The cached picture goes too, since it was made from the old data. The returned reference lasts
// until the next call, a load or the end of the variant.
TMemoryStream& TMediaLibCollectionItem::CreateDataStream() {
    fGraphic.reset();
    fDataStream = std::make_unique<TMemoryStream>();
    return *fDataStream;
}

// Empty when the child "pic" or its attribute is absent.
QString TMediaLibCollectionItem::PictureFormat() const {
    const ILyxXmlNodePtr pic = Child(fDataNode, kPic);
    return pic && Has(pic, kT) ? pic->GetAttrs(kT) : QString();
}

// The item type is kept by the collection, so it is reached through the owning entry.
TColor TMediaLibCollectionItem::AsColor() const {
    if (fOwner->Collection()->ItemType() != mltColor || !fDataNode->IsText()) return 0;
    return ColorFromText(fDataNode->Text());
}

void TMediaLibCollectionItem::SetAsColor(TColor aValue) { fDataNode->SetText(ColorToHtmlText(aValue)); }

void TMediaLibCollectionItem::SaveToStream(TStream& aStream) {
    // The number is written in hexadecimal, 26 as "1a", and read back with GetAttrHex. Theme 0 is
    // stored as no attribute, so one left by an earlier load or save has to be removed. Until a
    // save, the attribute may differ from fThemeID.
    if (fThemeID > 0) fDataNode->SetAttrs(kT, QString::number(fThemeID, 16));
    else RemoveAttr(fDataNode, kT);
    WriteElement(aStream, fDataNode);
    // A missing data stream and an empty one are both written as length 0, and both load as no
    // data stream.
    const int64_t size = fDataStream ? fDataStream->Size() : 0;
    WriteLength32(aStream, size);
    if (size > 0) aStream.WriteBuffer(fDataStream->Memory(), size);
}

void TMediaLibCollectionItem::LoadFromStream(TStream& aStream) {
    ReadElement(aStream, fDataNode);
    fThemeID = Has(fDataNode, kT) ? fDataNode->GetAttrHex(kT) : 0;
    const int32_t size = ReadLE<int32_t>(aStream);
    // The old picture and data are dropped even when the new length is 0, so nothing of the former
    // content remains beside the new element.
    fGraphic.reset();
    fDataStream.reset();
    if (size > 0) fDataStream = std::make_unique<TMemoryStream>(aStream.ReadBytes(size));
}

// ---- TMediaLibCollectionThemeItems --------------------------------------------------------

TMediaLibCollectionThemeItems::TMediaLibCollectionThemeItems(TMediaLibCollection* aCollection) : fCollection(aCollection) {
    NewItem();
}

// The pointer stays valid while the list grows, since the vector moves only the owning pointers;
// it ends with Delete, Clear or a load.
TMediaLibCollectionItem* TMediaLibCollectionThemeItems::NewItem() {
    fItems.push_back(std::make_unique<TMediaLibCollectionItem>(this));
    return fItems.back().get();
}

void TMediaLibCollectionThemeItems::Delete(int32_t aIndex) { EraseAt(fItems, aIndex); }

// With several variants of one theme, the first is given.
TMediaLibCollectionItem* TMediaLibCollectionThemeItems::ItemByThemeId(int32_t aThemeID) const {
    for (const auto& item : fItems)
        if (item->ThemeID() == aThemeID) return item.get();
    return nullptr;
}

TMediaLibCollectionItem* TMediaLibCollectionThemeItems::ShownItem(int32_t aThemeID) const {
    if (TMediaLibCollectionItem* item = ItemByThemeId(aThemeID)) return item;
    // The fallback runs backwards, so duplicates of theme 0 matter: with variants of themes 0, 0
    // and 2, asking for 5 gives the second, while asking for 0 gives the first through
    // ItemByThemeId.
    for (auto it = fItems.rbegin(); it != fItems.rend(); ++it)
        if ((*it)->ThemeID() == 0) return it->get();
    return nullptr;
}

TMediaLibCollectionItem* TMediaLibCollectionThemeItems::cur(int32_t aThemeID) const {
    if (TMediaLibCollectionItem* item = ShownItem(aThemeID)) return item;
    throw Exception(QStringLiteral("Themed item is null!"));
}

void TMediaLibCollectionThemeItems::SaveToStream(TStream& aStream) {
    WriteStr16(aStream, fName);
    // The count field is a uint16, so 65535 variants are the most an entry can store; without the
    // check, 65536 would be written as 0.
    if (fItems.size() > 0xFFFF) RaiseTooLong("count", 0xFFFF);
    WriteLE<uint16_t>(aStream, static_cast<uint16_t>(fItems.size()));
    for (const auto& item : fItems) item->SaveToStream(aStream);
}

void TMediaLibCollectionThemeItems::LoadFromStream(TStream& aStream) {
    // Removes the variant made by the constructor, which would otherwise stay in front of those
    // read. A stored count of 0 leaves the entry with no variants, and cur then raises for it.
    fItems.clear();
    fName = ReadStr16(aStream);
    const uint16_t count = ReadLE<uint16_t>(aStream);
    if (count > aStream.Remaining() / kMinVariantBytes) RaiseCorrupt();
    // Each variant joins the list before it is read, so one that fails midway stays in the entry.
    for (uint16_t i = 0; i < count; ++i) NewItem()->LoadFromStream(aStream);
}

// ---- TMediaLibCollection ----------------------------------------------------------------------

TMediaLibCollection::TMediaLibCollection(TMediaLib* aOwner) : fDataNode(std::make_shared<TLyxXmlNode>(kD)), fOwner(aOwner) {}

QString TMediaLibCollection::Name() const { return Has(fDataNode, kN) ? fDataNode->GetAttrs(kN) : QString(); }

void TMediaLibCollection::SetName(const QString& aValue) { fDataNode->SetAttrs(kN, aValue); }

TMediaLibCollectionThemeItems* TMediaLibCollection::NewItem() {
    fItems.push_back(std::make_unique<TMediaLibCollectionThemeItems>(this));
    return fItems.back().get();
}

void TMediaLibCollection::Delete(int32_t aIndex) { EraseAt(fItems, aIndex); }

TMediaLibCollectionThemeItems* TMediaLibCollection::GetItem(const QString& aName) const {
    for (const auto& item : fItems)
        if (item->Name() == aName) return item.get();
    return nullptr;
}

void TMediaLibCollection::SaveToStream(TStream& aStream) {
    // The type is put into the element just before writing, so SetItemType alone does not change
    // the attribute.
    fDataNode->SetAttrInt(kT, static_cast<int32_t>(fItemType));
    WriteElement(aStream, fDataNode);
    WriteLength32(aStream, static_cast<int64_t>(fItems.size()));
    for (const auto& item : fItems) item->SaveToStream(aStream);
}

void TMediaLibCollection::LoadFromStream(TStream& aStream) {
    ReadElement(aStream, fDataNode);
    // A missing attribute means mltCustom. The number is not matched against the enumerators, so
    // an unknown one is kept and written back on saving.
    fItemType = static_cast<TMediaLibItemType>(Has(fDataNode, kT) ? fDataNode->GetAttrInt(kT) : 0);
    const int32_t count = ReadCount(aStream, kMinEntryBytes);
    for (int32_t i = 0; i < count; ++i) {
        // Entries are added to those present, so this expects a new collection, as LoadBody gives
        // it.
        TMediaLibCollectionThemeItems* entry = NewItem();
        entry->LoadFromStream(aStream);
    }
}

// ---- TMediaLib ------------------------------------------------------------------------------------

TMediaLib::TMediaLib() : fThemes(std::make_shared<TLyxXmlNode>(kTS)) { Clear(); }

TMediaLib::~TMediaLib() = default;

// The themes node is refilled rather than replaced, so a pointer obtained from Themes() still
// shows the current list. Its name is set again because a load can have changed it. The single
// theme has number 0, matching the reset fCurThemeID; its text is Russian for "By default".
void TMediaLib::Clear() {
    fThemes->Clear();
    fThemes->SetNodeName(kTS);
    fThemes->AddElement(kT)->a(kID, 0)->SetText(QStringLiteral("По-умолчанию"));
    fCollections.clear();
    fCurThemeID = 0;
}

TMediaLibCollection* TMediaLib::NewCollection() {
    fCollections.push_back(std::make_unique<TMediaLibCollection>(this));
    return fCollections.back().get();
}

void TMediaLib::DeleteCollection(int32_t aIndex) { EraseAt(fCollections, aIndex); }

TMediaLibCollection* TMediaLib::GetCollection(const QString& aName) const {
    for (const auto& collection : fCollections)
        if (collection->Name() == aName) return collection.get();
    return nullptr;
}

// Null means that the collection or the entry is missing. An entry with neither a variant of the
// current theme nor one of theme 0 raises through cur, and GetValue and FindName pass that on.
TMediaLibCollectionItem* TMediaLib::GetItem(const QString& aCollectionName, const QString& aName) {
    // "collection\entry" names the collection itself.
    QString collectionName = aCollectionName;
    QString entryName = aName;
    // For "colors\red" the collection is "colors" and the entry "red", whatever aCollectionName
    // says. Only the first backslash splits, so "a\b\c" gives entry "b\c", and a name that starts
    // with one is looked up whole in aCollectionName.
    if (const qsizetype slash = aName.indexOf(u'\\'); slash > 0) {
        collectionName = aName.left(slash);
        entryName = aName.mid(slash + 1);
    }
    const TMediaLibCollection* collection = GetCollection(collectionName);
    const TMediaLibCollectionThemeItems* entry = collection ? collection->GetItem(entryName) : nullptr;
    return entry ? entry->cur(fCurThemeID) : nullptr;
}

// aDefValue stands in only for a missing collection or entry.
QString TMediaLib::GetValue(const QString& aCollectionName, const QString& aName, const QString& aDefValue) {
    const TMediaLibCollectionItem* item = GetItem(aCollectionName, aName);
    return item ? item->DataNode()->Text() : aDefValue;
}

bool TMediaLib::FindNameByValue(const QString& aCollectionName, const QString& aValue, QString& aOutName) {
    const TMediaLibCollectionItem* item = GetItem(aCollectionName, aValue);
    aOutName = item ? item->Owner()->Name() : QString();
    return item != nullptr;
}

bool TMediaLib::FindName(const QString& aCollectionName, const QString& aName) { return GetItem(aCollectionName, aName) != nullptr; }

// Does nothing when the collection does not exist. The value belongs to the current theme only.
void TMediaLib::NewValue(const QString& aCollectionName, const QString& aName, const QString& aValue) {
    // An entry of the same name is not looked for: the new one comes last.
    if (TMediaLibCollection* collection = GetCollection(aCollectionName)) AddEntry(*collection, fCurThemeID, aName, aValue);
}

// Adds both collections without looking for existing ones, so a caller should have an empty
// library, as LoadFromStream makes sure. The entries are made for the current theme.
void TMediaLib::GenerateDefaults() {
    TMediaLibCollection* fonts = NewCollection();
    fonts->SetName(QStringLiteral("font_family"));
    fonts->SetItemType(mltFontName);
    FillDefaults(*fonts, fCurThemeID, {{"sans", "Tahoma"}, {"serif", "Times New Roman"}});
    TMediaLibCollection* colors = NewCollection();
    colors->SetName(QStringLiteral("colors"));
    colors->SetItemType(mltColor);
    FillDefaults(*colors, fCurThemeID,
                 {{"white", "#FFF"}, {"black", "#000"}, {"gray", "#999"}, {"red", "#F00"}, {"green", "#0F0"},
                  {"blue", "#00F"}, {"button_face", "#ccc"}, {"button_text", "#000"}, {"frame", "#999"}});
}

ILyxXmlNodePtr TMediaLib::FindThemeByName(const QString& aName) {
    if (!fThemes->HasChildNodes()) return nullptr;
    for (const ILyxXmlNodePtr& theme : fThemes->ChildNodes()->ToArray())
        if (theme->NodeType() == ntElement && theme->NodeName() == kT && theme->Text() == aName) return theme;
    return nullptr;
}

ILyxXmlNodePtr TMediaLib::NewTheme(const QString& aName) {
    // Starting from 0 keeps that number for the default theme: an empty list gives 1, and themes 0
    // and 3 give 4. Gaps are not filled.
    int32_t last = 0;
    if (fThemes->HasChildNodes()) {
        for (const ILyxXmlNodePtr& theme : fThemes->ChildNodes()->ToArray())
            if (theme->NodeType() == ntElement && Has(theme, kID)) last = std::max(last, theme->GetAttrInt(kID));
    }
    const ILyxXmlNodePtr theme = fThemes->AddElement(kT)->a(kID, last + 1);
    theme->SetText(aName);
    return theme;
}

// Writes in the order LoadBody reads: themes, collection count, collections. It also copies theme
// numbers and item types into the elements, so the tree's XML changes although its values do not.
TBytes TMediaLib::SaveBody() {
    TMemoryStream body;
    WriteElement(body, fThemes);
    WriteLength32(body, static_cast<int64_t>(fCollections.size()));
    for (const auto& collection : fCollections) collection->SaveToStream(body);
    // A body the loader would refuse is not written at all.
    if (body.Size() > kMediaLibMaxBody) RaiseTooLong("size", kMediaLibMaxBody);
    return body.TakeBytes();
}

void TMediaLib::SaveToStream(TStream& aStream) {
    // The whole body is built and packed before the first write, so a name, count or size that
    // raises leaves aStream untouched.
    const TBytes packed = Deflate(SaveBody());
    WriteLength32(aStream, static_cast<int64_t>(packed.size()));
    aStream.WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
}

void TMediaLib::LoadBody(TStream& aBody) {
    // The themes are read before the old collections are freed, so an element that does not parse
    // leaves both as they were. After this step, pointers into the old collections dangle.
    ReadElement(aBody, fThemes);
    fCollections.clear();
    const int32_t count = ReadCount(aBody, kMinCollectionBytes);
    // Each collection is added before it is read. If the third of five is corrupt, the first two
    // stay whole and the third keeps what it had read.
    for (int32_t i = 0; i < count; ++i) NewCollection()->LoadFromStream(aBody);
}

// An empty stream skips reading and is no error.
void TMediaLib::LoadFromStream(TStream& aStream) {
    if (aStream.Remaining() > 0) {
        try {
            const TBytes packed = aStream.ReadBytes(ReadLE<int32_t>(aStream));
            TMemoryStream body(Inflate(packed));
            LoadBody(body);
        } catch (const std::exception&) {
            // A corrupt library ends here; what was read stays.
        }
    }
    // Covers both an empty stream and a failed load, but also a valid library stored with no
    // collections. A partly read library has at least one, so it gets no defaults.
    if (fCollections.empty()) GenerateDefaults();
}

} // namespace dunel
