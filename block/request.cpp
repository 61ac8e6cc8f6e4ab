/*
 * Runs a request's session operation and turns the outcome into a call of its callback.
 * ExecuteWithCallback looks the callback up once, lets the operation put its result there, or
 * fills in the error fields after an Exception, and then calls Execute. Request and callback each
 * guard their changing fields with their own fSync, which is released before any session call or
 * procedure runs, so a procedure may freely use the accessors of both.
 */
#include "block/request.h"

#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/utils.h"

namespace dunel {

// ---- TCustomRequest -------------------------------------------------------------------

std::shared_ptr<IResponseCallback> TCustomRequest::ResponseCallback() {
    std::lock_guard g(fSync);
    if (!fResponseCallback) throw Exception(QStringLiteral("ResponseCallback not assigned!"));
    return fResponseCallback;
}

void TCustomRequest::SetResponseCallback(std::shared_ptr<IResponseCallback> aValue) {
    std::lock_guard g(fSync);
    fResponseCallback = std::move(aValue);
}

std::shared_ptr<IProgressInfo> TCustomRequest::Progress() {
    std::lock_guard g(fSync);
    return fProgress;
}

void TCustomRequest::SetProgress(std::shared_ptr<IProgressInfo> aValue) {
    std::lock_guard g(fSync);
    fProgress = std::move(aValue);
}

std::optional<uint32_t> TCustomRequest::MadeFor() {
    std::lock_guard g(fSync);
    return fMadeFor;
}

void TCustomRequest::SetMadeFor(uint32_t aTakenOn) {
    std::lock_guard g(fSync);
    fMadeFor = aTakenOn;
}

void TCustomRequest::CheckBlockOp(const std::shared_ptr<IBlockOperate>& aBlockOp) const {
    CheckAssigned(aBlockOp, ClassName() + QStringLiteral(".Execute"), QStringLiteral("BlockOp"));
}

// The reference holds no count: the caller's aBlockOp must outlive its use. A null aBlockOp ends
// in the same exception, since dynamic_cast of a null pointer gives null.
INewBlockOperate& TCustomRequest::NewBlockOperate(const std::shared_ptr<IBlockOperate>& aBlockOp) {
    auto* op = dynamic_cast<INewBlockOperate*>(aBlockOp.get());
    if (!op) throw Exception(QStringLiteral("The session does not support INewBlockOperate!"));
    return *op;
}

void TCustomRequest::ExecuteWithCallback(const std::shared_ptr<IBlockOperate>& aBlockOp,
                                         const std::function<void(IResponseCallback&)>& aOperation) {
    // This check and the callback lookup stand before the try, so a null session or an unset
    // callback is raised to the caller.
    CheckBlockOp(aBlockOp);
    const TSecretLogScope secret(fMaskedInLog);
    // Kept for the whole run, so that the result, the error fields and Execute reach one object
    // even if SetResponseCallback replaces it meanwhile.
    const std::shared_ptr<IResponseCallback> callback = ResponseCallback();
    try {
        callback->SetGeneration(aBlockOp->RunForKnown([&] { aOperation(*callback); }, MadeFor()));
    } catch (const Exception& e) {
        const bool stopped = dynamic_cast<const EPortStopped*>(&e) != nullptr;
        const bool restarted = dynamic_cast<const ERestarted*>(&e) != nullptr;
        const bool unknown = dynamic_cast<const EControllerUnknown*>(&e) != nullptr;
        const TLogTypeCode level =
            stopped ? TLogTypeCode::Info : restarted || unknown ? TLogTypeCode::Debug : TLogTypeCode::Error;
        GetLogger()->Add(QStringLiteral("%s: %s"), {ClassName(), e.Message()}, level, {QStringLiteral("block")});
        // Everything is set before Execute, because the procedure reads these fields as soon as it
        // is called.
        callback->SetErrorMessage(e.Message());
        callback->SetError(true);
        callback->SetStopped(stopped);
        callback->SetRestarted(restarted);
        callback->SetControllerUnknown(unknown);
        // RunForKnown threw and returned no generation, so the session is asked for it.
        callback->SetGeneration(aBlockOp->Generation());
        callback->Execute();
        return;
    }
    // Outside the guard: a failing procedure is not a failed request, and is
    // not called a second time with an error.
    callback->Execute();
}

// ---- callbacks ----------------------------------------------------------------------------

TCustomResponseCallback::TCustomResponseCallback(const std::shared_ptr<IRequest>& aRequest)
    : fProps(std::make_shared<TInterfacedDictionary<QString, QString>>()), fRequest(aRequest) {}

TDelegatedResponseCallback::TDelegatedResponseCallback(const std::shared_ptr<IRequest>& aRequest, TResponseProc aProc)
    : TCustomResponseCallback(aRequest), fProc(std::move(aProc)) {}

void TDelegatedResponseCallback::Execute() {
    // An empty procedure is skipped, as calling an empty std::function would throw.
    if (fProc) fProc(SelfAs<IResponseCallback>());
}

TDataPartValuePairs TDataPartsDelegatedResponseCallback::DataPartValuePairs() {
    std::lock_guard g(fSync);
    return fDataPartValuePairs;
}

void TDataPartsDelegatedResponseCallback::SetDataPartValuePairs(const TDataPartValuePairs& aValue) {
    std::lock_guard g(fSync);
    fDataPartValuePairs = aValue;
}

} // namespace dunel
