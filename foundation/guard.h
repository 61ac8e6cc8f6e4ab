#pragma once
// The one guard for code that runs from the event loop (slots, event
// handlers, queued calls, timer callbacks): an exception must never leave
// such a body, since Qt cannot carry it and the process would end. The
// error is logged here; the visual form in foundation/ui also shows it.

#include <QString>
#include <exception>
#include <functional>

namespace dunel {

// The message of the exception in aError: an Exception's own text, the
// what() of any other std::exception, "Неизвестная ошибка!" otherwise.
QString ExceptionMessage(const std::exception_ptr& aError);

// Logs aText as an error under aModule (an empty module writes none), or
// reports it on the diagnostic channel when no logger is installed yet.
void LogGuardedError(const QString& aText, const QString& aModule);

// Runs aBody. When it throws, the error is logged and false is returned with
// the message in *aMessage (when given). May be called from any thread.
bool RunLogged(const std::function<void()>& aBody, const QString& aModule = {}, QString* aMessage = nullptr);

} // namespace dunel
