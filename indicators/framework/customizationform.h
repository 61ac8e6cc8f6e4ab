#pragma once
// The window "Пользовательские предпочтения" in which a user changes what
// may be customised of one indicator and of the style set it wears: the
// indicator's settings above, the style set's below (in a group box named
// after the style set), both built by the property editor panel in
// customise mode, so values go into the user's layer of the trees. A style
// set applied to the indicator while the window is open (by a rule style,
// say) replaces the lower part.
//
// The indicator's "Параметры..." opens one (TIndicatorCustomControl::
// Customize, through the handler RegisterIndicatorFramework installs);
// several may be open at once. The window has no owner, shows without
// blocking and frees itself when closed; it forgets an indicator that is
// destroyed meanwhile.
//
// Main thread only.

#include "generics/events/events.h"
#include "indicators/framework/indicatorintf.h"

#include <QWidget>
#include <memory>

class QGroupBox;
class QSplitter;
class QTabWidget;

namespace dunel {

class ICustomXMLPropertiesManager;

class TCustomizationForm : public QWidget {
public:
    static constexpr QSize kDefaultSize{480, 640};

    explicit TCustomizationForm(QWidget* aOwner = nullptr);
    ~TCustomizationForm() override;

    // The tab's registry (it outlives the form's use of it); makes the
    // property editor panel for it.
    void SetInterfaceContainer(TInterfaceContainer* aValue);
    IIndicatorPtr Indicator() const { return fIndicator; }
    // Binds the form to an indicator (none: empty) and fills it.
    void SetIndicator(const IIndicatorPtr& aValue);

    QSplitter* Splitter() const { return fSplitter; }
    QTabWidget* PropsPages() const { return fPcProps; }
    QGroupBox* StyleBox() const { return fGbStyle; }
    QTabWidget* StylePropsPages() const { return fPcStyleProps; }

private:
    void Fill();
    void FillStyle();
    void IndicatorEvent(int32_t aCode);

    QSplitter* fSplitter;
    QTabWidget* fPcProps;
    QGroupBox* fGbStyle;
    QTabWidget* fPcStyleProps;
    std::shared_ptr<ICustomXMLPropertiesManager> fMan;
    IIndicatorPtr fIndicator;
    TInterfaceContainer* fInterfaceContainer = nullptr;
    // The form as a subscriber: its subscriptions end with it.
    std::shared_ptr<char> fAlive = std::make_shared<char>(0);
    bool fDestroying = false;
};

// Opens a customisation window for aIndicator of the tab with aRegistry;
// the handler of TIndicatorCustomControl::Customize. True.
bool OpenCustomizationForm(TInterfaceContainer& aRegistry, IIndicator& aIndicator);

} // namespace dunel
