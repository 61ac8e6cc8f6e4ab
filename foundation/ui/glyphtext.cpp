#include "foundation/ui/glyphtext.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace dunel {

namespace {

// Characters below this are looked up in the tables.
constexpr int kTableSize = 128;

// The sets tried, the widest first: a font whose letters kern with the
// digits may still serve plain numbers.
const char16_t* const kCharSets[] = {u"0123456789-+.,:ABCDEF ", u"0123456789-+.,: ", u"0123456789-+.,:"};

// The line width drawText lays out a line without wrapping in.
constexpr qreal kNoWrapWidth = 0x01000000;

// Longer texts, or places this far out, are left to drawText (the sums in
// 64ths of a pixel stay well inside an int).
constexpr qsizetype kLongestText = 256;
constexpr qreal kFarthest = 1 << 20;

// Fonts above this many pixels are not drawn from the painter's glyph
// cache; drawText then paints their outlines another way.
constexpr int kLargestCachedPixels = 48;

int LargestPixels() {
    static const int largest = [] {
        const int limit = qEnvironmentVariableIntValue("QT_MAX_CACHED_GLYPH_SIZE");
        return limit > 0 ? std::min(kLargestCachedPixels, limit - 1) : kLargestCachedPixels;
    }();
    return largest;
}

// A length in 64ths of a pixel, as Qt's text layout keeps it; false when
// it is not a whole number of them.
bool Fixed(qreal aValue, int& aFixed) {
    const qreal scaled = aValue * 64;
    aFixed = static_cast<int>(std::lround(scaled));
    return scaled == aFixed;
}

// What one font (at one resolution) keeps: per character its glyph and
// advance, the line's ascent and height, and a glyph run reused for every
// drawing with positions written in place.
struct TFontGlyphs {
    QFont Font;
    int Dpi = 0;
    bool Usable = false;
    int Ascent = 0; // 64ths of a pixel
    int Height = 0;
    std::array<bool, kTableSize> Kept{};
    std::array<quint32, kTableSize> Glyph{};
    std::array<int, kTableSize> Advance{};
    QGlyphRun Run;
    std::vector<quint32> Indexes;
    std::vector<QPointF> Positions;
};

// Lays out every ordered pair of aChars in one line as drawText would and
// keeps the glyphs when each character has one glyph of one font at every
// place, and always the same advance (nothing kerned, joined or moved).
bool LearnGlyphs(TFontGlyphs& aGlyphs, const QString& aChars) {
    QString probe;
    probe.reserve(2 * aChars.size() * aChars.size());
    for (const QChar first : aChars)
        for (const QChar second : aChars) {
            probe += first;
            probe += second;
        }
    QTextLayout layout(probe, aGlyphs.Font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(kNoWrapWidth);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    if (!line.isValid() || layout.lineCount() != 1) return false;
    QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) return false;
    std::sort(runs.begin(), runs.end(), [](const QGlyphRun& aA, const QGlyphRun& aB) {
        const qreal a = aA.positions().isEmpty() ? 0 : aA.positions().first().x();
        const qreal b = aB.positions().isEmpty() ? 0 : aB.positions().first().x();
        return a < b;
    });
    const QRawFont raw = runs.first().rawFont();
    QList<quint32> glyphs;
    QList<QPointF> positions;
    for (const QGlyphRun& run : runs) {
        if (!(run.rawFont() == raw) || run.overline() || run.underline() || run.strikeOut() || run.isRightToLeft())
            return false;
        glyphs += run.glyphIndexes();
        positions += run.positions();
    }
    if (!raw.isValid() || glyphs.size() != probe.size() || positions.size() != probe.size()) return false;
    int ascent = 0, descent = 0, width = 0;
    if (!Fixed(line.ascent(), ascent) || !Fixed(line.descent(), descent) || !Fixed(line.naturalTextWidth(), width))
        return false;
    std::array<int, kTableSize> advance;
    advance.fill(-1);
    std::array<qint64, kTableSize> glyph;
    glyph.fill(-1);
    int x = 0;
    for (qsizetype i = 0; i < probe.size(); ++i) {
        const int c = probe[i].unicode();
        int at = 0, y = 0;
        if (!Fixed(positions[i].x(), at) || !Fixed(positions[i].y(), y) || at != x || y != ascent) return false;
        if (glyph[c] >= 0 && glyph[c] != glyphs[i]) return false;
        glyph[c] = glyphs[i];
        if (i + 1 < probe.size()) {
            int next = 0;
            if (!Fixed(positions[i + 1].x(), next)) return false;
            if (next < at || (advance[c] >= 0 && advance[c] != next - at)) return false;
            advance[c] = next - at;
            x = next;
        } else if (advance[c] < 0 || x + advance[c] != width) {
            return false;
        }
    }
    for (const QChar c : aChars) {
        aGlyphs.Kept[c.unicode()] = true;
        aGlyphs.Glyph[c.unicode()] = static_cast<quint32>(glyph[c.unicode()]);
        aGlyphs.Advance[c.unicode()] = advance[c.unicode()];
    }
    aGlyphs.Ascent = ascent;
    aGlyphs.Height = ascent + descent;
    aGlyphs.Run.setRawFont(raw);
    return true;
}

// The fonts' glyphs, per thread; the oldest font goes when it is full.
TFontGlyphs& GlyphsFor(const QFont& aFont, int aDpi) {
    thread_local std::vector<std::unique_ptr<TFontGlyphs>> kept;
    thread_local TFontGlyphs* last = nullptr;
    if (last && last->Dpi == aDpi && last->Font == aFont) return *last;
    for (const auto& glyphs : kept)
        if (glyphs->Dpi == aDpi && glyphs->Font == aFont) return *(last = glyphs.get());
    if (kept.size() >= 16) kept.erase(kept.begin());
    auto glyphs = std::make_unique<TFontGlyphs>();
    glyphs->Font = aFont;
    glyphs->Dpi = aDpi;
    // Decorations are drawn by drawText apart from the glyphs; other
    // capitals are other glyphs.
    const bool plain = !aFont.underline() && !aFont.overline() && !aFont.strikeOut() &&
                       aFont.capitalization() == QFont::MixedCase && QFontInfo(aFont).pixelSize() <= LargestPixels();
    if (plain)
        for (const char16_t* chars : kCharSets)
            if ((glyphs->Usable = LearnGlyphs(*glyphs, QString::fromUtf16(chars)))) break;
    kept.push_back(std::move(glyphs));
    return *(last = kept.back().get());
}

// The painter states in which drawText paints a line of glyphs exactly as
// a glyph run is painted: the raster engine, whole-pixel shifts only, a
// plain colour, no background behind the text, not right to left (the
// kept characters have no direction of their own, so "auto" lays them out
// left to right).
bool PlainPainter(QPainter& aPainter) {
    const QPaintEngine* engine = aPainter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !aPainter.device()) return false;
    if (aPainter.backgroundMode() != Qt::TransparentMode || aPainter.layoutDirection() == Qt::RightToLeft) return false;
    if (aPainter.pen().style() == Qt::NoPen || aPainter.pen().brush().style() != Qt::SolidPattern) return false;
    const QTransform& transform = aPainter.deviceTransform();
    return transform.type() <= QTransform::TxTranslate && transform.dx() == std::floor(transform.dx()) &&
           transform.dy() == std::floor(transform.dy());
}

