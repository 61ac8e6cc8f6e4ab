#pragma once
// Pictures that widget tests draw for a person to look at, written under
// the folder the test target names in DUNEL_PICTURES_DIR. The tests still
// assert what the picture must show; the file is only for the eye.

#include "foundation/ui/colors.h"

#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <gtest/gtest.h>

namespace dunel {

// The colour of one pixel, for asserting what a picture shows.
inline TColor PixelAt(const QImage& aImage, int aX, int aY) { return QColorToTColor(aImage.pixelColor(aX, aY)); }
inline TColor PixelAt(const QImage& aImage, const QPoint& aAt) { return PixelAt(aImage, aAt.x(), aAt.y()); }

#ifdef DUNEL_PICTURES_DIR
inline QString PicturePath(const QString& aName) {
    const QString dir = QStringLiteral(DUNEL_PICTURES_DIR);
    QDir().mkpath(dir);
    return QDir(dir).filePath(aName);
}
#endif

// Writes aImage as PNG through a temporary file; false (and a test
// failure) when it could not be written.
inline bool SavePng(const QImage& aImage, const QString& aPath) {
    QSaveFile file(aPath);
    const bool ok = file.open(QIODevice::WriteOnly) && aImage.save(&file, "PNG") && file.commit();
    EXPECT_TRUE(ok) << "cannot write " << aPath.toStdString();
    return ok;
}

} // namespace dunel
