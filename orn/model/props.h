#pragma once
// The named settings of a sensor or parameter (a command byte, a buffer
// size, a multiplier, a formula text), always held as text and keyed by
// store name, with their XML form; and a sensor's restore-point settings.
//
// Each sensor or parameter class declares its settings once, when the
// object is made, and then follows their changes through OnPropChange. The
// list owns its settings. Neither class locks: the owning sensor or
// parameter uses its list from one thread at a time (loading and editing
// happen on the main thread).
//
// Text forms by type: ptString any text; ptInt a decimal integer; ptHex hex
// digits without prefix ("00", "0000"); ptBoolean "1" for true, anything
// else false; numbers with a fraction are ptString with "." as separator.
// Nothing here interprets the type: the declaring class converts the text.

#include "foundation/xml/xmltypes.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

enum class TPropType : uint8_t { ptString, ptInt, ptHex, ptBoolean, ptFloat };
using enum TPropType;

class TProp {
public:
    using TChangeHandler = std::function<void(TProp&)>;

    TProp(QString aGroup, QString aDisplayName, QString aStoreName, QString aValue, TPropType aPropType);
    virtual ~TProp() = default;
    TProp(const TProp&) = delete;
    TProp& operator=(const TProp&) = delete;

    // The key in XML and lookups; the caption when no key was given.
    QString StoreName() const { return fStoreName.isEmpty() ? fName : fStoreName; }
    void SetStoreName(const QString& aValue) { fStoreName = aValue; }
    // The caption shown to the user.
    const QString& DisplayName() const { return fName; }
    // The caption of the group the setting is shown under; empty for none.
    const QString& Group() const { return fGroup; }
    TPropType PropType() const { return fPropType; }
    const QString& Value() const { return fValue; }
    // Stores the text and reports the change, also when it is the same text.
    void SetValue(const QString& aValue);
    const TChangeHandler& OnChange() const { return fOnChange; }
    void SetOnChange(TChangeHandler aValue) { fOnChange = std::move(aValue); }

protected:
    virtual void DoChange();

private:
    TChangeHandler fOnChange;
    QString fValue;
    QString fName;
    TPropType fPropType;
    QString fGroup;
    QString fStoreName;
};

// Settings in the order they were added; every StoreName non-empty and
// unique within the list (compared exactly, letter case counts).
class TProps {
public:
    using TListHandler = std::function<void(TProps&)>;
    using TPropHandler = std::function<void(TProp&)>;

    TProps() = default;
    virtual ~TProps() = default;
    TProps(const TProps&) = delete;
    TProps& operator=(const TProps&) = delete;

    // "StoreName not assigned!" for an empty key, "Now allow duplicate
    // StoreName!" for a key the list has; the list keeps the new setting and
    // reports its changes.
    TProp& NewProp(const QString& aGroup, const QString& aDisplayName, const QString& aStoreName, const QString& aValue,
                   TPropType aPropType);
    // The setting with exactly that key, or null.
    TProp* Find(const QString& aStoreName) const;
    // "StoreName: %s - not exists!" for a missing key.
    QString GetPropValue(const QString& aStoreName) const;
    void SetPropValue(const QString& aStoreName, const QString& aValue);
    // Replaces the settings by copies of the source's; the handlers stay.
    void Assign(const TProps* aSource);
    // Copies into each setting the value of the source's setting whose key
    // equals its own ignoring letter case (a-z); the others keep theirs.
    void AssignPropsValues(const TProps* aSource);
    void Clear() { fItems.clear(); }

    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    // EArgumentOutOfRangeException outside 0..Count-1.
    TProp& Items(int32_t aIndex) const;
    const std::vector<std::unique_ptr<TProp>>& All() const { return fItems; }

    // While updating, changes of settings report nothing, and the end of the
    // bracket reports nothing late either.
    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate();
    bool IsUpdating() const { return fUpdateCount > 0; }

    // Called with the list after a setting changed (nothing sets it yet).
    const TListHandler& OnChange() const { return fOnChange; }
    void SetOnChange(TListHandler aValue) { fOnChange = std::move(aValue); }
    // Called with the changed setting, before OnChange.
    const TPropHandler& OnPropChange() const { return fOnPropChange; }
    void SetOnPropChange(TPropHandler aValue) { fOnPropChange = std::move(aValue); }

protected:
    virtual void DoChange();

private:
    void PropChanged(TProp& aProp);
    TProp& Get(const QString& aStoreName) const;

    int32_t fUpdateCount = 0;
    TListHandler fOnChange;
    TPropHandler fOnPropChange;
    std::vector<std::unique_ptr<TProp>> fItems;
};

// Writes the settings that have a value as children "p" of aNode, each with
// the key in "n" and the value as text, after removing every child of aNode.
void SavePropsToXML(const ILyxXmlNodePtr& aNode, const TProps& aProps);
void SavePropToXML(const ILyxXmlNodePtr& aNode, const TProp& aProp);
// Each child of aNode sets the first setting it names: by its attribute
// "Name" equal to the caption (older documents), else by "n" equal to the
// key. Children that name nothing are ignored; settings not named keep
// their value.
void LoadPropsFromXML(const ILyxXmlNodePtr& aNode, TProps& aProps);
void LoadPropFromXML(const ILyxXmlNodePtr& aNode, TProp& aProp);

// A sensor's restore-point settings. IncludeBlocks and ExcludeBlocks are
// range lists of data parts ("0-2,0x80-0x81"); an empty IncludeBlocks
// means the whole data, an empty ExcludeBlocks the restore's own default.
struct TRestoreInfo {
    bool Using = false;
    QString Caption;
    QString IncludeBlocks;
    QString ExcludeBlocks;

    static TRestoreInfo Create(bool aUsing) { return TRestoreInfo{aUsing, {}, {}, {}}; }
    bool operator==(const TRestoreInfo&) const = default;
};

// The child "r" of a sensor's node: "a" = 1 when used, "c", "i" and "e"
// when not empty; no "r" at all for default settings.
void SaveRestoreInfoToXML(const ILyxXmlNodePtr& aSensorNode, const TRestoreInfo& aInfo);
// From the child "r" when there is one (missing attributes read as empty,
// "a" counts only as the integer 1); else aInfo stays as it is.
void LoadRestoreInfoFromXML(const ILyxXmlNodePtr& aSensorNode, TRestoreInfo& aInfo);

} // namespace dunel
