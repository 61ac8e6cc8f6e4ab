#pragma once
// Requests to the controller and the callbacks that carry their outcome.
// A requester builds a request, hands it to the connection, and the
// connection thread later runs its Execute with the session; the outcome
// (bytes, data parts or an error text) comes back through the request's
// callback, whose procedure runs on the connection thread. A requester that
// touches controls hands its work to the main thread itself.

#include "block/blockoperate.h"
#include "foundation/interfaced.h"
#include "foundation/lockers.h"
#include "generics/collections/dictionaries.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace dunel {

class IRequest;

class IResponseCallback {
public:
    virtual ~IResponseCallback() = default;
    // The request, held without a count; none once it is gone.
    virtual std::shared_ptr<IRequest> Request() = 0;
    virtual void Execute() = 0;
    // The requester's own notes.
    virtual std::shared_ptr<IDictionary<QString, QString>> Props() = 0;
    virtual TBytes Data() = 0;
    virtual void SetData(const TBytes& aValue) = 0;
    virtual bool Error() = 0;
    virtual void SetError(bool aValue) = 0;
    virtual QString ErrorMessage() = 0;
    virtual void SetErrorMessage(const QString& aValue) = 0;
    // The request was cut short by a requested stop (its connection is
    // being closed), which is no failure of the controller; Error is set too.
    virtual bool Stopped() = 0;
    virtual void SetStopped(bool aValue) = 0;
    // The request was cut short by a restart of the controller that the link
    // heard and handled (and said); Error is set too. What it would have
    // done did not happen: a read has nothing to tell, a write has failed.
    virtual bool Restarted() = 0;
    virtual void SetRestarted(bool aValue) = 0;
    // The request met a controller that is not the one the record holds
    // (unknown since a gap, or held: EControllerUnknown); Error is set too.
    // Nothing more was sent for it and nothing read is given out: a read has
    // nothing to tell, a write may not have happened.
    virtual bool ControllerUnknown() = 0;
    virtual void SetControllerUnknown(bool aValue) = 0;
    // The controller's generation the result was read in (IBlock::Generation).
    virtual uint32_t Generation() = 0;
    virtual void SetGeneration(uint32_t aValue) = 0;
};

class IRequest {
public:
    virtual ~IRequest() = default;
    // Meant for a connected controller: the connection refuses it otherwise.
    virtual bool NeedConnected() = 0;
    virtual void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) = 0;
    // The request changed the controller's identity; the connection thread
    // announces a connection change after it.
    virtual bool ConnectionChanged() = 0;
    // Exception "ResponseCallback not assigned!" while none is set.
    virtual std::shared_ptr<IResponseCallback> ResponseCallback() = 0;
    virtual void SetResponseCallback(std::shared_ptr<IResponseCallback> aValue) = 0;
    virtual std::shared_ptr<IProgressInfo> Progress() = 0;
    virtual void SetProgress(std::shared_ptr<IProgressInfo> aValue) = 0;
    // The link's TakenOn when the request was queued; none before.
    virtual std::optional<uint32_t> MadeFor() = 0;
    virtual void SetMadeFor(uint32_t aTakenOn) = 0;
};

using TResponseProc = std::function<void(const std::shared_ptr<IResponseCallback>&)>;

class TCustomRequest : public virtual IRequest, public TInterfacedObject {
public:
    bool NeedConnected() override { return fNeedConnected; }
    bool ConnectionChanged() override { return fConnectionChanged; }
    std::shared_ptr<IResponseCallback> ResponseCallback() override;
    void SetResponseCallback(std::shared_ptr<IResponseCallback> aValue) override;
    std::shared_ptr<IProgressInfo> Progress() override;
    void SetProgress(std::shared_ptr<IProgressInfo> aValue) override;
    std::optional<uint32_t> MadeFor() override;
    void SetMadeFor(uint32_t aTakenOn) override;

