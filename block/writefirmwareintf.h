#pragma once
// Programming as the rest of the program asks for it: a programming request
// gathers controller images and EEPROM pieces and is started on the main
// thread, which shows the programming window and runs it; the work tab keeps
// at most one such request under assembly in its provider, so that several
// EEPROM writes can add to one programming run.
//
// Threads: the provider and the lists of a request under assembly are used
// by one thread at a time (the writer's, as a rule the main thread). Start
// may be called from any thread; it waits until programming has ended.

#include "block/blocktypes.h"
#include "block/request.h"
#include "generics/collections/interfacedlist.h"
#include "orn/model/firmwareapi.h"

#include <QString>
#include <memory>

namespace dunel {

class TInterfaceContainer;

class IWriteFirmwareRequest : public virtual IRequest {
public:
    static constexpr const char* InterfaceName = "IWriteFirmwareRequest";
    // The EEPROM pieces to write, in order; the same piece may come twice.
    virtual std::shared_ptr<IList<IEEPROMData>> EEPROM() = 0;
    // The images to write; an image already listed is not listed again.
    virtual std::shared_ptr<IList<IImageData>> ImageDataList() = 0;
    virtual QString FirmwareID() = 0;
    virtual void SetFirmwareID(const QString& aValue) = 0;
    virtual TWriteFirmwareID WriteFirmwareID() = 0;
    virtual void SetWriteFirmwareID(TWriteFirmwareID aValue) = 0;
    // Runs the programming window with the tab's registry on the main thread
    // and waits for it; true when programming succeeded.
    virtual bool Start(TInterfaceContainer* aInterfaceContainer) = 0;
};

using IWriteFirmwareRequestPtr = std::shared_ptr<IWriteFirmwareRequest>;

// A service of the work tab's registry.
class IWriteFirmwareRequestProvider {
public:
    static constexpr const char* InterfaceName = "IWriteFirmwareRequestProvider";
    virtual ~IWriteFirmwareRequestProvider() = default;
    virtual bool IsExistWriteFirmwareRequest() = 0;
    // The request held, or a new one (needing a connection) when none is.
    virtual IWriteFirmwareRequestPtr GetWriteFirmwareRequest() = 0;
    // Forgets the request held.
    virtual void CloseWriteFirmwareRequest() = 0;
};

} // namespace dunel
