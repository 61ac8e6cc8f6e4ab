#pragma once
// The interfaces of style sets: a style set (IIndicatorStyles), the style
// sets of one firmware package (IIndicatorStylesRepository) and the tab's
// service that owns them (IIndicatorStylesHolder).
//
// A style set is a named bundle of visual settings (frame, colours, fonts,
// pop-up geometry and whatever one kind of indicator needs) kept as a
// property tree; indicators refer to style sets by ID. The holder owns the
// repository, the repository owns its style sets; every link back (style
// set to repository, repository to holder, style set to its parent) holds
// no count and reads as none once the target is gone.
//
// Threads: style sets, the repository and the holder are used on the main
// thread; their events are delivered synchronously by default.

#include "customprops/interfaces.h"
#include "foundation/interfacecontainer.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/interfacedlist.h"

#include <QRect>
#include <QString>
#include <functional>
#include <memory>

class QPainter;
class QWidget;

namespace dunel {

template <typename T>
class IEvents;

class IIndicatorStyles;
class IIndicatorStylesRepository;
class IIndicatorStylesHolder;
struct TIndicatorStylesClass;

using IIndicatorStylesPtr = std::shared_ptr<IIndicatorStyles>;
using IIndicatorStylesRepositoryPtr = std::shared_ptr<IIndicatorStylesRepository>;
using IIndicatorStylesHolderPtr = std::shared_ptr<IIndicatorStylesHolder>;

// Called for every record added to an alias record list, after its "alias".
using TAliasItemCreated = std::function<void(const ICustomXMLPropertyRecordItemPtr& aItem)>;

class IIndicatorStyles {
public:
    virtual ~IIndicatorStyles() = default;

    virtual IIndicatorStylesRepositoryPtr Owner() = 0;
    // Publisher: the style set. EVENT_CODE_CHANGE after a value (its own or
    // its parent's) changed; EVENT_CODE_DELETE when it is being deleted.
    virtual std::shared_ptr<IEvents<IIndicatorStyles>> Events() = 0;
    // The class reference of the object's actual class.
    virtual const TIndicatorStylesClass& StylesClass() = 0;
    virtual QString ClsCaption() = 0;
    virtual QString ClsName() = 0;
    virtual int32_t ClsVersion() = 0;
    virtual QString GetClassName() = 0;
    // Inherits the parent's values (held without a count); none ends it.
    virtual void SetParent(const IIndicatorStylesPtr& aValue) = 0;
    virtual IIndicatorStylesPtr Parent() = 0;
    // -1 until loaded or given by InitID.
    virtual int32_t ID() = 0;
    virtual QString Caption() = 0;
    virtual void SetCaption(const QString& aValue) = 0;
    // The ancestors' captions, root first, joined by " > ", then three
    // blanks and the full name of the group.
    virtual QString FullCaption() = 0;
    virtual int32_t GroupID() = 0;
    virtual void SetGroupID(int32_t aValue) = 0;
    virtual ICustomXMLPropertiesPtr Props() = 0;
    virtual QString CustomizeNodeAddName() = 0;
    virtual void SetCustomizeNodeAddName(const QString& aValue) = 0;
    // The user's overrides of this style set (an element of the desktop).
    virtual void SetCustomizeNode(const ILyxXmlNodePtr& aValue) = 0;
    virtual ILyxXmlNodePtr CustomizeNode() = 0;
    // The variant element of CustomizeNode for CustomizeNodeAddName, made
    // when missing; none without a customisation node.
    virtual ILyxXmlNodePtr CustomizeXMLNode() = 0;
    // Draws a frame group (a group with the children of "Frame") around
    // aBaseRect of aControl; colours that are null are not drawn.
    virtual void DrawFrameProp(QPainter& aCanvas, const ICustomXMLPropertyPtr& aProp, const QRect& aBaseRect,
                               QWidget* aControl, bool aIsDataValid, TColor aBackgroundColor) = 0;
    // A frame with a soft shadow under its bottom edge.
    virtual void DrawFramePropShad(QWidget* aControl, QPainter& aCanvas, const ICustomXMLPropertyPtr& aProp,
                                   const QRect& aBaseRect, const QRect& aFrameRect, const QRect& aInsideRect,
                                   TColor aParentColor, bool aDrawBackground) = 0;
    virtual bool IsDefault() = 0;
    virtual void SetIsDefault(bool aValue) = 0;
    // ID := the repository's next ID.
    virtual void InitID() = 0;
    virtual void SaveCustomize() = 0;
    // Text flags (drawtext.h) of an alignment or word-wrap property.
    virtual int PropDTFlag_AlignH(const ICustomXMLPropertyPtr& aProp) = 0;
    virtual int PropDTFlag_AlignV(const ICustomXMLPropertyPtr& aProp) = 0;
    virtual int PropDTFlag_WordWrap(const ICustomXMLPropertyPtr& aProp) = 0;
    // Style sets have no editor of their own: false.
    virtual bool Edit() = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode, bool aLoadID) = 0;
    // The position in the repository; -1 without one.
    virtual int32_t Index() = 0;
    virtual void SetIndex(int32_t aValue) = 0;
    // A top-level page of named records, each with an "alias".
    virtual ICustomXMLPropertyPtr NewAliasRecords(const QString& aName, const QString& aXMLName,
                                                  const QString& aCaption, TAliasItemCreated aOnCreateItem) = 0;
    // The first record of the records property aFullAliasName whose alias
    // equals aAliasValue (letters a-z compared without case); none when no
    // record matches. Exception "Property "<name>" not found!" without
    // such a property.
    virtual ICustomXMLPropertyRecordItemPtr FindAliasItem(const QString& aFullAliasName, const QString& aAliasValue) = 0;
    virtual ICustomXMLPropertyPtr FindAliasProperty(const QString& aFullAliasName, const QString& aAliasValue,
                                                    const QString& aPropName) = 0;
};

