#pragma once
// Style sets: the base class TIndicatorStyles (its properties, its XML
// element, the frame drawing every indicator uses, inheritance from a
// parent style set, alias records, the user's customisation layer) and the
// program-wide registry of style-set classes.
//
// Every indicator kind has a style-set class of its own, derived from
// TIndicatorStyles, which declares its settings in DoInitProps:
//
//   class TEditStyles : public TIndicatorStyles {
//   public:
//       DUNEL_STYLES_CLASS(TEditStyles, "ed", "Поле ввода")
//   protected:
//       void DoInitProps() override {
//           TIndicatorStyles::DoInitProps();   // the frame group first
//           InitPropsFontDefault();
//           InitPropColor(nullptr, "FontColor", "fc", "Цвет текста");
//       }
//   };
//
// A style set is made by its class reference for a repository
// (TIndicatorStylesClass::Create, which the repository's NewStyles and
// LoadFromXMLNode call); its property tree lives in the registry of the
// repository's holder.
//
// Threads: main thread; events are delivered synchronously.

#include "indicators/framework/stylesintf.h"

#include "foundation/interfaced.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dunel {

template <typename T>
class TEvents;
template <typename T>
class IEvent;
class TIndicatorStyles;

struct TIndicatorStylesClass {
    QString ClassName;
    // The short name stored in "cn" and the registry's key.
    QString Name;
    // Shown when a style class is chosen.
    QString Caption;
    // The version of the property layout; below 2 the older font group only.
    int32_t Version = 2;
    std::function<std::shared_ptr<TIndicatorStyles>()> New;

    // A style set of this class for aOwner, its properties declared.
    // ENotAssigned when the repository has no holder.
    IIndicatorStylesPtr Create(const IIndicatorStylesRepositoryPtr& aOwner) const;

    template <typename T>
    static TIndicatorStylesClass Make(const QString& aClassName, const QString& aName, const QString& aCaption,
                                      int32_t aVersion = 2) {
        return TIndicatorStylesClass{aClassName, aName, aCaption, aVersion, [] { return std::make_shared<T>(); }};
    }
};

