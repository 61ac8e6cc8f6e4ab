#pragma once
// TDunelPageControl: the indicator "Набор вкладок", a set of pages shown one
// at a time, each page a grid panel (TDunelGridPanel) with indicators of its
// own. It draws nothing itself (its pages draw themselves) and has no tabs:
// a tab-switch indicator or the tab's page navigation switches the pages.
// A page the user may not see (its level or its visibility rule) cannot
// become the active one.
//
// XML: the element "c" with "n" (older files: "Name", read in its place and
// removed on saving), the settings in "ps" ("active": the page shown after
// loading) and the pages under "Tabs", one grid-panel element "t" each.
//
// Events: the indicator codes, and 1 after every page change, 2 for every
// page made (the page is the publisher: the tab loads the page's element
// then), 5 after a page was added by the user, 9 on a selection change,
// 0 on destruction.
//
// Lifetime: owned as a widget by its tab; its pages are its children
// (owned by its inner page panel) and go with it.
//
// Main thread only.

#include "controls/basepagecontrol.h"
#include "indicators/framework/indicatorclasses.h"
#include "indicators/framework/indicatorparts.h"

namespace dunel {

// Registered on the page control's events; the page control never
// publishes it (a tab switch takes it as a change of the access level).
constexpr int32_t EVENT_CODE_PAGE_ACCESS_LEVEL = 0x1101;

class TDunelPageControl : public TBasePageControl, public virtual IPageControlIndicator {
public:
    // "TDunelPageControl", short name "TDunelPageControl".
    static const TIndicatorClass& Class();

    explicit TDunelPageControl(QWidget* aOwner);
    ~TDunelPageControl() override;

    // The first step of destruction: out of the list, EVENT_CODE_DESTROY.
    void BeforeDestroy();

    // ---- IIndicator
    std::shared_ptr<IEvents<IIndicator>> Events() override { return fEvents; }
    IIndicatorsListPtr IndicatorsList() override;
    void SetIndicatorsList(const IIndicatorsListPtr& aValue) override;
    QString IndicatorName() override { return fIndicatorName; }
    void SetIndicatorName(const QString& aValue) override;
    ICustomXMLPropertiesPtr Props() override { return fProps; }
    // The style references are only kept.
    IIndicatorStylesPtr Style() override { return fStyle.lock(); }
    void SetStyle(const IIndicatorStylesPtr& aValue) override { fStyle = aValue; }
    IIndicatorStylesPtr DefStyle() override { return fDefStyle.lock(); }
    void SetDefStyle(const IIndicatorStylesPtr& aValue) override { fDefStyle = aValue; }
    IIndicatorStylesPtr DisabledStyle() override { return fDisabledStyle.lock(); }
    void SetDisabledStyle(const IIndicatorStylesPtr& aValue) override { fDisabledStyle = aValue; }
    IRuleStylesListPtr RuleStylesList() override { return fRuleStylesList; }
    QRect GetClientRect() override { return rect(); }
    ILyxXmlNodePtr XML() override { return fXMLNode; }
    void SetXML(const ILyxXmlNodePtr& aValue) override { fXMLNode = aValue; }
    ILyxXmlNodePtr CustomizeNode() override { return fCustomizeNode; }
    void SetCustomizeNode(const ILyxXmlNodePtr& aValue) override { fCustomizeNode = aValue; }
    void SetCustomizeNodeAddName(const QString& aValue) override { fCustomizeNodeAddName = aValue; }
    QString CustomizeNodeAddName() override { return fCustomizeNodeAddName; }
    QKeySequence ShortCut() override { return fShortCut; }
    void SetShortCut(const QKeySequence& aValue) override { fShortCut = aValue; }
    QString Hint() override { return fHint; }
    void SetHint(const QString& aValue) override { fHint = aValue; }
    bool Visible() override { return fInternalVisible; }
    void SetVisible(bool aValue) override;
    bool Enabled() override { return fInternalEnabled; }
    void SetEnabled(bool aValue) override;
    QPoint ClientToScreen(const QPoint& aPoint) override { return mapToGlobal(aPoint); }
    QPoint PopupPoint() override { return fPopupPoint; }
    QString ClsName() override { return Class().ShortName; }
    QString GetClassName() override { return Class().ClassName; }
    void SaveCustomize() override {}
    QStringList GetCustomizeAddNames() override { return {}; }
    void ShortCutExecute() override {}
    void CallKeyDown(QObject*, int&, Qt::KeyboardModifiers) override {}
    bool IsVisibleForUser() override;
    void CheckCondVisible() override {}
    void CheckVisibleForUser() override {}
    bool CanVisible() override { return true; }
    void Init() override {}
    void Save() override;
    void Load() override;
    void LoadComplete() override {}
    void Write() override {}
    void IndicatorUpdate() override { update(); }
    void Redraw() override { update(); }
    // The name; with pages, the name, ": " and the pages' display texts.
    QString DisplayText() override;
    QWidget* GetControl() override { return this; }
    QWidget* ParentControl() override { return parentWidget(); }
    const TIndicatorStylesClass& IndicatorStylesClass() override;
    bool Selected() override { return fSelected; }
    void SetSelected(bool aValue) override;
    void BeginUpdate() override { ++fUpdateCount; }
    void EndUpdate() override;
    bool IsUpdating() override { return fUpdateCount > 0; }

    // ---- IPageControlIndicator
    int32_t PageCount() override { return TBasePageControl::PageCount(); }
    int32_t ActivePageIndex() override { return TBasePageControl::ActivePageIndex(); }
    // Refused when the page may not be seen; EArgumentOutOfRangeException
    // outside the pages.
    void SetActivePageIndex(int32_t aValue) override { TBasePageControl::SetActivePageIndex(aValue); }
    int32_t IndexOfPage(const IIndicatorPtr& aPage) override;
    // EArgumentOutOfRangeException outside the pages.
    IIndicatorPtr GetPages(int32_t aIndex) override;
    IIndicatorPtr ActivePage() override;
    void NextPage() override { TBasePageControl::NextPage(); }
    void PrevPage() override { TBasePageControl::PrevPage(); }
    // A new page with a new element "t" under "Tabs"; publishes 2, then 5.
    IIndicatorPtr AddNewPage() override;

protected:
    void DoPageNew(QWidget* aPage) override;
    void DoPageChange() override;
    void DoPageChanging(int32_t aNewPageIndex, bool& aAllow) override;

private:
    // A page made from its element; publishes 2 with the page as publisher.
    IIndicatorPtr NewPageFrom(const ILyxXmlNodePtr& aNode);
    static IIndicatorPtr PageHandle(QWidget* aPage);

    TIndicatorLife fLife;
    int32_t fUpdateCount = 0;
    std::weak_ptr<IIndicatorStyles> fStyle, fDefStyle, fDisabledStyle;
    IRuleStylesListPtr fRuleStylesList;
    ILyxXmlNodePtr fCustomizeNode;
    QString fCustomizeNodeAddName;
    QPoint fPopupPoint;
    std::shared_ptr<IEvents<IIndicator>> fEvents;
    QString fIndicatorName;
    ICustomXMLPropertiesPtr fProps;
    ILyxXmlNodePtr fXMLNode;
    bool fInternalEnabled = true;
    bool fInternalVisible = true;
    QKeySequence fShortCut;
    QString fHint;
    bool fSelected = false;
};

} // namespace dunel
