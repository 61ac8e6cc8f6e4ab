/*
 * Maps each command request to one operation of the session. Create pairs the request with a
 * callback around the requester's procedure; Execute later hands a lambda to ExecuteWithCallback,
 * which runs it and reports success or failure through that callback. Block reads fill the
 * callback's Data, while flash requests fill its data-part pairs and therefore insist on the
 * data-parts callback. TSendRequest goes its own way: it calls RunForKnown itself and lets errors
 * reach the caller.
 */
#include "block/requestcommands.h"

#include "foundation/format.h"

namespace dunel::commands {

namespace {

// The reference holds no count; the callback lives on through the request that owns it. A callback
// of another class gives null in the cast and raises.
TDataPartsDelegatedResponseCallback& DataPartsCallback(const std::shared_ptr<IResponseCallback>& aCallback) {
    auto* callback = dynamic_cast<TDataPartsDelegatedResponseCallback*>(aCallback.get());
    if (!callback) throw Exception(QStringLiteral("ResponseCallback is NOT TDataPartsDelegatedResponseCallback"));
    return *callback;
}

} // namespace

// Takes int32_t so that a larger or negative size arrives unchanged: 0 and 255 pass, 256 and -1
// are refused.
void CheckReadDataSize(int32_t aNeedSize) {
    if (aNeedSize < 0 || aNeedSize > 255)
        throw EArgumentOutOfRangeException(Format(QStringLiteral("Размер запрашиваемых данных %d больше 255"), {aNeedSize}));
}

std::shared_ptr<TReadDataRequest> TReadDataRequest::Create(uint8_t aCommand, uint8_t aCommandContinue, uint16_t aNeedSize,
                                                           TResponseProc aProc) {
    return MakeWithCallback<TReadDataRequest, TDelegatedResponseCallback>(std::move(aProc), aCommand, aCommandContinue,
                                                                          aNeedSize);
}

void TReadDataRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    ExecuteWithCallback(aBlockOp, [&](IResponseCallback& aCallback) {
        // Checked inside the operation and not in Create, so that a refusal reaches the requester
        // as the callback's error. A size of 300 throws here, before RequestData is called.
        CheckReadDataSize(fNeedSize);
        aCallback.SetData(aBlockOp->RequestData(fCommand, fCommandContinue, fNeedSize));
    });
}

std::shared_ptr<TReadVarSizeDataRequest> TReadVarSizeDataRequest::Create(uint8_t aCommand, uint8_t aCommandContinue,
                                                                         uint8_t aBufSize, TResponseProc aProc) {
    return MakeWithCallback<TReadVarSizeDataRequest, TDelegatedResponseCallback>(std::move(aProc), aCommand,
                                                                                 aCommandContinue, aBufSize);
}

void TReadVarSizeDataRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    ExecuteWithCallback(aBlockOp, [&](IResponseCallback& aCallback) {
        // NewBlockOperate is called within the operation, so a session without the extended
        // operations is reported through the callback too.
        aCallback.SetData(NewBlockOperate(aBlockOp).RequestVarSizeData(fCommand, fCommandContinue, fBufSize));
    });
}

std::shared_ptr<TReadFixedDataRequest> TReadFixedDataRequest::Create(uint8_t aCommand, uint16_t aExpectedSize,
                                                                     TResponseProc aProc) {
    return MakeWithCallback<TReadFixedDataRequest, TDelegatedResponseCallback>(std::move(aProc), aCommand, aExpectedSize);
}

void TReadFixedDataRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    ExecuteWithCallback(aBlockOp, [&](IResponseCallback& aCallback) {
        aCallback.SetData(NewBlockOperate(aBlockOp).RequestFixedData(fCommand, fExpectedSize));
    });
}

std::shared_ptr<TSendCommandRequest> TSendCommandRequest::Create(uint8_t aCommand, const TBytes& aData, TResponseProc aProc) {
    return MakeWithCallback<TSendCommandRequest, TDelegatedResponseCallback>(std::move(aProc), aCommand, aData);
}

void TSendCommandRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    // The callback parameter is unused because there is no data to store: a requester learns of
    // success from Error being false.
    ExecuteWithCallback(aBlockOp, [&](IResponseCallback&) { aBlockOp->SendCommand(fCommand, fData); });
}

std::shared_ptr<TReadFlashDataRequest> TReadFlashDataRequest::Create(uint16_t aAddr, uint16_t aNeedSize,
                                                                     const TDataParts& aDataParts, uint8_t aCommand,
                                                                     uint8_t aBufSize, TResponseProc aProc) {
    // The callback class is chosen here to match the cast in Execute. SetResponseCallback accepts
    // any callback, so Execute has to check again.
    return MakeWithCallback<TReadFlashDataRequest, TDataPartsDelegatedResponseCallback>(
        std::move(aProc), aAddr, aNeedSize, aDataParts, aCommand, aBufSize);
}

void TReadFlashDataRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    // Stands before ExecuteWithCallback, so a callback of the wrong class is raised to the caller
    // and nothing is sent. ExecuteWithCallback looks the callback up again by itself; the request
    // must keep the same one until Execute returns, or the pairs and the final call would go to
    // different objects.
    TDataPartsDelegatedResponseCallback& callback = DataPartsCallback(ResponseCallback());
    ExecuteWithCallback(aBlockOp, [&](IResponseCallback&) {
        callback.SetDataPartValuePairs(
            NewBlockOperate(aBlockOp).ReadFlashData(fCommand, fAddr, fNeedSize, fDataParts, fBufSize));
    });
}

std::shared_ptr<TWriteFlashDataRequest> TWriteFlashDataRequest::Create(uint16_t aAddr, const TDataPartValuePairs& aDataParts,
                                                                       uint8_t aCommandRead, uint8_t aCommandWrite,
                                                                       uint8_t aBufSize, TResponseProc aProc) {
    return MakeWithCallback<TWriteFlashDataRequest, TDataPartsDelegatedResponseCallback>(
        std::move(aProc), aAddr, aDataParts, aCommandRead, aCommandWrite, aBufSize);
}

// Follows the same order as the flash read: the callback's class is checked first, then the
// session, and only then does the exchange begin.
void TWriteFlashDataRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    TDataPartsDelegatedResponseCallback& callback = DataPartsCallback(ResponseCallback());
    // On failure the pairs are not set, and the procedure sees the error with whatever pairs the
    // callback had before, none for a new one.
    ExecuteWithCallback(aBlockOp, [&](IResponseCallback&) {
        callback.SetDataPartValuePairs(
            NewBlockOperate(aBlockOp).WriteFlashData(fCommandRead, fCommandWrite, fAddr, fDataParts, fBufSize));
    });
}

void TSendRequest::Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    // Needed here because ExecuteWithCallback, which makes this check for the other requests, is
    // not used. The generation that RunForKnown returns is dropped, as there is no callback to
    // hold it.
    CheckBlockOp(aBlockOp);
    // Sent only to the controller the record holds.
    aBlockOp->RunForKnown([&] { NewBlockOperate(aBlockOp).SendRequest(TPacketRec(fCmd, fData)); }, MadeFor());
}

} // namespace dunel::commands
