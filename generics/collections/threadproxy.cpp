#include "generics/collections/threadproxy.h"

namespace dunel {

void TThreadProxyCore::Start() {
    if (!fThread) throw Exception(QStringLiteral("Thread not assigned!"));
    // A second start is refused by the thread itself; the running thread's
    // handler and the proxy's state stay untouched.
    if (fThread->Started()) {
        fThread->Start();
        return;
    }
    TThreadNotifyEvent own = fThread->OnTerminate();
    fSavedOnTerminate = own;
    fThread->SetOnTerminate([this](TThread* aSender) { ThreadTerminated(aSender); });
    // Started before the thread runs, so a handler that comes early on the
    // main thread cannot be overtaken.
    fStarted = true;
    try {
        fThread->Start();
    } catch (...) {
        fStarted = false;
        fThread->SetOnTerminate(std::move(own));
        fSavedOnTerminate = nullptr;
        throw;
    }
}

void TThreadProxyCore::ThreadTerminated(TThread* aSender) {
    fStarted = false;
    if (fSavedOnTerminate) fSavedOnTerminate(aSender);
}

void TThreadProxyCore::SetThread(std::unique_ptr<TThread> aThread) {
    Release();
    fThread = std::move(aThread);
}

void TThreadProxyCore::Release() {
    if (!fThread) return;
    if (fStarted && fThread->IsCurrentThread()) {
        // Released from inside its own work: the thread cannot wait for
        // itself, so it is asked to stop and frees itself when it ends; its
        // own handler still runs, the proxy's (about to go) no longer.
        TThread* self = fThread.release();
        self->SetOnTerminate(std::move(fSavedOnTerminate));
        fStarted = false;
        self->Terminate();
        self->SetFreeOnTerminate(true);
        return;
    }
    if (fStarted) {
        fThread->Terminate();
        fThread->WaitFor();
    }
    std::unique_ptr<TThread> old = std::move(fThread);
    old.reset();
}

} // namespace dunel