constexpr int kPlainFlags = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignTop | Qt::AlignBottom |
                            Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip;

} // namespace

bool DrawTextByGlyphs(QPainter& aPainter, const QRect& aRect, int aFlags, const QString& aText) {
    if (aText.isEmpty()) return true; // drawText draws nothing either
    if (aText.size() > kLongestText || std::abs(aRect.x()) > kFarthest || std::abs(aRect.y()) > kFarthest ||
        aRect.width() > kFarthest || aRect.height() > kFarthest)
        return false;
    if ((aFlags & ~kPlainFlags) != 0 || aText.front() == u' ' || aText.back() == u' ' || !PlainPainter(aPainter))
        return false;
    TFontGlyphs& glyphs = GlyphsFor(aPainter.font(), aPainter.device()->logicalDpiY());
    if (!glyphs.Usable) return false;
    const qsizetype count = aText.size();
    glyphs.Indexes.resize(count);
    glyphs.Positions.resize(count);
    int width = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = aText[i].unicode();
        if (c >= kTableSize || !glyphs.Kept[c]) return false;
        glyphs.Indexes[i] = glyphs.Glyph[c];
        glyphs.Positions[i] = QPointF(width / 64.0, 0);
        width += glyphs.Advance[c];
    }
    // Placed as drawText places its one line: the block of the line's
    // width and height aligned in the rectangle, its start and baseline in
    // 64ths of a pixel (cut, not rounded), clipped to the rectangle when it
    // stands out.
    const QRectF r(aRect);
    const qreal lineWidth = width / 64.0, lineHeight = glyphs.Height / 64.0;
    qreal dx = 0, dy = 0;
    if (aFlags & Qt::AlignBottom)
        dy = r.height() - lineHeight;
    else if (aFlags & Qt::AlignVCenter)
        dy = (r.height() - lineHeight) / 2;
    if (aFlags & Qt::AlignRight)
        dx = r.width() - lineWidth;
    else if (aFlags & Qt::AlignHCenter)
        dx = (r.width() - lineWidth) / 2;
    const bool clip = !(aFlags & Qt::TextDontClip) && !r.contains(QRectF(r.x() + dx, r.y() + dy, lineWidth, lineHeight));
    const int x = static_cast<int>((r.x() + dx) * 64);
    const int baseline = static_cast<int>((r.y() + dy) * 64) + glyphs.Ascent;
    glyphs.Run.setRawData(glyphs.Indexes.data(), glyphs.Positions.data(), static_cast<int>(count));
    if (clip) {
        aPainter.save();
        aPainter.setClipRect(r, Qt::IntersectClip);
    }
    aPainter.drawGlyphRun(QPointF(x / 64.0, baseline / 64.0), glyphs.Run);
    if (clip) aPainter.restore();
    return true;
}

void DrawShortText(QPainter& aPainter, const QRect& aRect, int aFlags, const QString& aText) {
    if (!DrawTextByGlyphs(aPainter, aRect, aFlags, aText)) aPainter.drawText(aRect, aFlags, aText);
}

} // namespace dunel
