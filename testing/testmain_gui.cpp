#include "foundation/mainthread.h"
#include "testing/testfont.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Text measurements and pictures must not depend on the fonts and the
    // desktop style of the machine the tests run on.
    if (!dunel::InstallTestFont()) return 2;
    dunel::InstallQtMainThread();
    return RUN_ALL_TESTS();
}
