#pragma once
// The main window's list of its main tabs, as other parts reach it through
// the global registry (the main window implements and registers it). The
// tabs are widgets the main window owns: the pointers are valid while the
// tab is in the list.
//
// Main thread only.

#include <cstdint>

namespace dunel {

class TCustomMainFrame;

class IAppChilds {
public:
    static constexpr const char* InterfaceName = "IAppChilds";
    virtual ~IAppChilds() = default;

    // The tab shown; null for none. Setting it deactivates the shown one
    // and activates the new one.
    virtual TCustomMainFrame* ActiveMainFrame() = 0;
    virtual void SetActiveMainFrame(TCustomMainFrame* aValue) = 0;
    // The tabs in strip order.
    virtual TCustomMainFrame* GetMainFrames(int32_t aIndex) = 0;
    virtual int32_t MainFramesCount() = 0;
    // The work or archive tab activated last (else the first of its kind);
    // null when there is none.
    virtual TCustomMainFrame* LastWorkMainFrame() = 0;
    virtual TCustomMainFrame* LastArchiveMainFrame() = 0;
};

} // namespace dunel
