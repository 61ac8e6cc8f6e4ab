#include "indicators/framework/indicatorscontainer.h"

#include "controls/lyxgridpanel.h"
#include "customprops/propxml.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/xml/xmltext.h"
#include "generics/events/eventswithdata.h"
#include "indicators/framework/indicatorslist.h"
#include "indicators/framework/indicatorxml.h"
#include "orn/model/showevents.h"

namespace dunel {

using namespace propxml;

namespace {

const QString kControls = QStringLiteral("Controls");
const QString kCN = QStringLiteral("cn");
const QString kClassName = QStringLiteral("ClassName");
const QString kWhere = QStringLiteral("Индикатор");

} // namespace

TIndicatorsContainer::TIndicatorsContainer(QWidget* aOwner) : fOwner(aOwner) {}

std::shared_ptr<TIndicatorsContainer> TIndicatorsContainer::Make(QWidget* aOwner) {
    auto container = std::make_shared<TIndicatorsContainer>(aOwner);
    container->fEvents = std::make_shared<TEventsWithData<IIndicatorsContainer, IIndicator>>(
        container->SelfAs<IIndicatorsContainer>(), IndicatorEventCodes());
    return container;
}

std::shared_ptr<IEventsWithData<IIndicatorsContainer, IIndicator>> TIndicatorsContainer::Events() { return fEvents; }

void TIndicatorsContainer::FillPlaces(TTabPlaces& aPlaces, std::shared_ptr<IShowEvents> aNotifications) {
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
        made->SetIndicatorsList(fIndicatorsList);
        indicator = HandleOf(made);
        if (aParent && !control->isWindow()) control->setParent(aParent);
        made->Events()->SubscribeFunc(SelfAs<IIndicatorsContainer>(), [this](const IEventPtr<IIndicator>& aEvent) { IndicatorEvent(aEvent); });
        made->SetXML(aXMLNode);
        LoadControlProps(indicator);
    } catch (...) {
        // What failed here is not half left on the dashboard.
        delete control;
        throw;
    }
    return indicator;
}

void TIndicatorsContainer::LoadControlProps(const IIndicatorPtr& aIndicator) {
    QWidget* control = aIndicator->GetControl();
    const ILyxXmlNodePtr node = aIndicator->XML();
    if (auto* grid = dynamic_cast<TLyxGridPanel*>(control->parentWidget())) {
        if (!Has(node, QStringLiteral("x")))
            throw Exception(Format(QStringLiteral("Не найдены данные позиции для индикатора: %s"), {aIndicator->DisplayText()}));
        const std::shared_ptr<IGridPanelCell> cell = grid->FindControlGridCell(control);
        if (!cell) throw Exception(Format(QStringLiteral("Не найдена ячейка для индикатора: %s"), {aIndicator->DisplayText()}));
        TGridCell block{.Col = ReadIntAttr(node, QStringLiteral("x"), 0, kWhere),
                        .Row = ReadIntAttr(node, QStringLiteral("y"), 0, kWhere),
                        .ColSize = ReadIntAttr(node, QStringLiteral("xw"), 1, kWhere),
                        .RowSize = ReadIntAttr(node, QStringLiteral("yh"), 1, kWhere)};
        // Kept inside the grid; a span wider than the grid starts at 0.
        if (block.Col + block.ColSize > grid->ColCount()) block.Col = std::max(0, grid->ColCount() - block.ColSize);
        if (block.Row + block.RowSize > grid->RowCount()) block.Row = std::max(0, grid->RowCount() - block.RowSize);
        cell->SetBounds(block);
        grid->UpdateGridCellControl(cell);
    }
    aIndicator->Load();
    const ILyxXmlNodePtr controls = Child(node, kControls);
    if (!controls) {
        if (auto* grid = dynamic_cast<TLyxGridPanel*>(control)) grid->UpdateSizes();
        return;
    }
    const QObjectList children = control->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (dynamic_cast<IIndicator*>(*it)) delete *it;
    for (const ILyxXmlNodePtr& child : ElementChildren(controls)) {
        const TIndicatorClass* cls = Has(child, kCN) ? IndicatorClasses().FindClassByCN(child->GetAttrs(kCN))
                                                     : IndicatorClasses().FindClassByClassName(AttrText(child, kClassName));
        if (!cls) {
            // A kind this program does not know: the rest of the dashboard still loads.
            GetLogger()->Error(QStringLiteral("Class not found: %s"), {AttrsToXmlText(child->Attributes())}, {});
            continue;
        }
        AddControl(control, *cls, child);
    }
    if (auto* grid = dynamic_cast<TLyxGridPanel*>(control)) grid->UpdateSizes();
}

IIndicatorPtr TIndicatorsContainer::NewControl(QWidget* aParent, const TIndicatorClass& aControlClass,
                                               const ILyxXmlNodePtr& aControlsXMLNode) {
    if (!aControlsXMLNode) throw Exception(QStringLiteral("AControlsXMLNode not assigned!"));
    const ILyxXmlNodePtr node = aControlsXMLNode->AddElement(QStringLiteral("c"));
    node->SetAttrInt(QStringLiteral("x"), 0);
    node->SetAttrInt(QStringLiteral("y"), 0);
    node->SetAttrInt(QStringLiteral("xw"), 1);
    node->SetAttrInt(QStringLiteral("yh"), 1);
    const IIndicatorPtr indicator = AddControl(aParent, aControlClass, node);
    const std::optional<TIndicatorClassItem> item = IndicatorClasses().FindIndicatorData(aControlClass);
    node->SetAttrs(kCN, item ? item->CN : indicator->ClsName());
    QWidget* control = indicator->GetControl();
    auto* grid = dynamic_cast<TLyxGridPanel*>(control->parentWidget());
    control->setGeometry(QRect(grid ? grid->LastMouseDownPoint() : control->pos(), QSize(50, 100)));
    if (grid) {
        if (const std::shared_ptr<IGridPanelCell> cell = grid->FindControlGridCell(control)) grid->SetFirstNearestEmptyCell(cell);
        grid->Realign();
    }
    return indicator;
}

} // namespace dunel
