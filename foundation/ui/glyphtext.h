#pragma once
// Short texts of digits and signs (the values of displays, drawn many times
// a second) drawn from glyphs looked up once per font and placed by their
// advances, with the pixels QPainter::drawText(rect, flags, text) gives:
// laying the text out and shaping it at every drawing is most of what a
// display costs. Each font's digits, signs, separators, space and the
// hexadecimal letters are shaped once, in every pair, and kept only when
// none of them changes its neighbour's place (no kerning, no ligature);
// any other text, font, flag or painter state is drawn by drawText itself.
//
// Threads: any thread that paints (the kept glyphs are per thread).

#include <QRect>
#include <QString>

class QPainter;

namespace dunel {

// aText into aRect with aFlags (Qt::AlignmentFlag and Qt::TextFlag bits)
// as aPainter.drawText(aRect, aFlags, aText) draws it.
void DrawShortText(QPainter& aPainter, const QRect& aRect, int aFlags, const QString& aText);

// The same from the kept glyphs; false, with nothing drawn, when they do
// not cover the text, the font, the flags or the painter's state.
bool DrawTextByGlyphs(QPainter& aPainter, const QRect& aRect, int aFlags, const QString& aText);

} // namespace dunel