// The class reference of a style-set class, given in its declaration.
#define DUNEL_STYLES_CLASS(Name, ShortName, Caption)                                                        \
    static const ::dunel::TIndicatorStylesClass& Class() {                                                 \
        static const ::dunel::TIndicatorStylesClass c = ::dunel::TIndicatorStylesClass::Make<Name>(         \
            QStringLiteral(#Name), QStringLiteral(ShortName), QStringLiteral(Caption));                    \
        return c;                                                                                          \
    }                                                                                                      \
    const ::dunel::TIndicatorStylesClass& StylesClass() override { return Class(); }

class TIndicatorStyles : public virtual IIndicatorStyles, public TInterfacedObject {
public:
    // "TIndicatorStyles", short name "0", "Простой стиль", version 2.
    static const TIndicatorStylesClass& Class();

    TIndicatorStyles();
    ~TIndicatorStyles() override;

    IIndicatorStylesRepositoryPtr Owner() override { return fOwner.lock(); }
    std::shared_ptr<IEvents<IIndicatorStyles>> Events() override;
    const TIndicatorStylesClass& StylesClass() override { return Class(); }
    QString ClsCaption() override { return StylesClass().Caption; }
    QString ClsName() override { return StylesClass().Name; }
    int32_t ClsVersion() override { return StylesClass().Version; }
    QString GetClassName() override { return StylesClass().ClassName; }
    void SetParent(const IIndicatorStylesPtr& aValue) override;
    IIndicatorStylesPtr Parent() override { return fParent.lock(); }
    int32_t ID() override { return fID; }
    QString Caption() override { return fCaption; }
    void SetCaption(const QString& aValue) override { fCaption = aValue; }
    QString FullCaption() override;
    int32_t GroupID() override { return fGroupID; }
    void SetGroupID(int32_t aValue) override { fGroupID = aValue; }
    ICustomXMLPropertiesPtr Props() override { return fProps; }
    QString CustomizeNodeAddName() override { return fCustomizeNodeAddName; }
    void SetCustomizeNodeAddName(const QString& aValue) override;
    void SetCustomizeNode(const ILyxXmlNodePtr& aValue) override;
    ILyxXmlNodePtr CustomizeNode() override { return fCustomizeNode; }
    ILyxXmlNodePtr CustomizeXMLNode() override;
    void DrawFrameProp(QPainter& aCanvas, const ICustomXMLPropertyPtr& aProp, const QRect& aBaseRect, QWidget* aControl,
                       bool aIsDataValid, TColor aBackgroundColor) override;
    void DrawFramePropShad(QWidget* aControl, QPainter& aCanvas, const ICustomXMLPropertyPtr& aProp, const QRect& aBaseRect,
                           const QRect& aFrameRect, const QRect& aInsideRect, TColor aParentColor,
                           bool aDrawBackground) override;
    bool IsDefault() override { return fIsDefault; }
    void SetIsDefault(bool aValue) override { fIsDefault = aValue; }
    void InitID() override;
    void SaveCustomize() override;
    int PropDTFlag_AlignH(const ICustomXMLPropertyPtr& aProp) override;
    int PropDTFlag_AlignV(const ICustomXMLPropertyPtr& aProp) override;
    int PropDTFlag_WordWrap(const ICustomXMLPropertyPtr& aProp) override;
    bool Edit() override { return false; }
    void SaveToXMLNode(const ILyxXmlNodePtr& aXMLNode) override;
    void LoadFromXMLNode(const ILyxXmlNodePtr& aXMLNode, bool aLoadID) override;
    int32_t Index() override;
    void SetIndex(int32_t aValue) override;
    ICustomXMLPropertyPtr NewAliasRecords(const QString& aName, const QString& aXMLName, const QString& aCaption,
                                          TAliasItemCreated aOnCreateItem) override;
    ICustomXMLPropertyRecordItemPtr FindAliasItem(const QString& aFullAliasName, const QString& aAliasValue) override;
    ICustomXMLPropertyPtr FindAliasProperty(const QString& aFullAliasName, const QString& aAliasValue,
                                            const QString& aPropName) override;

    // Imports the font of an indicator element of the older file layout
    // (its child "F" with "N", "K" and "S") into the font group.
    virtual void LoadFromIndicatorXMLNode(const ILyxXmlNodePtr& aXMLNode);
    void LoadCustomize();
    // Publishes EVENT_CODE_CHANGE.
    void StyleChanged();

protected:
    // A property of the tree changed; the base announces the change.
    virtual void StylePropChanged(const ICustomXMLPropertyPtr& aProp);
    // Declares the properties: the frame group with its pop-up group, or,
    // for TIndicatorStyles itself and versions below 2, the older font group.
    virtual void DoInitProps();
    // For descendants that add value properties to alias records.
    virtual void CreateAliasProperty(const ICustomXMLPropertyRecordItemPtr& aSender, const QString& aName,
                                     const QString& aXMLName);

    // The declaring steps of DoInitProps. Each adds to aParent's sub-tree,
    // or to the top level when aParent is none, and returns the new
    // property; Exception "Properties are not assigned!" without a tree.
    ICustomXMLPropertyPtr InitPropColor(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                        const QString& aXMLName, const QString& aCaption);
    ICustomXMLPropertyPtr InitPropAlignH(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                         const QString& aXMLName, const QString& aCaption);
    ICustomXMLPropertyPtr InitPropAlignV(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                         const QString& aXMLName, const QString& aCaption);
    // A check-box list of the comma-separated aItems.
    ICustomXMLPropertyPtr InitPropItems(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                        const QString& aXMLName, const QString& aCaption, const QString& aItems);
    // A font group: Name ("sans"), Size (7, a size text) and Style.
    ICustomXMLPropertyPtr InitPropsFont(const ICustomXMLPropertyPtr& aParent, const QString& aName,
                                        const QString& aXMLName, const QString& aCaption,
                                        TCustomPropEditorType aEditorStyle);
    // The font group "f" ("Шрифт") at the top level.
    ICustomXMLPropertyPtr InitPropsFontDefault();
    // The older font group "Font" with Name, SizeKoeff and Style.
    void InitPropsFontOld();
    // Fills a frame group: fc, bс, fce, bсe, Padding, Margin, Widths.
    void DoInitPropsFrame(const ICustomXMLPropertyPtr& aGroup);

private:
    friend struct TIndicatorStylesClass;

    void Create(const IIndicatorStylesRepositoryPtr& aOwner);
    ICustomXMLPropertiesPtr TreeFor(const ICustomXMLPropertyPtr& aParent);
    void InitPopupProps(const ICustomXMLPropertyPtr& aFrame);
    void ParentEvent(const std::shared_ptr<IEvent<IIndicatorStyles>>& aEvent);

    ICustomXMLPropertiesPtr fProps;
    std::weak_ptr<IIndicatorStyles> fParent;
    std::weak_ptr<IIndicatorStylesRepository> fOwner;
    std::shared_ptr<TEvents<IIndicatorStyles>> fEvents;
    int32_t fID = -1;
    QString fCaption;
    int32_t fGroupID = -1;
    bool fIsDefault = false;
    ILyxXmlNodePtr fCustomizeNode;
    QString fCustomizeNodeAddName;
};

// A colour setting named from the media library's colours, in aTree (the
// same as InitPropColor makes; for the sub-trees of records as well).
ICustomXMLPropertyPtr NewColorProperty(const ICustomXMLPropertiesPtr& aTree, const QString& aName, const QString& aXMLName,
                                       const QString& aCaption);

// The registry of style-set classes. TIndicatorStyles is registered by the
// framework's start-up registration, every other class by its library's.
class TIndicatorStylesClassList {
public:
    // Exception "Стиль с именем "<name>" уже зарегистрирован (используется
    // в "<class>")!" when a class of that short name is registered.
    void Reg(const TIndicatorStylesClass& aClass);
    void Unreg(const TIndicatorStylesClass& aClass);
    // The class of that short name (exact); none when absent.
    const TIndicatorStylesClass* FindByName(const QString& aName) const;
    const TIndicatorStylesClass* Get(int32_t aIndex) const;
    int32_t Count() const;

private:
    mutable std::mutex fLock;
    std::vector<const TIndicatorStylesClass*> fItems;
};

// The process-wide registry, made at its first use.
TIndicatorStylesClassList& IndicatorStylesClasses();

} // namespace dunel
