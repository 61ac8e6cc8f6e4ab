#pragma once
// A developer's edit window (the rules editor and its kind): the shell
// shows and hides it and keeps its layout in an element of the desktop
// file. Main thread only.

#include "foundation/xml/xmltypes.h"

class QWidget;

namespace dunel {

class IDevelopEditForm {
public:
    virtual ~IDevelopEditForm() = default;
    // The window itself.
    virtual QWidget* GetForm() = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // The element of the desktop file that keeps the layout; may be none.
    virtual ILyxXmlNodePtr GetDesktopXMLNode() = 0;
    // Also loads the layout from the element.
    virtual void SetDesktopXMLNode(const ILyxXmlNodePtr& aValue) = 0;
    virtual void DesktopLoad() = 0;
    virtual void DesktopSave() = 0;
};

} // namespace dunel
