#pragma once
// The property editor panel as its parts and hosts see it: it fills a
// container control with the editors of a property tree (Init) and takes
// them away again (Clear). The implementation is TCustomXMLPropertiesManager
// (propmanager.h). Main thread only.

#include "customprops/interfaces.h"

class QWidget;

namespace dunel {

class ICustomXMLPropertiesManager {
public:
    static constexpr const char* InterfaceName = "ICustomXMLPropertiesManager";

    virtual ~ICustomXMLPropertiesManager() = default;
    // Rows offer the customise switch.
    virtual bool CanCustomizeModeChange() = 0;
    // Rows edit the customised values and show only what may be customised.
    virtual bool CustomizeMode() = 0;
    // Both setters only store the flag: rows already built keep their mode.
    virtual void SetCanCustomizeModeChange(bool aValue) = 0;
    virtual void SetCustomizeMode(bool aValue) = 0;
    // Removes what the panel generated in the container: in a page control
    // the generated pages, elsewhere every child control.
    virtual void Clear(QWidget* aParentControl) = 0;
    // Rebuilds the container for a tree.
    virtual void Init(QWidget* aParentControl, const ICustomXMLPropertiesPtr& aProps) = 0;
    // Adds the editors of one tree level below what the container holds.
    virtual void CreateEditors(QWidget* aParentControl, const ICustomXMLPropertiesPtr& aProps) = 0;
};

} // namespace dunel
