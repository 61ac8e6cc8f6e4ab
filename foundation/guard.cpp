/*
 * Turns whatever a guarded body throws into a message, logs it and reports failure as false, with
 * the diagnostic channel as fallback when logging is not possible.
 */
#include "foundation/guard.h"

#include "foundation/diag.h"
#include "foundation/exceptions.h"
#include "foundation/logger.h"

namespace dunel {

QString ExceptionMessage(const std::exception_ptr& aError) {
    try {
        // aError must hold an exception; rethrowing a null pointer is undefined.
        std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка!");
    }
}

void LogGuardedError(const QString& aText, const QString& aModule) {
    const std::shared_ptr<ILyxLogger> logger = FindLogger();
    if (!logger) {
        ReportDiag(TDiagLevel::Error, aModule, aText);
        return;
    }
    // A logger that throws must not end the guard, so the text goes to the diagnostic channel
    // instead.
    try {
        const QStringList modules = aModule.isEmpty() ? QStringList() : QStringList{aModule};
        // Passed as an argument, so percent signs in aText are not read as format specifiers.
        logger->Error(QStringLiteral("%s"), {aText}, modules);
    } catch (...) {
        ReportDiag(TDiagLevel::Error, aModule, aText);
    }
}

bool RunLogged(const std::function<void()>& aBody, const QString& aModule, QString* aMessage) {
    try {
        aBody();
        return true;
    } catch (...) {
        const QString text = ExceptionMessage(std::current_exception());
        LogGuardedError(text, aModule);
        if (aMessage) *aMessage = text;
        return false;
    }
}

} // namespace dunel
