/*
 * Checks how errors and start-up warnings reach the log and the user's message box. Both tests
 * install a memory logger and a message box handler that records the request and answers Ok, so no
 * real box blocks the run, then compare the recorded requests with the logged text.
 */
#include "foundation/ui/guard.h"

#include "foundation/exceptions.h"
#include "foundation/ui/formutils.h"
#include "testing/memorylogger.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace dunel;

TEST(Guard, AnErrorLeavingAHandlerIsLoggedAndShownOnceAndGoesNoFurther) {
    auto log = InstallMemoryLogger();
    std::vector<TMessageBoxRequest> shown;
    // The lambda holds shown by reference, so the previous handler has to be back in place before
    // this local vector goes.
    const TMessageBoxHandler previous = SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
        shown.push_back(r);
        return QMessageBox::Ok;
    });

    int calls = 0;
    auto slot = Guarded([&](int aValue) {
        calls += aValue;
        if (aValue > 1) throw EConvertError(QStringLiteral("Неверное значение"));
    }, QStringLiteral("Form"));
    slot(1);
    EXPECT_TRUE(shown.empty());
    slot(2);
    // Both calls reached the addition, 1 + 2 = 3, and the error thrown by the second one did not
    // come out of slot.
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].Text, QStringLiteral("Неверное значение"));
    EXPECT_TRUE(log->Contains(QStringLiteral("[Form] Неверное значение")));

    // Painting only logs; a foreign exception keeps its text.
    EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("bad paint"); }, {}, TGuardShow::LogOnly));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(log->Contains(QStringLiteral("bad paint")));
    SetMessageBoxHandler(previous);
}

TEST(Guard, StartUpWarningsAreLoggedAndShownInOneBox) {
    auto log = InstallMemoryLogger();
    std::vector<TMessageBoxRequest> shown;
    const TMessageBoxHandler previous = SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
        shown.push_back(r);
        return QMessageBox::Ok;
    });
    ShowStartupWarnings({}, QStringLiteral("Main"));
    EXPECT_TRUE(shown.empty());
    ShowStartupWarnings({QStringLiteral("Первое 100% %s"), QStringLiteral("Второе")}, QStringLiteral("Main"));
    // Two warnings make a single request, their texts joined by an empty line, while the log gets
    // one entry for each.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("Предупреждение"));
    EXPECT_EQ(shown[0].Text, QStringLiteral("Первое 100% %s\n\nВторое"));
    // Written as they are: no substitution.
    EXPECT_EQ(log->Texts(etWarning), QStringList({QStringLiteral("[Main] Первое 100% %s"), QStringLiteral("[Main] Второе")}));
    SetMessageBoxHandler(previous);
}
