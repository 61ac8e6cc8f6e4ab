#pragma once
// The suites whose texts must not change with the user's locale run twice:
// under the user's own locale, and once more under the Russian one, whose
// decimal separator is "," (the second registration sets LC_ALL and
// DUNEL_TEST_DECIMAL_SEPARATOR). Both runs check that the second one has a
// real locale to run in: Qt takes the locale's name from the environment
// even when the system lacks it, while the C library then stays in "C".

#include <QString>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <locale.h>

namespace dunel {

// aSeparator: the decimal separator the program takes from the locale.
inline void ExpectTheLocaleRunIsReal(const QString& aSeparator) {
    const char* expected = std::getenv("DUNEL_TEST_DECIMAL_SEPARATOR");
    if (!expected) {
        locale_t russian = newlocale(LC_ALL_MASK, "ru_RU.UTF-8", nullptr);
        EXPECT_NE(russian, nullptr) << "the locale ru_RU.UTF-8 of the second run is not installed (scripts/install-deps.sh makes it)";
        if (russian) freelocale(russian);
        return;
    }
    EXPECT_EQ(aSeparator, QString::fromLatin1(expected));
    EXPECT_STREQ(std::localeconv()->decimal_point, expected) << "the C library is not under the run's locale";
}

} // namespace dunel
