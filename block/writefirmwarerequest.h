#pragma once
// Programming a firmware package into the controller as one request: the
// connection thread runs it against the session. It brings the controller
// into its loader (or, when forced, waits for the power cycle that lands in
// the loader), writes every block of every image page by page, the EEPROM
// data and the firmware name, ends programming and returns the controller
// to its work program. Each step goes to the progress object, which may
// stop the run at the steps where stopping is safe; the outcome goes to the
// callback, never out of Execute as an exception.
//
// Everything that can be refused without the controller (the firmware
// name's length, each block's place in memory, blocks that overlap, EEPROM
// pieces past the end of memory) is refused before the first byte goes
// out, so programming never stops half-way for a reason it could have seen
// at the start.
//
// The run is for the controller it was queued for: one unknown since a gap
// is read again first, another one is refused. A gap while the package goes
// in (a restart heard, sends given up, the port opened anew) ends the run
// before anything more is written, since the controller on the line may be
// another; and a check after programming answered by another controller
// confirms nothing: the run fails. A forced run has no controller to hold to.
//
// Threads: the requester fills the request (lists, name, switches) before
// queueing it; Execute runs on the connection thread; Start may be called
// from any thread and runs the programming window on the main thread,
// waiting for it.

#include "block/blocktypes.h"
#include "block/request.h"
#include "foundation/clock.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/interfacedlist.h"
#include "generics/collections/sync.h"
#include "orn/model/firmwareapi.h"

#include <QString>
#include <memory>
#include <mutex>

namespace dunel {

class IWriteFirmwareRequest : public virtual IRequest {
public:
    static constexpr const char* InterfaceName = "IWriteFirmwareRequest";
    // Duplicates kept.
    virtual std::shared_ptr<IList<IEEPROMData>> EEPROM() = 0;
    // An image already in the list is not added again.
    virtual std::shared_ptr<IList<IImageData>> ImageDataList() = 0;
    virtual QString FirmwareID() = 0;
    virtual void SetFirmwareID(const QString& aValue) = 0;
    virtual TWriteFirmwareID WriteFirmwareID() = 0;
    virtual void SetWriteFirmwareID(TWriteFirmwareID aValue) = 0;
    // Runs the programming window with the tab's registry on the main
    // thread and waits for it; true when programming succeeded.
    virtual bool Start(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer) = 0;
};

// The work tab's request under assembly, which other parts add to.
class IWriteFirmwareRequestProvider {
public:
    static constexpr const char* InterfaceName = "IWriteFirmwareRequestProvider";
    virtual ~IWriteFirmwareRequestProvider() = default;
    virtual bool IsExistWriteFirmwareRequest() = 0;
    // The held request; a new one (not forced) when none is held.
    virtual std::shared_ptr<IWriteFirmwareRequest> GetWriteFirmwareRequest() = 0;
    virtual void CloseWriteFirmwareRequest() = 0;
};

// The programming window as the controller link sees it: the visual part
// registers one in the global registry at start-up. Main thread only.
class IWriteFirmwareRunner {
public:
    static constexpr const char* InterfaceName = "IWriteFirmwareRunner";
    virtual ~IWriteFirmwareRunner() = default;
    // Shows the window, runs the request in it, closes it; true on success.
    virtual bool Run(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer,
                     const std::shared_ptr<IWriteFirmwareRequest>& aRequest) = 0;
};

class TWriteFirmwareRequest : public TCustomRequest, public virtual IWriteFirmwareRequest {
public:
    // A forced programming catches the loader at power-up, so it runs
    // without a connected controller.
    explicit TWriteFirmwareRequest(bool aForceProg);

    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TWriteFirmwareRequest"); }

    std::shared_ptr<IList<IEEPROMData>> EEPROM() override { return fEEPROM; }
    std::shared_ptr<IList<IImageData>> ImageDataList() override { return fImageDataList; }
    QString FirmwareID() override { return fFirmwareID.Value(); }
    void SetFirmwareID(const QString& aValue) override { fFirmwareID.SetValue(aValue); }
    TWriteFirmwareID WriteFirmwareID() override { return fWriteFirmwareID.Value(); }
    void SetWriteFirmwareID(TWriteFirmwareID aValue) override { fWriteFirmwareID.SetValue(aValue); }
    bool Start(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer) override;

    bool ForceProg() const { return fForceProg; }
    // The pause after the return to the work program, milliseconds.
    int32_t WaitAfterProgMS() { return fWaitAfterProgMS.Value(); }
    void SetWaitAfterProgMS(int32_t aValue) { fWaitAfterProgMS.SetValue(aValue); }
    // The time source of the waits (tests use the session's virtual clock).
    void SetClock(std::shared_ptr<IClock> aClock);

    // The firmware name's field in the controller.
    static constexpr int32_t kFirmwareIdSize = 16;

private:
    struct TBrickStep;
    struct TPlan;

    TPlan CheckedPlan();
    void DoProgress(int32_t aPosition, int32_t aMaximum, bool aAbortable, const QString& aMessage);
    void Run(INewBlockOperate& aOp, const TPlan& aPlan);
    void WaitForPowerCycle(INewBlockOperate& aOp, int32_t aTotal);
    void ReachLoader(INewBlockOperate& aOp, int32_t aTotal);
    // The name, the images, the EEPROM, the name again and the end of
    // programming.
    void WriteAll(INewBlockOperate& aOp, const TPlan& aPlan, int32_t& aStep);
    void WriteImages(INewBlockOperate& aOp, const TPlan& aPlan, int32_t& aStep);
    void Log(TLogTypeCode aCode, const QString& aText, FormatArgs aArgs = {});

    const bool fForceProg;
    std::shared_ptr<IList<IImageData>> fImageDataList;
    std::shared_ptr<IList<IEEPROMData>> fEEPROM;
    TSync<QString> fFirmwareID;
    TSync<TWriteFirmwareID> fWriteFirmwareID{wfNone};
    TSync<int32_t> fWaitAfterProgMS{0};
    TSync<std::shared_ptr<IClock>> fClock;
};

// Thread-safe: the EEPROM sensor reaches it from the connection thread.
class TWriteFirmwareRequestProvider : public IWriteFirmwareRequestProvider, public TInterfacedObject {
public:
    bool IsExistWriteFirmwareRequest() override;
    std::shared_ptr<IWriteFirmwareRequest> GetWriteFirmwareRequest() override;
    void CloseWriteFirmwareRequest() override;

private:
    std::mutex fLock;
    std::shared_ptr<IWriteFirmwareRequest> fRequest;
};

} // namespace dunel
