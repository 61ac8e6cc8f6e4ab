/*
 * Checks the message ExceptionMessage gives for the program's own exception, library and system
 * errors, and a thrown value that is no exception object.
 */
#include "foundation/guard.h"

#include "foundation/exceptions.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

using namespace dunel;

namespace {

// What a guarded body threw is shown to the user as this message.
TEST(Guard, ExceptionMessageOfEveryKindOfError) {
    // Messages are UTF-8 literals, decoded before comparison; the code 11 is Linux's EAGAIN.
    const struct {
        const char* What;
        std::exception_ptr Error;
        const char* Message;
    } cases[] = {
        {"ours", std::make_exception_ptr(Exception(QStringLiteral("Порт закрыт"))), "Порт закрыт"},
        {"library", std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        // The run-time library's own texts are English.
        {"out of memory", std::make_exception_ptr(std::bad_alloc()), "Недостаточно памяти!"},
        {"system", std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())),
         "ресурс временно недоступен (код: 11)"},
        {"no exception class", std::make_exception_ptr(42), "Неизвестная ошибка!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExceptionMessage(c.Error), QString::fromUtf8(c.Message)) << c.What;
        // The second overload takes a std::exception directly and must give the same message. The
        // thrown int has no such form, so the last handler only swallows it.
        try {
            std::rethrow_exception(c.Error);
        } catch (const std::exception& e) {
            EXPECT_EQ(ExceptionMessage(e), QString::fromUtf8(c.Message)) << c.What;
        } catch (...) {
        }
    }
}

} // namespace
