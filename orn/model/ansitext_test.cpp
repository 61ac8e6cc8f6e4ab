#include "orn/model/ansitext.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

using namespace dunel;

TEST(AnsiText, TextsInControllerMemory) {
    // "я" is 0xFF in CP1251 and travels as 0x01; the pad fills to the minimum.
    EXPECT_EQ(AnsiStringToBytes(QStringLiteral("Aя"), 4, 0), H("41 01 00 00"));
    EXPECT_EQ(AnsiStringToBytes(QStringLiteral("ABCDE"), 3, 0), H("41 42 43 44 45")); // never cut
    EXPECT_EQ(ExceptionText([] { AnsiStringToBytes(QStringLiteral("日本"), 4, 0); }).left(13),
              QStringLiteral("EConvertError"));
    EXPECT_EQ(BytesToAnsiString(H("CA EB 01 00 41")), QStringLiteral("Кля"));
    EXPECT_EQ(BytesToAnsiString(H("41 42 FF 43")), QStringLiteral("AB"));
    EXPECT_EQ(BytesToAnsiString({}), QString());
}
