/*
 * Fills a two-part window from an indicator's property trees and refills it as the indicator's
 * events arrive. SetInterfaceContainer has to come before SetIndicator, because it makes the
 * property manager that both fill methods need. SetIndicator then moves the event subscription to
 * the new indicator and rebuilds both parts, while a style event rebuilds only the lower one. When
 * the indicator reports its destruction, the form drops its handle and empties its pages.
 */
#include "indicators/framework/customizationform.h"

#include "controls/align.h"
#include "customprops/interfaces.h"
#include "customprops/ui/propmanager.h"
#include "foundation/ui/guard.h"
#include "indicators/framework/indicatorclasses.h"

#include <QGroupBox>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace dunel {

namespace {

// What the user knows an indicator by: the header (or footer) a panel
// shows, else the caption of its kind ("Переключатель вкладок"); its name
// is the package's own and means nothing to him.
QString UserCaption(IIndicator& aIndicator) {
    // The header's text wins over the footer's. An empty text counts as missing, so the search
    // goes on to the next path and then to the kind.
    if (const ICustomXMLPropertiesPtr props = aIndicator.Props())
        for (const QString& path : {QStringLiteral("Header\\Text"), QStringLiteral("Footer\\Text")})
            if (const ICustomXMLPropertyPtr text = props->FindPropertyByFullName(path); text && !text->Value().isEmpty())
                return text->Value();
    const QString className = aIndicator.GetClassName();
    // Keeps what follows the last backslash: "Ввод параметров\Поле ввода" gives "Поле ввода", and
    // a name without a backslash comes back whole.
    for (const TIndicatorClassItem& kind : IndicatorClasses().Items())
        if (kind.AClass && kind.AClass->ClassName == className) return kind.Name.section(u'\\', -1);
    return {};
}

} // namespace

TCustomizationForm::TCustomizationForm(QWidget* aOwner) : QWidget(aOwner, Qt::Window) {
    setObjectName(QStringLiteral("CustomizationForm"));
    // Closing deletes the form, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Пользовательские предпочтения"));
    fSplitter = new QSplitter(Qt::Vertical, this);
    fSplitter->setObjectName(QStringLiteral("Splitter1"));
    fSplitter->setChildrenCollapsible(false);
    SetAlign(fSplitter, alClient);
    SetPadding(this, QMargins(6, 6, 6, 6));
    fPcProps = new QTabWidget(fSplitter);
    fPcProps->setObjectName(QStringLiteral("pcProps"));
    fGbStyle = new QGroupBox(QStringLiteral("gbStyle"), fSplitter);
    fGbStyle->setObjectName(QStringLiteral("gbStyle"));
    fPcStyleProps = new QTabWidget(fGbStyle);
    fPcStyleProps->setObjectName(QStringLiteral("pcStyleProps"));
    auto* styleLayout = new QVBoxLayout(fGbStyle);
    styleLayout->addWidget(fPcStyleProps);
    // The indicator's own settings are the ones most often changed.
    fSplitter->setStretchFactor(0, 1);
    fSplitter->setStretchFactor(1, 1);
    resize(kDefaultSize);
    // Multiplying before the integer division keeps the shares exact: a height of 640 gives 352
    // above and 288 below.
    fSplitter->setSizes({kDefaultSize.height() * 11 / 20, kDefaultSize.height() * 9 / 20});
}

TCustomizationForm::~TCustomizationForm() {
    fDestroying = true;
    // Its subscription to the indicator's events ends here.
    fAlive.reset();
}

void TCustomizationForm::SetInterfaceContainer(TInterfaceContainer* aValue) {
    fInterfaceContainer = aValue;
    // Nothing is refilled here. With the indicator already set, the pages would stay as they are,
    // since SetIndicator returns early for the same handle.
    fMan = aValue ? std::make_shared<TCustomXMLPropertiesManager>(aValue) : nullptr;
}

void TCustomizationForm::SetIndicator(const IIndicatorPtr& aValue) {
    // Setting the same indicator again neither subscribes twice nor rebuilds the editors.
    if (aValue == fIndicator) return;
    // Has to run while fIndicator still holds the old indicator; otherwise its events would go on
    // refilling a form that shows another one.
    if (fIndicator) fIndicator->Events()->Unsubscribe(fAlive);
    fIndicator = aValue;
    if (fIndicator)
        fIndicator->Events()->SubscribeFunc(fAlive, [this](const IEventPtr<IIndicator>& aEvent) { IndicatorEvent(aEvent->Code()); });
    Fill();
}

void TCustomizationForm::IndicatorEvent(int32_t aCode) {
    if (fDestroying) return;
    RunGuarded([&] {
        if (aCode == EVENT_CODE_INDICATOR_STYLE) {
            FillStyle();
        } else if (aCode == EVENT_CODE_DESTROY) {
            // Nothing is left to customise: the editors of its trees go.
            SetIndicator(nullptr);
        }
    });
}

void TCustomizationForm::Fill() {
    if (fDestroying || !fMan) return;
    if (!fIndicator) {
        setWindowTitle(QStringLiteral("=== Не выбран индикатор ==="));
        fMan->Clear(fPcProps);
        fMan->Clear(fPcStyleProps);
        fGbStyle->setTitle(QString());
        return;
    }
    const QString caption = UserCaption(*fIndicator);
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Параметры") : QStringLiteral("Параметры \"") + caption + u'"');
    // Set before the first Init; FillStyle relies on it too, as it doesn't set the mode itself.
    fMan->SetCustomizeMode(true);
    fMan->Init(fPcProps, fIndicator->Props());
    FillStyle();
}

void TCustomizationForm::FillStyle() {
    if (fDestroying || !fMan) return;
    // No indicator and an indicator without a style set, such as a page control, end alike: a
    // blank title and no style pages.
    const IIndicatorStylesPtr style = fIndicator ? fIndicator->Style() : nullptr;
    if (!style) {
        fGbStyle->setTitle(QString());
        fMan->Clear(fPcStyleProps);
        return;
    }
    fGbStyle->setTitle(style->Caption());
    fMan->Init(fPcStyleProps, style->Props());
}

bool OpenCustomizationForm(TInterfaceContainer& aRegistry, IIndicator& aIndicator) {
    // The handle the tab's list holds: the form watches the indicator's end through it.
    const IIndicatorPtr handle =
        aIndicator.IndicatorsList()->FindItemBy([&](const IIndicatorPtr& aItem) { return aItem.get() == &aIndicator; });
    auto* form = new TCustomizationForm();
    form->SetInterfaceContainer(&aRegistry);
    form->SetIndicator(handle);
    form->show();
    return true;
}

} // namespace dunel
