#pragma once
// The fixed look of widget tests: DejaVu Sans (Debian's fonts-dejavu-core)
// at 9 points as the application font, the Fusion style and its standard
// palette, so that text sizes, wrapping and colours are the same on every
// machine. Called once by the widget test main, after the application
// object exists.

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>

namespace dunel {

constexpr const char* kTestFontFamily = "DejaVu Sans";
constexpr int kTestFontPointSize = 9;

inline bool InstallTestFont() {
    const char* files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
    for (const char* file : files) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
            std::fprintf(stderr, "The test font %s is missing (package fonts-dejavu-core)\n", file);
            return false;
        }
    }
    QFont font(QString::fromLatin1(kTestFontFamily), kTestFontPointSize);
    font.setStyleHint(QFont::SansSerif, QFont::NoFontMerging);
    QApplication::setFont(font);
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
    }
    return true;
}

} // namespace dunel