    // The class name as the log lines show it.
    virtual QString ClassName() const = 0;
    // The request carries a secret value (a PIN): while it runs, the byte
    // dumps of the log show "**" in place of its bytes. Set before queuing.
    bool MaskedInLog() const { return fMaskedInLog; }
    void SetMaskedInLog(bool aValue) { fMaskedInLog = aValue; }

protected:
    // A new request with a callback of class TCallback around aProc.
    template <typename TRequest, typename TCallback, typename... TArgs>
    static std::shared_ptr<TRequest> MakeWithCallback(TResponseProc aProc, TArgs&&... aArgs) {
        auto request = std::make_shared<TRequest>(std::forward<TArgs>(aArgs)...);
        request->SetResponseCallback(
            std::make_shared<TCallback>(std::static_pointer_cast<IRequest>(request), std::move(aProc)));
        return request;
    }
    // Runs the session operation for the controller the record holds
    // (IBlockOperate::RunForKnown), which puts its result into the callback,
    // then calls the callback. A failure of the operation is logged as
    // "%s: %s" (class name, message) and goes to the callback as its error
    // instead of being raised; a stop is logged as such at info level and
    // marks the callback Stopped, a restart the link heard (and said), or a
    // controller not known, only at debug level, marking it Restarted or
    // ControllerUnknown. A request queued before another controller was
    // taken on meets ControllerUnknown (MadeFor).
    void ExecuteWithCallback(const std::shared_ptr<IBlockOperate>& aBlockOp,
                             const std::function<void(IResponseCallback&)>& aOperation);
    // The session's extended operations; an error when it lacks them.
    static INewBlockOperate& NewBlockOperate(const std::shared_ptr<IBlockOperate>& aBlockOp);
    void CheckBlockOp(const std::shared_ptr<IBlockOperate>& aBlockOp) const;

    bool fNeedConnected = true;
    bool fConnectionChanged = false;
    std::atomic<bool> fMaskedInLog{false};

private:
    std::mutex fSync;
    std::shared_ptr<IResponseCallback> fResponseCallback;
    std::shared_ptr<IProgressInfo> fProgress;
    std::optional<uint32_t> fMadeFor;
};

// The fields under one lock: the connection thread writes them, the
// requester may read them from another thread.
class TCustomResponseCallback : public virtual IResponseCallback, public TInterfacedObject {
public:
    explicit TCustomResponseCallback(const std::shared_ptr<IRequest>& aRequest);

    std::shared_ptr<IRequest> Request() override { return fRequest.lock(); }
    std::shared_ptr<IDictionary<QString, QString>> Props() override { return fProps; }
    TBytes Data() override { return Locked(fData); }
    void SetData(const TBytes& aValue) override { SetLocked(fData, aValue); }
    bool Error() override { return Locked(fError); }
    void SetError(bool aValue) override { SetLocked(fError, aValue); }
    QString ErrorMessage() override { return Locked(fErrorMessage); }
    void SetErrorMessage(const QString& aValue) override { SetLocked(fErrorMessage, aValue); }
    bool Stopped() override { return Locked(fStopped); }
    void SetStopped(bool aValue) override { SetLocked(fStopped, aValue); }
    bool Restarted() override { return Locked(fRestarted); }
    void SetRestarted(bool aValue) override { SetLocked(fRestarted, aValue); }
    bool ControllerUnknown() override { return Locked(fControllerUnknown); }
    void SetControllerUnknown(bool aValue) override { SetLocked(fControllerUnknown, aValue); }
    uint32_t Generation() override { return Locked(fGeneration); }
    void SetGeneration(uint32_t aValue) override { SetLocked(fGeneration, aValue); }

protected:
    std::mutex fSync;

private:
    // The callback's fields are read and written under fSync: the
    // connection's thread fills them, the requester reads them.
    template <typename T>
    T Locked(const T& aField) {
        std::lock_guard g(fSync);
        return aField;
    }
    template <typename T>
    void SetLocked(T& aField, const T& aValue) {
        std::lock_guard g(fSync);
        aField = aValue;
    }

    std::shared_ptr<IDictionary<QString, QString>> fProps;
    TBytes fData;
    bool fError = false;
    bool fStopped = false;
    bool fRestarted = false;
    bool fControllerUnknown = false;
    uint32_t fGeneration = 0;
    QString fErrorMessage;
    std::weak_ptr<IRequest> fRequest;
};

// Execute calls the procedure with the callback itself.
class TDelegatedResponseCallback : public TCustomResponseCallback {
public:
    TDelegatedResponseCallback(const std::shared_ptr<IRequest>& aRequest, TResponseProc aProc);
    void Execute() override;

private:
    TResponseProc fProc;
};

// For results that are data parts.
class TDataPartsDelegatedResponseCallback : public TDelegatedResponseCallback {
public:
    using TDelegatedResponseCallback::TDelegatedResponseCallback;
    TDataPartValuePairs DataPartValuePairs();
    void SetDataPartValuePairs(const TDataPartValuePairs& aValue);

private:
    TDataPartValuePairs fDataPartValuePairs;
};

} // namespace dunel
