/*
 * Builds a tab's dashboard from XML into live indicator widgets and writes their grid cells back.
 * FillPlaces hooks the services into the tab's start-up, and its Indicators step must have run
 * before an indicator can be made, since that step creates the shared indicator list.
 * BuildRootPanel makes a fresh root and hands it to LoadControlProps, which places a control,
 * loads it and calls AddControl for its child elements; AddControl calls LoadControlProps in turn,
 * so the tree is built depth first. Events of the indicators come back through OnIndicatorEvent,
 * which also loads the pages that page controls make.
 */
#include "indicators/framework/indicatorscontainer.h"

#include "controls/align.h"
#include "controls/lyxgridpanel.h"
#include "customprops/propxml.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/xml/xmltext.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/gridpanel.h"
#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorslist.h"
#include "indicators/framework/indicatorxml.h"
#include "indicators/framework/taborderbatch.h"
#include "orn/model/showevents.h"

#include <QScopeGuard>
#include <optional>

namespace dunel {

using namespace propxml;

namespace {

const QString kControls = QStringLiteral("Controls");
const QString kCN = QStringLiteral("cn");
const QString kClassName = QStringLiteral("ClassName");
const QString kWhere = QStringLiteral("Индикатор");

// An element without a place on its panel (none given, or no free cell):
// it is left out, the rest loads.
class ENoGridCell : public Exception {
public:
    using Exception::Exception;
};

// A start that runs a span past a grid of aCount moves back so the span
// ends at the grid's end (the span stays, the start may become negative).
// The values are the package's, of any size: counted without overflow.
int32_t MovedBackIn(int32_t aStart, int32_t aSpan, int32_t aCount) {
    // With 6 columns, start 5 and span 3 give 3, while start 0 and span 9 give -3, which
    // PlaceInCell then takes as outside. The cast cannot lose anything: when it is reached, the
    // difference is smaller than aStart.
    return int64_t{aStart} + aSpan > aCount ? static_cast<int32_t>(int64_t{aCount} - aSpan) : aStart;
}

// The places the cells of aGrid but aExclude take.
TGridOccupancy OccupancyOf(TLyxGridPanel& aGrid, const std::shared_ptr<IGridPanelCell>& aExclude) {
    TGridOccupancy taken(aGrid.ColCount(), aGrid.RowCount());
    for (const std::shared_ptr<IGridPanelCell>& cell : aGrid.Cells()->ToArray())
        if (cell != aExclude) taken.Take(cell->Bounds());
    return taken;
}

QString CellText(const TGridCell& aCell) {
    return Format(QStringLiteral("столбец %d, строка %d, %d x %d"), {aCell.Col, aCell.Row, aCell.ColSize, aCell.RowSize});
}

} // namespace

TIndicatorsContainer::TIndicatorsContainer(QWidget* aOwner) : fOwner(aOwner) {}

void TIndicatorsContainer::MakeEvents() {
    fEvents = std::make_shared<TEventsWithData<IIndicatorsContainer, IIndicator>>(SelfAs<IIndicatorsContainer>(),
                                                                                   IndicatorEventCodes());
}

std::shared_ptr<IEventsWithData<IIndicatorsContainer, IIndicator>> TIndicatorsContainer::Events() { return fEvents; }

void TIndicatorsContainer::FillPlaces(TTabPlaces& aPlaces, std::shared_ptr<IShowEvents> aNotifications) {
    // The steps hold the container weakly, so options that are kept do not prolong its life; a
    // step that runs after it is gone adds nothing.
    const std::weak_ptr<TIndicatorsContainer> weak = std::static_pointer_cast<TIndicatorsContainer>(SelfAs<IIndicatorsContainer>());
    const auto chain = [](TTabStep aBefore, TTabStep aStep) -> TTabStep {
        return [before = std::move(aBefore), step = std::move(aStep)](TMainTabServices& aTab) {
            if (before) before(aTab);
            step(aTab);
        };
    };
    aPlaces.Indicators = chain(std::move(aPlaces.Indicators), [weak](TMainTabServices& aTab) {
        const auto self = weak.lock();
        if (!self) return;
        // A plain pointer to the tab's registry, so it is good only as long as the tab's services
        // live. Until this step runs, InterfaceContainer throws.
        self->fInterfaceContainer = &aTab.Registry();
        self->fIndicatorsList = std::make_shared<TIndicatorsList>(&aTab.Registry());
        aTab.Add<IIndicatorsContainer>(self);
        aTab.Add<IIndicatorsList>(self->fIndicatorsList);
    });
    aPlaces.Styles = chain(std::move(aPlaces.Styles), [weak](TMainTabServices& aTab) {
        const auto self = weak.lock();
        if (!self) return;
        self->fStylesHolder = TIndicatorStylesHolder::Make(self->fOwner, &aTab.Registry());
        aTab.Add<IIndicatorStylesHolder>(self->fStylesHolder);
    });
    if (aNotifications)
        aPlaces.Notifications = chain(std::move(aPlaces.Notifications), [aNotifications](TMainTabServices& aTab) {
            aTab.Add<IShowEvents>(aNotifications);
        });
}

TInterfaceContainer& TIndicatorsContainer::InterfaceContainer() {
    if (!fInterfaceContainer) throw Exception(QStringLiteral("TIndicatorsContainer: InterfaceContainer not assigned!"));
    return *fInterfaceContainer;
}

void TIndicatorsContainer::Develop() { throw Exception(QStringLiteral("Функции разработчика не доступны!")); }

IIndicatorPtr TIndicatorsContainer::HandleOf(IIndicator* aIndicator) {
    // Asked right after the indicator joined the list: it is the last one
    // (the list holds each once), so a dashboard is not searched per indicator.
    if (const int32_t count = fIndicatorsList->Count(); count > 0)
        if (IIndicatorPtr last = fIndicatorsList->GetItems(count - 1); last.get() == aIndicator) return last;
    // Reached when other indicators joined the list after this one; a linear search.
    return fIndicatorsList->FindItemBy([aIndicator](const IIndicatorPtr& aItem) { return aItem.get() == aIndicator; });
}

IIndicatorPtr TIndicatorsContainer::AddControl(QWidget* aParent, const TIndicatorClass& aControlClass,
                                               const ILyxXmlNodePtr& aXMLNode) {
    if (!aControlClass.New) throw Exception(QStringLiteral("AControlClass not support IIndicator"));
    CheckAssigned(fIndicatorsList, QStringLiteral("TIndicatorsContainer.AddControl"), QStringLiteral("IndicatorsList"));
    IIndicator* made = aControlClass.Create(fOwner);
    QWidget* control = made->GetControl();
    IIndicatorPtr indicator;
    try {
        // Joining the list comes first, because HandleOf can only find an indicator the list
        // already holds.
        made->SetIndicatorsList(fIndicatorsList);
        indicator = HandleOf(made);
        // The new parent must be set before LoadControlProps, which looks at the parent to decide
        // whether a grid cell is needed. A control that is a window is left alone, since setParent
        // would reset its window flags.
        if (aParent && !control->isWindow()) {
            control->setParent(aParent);
            // On its parent a control shows unless its state hides it.
            control->show();
        }
        // Subscribed before the element is loaded, so events raised during the load already reach
        // OnIndicatorEvent.
        Subscribe(indicator);
        made->SetXML(aXMLNode);
        LoadControlProps(indicator);
    } catch (...) {
        // What failed here is not half left on the dashboard.
        delete control;
        // ENoGridCell leaves this way too: when a parent's LoadControlProps is loading its
        // children, it catches that one and goes on with the next element, while any other
        // exception ends the whole build.
        throw;
    }
    return indicator;
}

void TIndicatorsContainer::Subscribe(const IIndicatorPtr& aIndicator) {
    aIndicator->Events()->SubscribeFunc(SelfAs<IIndicatorsContainer>(),
                                        [this](const IEventPtr<IIndicator>& aEvent) { OnIndicatorEvent(aEvent); });
}

void TIndicatorsContainer::OnIndicatorEvent(const IEventPtr<IIndicator>& aEvent) {
    if (aEvent->Code() == EVENT_CODE_ADD) {
        // A page control made a page (the publisher): its element is loaded now.
        const IIndicatorPtr page = aEvent->Publisher();
        QWidget* holder = page ? page->GetControl()->parentWidget() : nullptr;
        // A page sits two levels below its page control: the page's parent is a holder, and the
        // holder's parent is the page control. An add event that does not fit this, or whose
        // publisher is not in this list, is only passed on.
        if (holder && dynamic_cast<IPageControlIndicator*>(holder->parentWidget()) && fIndicatorsList->IndexOf(page) >= 0) {
            Subscribe(page);
            LoadControlProps(page);
        }
    }
    // Comes after the loading above, so a tab reacting to a new page finds it with its properties
    // and children in place.
    IndicatorEvent(aEvent);
}

bool TIndicatorsContainer::PlaceInCell(const IIndicatorPtr& aIndicator, TLyxGridPanel& aGrid) {
    QWidget* control = aIndicator->GetControl();
    const ILyxXmlNodePtr node = aIndicator->XML();
    // The element's own name is used in the log, because the indicator is not loaded yet and would
    // show only its class; without a name, the attributes identify it.
    const QString name = Has(node, kN) ? node->GetAttrs(kN) : AttrsToXmlText(node->Attributes());
    if (!Has(node, QStringLiteral("x"))) {
        // Left out like an element that finds no cell: the rest loads.
        GetLogger()->Warn(QStringLiteral("Индикатор \"%s\": не найдены данные позиции; индикатор пропущен"), {name}, {});
        return false;
    }
    const std::shared_ptr<IGridPanelCell> cell = aGrid.FindControlGridCell(control);
    if (!cell) throw Exception(Format(QStringLiteral("Не найдена ячейка для индикатора: %s"), {aIndicator->DisplayText()}));
    // The places taken by the cells placed before; a child placed alone
    // counts them now (without its own cell).
    std::optional<TGridOccupancy> counted;
    // While LoadControlProps fills this panel, the running count is reused instead of visiting
    // every cell again. The pointer into fPlacing must not be kept past this method: loading
    // nested panels appends to that vector and may move its elements.
    TGridOccupancy* taken = !fPlacing.empty() && fPlacing.back().first == &aGrid ? &fPlacing.back().second : nullptr;
    if (!taken) taken = &counted.emplace(OccupancyOf(aGrid, cell));
    TGridCell block{.Col = ReadIntAttr(node, QStringLiteral("x"), 0, kWhere),
                    .Row = ReadIntAttr(node, QStringLiteral("y"), 0, kWhere),
                    .ColSize = ReadIntAttr(node, QStringLiteral("xw"), 1, kWhere),
                    .RowSize = ReadIntAttr(node, QStringLiteral("yh"), 1, kWhere)};
    // A block running out of the grid moves back in; its span stays.
    const TGridCell asked = block;
    block.Col = MovedBackIn(block.Col, block.ColSize, aGrid.ColCount());
    block.Row = MovedBackIn(block.Row, block.RowSize, aGrid.RowCount());
    // Only the lower bounds need a check, as MovedBackIn has already brought the end of the block
    // within the grid. A negative start remains when the element gave one or when the span is
    // larger than the grid.
    const bool inside = block.Col >= 0 && block.Row >= 0 && block.ColSize >= 1 && block.RowSize >= 1;
    if (inside && taken->IsFree(block)) {
        // One that started past the grid's end was not where the package
        // meant it either.
        if (asked.Col >= aGrid.ColCount() || asked.Row >= aGrid.RowCount())
            GetLogger()->Warn(QStringLiteral("Индикатор \"%s\": ячейка (%s) вне сетки панели; индикатор помещён в ячейку (%s)"),
                              {name, CellText(asked), CellText(block)}, {});
        cell->SetBounds(block);
        aGrid.UpdateGridCellControl(cell);
        // Recorded at once, so that the next sibling sees this block as taken.
        taken->Take(block);
        return true;
    }
    // Outside input: what stays outside or lies over another cell goes to
    // the first free block of its size, so nothing is hidden under another.
    const QString why = inside ? QStringLiteral("занята другим индикатором") : QStringLiteral("вне сетки панели");
    // The span is cut to what the grid can hold: in 6 columns a block of 9 x 1 looks for 6 x 1,
    // and one of 0 x 1 looks for 1 x 1. std::clamp requires the grid to have at least one column
    // and one row.
    TGridCell free{.ColSize = std::clamp(block.ColSize, 1, aGrid.ColCount()), .RowSize = std::clamp(block.RowSize, 1, aGrid.RowCount())};
    if (!taken->FindFirstFree(free)) {
        GetLogger()->Warn(QStringLiteral("Индикатор \"%s\": ячейка (%s) %s, свободной ячейки нет; индикатор пропущен"),
                          {name, CellText(block), why}, {});
        return false;
    }
    GetLogger()->Warn(QStringLiteral("Индикатор \"%s\": ячейка (%s) %s; индикатор помещён в ячейку (%s)"),
                      {name, CellText(block), why, CellText(free)}, {});
    cell->SetBounds(free);
    aGrid.UpdateGridCellControl(cell);
    taken->Take(free);
    return true;
}

void TIndicatorsContainer::LoadControlProps(const IIndicatorPtr& aIndicator) {
    QWidget* control = aIndicator->GetControl();
    const ILyxXmlNodePtr node = aIndicator->XML();
    // Placing goes before Load, so an element without a cell is given up before its properties and
    // children are loaded. A control whose parent is no grid panel, such as one on a plain widget,
    // skips this.
    if (auto* grid = dynamic_cast<TLyxGridPanel*>(control->parentWidget()); grid && !PlaceInCell(aIndicator, *grid))
        throw ENoGridCell(Format(QStringLiteral("Нет места для индикатора: %s"), {aIndicator->DisplayText()}));
    aIndicator->Load();
    const ILyxXmlNodePtr controls = Child(node, kControls);
    if (!controls) {
        if (auto* grid = dynamic_cast<TLyxGridPanel*>(control)) grid->UpdateSizes();
        return;
    }
    // Deleting a child changes the live list, so the loop walks a copy. Only indicators go, which
    // lets a second load replace the children instead of doubling them; other child objects stay.
    const QObjectList children = control->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (dynamic_cast<IIndicator*>(*it)) delete *it;
    // The children take their tab order together, after the last one, and
    // their places among those placed before them.
    const TTabOrderBatch tabOrder(control);
    auto* panel = dynamic_cast<TLyxGridPanel*>(control);
    // Counted after the old children are deleted and before new ones exist, so a new child never
    // finds its own cell taken.
    if (panel) fPlacing.emplace_back(panel, OccupancyOf(*panel, nullptr));
    // Runs on exceptions as well; otherwise a panel whose load failed would stay the innermost
    // entry, and later placements could use its outdated count.
    const auto placed = qScopeGuard([&] {
        if (panel) fPlacing.pop_back();
    });
    for (const ILyxXmlNodePtr& child : ElementChildren(controls)) {
        // The short code wins when an element has both: cn="ttv" with ClassName="TOther" is looked
        // up by "ttv".
        const TIndicatorClass* cls = Has(child, kCN) ? IndicatorClasses().FindClassByCN(child->GetAttrs(kCN))
                                                     : IndicatorClasses().FindClassByClassName(AttrText(child, kClassName));
        if (!cls) {
            // A kind this program does not know: the rest of the dashboard still loads.
            GetLogger()->Error(QStringLiteral("Class not found: %s"), {AttrsToXmlText(child->Attributes())}, {});
            continue;
        }
        try {
            AddControl(control, *cls, child);
        } catch (const ENoGridCell&) {
            // Logged where the place was sought; the element stays in the document.
        }
    }
    if (auto* grid = dynamic_cast<TLyxGridPanel*>(control)) grid->UpdateSizes();
}

IIndicatorPtr TIndicatorsContainer::NewRootPanel(QWidget* aParent) {
    CheckAssigned(fIndicatorsList, QStringLiteral("TIndicatorsContainer.NewRootPanel"), QStringLiteral("IndicatorsList"));
    if (fRootPanel) {
        QWidget* old = fRootPanel->GetControl();
        // The handle is dropped before the widget is deleted, so RootPanel() does not return the
        // old panel while it is being destroyed.
        fRootPanel.reset();
        delete old;
    }
    fIndicatorsList->Clear();
    IIndicator* made = TDunelGridPanel::Class().Create(fOwner);
    QWidget* control = made->GetControl();
    try {
        made->SetIndicatorsList(fIndicatorsList);
        fRootPanel = HandleOf(made);
        if (aParent) control->setParent(aParent);
        SetAlign(control, alClient);
        Subscribe(fRootPanel);
    } catch (...) {
        // The former root is already deleted at this point, so after a failure here the container
        // has no root panel.
        fRootPanel.reset();
        delete control;
        throw;
    }
    control->show();
    return fRootPanel;
}

IIndicatorPtr TIndicatorsContainer::BuildRootPanel(QWidget* aParent, const ILyxXmlNodePtr& aRootPanelNode) {
    // Checked ahead of NewRootPanel, which deletes the present dashboard, so that a missing node
    // does not cost the user what is on the screen.
    CheckAssigned(aRootPanelNode, QStringLiteral("TIndicatorsContainer.BuildRootPanel"), QStringLiteral("RootPanel"));
    const IIndicatorPtr root = NewRootPanel(aParent);
    root->SetXML(aRootPanelNode);
    LoadControlProps(root);
    // Waits until the whole tree stands, since it starts from the root and the children exist only
    // after LoadControlProps.
    CheckIndicatorsVisibleForUser(root->GetControl());
    return root;
}

void TIndicatorsContainer::SaveDashboard() {
    CheckAssigned(fIndicatorsList, QStringLiteral("TIndicatorsContainer.SaveDashboard"), QStringLiteral("IndicatorsList"));
    for (const IIndicatorPtr& indicator : fIndicatorsList->ToArray()) {
        QWidget* control = indicator->GetControl();
        if (auto* grid = dynamic_cast<TLyxGridPanel*>(control->parentWidget()))
            if (const std::shared_ptr<IGridPanelCell> cell = grid->Cells()->FindItemByControl(control)) {
                // The cell comes from the grid, not from what the element once asked: a block
                // loaded with x 5 and xw 3 into 6 columns is saved with x 3. Elements left out at
                // loading have no indicator, so this loop does not touch them.
                const ILyxXmlNodePtr node = indicator->XML();
                node->SetAttrInt(QStringLiteral("x"), cell->Col());
                node->SetAttrInt(QStringLiteral("xw"), cell->ColSize());
                node->SetAttrInt(QStringLiteral("y"), cell->Row());
                node->SetAttrInt(QStringLiteral("yh"), cell->RowSize());
            }
        indicator->Save();
    }
}

IIndicatorPtr TIndicatorsContainer::NewControl(QWidget* aParent, const TIndicatorClass& aControlClass,
                                               const ILyxXmlNodePtr& aControlsXMLNode) {
    if (!aControlsXMLNode) throw Exception(QStringLiteral("AControlsXMLNode not assigned!"));
    const ILyxXmlNodePtr node = aControlsXMLNode->AddElement(QStringLiteral("c"));
    // A provisional place, needed because PlaceInCell refuses an element without "x". If cell 0, 0
    // is taken, the element moves to the first free cell there.
    node->SetAttrInt(QStringLiteral("x"), 0);
    node->SetAttrInt(QStringLiteral("y"), 0);
    node->SetAttrInt(QStringLiteral("xw"), 1);
    node->SetAttrInt(QStringLiteral("yh"), 1);
    const IIndicatorPtr indicator = AddControl(aParent, aControlClass, node);
    const std::optional<TIndicatorClassItem> item = IndicatorClasses().FindIndicatorData(aControlClass);
    // Written so that a later load can find the kind again; a class without registered data is
    // stored under its class name.
    node->SetAttrs(kCN, item ? item->CN : indicator->ClsName());
    QWidget* control = indicator->GetControl();
    auto* grid = dynamic_cast<TLyxGridPanel*>(control->parentWidget());
    // On a grid the control starts at the point last pressed there, elsewhere it keeps its
    // position. This happens before the nearest empty cell is sought and the grid is realigned.
    control->setGeometry(QRect(grid ? grid->LastMouseDownPoint() : control->pos(), QSize(50, 100)));
    if (grid) {
        if (const std::shared_ptr<IGridPanelCell> cell = grid->FindControlGridCell(control)) grid->SetFirstNearestEmptyCell(cell);
        grid->Realign();
    }
    return indicator;
}

} // namespace dunel
