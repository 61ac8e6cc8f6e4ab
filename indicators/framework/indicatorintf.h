#pragma once
// The interfaces of indicators, the elements of a dashboard: an indicator
// (IIndicator), one that shows one of several pages (IPageControlIndicator),
// the grid panel's marker (IPanelIndicator), the indicators of one tab
// (IIndicatorsList) and what a tab offers its indicators
// (IIndicatorsContainer).
//
// Ownership: an indicator is a widget owned by its tab (and parented to its
// panel or page); an IIndicator reference is a handle that does not keep it
// alive. An indicator leaves its list and publishes EVENT_CODE_DESTROY when
// it is destroyed; whoever keeps a handle longer drops it then (or watches
// the widget with a QPointer).
//
// Threads: main thread, except where an operation says otherwise.

#include "indicators/framework/rulestylesintf.h"
#include "indicators/framework/stylesintf.h"

#include <QKeySequence>
#include <QPoint>
#include <QStringList>
#include <vector>

class QObject;

namespace dunel {

template <typename T>
class IEvents;
template <typename T, typename D>
class IEventsWithData;

// The indicator's events besides the standard codes 0 to 15.
constexpr int32_t EVENT_CODE_INDICATOR_NAME = 0x1002;      // the name changed
constexpr int32_t EVENT_CODE_INDICATOR_POPUP = 0x1003;     // a context menu is asked for at PopupPoint
constexpr int32_t EVENT_CODE_INDICATOR_POPUP_ALT = 0x1004; // registered only; treated like 0x1003
constexpr int32_t EVENT_CODE_INDICATOR_STYLE = 0x100A;     // a style was applied

// The four codes above in this order, for every indicator's event source
// and the tab's.
const std::vector<int32_t>& IndicatorEventCodes();

class IIndicator;
class IIndicatorsList;
class IIndicatorsContainer;
struct TIndicatorClass;
using IIndicatorPtr = std::shared_ptr<IIndicator>;
using IIndicatorsListPtr = std::shared_ptr<IIndicatorsList>;
using IIndicatorsContainerPtr = std::shared_ptr<IIndicatorsContainer>;

class IIndicator {
public:
    virtual ~IIndicator() = default;

