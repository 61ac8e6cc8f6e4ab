/*
 * Checks the bar's height against text measured separately with font metrics, and its colours in
 * both themes. The expected numbers repeat the layout's constants: a padding of 9, a gap of 4
 * under the header and an icon of 32 pixels.
 */
#include "controls/infoframe.h"

#include "controls/align.h"
#include "controls/gfxpanelex.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace dunel;

// Shows the same text with a header, without one and in a narrower parent, so each height can be
// compared with the one before.
TEST(InfoFrame, HeightFitsTheTextAndTheHeaderLineComesAndGoes) {
    QWidget screen;
    screen.resize(400, 300);
    // The screen owns the frame and deletes it.
    auto* frame = new TInfoFrame(&screen);
    SetAlign(frame, alTop);
    screen.show();

    const QString text = QStringLiteral("Прошивка блока отличается от выбранной. ").repeated(4);
    frame->ShowInfo(text, QStringLiteral("Внимание"), 1);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->LabelHeader()->isVisible());
    QLabel* info = frame->LabelInfo();
    const int textHeight =
        info->fontMetrics().boundingRect(QRect(0, 0, info->width(), 10000), Qt::TextWordWrap, text).height();
    ASSERT_GT(textHeight, info->fontMetrics().height()); // wraps
    const QRect header = frame->LabelHeader()->geometry();
    EXPECT_EQ(header.y(), 9);
    // The first 9 pixels are inside header.y(); the 18 is the padding counted twice more, as
    // Relayout does.
    EXPECT_EQ(frame->height(), header.y() + header.height() + 4 + textHeight + 18);
    // The text label starts below the header and fills the rest.
    EXPECT_EQ(info->y(), header.y() + header.height() + 4);
    const int withHeader = frame->height();

    frame->ShowInfo(text, QString(), 2);
    EXPECT_FALSE(frame->LabelHeader()->isVisible());
    EXPECT_EQ(frame->height(), textHeight + 18);
    EXPECT_LT(frame->height(), withHeader);
    EXPECT_EQ(info->y(), 9);

    // A narrower frame wraps into more lines and grows.
    screen.resize(250, 300);
    // Only the parent was resized: alignment passes the new width on and the frame's resizeEvent
    // lays out again, with no second ShowInfo. textHeight still belongs to the wider frame.
    EXPECT_GT(frame->height(), textHeight + 18);
}

TEST(InfoFrame, ThemesColourThePanelTheLabelsAndTheImage) {
    TInfoFrame frame;
    // The width has to be set before ShowInfo, which keeps it and replaces only the height.
    frame.resize(300, 50);
    frame.ShowInfo(QStringLiteral("Текст"), QStringLiteral("Заголовок"), 0);
    EXPECT_EQ(frame.mpInfo()->Style(), vpsGradient);
    EXPECT_EQ(frame.mpInfo()->GradientStart(), clBtnHighlight);
    EXPECT_EQ(frame.mpInfo()->GradientEnd(), clBtnFace);
    EXPECT_EQ(frame.LabelInfo()->palette().color(QPalette::WindowText), QColor(Qt::black));
    // Copied before the theme changes, to be compared with the dark one below.
    const QImage light = frame.Image()->pixmap().toImage();
    EXPECT_EQ(light.size(), QSize(32, 32));

    frame.SetDarkTheme(true);
    EXPECT_EQ(frame.mpInfo()->GradientStart(), RGBColor(0x33, 0x33, 0x33));
    EXPECT_EQ(frame.mpInfo()->GradientEnd(), RGBColor(0x99, 0x99, 0x99));
    EXPECT_EQ(frame.LabelHeader()->palette().color(QPalette::WindowText), QColor(Qt::white));
    // The icon's bitmap is filled with the panel's colour under the icon.
    const QImage dark = frame.Image()->pixmap().toImage();
    // Relies on the icon leaving its top left corner transparent, so that the fill shows there.
    EXPECT_EQ(QColorToTColor(dark.pixelColor(0, 0)), RGBColor(0x33, 0x33, 0x33));
    EXPECT_EQ(QColorToTColor(light.pixelColor(0, 0)), ColorToRGB(clBtnHighlight));

    // Disabling the frame disables its labels and image with it.
    frame.setEnabled(false);
    EXPECT_FALSE(frame.LabelInfo()->isEnabled());
    EXPECT_FALSE(frame.Image()->isEnabled());
}
