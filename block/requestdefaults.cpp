#include "block/requestdefaults.h"

namespace dunel {

void TBlockModeRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    CheckBlockOp(aBlockOp);
    if (fBlockMode == bmLoader) aBlockOp->GoToLoader();
    else if (fBlockMode == bmWork) aBlockOp->GoToWork();
}

void TWriteClientIDRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    CheckBlockOp(aBlockOp);
    try {
        aBlockOp->WriteClientID(fClientID);
    } catch (const ERestarted&) {
        // A controller takes a new identifier by restarting: what it took
        // is read below, as after any restart.
    }
    aBlockOp->InitSession();
    aBlockOp->RequestInfo(true);
    fConnectionChanged = true;
}

void TWriteFirmwareIDRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    CheckBlockOp(aBlockOp);
    aBlockOp->WriteFirmwareID(fFirmwareID);
    aBlockOp->InitSession();
    aBlockOp->RequestInfo(true);
}

} // namespace dunel
