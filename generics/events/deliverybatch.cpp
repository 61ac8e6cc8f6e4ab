#include "generics/events/deliverybatch.h"

#include "foundation/diag.h"

#include <exception>
#include <vector>

namespace dunel::TDeliveryBatch {

namespace {

struct TBatch {
    std::vector<std::function<void()>> Deliveries;
};

// The calling thread's open publications and the batch they gather.
struct TThreadBatch {
    int Depth = 0;
    std::shared_ptr<TBatch> Batch;
    ITaskPtr Task;
};

thread_local TThreadBatch tBatch;

// Each delivery runs whatever the others raise; their errors end the task.
void RunBatch(TBatch& aBatch) {
    DeliverEach(aBatch.Deliveries.size(), [&aBatch](size_t aIndex) {
        std::function<void()> delivery = std::move(aBatch.Deliveries[aIndex]);
        delivery(); // what it holds goes as soon as it has run
    });
}

} // namespace

TScope::TScope() { ++tBatch.Depth; }

TScope::~TScope() {
    if (--tBatch.Depth > 0) return;
    try {
        Flush();
    } catch (const std::exception& e) {
        // The pool could not take the task (no thread to be had).
        ReportDiag(TDiagLevel::Error, QStringLiteral("Events"), ExceptionMessage(e));
    }
}

ITaskPtr Add(std::function<void()> aDelivery) {
    if (tBatch.Depth == 0) return TTask::Run(std::move(aDelivery));
    if (!tBatch.Task) {
        tBatch.Batch = std::make_shared<TBatch>();
        tBatch.Task = TThreadPool::Default().Prepare([batch = tBatch.Batch] { RunBatch(*batch); });
    }
    tBatch.Batch->Deliveries.push_back(std::move(aDelivery));
    return tBatch.Task;
}

bool IsGathering(const ITaskPtr& aTask) { return aTask && aTask == tBatch.Task; }

void RaiseErrors(std::vector<std::exception_ptr> aErrors) {
    if (aErrors.empty()) return;
    if (aErrors.size() == 1) std::rethrow_exception(aErrors.front());
    std::vector<std::exception_ptr> all;
    for (const std::exception_ptr& error : aErrors) {
        try {
            std::rethrow_exception(error);
        } catch (const EAggregateException& e) {
            all.insert(all.end(), e.InnerExceptions().begin(), e.InnerExceptions().end());
        } catch (...) {
            all.push_back(error);
        }
    }
    throw EAggregateException(std::move(all));
}

void Flush() {
    if (!tBatch.Task) return;
    const ITaskPtr task = std::move(tBatch.Task);
    tBatch.Task = nullptr;
    tBatch.Batch = nullptr;
    try {
        TThreadPool::Default().Start(task);
    } catch (...) {
        // Never started: its waiters hear it as cancelled, not never.
        task->Cancel();
        throw;
    }
}

} // namespace dunel::TDeliveryBatch
