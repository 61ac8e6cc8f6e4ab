/*
 * Paints one media library entry as a two-column line and works out how high that line must be.
 * Drawing and measuring both take the entry's shown item for a theme and branch on the item type
 * of its collection, falling back to plain text handling. Both get pictures through the same
 * lazily filled cache on the item, so whichever runs first pays for the decoding.
 */
#include "customprops/ui/mediaview.h"

#include "foundation/ui/colors.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace dunel {

namespace {

constexpr int kTextLeft = 3;
constexpr int kTextTop = 2;
// Capitals and descenders together, so the measured box reaches both above and below the baseline.
const QString kFontSample = QStringLiteral("WIYyqp,");

QFont FontNamed(const QString& aName, int aPoints) {
    QFont font(aName);
    // Qt rejects point sizes of zero or less, hence the lower bound of 1.
    font.setPointSize(std::max(1, aPoints));
    font.setStyle(QFont::StyleNormal);
    font.setWeight(QFont::Normal);
    return font;
}

// An entry that is null or has no collection counts as mltCustom, which lands in the default
// branch of both switches.
TMediaLibItemType TypeOf(const TMediaLibCollectionThemeItems* aEntry) {
    return aEntry && aEntry->Collection() ? aEntry->Collection()->ItemType() : mltCustom;
}

} // namespace

const QImage* MediaItemPicture(TMediaLibCollectionItem* aItem) {
    if (!aItem || TypeOf(aItem->Owner()) != mltImage) return nullptr;
    if (!aItem->GraphicCache()) {
        const TMemoryStream* data = aItem->DataStream();
        if (!data || data->Bytes().empty()) return nullptr;
        // fromRawData does not copy: the array borrows the stream's memory and must not outlive
        // this block.
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data->Memory()),
                                                         static_cast<qsizetype>(data->Bytes().size()));
        const char* format = aItem->PictureFormat() == QLatin1String("png") ? "PNG" : "BMP";
        // Undecodable data keep an empty picture, so they are not read again on every paint.
        aItem->SetGraphicCache(std::make_shared<QImage>(QImage::fromData(bytes, format)));
    }
    const auto* picture = static_cast<const QImage*>(aItem->GraphicCache().get());
    return picture->isNull() ? nullptr : picture;
}

TColor MediaColorOf(const QString& aText, TColor aDefault) {
    try {
        return HtmlToColor(aText);
    } catch (const std::exception&) {
        return aDefault;
    }
}

void DrawMediaEntry(QPainter& aPainter, const QRect& aRect, const TMediaLibCollectionThemeItems* aEntry,
                    int32_t aThemeID, const QFont& aFont, const TMediaEntryLook& aLook) {
    const QPalette palette = QApplication::palette();
    aPainter.fillRect(aRect, palette.color(aLook.Selected ? QPalette::Highlight : QPalette::Base));
    if (!aEntry) return;
    // The right half takes the odd pixel: a width of 101 gives 50 and 51.
    const int half = aRect.width() / 2;
    const QRect left(aRect.left(), aRect.top(), half, aRect.height());
    const QRect right(aRect.left() + half, aRect.top(), aRect.width() - half, aRect.height());
    aPainter.setFont(aFont);
    aPainter.setPen(palette.color(aLook.Selected ? QPalette::HighlightedText : QPalette::Text));
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    aPainter.drawText(left.adjusted(kTextLeft, kTextTop, 0, 0), flags, aEntry->Name());

    TMediaLibCollectionItem* item = aEntry ? aEntry->ShownItem(aThemeID) : nullptr;
    if (!item) return;
    const QString text = item->DataNode()->Text();
    aPainter.save();
    // Pictures are drawn unscaled, so the clip keeps a large one inside the right half.
    aPainter.setClipRect(right);
    switch (TypeOf(aEntry)) {
    case mltImage:
        if (const QImage* picture = MediaItemPicture(item)) aPainter.drawImage(right.topLeft(), *picture);
        break;
    case mltColor: {
        const TColor color = MediaColorOf(text, clNone);
        aPainter.fillRect(right, TColorToQColor(color));
        // Without a colour there is nothing to contrast with, so white stands in as the
        // background.
        aPainter.setPen(TColorToQColor(ContrastColor(color == clNone ? clWhite : color, 50)));
        aPainter.drawText(right.adjusted(kTextLeft, kTextTop, 0, 0), flags, text);
        break;
    }
    case mltFontName:
        if (aLook.FontPoints > 0) {
            aPainter.setFont(FontNamed(text, aLook.FontPoints));
            aPainter.drawText(right.adjusted(kTextLeft, kTextTop, 0, 0), flags, text);
        } else {
            QFont font = FontNamed(text, 1);
            font.setPixelSize(std::max(1, right.height() * 3 / 5));
            aPainter.setFont(font);
            aPainter.drawText(right.adjusted(kTextLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        break;
    default:
        aPainter.drawText(right.adjusted(kTextLeft, kTextTop, 0, 0), flags, text);
        break;
    }
    aPainter.restore();
}

int MediaEntryHeight(const TMediaLibCollectionThemeItems* aEntry, int32_t aThemeID, int aFontPoints, int aNormalHeight) {
    TMediaLibCollectionItem* item = aEntry ? aEntry->ShownItem(aThemeID) : nullptr;
    switch (TypeOf(aEntry)) {
    case mltImage:
        // A picture 48 high gives a line of 50. A missing or undecodable one falls through to the
        // plain height.
        if (const QImage* picture = MediaItemPicture(item)) return picture->height() + 2;
        break;
    case mltFontName:
        // Measures the fixed sample, not the font's name, so the height depends on the font alone.
        if (item) return QFontMetrics(FontNamed(item->DataNode()->Text(), aFontPoints)).boundingRect(kFontSample).height() + 2;
        break;
    default:
        break;
    }
    return aNormalHeight + 2;
}

} // namespace dunel
