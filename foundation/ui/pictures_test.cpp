// Draws the waiting window and the marker shapes into PNG files under the
// build folder (foundation/ui/pictures), so a person can look at them.

#include "foundation/ui/drawing.h"
#include "foundation/ui/waitingform.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <gtest/gtest.h>

#include <functional>

using namespace dunel;

namespace {

// Creates the folder with its missing parents first, because QSaveFile does not make directories.
// The macro has to be a string literal for QStringLiteral to accept it.
QString PicturePath(const QString& aName) {
    const QString dir = QStringLiteral(DUNEL_PICTURES_DIR);
    QDir().mkpath(dir);
    return QDir(dir).filePath(aName);
}

// Stops at the first match. Both loops include their end, since QRect's bottom and right are the
// last pixels inside it; an empty area runs no loop and gives false. The area must lie within the
// image.
bool AnyPixel(const QImage& aImage, const QRect& aArea, const std::function<bool(QColor)>& aTest) {
    for (int y = aArea.top(); y <= aArea.bottom(); ++y)
        for (int x = aArea.left(); x <= aArea.right(); ++x)
            if (aTest(aImage.pixelColor(x, y))) return true;
    return false;
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failed save
// leaves an earlier picture as it was. The ASSERT macros need a function that returns void.
void SavePng(const QImage& aImage, const QString& aPath) {
    QSaveFile file(aPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(aImage.save(&file, "PNG"));
    ASSERT_TRUE(file.commit());
}

} // namespace

TEST(Pictures, WaitingWindow) {
    QMainWindow main;
    main.setGeometry(100, 100, 800, 600);
    main.show();
    TLyxWaiting waiting;
    // With 0 Stop hides the window at once instead of through a timer. The second Start then finds
    // it hidden and resets the bar to the moving one; a window still up would keep 5 of 10.
    waiting.SetStopInterval(0);
    TLyxWaitingForm* form = waiting.Form();

    waiting.Start(QStringLiteral("Получение данных из блока"), QStringLiteral("Чтение информации из блока..."),
                  [] { return false; }, true);
    // Has to follow Start, which puts the bar of a hidden window back to moving.
    waiting.Progress(5, 10);
    const QImage withCancel = form->grab().toImage();
    // Read now, because the second Start replaces the title.
    const QString caption1 = form->windowTitle();
    waiting.Stop();

    waiting.Start(QStringLiteral("Сохранение измерения"), QStringLiteral("выполняется сохранение измерения..."), nullptr,
                  true);
    const QImage marquee = form->grab().toImage();
    const QString caption2 = form->windowTitle();
    waiting.Stop();

    // Each grab under a strip with its window caption (a grab has no frame).
    constexpr int kTitle = 24;
    const QString path = PicturePath(QStringLiteral("waiting_window.png"));
    // Two strips, two shots and a gap of 10: for shots 118 high that is 48 + 236 + 10 = 294.
    QImage both(withCancel.width(), 2 * kTitle + withCancel.height() + marquee.height() + 10, QImage::Format_ARGB32);
    both.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&both);
        int y = 0;
        // For shots 118 high the second strip starts at y = 24 + 118 + 10 = 152 and its shot at
        // 176.
        for (const auto& [caption, shot] : {std::pair{caption1, withCancel}, std::pair{caption2, marquee}}) {
            p.fillRect(0, y, both.width(), kTitle, QColor(0x3C, 0x3C, 0x3C));
            p.setPen(Qt::white);
            p.drawText(QRect(8, y, both.width() - 16, kTitle), Qt::AlignVCenter | Qt::AlignLeft, caption);
            p.drawImage(0, y + kTitle, shot);
            y += kTitle + shot.height() + 10;
        }
    }
    SavePng(both, path);

    // What the picture must show, read back from the file.
    const QImage back(path);
    ASSERT_FALSE(back.isNull());
    // Widget geometry is in logical pixels and the grabs are in device pixels, so positions taken
    // from the form are multiplied by this ratio.
    const double dpr = form->devicePixelRatio();
    // top2 is where the second shot begins, below its strip; it must follow the same sums as the
    // drawing loop.
    const int height1 = withCancel.height(), top2 = kTitle + height1 + 10 + kTitle;
    EXPECT_EQ(back.size(), QSize(qRound(form->width() * dpr), 2 * kTitle + height1 + marquee.height() + 10));
    const QColor strip(0x3C, 0x3C, 0x3C);
    EXPECT_EQ(back.pixelColor(1, 1), strip);
    EXPECT_EQ(back.pixelColor(1, top2 - kTitle + 1), strip);
    // The strip is dark grey, so a pure white pixel inside it can only come from the text.
    EXPECT_TRUE(AnyPixel(back, QRect(8, 0, back.width() / 2, kTitle), [](QColor c) { return c == Qt::white; }))
        << "the caption is written in the strip";

