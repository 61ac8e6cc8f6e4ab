#pragma once
// What a tab offers its indicators (IIndicatorsContainer), and the tab's
// indicator services in the tab's composition root.
//
// A visual tab (the program's work and archive tabs, and every test that
// needs indicators) makes one container with itself as the owner widget
// and lets it fill the places of its options before it builds its services:
//
//   auto container = TIndicatorsContainer::Make(tabWidget);
//   TTabOptions options{.WorkMode = wmWork};
//   container->FillPlaces(options.Places);
//   TMainTabServices services(std::move(options));
//
// The places then hold, in the tab's order: IIndicatorsContainer (the
// container) and IIndicatorsList (a new list over the tab's registry) first,
// IIndicatorStylesHolder after the system variables, and the notification
// window when one is given. Developer mode, work mode, history switch, data
// index, media library, rules, sensors and parameters are the composition
// root's own entries; the access level and the hint window are the
// program's (global registry).
//
// The container builds dashboards: AddControl makes an indicator of a
// registered kind from its element "c" and, recursively, its children under
// "Controls" (and the pages of page controls, which it loads as they are
// made); an element of a kind nobody registered is logged and left out,
// and the rest of the dashboard loads. Cells are outside input too: an
// element on a grid panel without "x" is logged and left out; a cell that
// runs out of its panel's grid is moved back in; one that stays outside or
// overlaps a cell placed before it is logged and moved to the first free
// cell of its size, or left out when there is none. A panel larger than a
// grid can be (kMaxGridCount) stops the build with its name.
//
// A tab builds the dashboard of a package in one call and saves it in one:
//
//   container->BuildRootPanel(tabWidget, firmware->VisualXML()->ChildNodes()->GetItems("RootPanel"));
//   for (const IIndicatorPtr& indicator : container->IndicatorsList()->ToArray()) indicator->Init();
//   …
//   container->SaveDashboard();   // cells and elements back into the document
//
// Lifetime: the indicators (widgets of the tab) go before the tab's
// services: indicators reach the registry through their list.
//
// Threads: main thread.

#include "indicators/framework/indicatorclasses.h"
#include "indicators/framework/indicatorintf.h"
#include "indicators/framework/stylesrepository.h"

#include "controls/gridgeometry.h"
#include "foundation/interfaced.h"
#include "orn/tab/tabservices.h"

#include <QPointer>
#include <QWidget>

namespace dunel {

class TLyxGridPanel;

class IShowEvents;
template <typename T, typename D>
class TEventsWithData;

class TIndicatorsContainer : public IIndicatorsContainer, public TInterfacedObject {
public:
    // aOwner owns every indicator made here; use Make.
    explicit TIndicatorsContainer(QWidget* aOwner);
    // A container of the kind T (a tab's own, which reacts to its
    // indicators' events in IndicatorEvent), made with aOwner and aArgs.
    template <typename T = TIndicatorsContainer, typename... A>
    static std::shared_ptr<T> Make(QWidget* aOwner, A&&... aArgs) {
        auto container = std::make_shared<T>(aOwner, std::forward<A>(aArgs)...);
        static_cast<TIndicatorsContainer&>(*container).MakeEvents();
        return container;
    }

    // Adds the container's entries to the places (see above); a place that
    // holds a step already runs that step first.
    void FillPlaces(TTabPlaces& aPlaces, std::shared_ptr<IShowEvents> aNotifications = {});

    // Before FillPlaces has run: Exception "TIndicatorsContainer: InterfaceContainer not assigned!".
    TInterfaceContainer& InterfaceContainer() override;
    IIndicatorsListPtr IndicatorsList() override { return fIndicatorsList; }
    // Exception "AControlsXMLNode not assigned!" without a node.
    IIndicatorPtr NewControl(QWidget* aParent, const TIndicatorClass& aControlClass,
                             const ILyxXmlNodePtr& aControlsXMLNode) override;
    IIndicatorPtr AddControl(QWidget* aParent, const TIndicatorClass& aControlClass, const ILyxXmlNodePtr& aXMLNode) override;
    IIndicatorPtr RootPanel() override { return fRootPanel; }
    std::shared_ptr<IEventsWithData<IIndicatorsContainer, IIndicator>> Events() override;
    bool CanDevelop() override { return false; }
    void Develop() override;

    void SetRootPanel(const IIndicatorPtr& aValue) { fRootPanel = aValue; }
    // Replaces the root panel by a new empty grid panel on aParent that
    // fills it (the old one goes with every indicator).
    IIndicatorPtr NewRootPanel(QWidget* aParent);
    // The dashboard of a package: a new root panel on aParent, built from
    // aRootPanelNode (the element "RootPanel" of the package's visual
    // section) with all its indicators, which then check whether the user
    // sees them. A failure of the build passes to the caller.
    IIndicatorPtr BuildRootPanel(QWidget* aParent, const ILyxXmlNodePtr& aRootPanelNode);
    // Writes every indicator's cell ("x", "xw", "y", "yh") when it stands
    // on a grid panel, then lets it save its element.
    void SaveDashboard();
    QWidget* Owner() const { return fOwner; }
    IIndicatorStylesHolderPtr StylesHolder() const { return fStylesHolder; }
    // Places the indicator in its grid cell ("x", "xw", "y", "yh"; Exception
    // "Нет места для индикатора: <name>", logged, when it has none there),
    // loads it and builds its children under "Controls".
    void LoadControlProps(const IIndicatorPtr& aIndicator);

protected:
    // Every event of every indicator made here; the tab reacts (menus, selection).
    virtual void IndicatorEvent(const IEventPtr<IIndicator>& aEvent) { (void)aEvent; }

private:
    // The tab's event source, once the container is shared.
    void MakeEvents();
    // The handle the list holds for the indicator.
    IIndicatorPtr HandleOf(IIndicator* aIndicator);
    // Every indicator's events: the pages that page controls make are
    // loaded here, then IndicatorEvent.
    void OnIndicatorEvent(const IEventPtr<IIndicator>& aEvent);
    void Subscribe(const IIndicatorPtr& aIndicator);
    // Puts a grid panel's child on the cell its element gives; false when
    // the child has no place there (it is left out).
    bool PlaceInCell(const IIndicatorPtr& aIndicator, TLyxGridPanel& aGrid);

    QPointer<QWidget> fOwner;
    TInterfaceContainer* fInterfaceContainer = nullptr;
    IIndicatorsListPtr fIndicatorsList;
    std::shared_ptr<TIndicatorStylesHolder> fStylesHolder;
    IIndicatorPtr fRootPanel;
    std::shared_ptr<TEventsWithData<IIndicatorsContainer, IIndicator>> fEvents;
    // The places taken on the grid panels whose children are being placed
    // now (innermost last): a child finds its place without asking every
    // cell placed before it.
    std::vector<std::pair<const TLyxGridPanel*, TGridOccupancy>> fPlacing;
};

} // namespace dunel
