#include "block/requestdefaults.h"

namespace dunel {

void TBlockModeRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    CheckBlockOp(aBlockOp);
    if (fBlockMode == bmLoader) aBlockOp->GoToLoader();
    else if (fBlockMode == bmWork) aBlockOp->GoToWork();
}

void TWriteClientIDRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    CheckBlockOp(aBlockOp);
    aBlockOp->WriteClientID(fClientID);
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
