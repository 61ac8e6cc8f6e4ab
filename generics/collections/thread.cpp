/*
 * Carries a thread from launch to end: Start creates it, and Run executes the body, then the
 * termination handler, and last either deletes the object or sets fEnded, for which WaitFor waits.
 * Exceptions of the body and of the handler are caught here, since one that left Run would end the
 * process.
 */
#include "generics/collections/thread.h"

#include "foundation/diag.h"
#include "foundation/format.h"
#include "foundation/mainthread.h"

#include <system_error>

namespace dunel {

namespace {
const QString kModule = QStringLiteral("Thread");

// Call it only inside a catch block: the bare throw needs a current exception.
QString CurrentExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}
} // namespace

TThread::~TThread() {
    if (!fThread.joinable()) return;
    Terminate();
    WaitFor();
    // WaitFor returns once fEnded is set, while Run may still be in Wake; the join covers that
    // rest.
    fThread.join();
}

void TThread::Start() {
    if (fStarted.exchange(true)) throw EThread(QStringLiteral("Cannot call Start on a running or suspended thread"));
    std::lock_guard g(fLaunch);
    try {
        fThread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        fStarted = false;
        throw EThread(Format("Thread creation error: %s", {e.what()}));
    }
}

void TThread::WaitFor() {
    if (!fStarted) return;
    if (IsCurrentThread()) throw EThread(QStringLiteral("A thread cannot wait for itself"));
    MainThreadServicePtr()->WaitServing([this] { return fEnded.load(); });
}

void TThread::Run() {
    fThreadId = std::this_thread::get_id();
    if (!fTerminated) {
        try {
            Execute();
        } catch (...) {
            fFatalException = std::current_exception();
            ReportDiag(TDiagLevel::Error, kModule, Format("Unhandled exception in a thread: %s", {CurrentExceptionMessage()}));
        }
    }
    DoTerminate();
    if (fFreeOnTerminate) {
        {
            // Waits until Start has assigned fThread; a detach before that would find no thread
            // and throw.
            std::lock_guard g(fLaunch);
            fThread.detach();
        }
        delete this;
        return;
    }
    // Comes after DoTerminate, so a waiter cannot go on while the handler is still to run.
    fEnded = true;
    MainThreadServicePtr()->Wake();
}

void TThread::DoTerminate() {
    if (!fOnTerminate) return;
    try {
        MainThreadServicePtr()->Synchronize([this] { fOnTerminate(this); });
    } catch (...) {
        ReportDiag(TDiagLevel::Error, kModule, Format("Exception in a thread's termination handler: %s", {CurrentExceptionMessage()}));
    }
}

} // namespace dunel