    auto bluish = [](QColor c) { return c.blue() > c.red() + 40; };
    auto light = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };
    // Half of the bar is filled at 5 of 10, in the highlight's blue.
    const QRect bar = form->ProgressBar()->geometry();
    const int barY = qRound((bar.top() + bar.height() / 2) * dpr);
    // The geometry was read after the second Start, so the bar is 391 wide here, while in the
    // first shot it was 312 and filled up to 26 + 156 = 182. At ratio 1 the samples are x = 26 +
    // 97 = 123, in the filled half, and 26 + 293 = 319, in the empty half and still before the
    // bar's end at 338.
    EXPECT_TRUE(bluish(back.pixelColor(qRound((bar.left() + bar.width() / 4) * dpr), kTitle + barY)));
    EXPECT_TRUE(light(back.pixelColor(qRound((bar.left() + bar.width() * 3 / 4) * dpr), kTitle + barY)));
    // Without a known end the bar runs over its whole width.
    EXPECT_TRUE(bluish(back.pixelColor(qRound((bar.left() + bar.width() * 3 / 4) * dpr), top2 + barY)));
    // The cancel button is there only with a break function: at its place
    // (above the bar, which runs under it without one) the second window
    // shows its plain background.
    const QRect button = form->CancelButton()->geometry();
    // The sample row, 71 + 2 = 73, has to lie above the bar's top at 75, or the second window
    // would show the bar there and not its background.
    ASSERT_LT(button.top() + 2, bar.top());
    const QPoint inButton(qRound(button.center().x() * dpr), qRound((button.top() + 2) * dpr));
    // The point 4, 4 is outside the label, the bar and the button, so it gives the plain window
    // colour.
    const QColor background = back.pixelColor(qRound(4 * dpr), top2 + qRound(4 * dpr));
    EXPECT_NE(back.pixelColor(inButton + QPoint(0, kTitle)), background);
    EXPECT_EQ(back.pixelColor(inButton + QPoint(0, top2)), background);
}

TEST(Pictures, MarkerShapesAndAlignedNumbers) {
    // Indexed by kind below, so it needs at least kShapeKindCount entries.
    const QStringList names = GetShapeNames();
    constexpr int kCell = 120, kColumns = 5, kShape = 48;
    // Division rounded up, so a last row that is not full still gets its space: 11 kinds would
    // give 15 / 5 = 3 rows.
    const int rows = (kShapeKindCount + kColumns - 1) / kColumns;
    QImage image(kColumns * kCell, rows * kCell + 140, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const QColor brush(0x4F, 0x9D, 0xE0);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(11);
        p.setFont(font);
        for (int kind = 0; kind < kShapeKindCount; ++kind) {
            // Cells fill from left to right, then down: kind 7 is in column 2 of row 1, at 240,
            // 120.
            const int x = (kind % kColumns) * kCell, y = (kind / kColumns) * kCell;
            p.setPen(QColor(0xDD, 0xDD, 0xDD));
            p.setBrush(Qt::NoBrush);
            // One less than the cell, because an outline drawn with a one pixel pen covers a pixel
            // more than the given size.
            p.drawRect(x, y, kCell - 1, kCell - 1);
            p.setPen(QPen(QColor(0x1F, 0x3A, 0x60), 1));
            p.setBrush(brush);
            // The shape is centred across the cell, (120 - 48) / 2 = 36 from its left, and ends at
            // 14 + 48 = 62, above the label at 70.
            DrawShape(p, QRect(x + (kCell - kShape) / 2, y + 14, kShape, kShape), kind, 0);
            p.setPen(Qt::black);
            p.drawText(QRect(x + 2, y + 70, kCell - 4, 46), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                       QStringLiteral("%1: %2").arg(kind).arg(names[kind]));
        }
        // Numbers whose separators line up.
        font.setPixelSize(16);
        p.setFont(font);
        p.setBrush(Qt::NoBrush);
        const int top = rows * kCell + 10;
        // Different digit counts on both sides of the separator, a negative and a whole number, so
        // that a shift between the rows can be seen.
        const double values[] = {3.5, 12.25, -7, 104.125};
        for (int i = 0; i < 4; ++i) {
            // The last row ends at 10 + 90 + 26 = 126 below the cells, within the 140 added to the
            // image height.
            const QRect r(20, top + i * 30, 200, 26);
            p.setPen(QColor(0xDD, 0xDD, 0xDD));
            p.drawRect(r);
            p.setPen(Qt::black);
            DrawNumberAligned(p, 2, 3, 2, Qt::AlignRight | Qt::AlignVCenter, r, values[i], FixedFormatSettings());
            const QRect c(260, top + i * 30, 200, 26);
            p.setPen(QColor(0xDD, 0xDD, 0xDD));
            p.drawRect(c);
            p.setPen(Qt::black);
            DrawNumberAligned(p, 1, 4, 1, Qt::AlignHCenter | Qt::AlignVCenter, c, values[i], FixedFormatSettings());
        }
    }
    const QString path = PicturePath(QStringLiteral("marker_shapes.png"));
    SavePng(image, path);
    const QImage back(path);
    // Also stops the test when the file could not be read: a null image has size 0 by 0.
    ASSERT_EQ(back.size(), image.size());
    // Shapes 0 to 9 cover the middle of their square.
    for (int kind = 0; kind <= 9; ++kind) {
        const int x = (kind % kColumns) * kCell + kCell / 2, y = (kind / kColumns) * kCell + 14 + kShape / 2;
        // The colour can be compared exactly: PNG loses nothing, and antialiasing changes only
        // pixels at the edges. For kind 7 the point is 300, 158.
        EXPECT_EQ(back.pixelColor(x, y), brush) << "kind " << kind;
    }
}
