#include "controls/ownerdraw.h"

#include "testing/pictures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace dunel;

// Text laid out once to be measured and drawn again and again is what
// drawText and its measurement make of it: the same height (line breaks,
// a break at the end, words longer than the width, no text) at every
// width and size, and the same pixels.
TEST(WrappedText, MeasuresAndDrawsAsDrawTextDoes) {
    const QString text = QStringLiteral("Запись «0001» (клиент XTA210990D0000001, посещение 2024-03-05) не была сохранена до "
                                        "конца: программа была прервана.\nЗапись восстановлена по её журналу: записей: "
                                        "3067499.\n\nWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW конец\n");
    for (const int size : {7, 10, 12})
        for (int length = 0; length <= text.size(); length += 5)
            for (int width = -1; width < 600; width += 41) {
                const QFont font = SizedFont(QApplication::font(), size);
                const QString part = text.left(length);
                EXPECT_EQ(LayOutWrapped(font, width, part).Height, WrappedTextHeight(font, width, part))
                    << size << " " << length << " " << width;
            }

    const QFont font = SizedFont(QApplication::font(), 10);
    const QRect place(7, 5, 230, 150);
    const auto drawn = [&](const std::function<void(QPainter&)>& aDraw) {
        QImage image(260, 170, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(QColor(0x33, 0x33, 0x33));
        aDraw(painter);
        return image;
    };
    const QImage byDrawText = drawn([&](QPainter& aP) { aP.drawText(place, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text); });
    const QImage byLayout = drawn([&](QPainter& aP) { DrawWrapped(aP, LayOutWrapped(font, place.width(), text), place); });
    EXPECT_EQ(byLayout, byDrawText);
    EXPECT_NE(byLayout, drawn([](QPainter&) {})); // something was drawn
}
