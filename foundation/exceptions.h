#pragma once
// The exception family: one base carrying a message, and the named classes
// that callers tell apart. Messages are compared exactly in tests.

#include <QString>
#include <exception>
#include <string>

namespace dunel {

class Exception : public std::exception {
public:
    explicit Exception(QString aMessage) : fMessage(std::move(aMessage)), fUtf8(fMessage.toStdString()) {}
    ~Exception() override = default;

    const QString& Message() const noexcept { return fMessage; }
    void SetMessage(const QString& aMessage) { fMessage = aMessage; fUtf8 = aMessage.toStdString(); }
    const char* what() const noexcept override { return fUtf8.c_str(); }
    // The class name ("EConvertError"), for log lines and tests.
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    QString fMessage;
    std::string fUtf8;
};

#define DUNEL_DECLARE_EXCEPTION(Name, Base)                                      \
    class Name : public Base {                                                   \
    public:                                                                      \
        using Base::Base;                                                        \
        const char* ClassName() const noexcept override { return #Name; }        \
    }

DUNEL_DECLARE_EXCEPTION(ENotAssigned, Exception);
DUNEL_DECLARE_EXCEPTION(EConvertError, Exception);
DUNEL_DECLARE_EXCEPTION(EListError, Exception);
DUNEL_DECLARE_EXCEPTION(EArgumentException, Exception);
DUNEL_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
DUNEL_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException);
DUNEL_DECLARE_EXCEPTION(EKeyNotFoundException, Exception);
DUNEL_DECLARE_EXCEPTION(EInvalidOperation, Exception);
DUNEL_DECLARE_EXCEPTION(ENotSupportedException, Exception);
DUNEL_DECLARE_EXCEPTION(EOperationCancelled, Exception);
DUNEL_DECLARE_EXCEPTION(EStreamError, Exception);
DUNEL_DECLARE_EXCEPTION(EReadError, EStreamError);
DUNEL_DECLARE_EXCEPTION(EWriteError, EStreamError);
DUNEL_DECLARE_EXCEPTION(EFOpenError, EStreamError);
DUNEL_DECLARE_EXCEPTION(EFCreateError, EStreamError);
DUNEL_DECLARE_EXCEPTION(EInOutError, Exception);
DUNEL_DECLARE_EXCEPTION(EOSError, Exception);
DUNEL_DECLARE_EXCEPTION(ERangeError, Exception);
DUNEL_DECLARE_EXCEPTION(EIntOverflow, Exception);
DUNEL_DECLARE_EXCEPTION(EDivByZero, Exception);
DUNEL_DECLARE_EXCEPTION(EAbort, Exception);

// An exception that carries a numeric code (a firmware missing from the
// collection is reported with code 404).
class ECodeError : public Exception {
public:
    ECodeError(uint32_t aCode, QString aMessage) : Exception(std::move(aMessage)), ErrorCode(aCode) {}
    const char* ClassName() const noexcept override { return "ECodeError"; }
    uint32_t ErrorCode;
};

// The message of any exception: ours carry a QString, others are UTF-8.
QString ExceptionMessage(const std::exception& aError);

} // namespace dunel