class IIndicatorStylesRepository : public virtual IList<IIndicatorStyles> {
public:
    virtual IIndicatorStylesHolderPtr Owner() = 0;
    virtual int32_t GetNextID() = 0;
    virtual IIndicatorStylesPtr FindByID(int32_t aID) = 0;
    virtual IIndicatorStylesPtr FindByCaption(const QString& aCaption) = 0;
    // A default-marked style set of that class first, else the first of it.
    virtual IIndicatorStylesPtr FindByClass(const TIndicatorStylesClass& aClass) = 0;
    // A new style set of the class, appended, with the next ID.
    virtual IIndicatorStylesPtr NewStyles(const TIndicatorStylesClass& aClass) = 0;
    virtual void LoadCustomize() = 0;
    virtual void SaveCustomize() = 0;
    virtual ILyxXmlNodePtr CustomizeNode() = 0;
    virtual void SetCustomizeNode(const ILyxXmlNodePtr& aValue) = 0;
    virtual ILyxXmlNodePtr NodeGroupFromID(int32_t aID) = 0;
    // "\" for an unknown group; "\Group\Sub\" for a nested one.
    virtual QString NodeGroupFullNameFromID(int32_t aID) = 0;
    virtual ILyxXmlNodePtr Groups() = 0;
    virtual void SetGroups(const ILyxXmlNodePtr& aValue) = 0;
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
};

class IIndicatorStylesHolder {
public:
    static constexpr const char* InterfaceName = "IIndicatorStylesHolder";
    virtual ~IIndicatorStylesHolder() = default;

    virtual void Clear() = 0;
    virtual IIndicatorStylesRepositoryPtr Styles() = 0;
    virtual IIndicatorStylesPtr DefStyle() = 0;
    // The package's styles node (its children "Groups" and "Styles").
    virtual void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual TInterfaceContainer& InterfaceContainer() = 0;
};

} // namespace dunel
