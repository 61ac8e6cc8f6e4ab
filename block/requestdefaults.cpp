#include "block/requestdefaults.h"

namespace dunel {

void TBlockModeRequest::Execute(const std::shared_ptr<IBlockOperate>& BlockOp) {
    CheckBlockOp(BlockOp);
    if (fBlockMode == bmLoader) BlockOp->GoToLoader();
    else if (fBlockMode == bmWork) BlockOp->GoToWork();
}

void TWriteClientIDRequest::Execute(const std::shared_ptr<IBlockOperate>& BlockOp) {
    CheckBlockOp(BlockOp);
    BlockOp->WriteClientID(fClientID);
    BlockOp->InitSession();
    BlockOp->RequestInfo(true);
    fConnectionChanged = true;
}

void TWriteFirmwareIDRequest::Execute(const std::shared_ptr<IBlockOperate>& BlockOp) {
    CheckBlockOp(BlockOp);
    BlockOp->WriteFirmwareID(fFirmwareID);
    BlockOp->InitSession();
    BlockOp->RequestInfo(true);
}

} // namespace dunel
