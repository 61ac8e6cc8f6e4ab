#pragma once
// The property editor panel: turns any property tree into editing controls
// at run time. A host hands it a container control and a tree; the panel
// fills the container with one row per property (TPropWControl), a group
// box for each group property, a tab page for each page property and a
// records panel for each property with repeating records, and every edit
// goes straight into the tree.
//
//   auto panel = std::make_shared<TCustomXMLPropertiesManager>(&tab.Registry());
//   panel->SetCustomizeMode(false);
//   panel->SetOnEditorChange([this](QObject*) { MarkModified(); });
//   panel->Init(pageControl, condition->Props());
//
// In customise mode only what the user may customise is shown, and rows
// write the customised values. The panel looks the tab's media library and
// module constants up in the registry each time it builds rows.
//
// The panel lives as long as its host screen; what it builds belongs to the
// container. Main thread only.

#include "customprops/ui/propmanagerintf.h"
#include "foundation/interfaced.h"

#include <QPointer>
#include <functional>
#include <memory>

class QObject;
class QTabWidget;

namespace dunel {

class IModConsts;
class TInterfaceContainer;
class TPropWControl;

class TCustomXMLPropertiesManager : public ICustomXMLPropertiesManager, public TInterfacedObject {
public:
    using TNotifyEvent = std::function<void(QObject* aSender)>;

    // ENotAssigned without a registry.
    explicit TCustomXMLPropertiesManager(TInterfaceContainer* aInterfaceContainer);
    ~TCustomXMLPropertiesManager() override;

    bool CanCustomizeModeChange() override { return fCanCustomizeModeChange; }
    bool CustomizeMode() override { return fCustomizeMode; }
    void SetCanCustomizeModeChange(bool aValue) override { fCanCustomizeModeChange = aValue; }
    void SetCustomizeMode(bool aValue) override { fCustomizeMode = aValue; }
    void Clear(QWidget* aParentControl) override;
    void Init(QWidget* aParentControl, const ICustomXMLPropertiesPtr& aProps) override;
    void CreateEditors(QWidget* aParentControl, const ICustomXMLPropertiesPtr& aProps) override;

    // The tab's media library and module constants (EInterfaceNotFound
    // when the registry has no such service).
    std::shared_ptr<IMediaLib> MediaLib();
    std::shared_ptr<IModConsts> ModConsts();
    // Raised after any edit made through the panel.
    void SetOnEditorChange(TNotifyEvent aValue) { fOnEditorChange = std::move(aValue); }

    // The FullXMLName of the property whose row holds aControl; empty
    // outside rows.
    QString GetFocusedControlPath(QWidget* aControl);
    // Brings every row under aRoot whose property has that path into view
    // (its pages become active) and gives its value control the focus.
    void SetFocusedControlPath(QWidget* aRoot, const QString& aValue);
    // The row under aWinControl focused most recently, or null.
    TPropWControl* GetFocusedChild(QWidget* aWinControl);

private:
    // Where a page property's page goes (a new page, tagged as generated).
    QWidget* NewPage(QWidget* aContainer, const ICustomXMLPropertiesPtr& aProps, const QString& aCaption);
    QTabWidget* NewPageControl(QWidget* aContainer);
    void WatchPages(QTabWidget* aPageControl);
    void PageChanged(QTabWidget* aPageControl);
    void EditorChanged(QWidget* aSender);
    void RaiseEditorChange(QObject* aSender);
    std::weak_ptr<ICustomXMLPropertiesManager> Weak() { return WeakSelfAs<ICustomXMLPropertiesManager>(); }

    TInterfaceContainer* fInterfaceContainer;
    bool fCustomizeMode = false;
    bool fCanCustomizeModeChange = true;
    TNotifyEvent fOnEditorChange;
    // The receiver of the panel's connections: they end with the panel.
    std::unique_ptr<QObject> fReceiver;
};

} // namespace dunel
