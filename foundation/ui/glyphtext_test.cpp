/*
 * Paints a text into equal blank images, once with drawText as the reference and then by the glyph
 * path, and compares the pixels. One test crosses fonts, places and texts on a plain painter; the
 * other changes one painter, font or flag setting at a time and then the image's resolution.
 * Whether DrawTextByGlyphs took the text is checked apart from the pixels, because DrawShortText
 * falls back to drawText and would match even if the glyphs were never used. Those expectations
 * rest on how DejaVu Sans shapes its characters, so another font substituted for it may change
 * them.
 */
#include "foundation/ui/glyphtext.h"

#include "testing/qstringprint.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace dunel;

namespace {

struct TTextCase {
    const char16_t* Text;
    // False has several causes: a character that was not kept ("abc", the line break), a space at
    // either end, or letters left out because only a narrower character set could be learned. The
    // empty text counts as true, since DrawTextByGlyphs returns before it looks at the font.
    bool ByGlyphs; // drawn from the kept glyphs (else by drawText itself)
};

// Values as displays show them: numbers, times, digit groups, the empty
// value, texts that are not numbers, and a long one that does not fit.
const TTextCase kTexts[] = {
    {u"-12,5", true},
    {u"0", true},
    {u"3.14159", true},
    {u"4523:05:12", true},
    {u"-0:00:01", true},
    {u"0A 1B FF", false}, // this font kerns its capitals
    {u"0101 1100", true},
    {u"+7", true},
    {u"12345678901234567890,123", true},
    {u"", true},
    {u"<нет>", false},
    {u"abc", false},
    {u" 12", false},
    {u"12 ", false},
    {u"1\n2", false},
};

// The flags used in the places all lie within kPlainFlags and the rectangles are small, so a
// refusal in the first test comes from the text or the font and not from the place. In the
// rectangle 9 pixels high a taller line gets a negative vertical offset, which makes the glyph
// path clip unless TextDontClip is set.
struct TPlace {
    QRect Rect;
    int Flags;
};

// Odd sizes and offsets, so that centring falls between pixels; rectangles
// lower than the text and narrower than the long value, clipped or not.
const TPlace kPlaces[] = {
    {QRect(0, 0, 120, 24), Qt::AlignRight | Qt::AlignVCenter},
    {QRect(3, 2, 61, 17), Qt::AlignHCenter | Qt::AlignVCenter},
    {QRect(5, 1, 77, 31), Qt::AlignLeft | Qt::AlignTop},
    {QRect(1, 4, 90, 23), Qt::AlignHCenter | Qt::AlignBottom},
    {QRect(7, 3, 33, 9), Qt::AlignRight | Qt::AlignVCenter},
    {QRect(7, 3, 33, 9), Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip},
    {QRect(40, 6, 25, 15), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine},
};

QImage Canvas() {
    QImage image(140, 40, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without the fill two images could differ where
    // nothing was painted.
    image.fill(Qt::white);
    return image;
}

} // namespace

// The same pixels as drawText, whatever the font, the place, the
// alignment and the clipping; the values of displays come from the kept
// glyphs, other texts from drawText itself.
TEST(TextByGlyphs, SamePixelsAsDrawText) {
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(11);
    // A size in points, unlike the pixel sizes around it, depends on the device: at 96 dots per
    // inch 11 points are 11 * 96 / 72, about 14.67 pixels, so sizes that are not whole are covered
    // too.
    QFont points(QStringLiteral("DejaVu Sans"), 11);
    QFont bold = points;
    bold.setBold(true);
    QFont italic(QStringLiteral("DejaVu Sans"));
    italic.setPixelSize(17);
    italic.setItalic(true);
    for (const QFont& font : {small, points, bold, italic}) {
        for (const TPlace& place : kPlaces) {
            for (const TTextCase& value : kTexts) {
                const QString text = QString::fromUtf16(value.Text);
                QImage expected = Canvas(), drawn = Canvas(), quick = Canvas();
                bool byGlyphs = false;
                {
                    // Each painter lives in its own block so that it has finished with its image
                    // before the images are compared. The hints, font and pen must be the same in
                    // all three blocks, or the pixels would differ for reasons other than the way
                    // the text is drawn.
                    QPainter painter(&expected);
                    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                    painter.setFont(font);
                    painter.setPen(Qt::darkBlue);
                    painter.drawText(place.Rect, place.Flags, text);
                }
                {
                    QPainter painter(&drawn);
                    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                    painter.setFont(font);
                    painter.setPen(Qt::darkBlue);
                    byGlyphs = DrawTextByGlyphs(painter, place.Rect, place.Flags, text);
                }
                {
                    QPainter painter(&quick);
                    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                    painter.setFont(font);
                    painter.setPen(Qt::darkBlue);
                    DrawShortText(painter, place.Rect, place.Flags, text);
                }
                const QString where = QStringLiteral("%1 in %2,%3 %4x%5 flags %6, font %7")
                                          .arg(text)
                                          .arg(place.Rect.x())
                                          .arg(place.Rect.y())
                                          .arg(place.Rect.width())
                                          .arg(place.Rect.height())
                                          .arg(place.Flags, 0, 16)
                                          .arg(font.toString());
                EXPECT_EQ(byGlyphs, value.ByGlyphs) << where.toStdString();
                // A refusal leaves the image blank, so there is nothing to compare with the
                // reference; the fallback is checked through DrawShortText below.
                if (byGlyphs) {
                    EXPECT_EQ(drawn, expected) << where.toStdString();
                }
                EXPECT_EQ(quick, expected) << where.toStdString();
            }
        }
    }
}

// What the kept glyphs do not cover goes to drawText: a transformed or
// shifted painter, an opaque background, decorations, a right-to-left
// painter, a pen that is not one colour, a large font, wrapping, another
// resolution.
TEST(TextByGlyphs, OtherStatesDrawnAsDrawTextDoes) {
    struct TState {
        const char* Name;
        bool ByGlyphs;
        // Takes the font and flags by reference because they are handed to the painter and the
        // drawing call only after it has run; a change to the painter itself acts at once.
        std::function<void(QPainter&, QFont&, int& aFlags)> Set;
    };
    // Letter spacing stays with the glyphs because it only widens the advances: 1.5 pixels are 96
    // / 64, a whole number of 64ths, as Fixed demands. The font of 80 pixels is refused for
    // exceeding the limit of at most 48.
    const std::vector<TState> states = {
        {"translated by whole pixels", true, [](QPainter& aPainter, QFont&, int&) { aPainter.translate(3, 2); }},
        {"translated by a fraction", false, [](QPainter& aPainter, QFont&, int&) { aPainter.translate(0.3, 0.7); }},
        {"scaled", false, [](QPainter& aPainter, QFont&, int&) { aPainter.scale(1.5, 1.5); }},
        {"rotated", false, [](QPainter& aPainter, QFont&, int&) { aPainter.rotate(10); }},
        {"opaque background", false,
         [](QPainter& aPainter, QFont&, int&) {
             aPainter.setBackgroundMode(Qt::OpaqueMode);
             aPainter.setBackground(Qt::yellow);
         }},
        {"underlined", false, [](QPainter&, QFont& aFont, int&) { aFont.setUnderline(true); }},
        {"struck out", false, [](QPainter&, QFont& aFont, int&) { aFont.setStrikeOut(true); }},
        {"letter spacing", true, [](QPainter&, QFont& aFont, int&) { aFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5); }},
        {"right to left", false, [](QPainter& aPainter, QFont&, int&) { aPainter.setLayoutDirection(Qt::RightToLeft); }},
        {"large font", false, [](QPainter&, QFont& aFont, int&) { aFont.setPixelSize(80); }},
        {"word wrap", false, [](QPainter&, QFont&, int& aFlags) { aFlags |= Qt::TextWordWrap; }},
        {"justified", false, [](QPainter&, QFont&, int& aFlags) { aFlags |= Qt::AlignJustify; }},
        {"no pen", false, [](QPainter& aPainter, QFont&, int&) { aPainter.setPen(Qt::NoPen); }},
        {"gradient pen", false,
         [](QPainter& aPainter, QFont&, int&) {
             QLinearGradient gradient(0, 0, 1, 0);
             // In this mode the coordinates 0 to 1 span the painted object's bounding box, so the
             // colour changes across the text and not within the first pixel of the image.
             gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
             gradient.setColorAt(0, Qt::red);
             gradient.setColorAt(1, Qt::blue);
             aPainter.setPen(QPen(QBrush(gradient), 1));
         }},
    };
    const QRect rect(4, 3, 101, 29);
    for (const TState& state : states) {
        for (const QString& text : {QStringLiteral("-4523:05,12"), QStringLiteral("0101 1100")}) {
            // Chooses among three ways of drawing: drawText when aQuick is false, DrawTextByGlyphs
            // when a result pointer is given, and DrawShortText when it is null.
            const auto draw = [&](bool aQuick, bool* aByGlyphs) {
                QImage image = Canvas();
                QPainter painter(&image);
                painter.setPen(Qt::black);
                QFont font(QStringLiteral("DejaVu Sans"));
                font.setPixelSize(13);
                int flags = Qt::AlignRight | Qt::AlignVCenter;
                // Runs after the default pen is set, so that a state can replace it, and before
                // setFont, so that its font changes reach the painter.
                state.Set(painter, font, flags);
                painter.setFont(font);
                if (!aQuick)
                    painter.drawText(rect, flags, text);
                else if (aByGlyphs)
                    *aByGlyphs = DrawTextByGlyphs(painter, rect, flags, text);
                else
                    DrawShortText(painter, rect, flags, text);
                return image;
            };
            bool byGlyphs = false;
            const QImage expected = draw(false, nullptr);
            const QImage drawn = draw(true, &byGlyphs);
            EXPECT_EQ(byGlyphs, state.ByGlyphs) << state.Name << ' ' << text.toStdString();
            if (byGlyphs) {
                EXPECT_EQ(drawn, expected) << state.Name << ' ' << text.toStdString();
            }
            EXPECT_EQ(draw(true, nullptr), expected) << state.Name << ' ' << text.toStdString();
        }
    }
    // Another resolution lays the same point size out larger: kept apart.
    for (const int dotsPerMeter : {3780, 4724, 3780}) {
        const auto draw = [&](bool aQuick) {
            QImage image = Canvas();
            // The resolution is set before the painter opens, since both the size of a font in
            // points and the logicalDpiY that selects the kept glyphs come from the image.
            image.setDotsPerMeterX(dotsPerMeter);
            image.setDotsPerMeterY(dotsPerMeter);
            QPainter painter(&image);
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
            const QRect at(2, 2, 130, 30);
            // Calls DrawTextByGlyphs directly and requires true; through DrawShortText a refusal
            // at one of the resolutions would go unnoticed.
            if (aQuick)
                EXPECT_TRUE(DrawTextByGlyphs(painter, at, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("-18,75")));
            else
                painter.drawText(at, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("-18,75"));
            return image;
        };
        EXPECT_EQ(draw(true), draw(false)) << dotsPerMeter;
    }
}