    // Publisher: the indicator (PublisherRaw stays valid while it announces
    // EVENT_CODE_DESTROY). Codes 0 to 15 and IndicatorEventCodes().
    virtual std::shared_ptr<IEvents<IIndicator>> Events() = 0;
    // Exception "<class>: IndicatorsList not assigned!" before joining.
    virtual IIndicatorsListPtr IndicatorsList() = 0;
    // Joins the tab's list, once: builds the properties and subscribes to
    // the tab's states.
    virtual void SetIndicatorsList(const IIndicatorsListPtr& aValue) = 0;
    virtual QString IndicatorName() = 0;
    // Exception "Индикатор с именем "<name>" уже существует!" for a name
    // another indicator of the list has.
    virtual void SetIndicatorName(const QString& aValue) = 0;
    virtual ICustomXMLPropertiesPtr Props() = 0;
    virtual IIndicatorStylesPtr Style() = 0;
    virtual void SetStyle(const IIndicatorStylesPtr& aValue) = 0;
    virtual IIndicatorStylesPtr DefStyle() = 0;
    virtual void SetDefStyle(const IIndicatorStylesPtr& aValue) = 0;
    virtual IIndicatorStylesPtr DisabledStyle() = 0;
    virtual void SetDisabledStyle(const IIndicatorStylesPtr& aValue) = 0;
    virtual IRuleStylesListPtr RuleStylesList() = 0;
    // The client rectangle without the style's frame.
    virtual QRect GetClientRect() = 0;
    // The indicator's element "c" of the dashboard document.
    virtual ILyxXmlNodePtr XML() = 0;
    virtual void SetXML(const ILyxXmlNodePtr& aValue) = 0;
    virtual ILyxXmlNodePtr CustomizeNode() = 0;
    virtual void SetCustomizeNode(const ILyxXmlNodePtr& aValue) = 0;
    virtual void SetCustomizeNodeAddName(const QString& aValue) = 0;
    virtual QString CustomizeNodeAddName() = 0;
    virtual QKeySequence ShortCut() = 0;
    virtual void SetShortCut(const QKeySequence& aValue) = 0;
    virtual QString Hint() = 0;
    virtual void SetHint(const QString& aValue) = 0;
    // The state levels and rules decide (not the widget's own visibility,
    // which developer mode forces on).
    virtual bool Visible() = 0;
    virtual void SetVisible(bool aValue) = 0;
    virtual bool Enabled() = 0;
    virtual void SetEnabled(bool aValue) = 0;
    virtual QPoint ClientToScreen(const QPoint& aPoint) = 0;
    virtual QPoint PopupPoint() = 0;
    // The short class name stored in "cn".
    virtual QString ClsName() = 0;
    virtual QString GetClassName() = 0;
    virtual void SaveCustomize() = 0;
    virtual QStringList GetCustomizeAddNames() = 0;
    virtual void ShortCutExecute() = 0;
    virtual void CallKeyDown(QObject* aSender, int& aKey, Qt::KeyboardModifiers aShift) = 0;
    virtual bool IsVisibleForUser() = 0;
    virtual void CheckCondVisible() = 0;
    virtual void CheckVisibleForUser() = 0;
    virtual bool CanVisible() = 0;
    virtual void Init() = 0;
    virtual void Save() = 0;
    virtual void Load() = 0;
    virtual void LoadComplete() = 0;
    virtual void Write() = 0;
    virtual void IndicatorUpdate() = 0;
    virtual void Redraw() = 0;
    virtual QString DisplayText() = 0;
    virtual QWidget* GetControl() = 0;
    virtual QWidget* ParentControl() = 0;
    virtual const TIndicatorStylesClass& IndicatorStylesClass() = 0;
    virtual bool Selected() = 0;
    virtual void SetSelected(bool aValue) = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    virtual bool IsUpdating() = 0;
};

// An indicator that shows one of several grid-panel pages.
class IPageControlIndicator : public virtual IIndicator {
public:
    virtual int32_t PageCount() = 0;
    virtual int32_t ActivePageIndex() = 0;
    virtual void SetActivePageIndex(int32_t aValue) = 0;
    virtual int32_t IndexOfPage(const IIndicatorPtr& aPage) = 0;
    virtual IIndicatorPtr GetPages(int32_t aIndex) = 0;
    virtual IIndicatorPtr ActivePage() = 0;
    virtual void NextPage() = 0;
    virtual void PrevPage() = 0;
    virtual IIndicatorPtr AddNewPage() = 0;
};

// The grid panel of a dashboard (no operations of its own).
class IPanelIndicator : public virtual IIndicator {};

class IIndicatorsList : public virtual IList<IIndicator> {
public:
    static constexpr const char* InterfaceName = "IIndicatorsList";
    // The service registry of the tab that owns the list.
    virtual TInterfaceContainer& InterfaceContainer() = 0;
    // The first indicator of that name (exact), in list order; none when absent.
    virtual IIndicatorPtr FindByName(const QString& aIndicatorName) = 0;
};

class IIndicatorsContainer {
public:
    static constexpr const char* InterfaceName = "IIndicatorsContainer";
    virtual ~IIndicatorsContainer() = default;

    virtual TInterfaceContainer& InterfaceContainer() = 0;
    virtual IIndicatorsListPtr IndicatorsList() = 0;
    // An indicator added by the user: a new element "c" of aControlsXMLNode
    // at cell (0, 0, 1, 1).
    virtual IIndicatorPtr NewControl(QWidget* aParent, const TIndicatorClass& aControlClass,
                                     const ILyxXmlNodePtr& aControlsXMLNode) = 0;
    // An indicator read from its element, with its children.
    virtual IIndicatorPtr AddControl(QWidget* aParent, const TIndicatorClass& aControlClass,
                                     const ILyxXmlNodePtr& aXMLNode) = 0;
    virtual IIndicatorPtr RootPanel() = 0;
    // Publisher: the tab; data: an indicator.
    virtual std::shared_ptr<IEventsWithData<IIndicatorsContainer, IIndicator>> Events() = 0;
    virtual bool CanDevelop() = 0;
    // Exception "Функции разработчика не доступны!" while CanDevelop is false.
    virtual void Develop() = 0;
};

} // namespace dunel
