#pragma once
// How the media library's entries look on screen: a variant's picture,
// decoded on the first request and kept with the variant until its data
// change, and one entry drawn as a list line: its name in the left half, in
// the right half what it holds for a theme (a picture, a text, a colour
// filling the half, or a font name written in that font). The property
// panel's drop-down lists and the media library editor's element list draw
// their lines with it. Main thread only.

#include "customprops/medialib.h"

#include <QImage>

class QFont;
class QPainter;
class QRect;

namespace dunel {

// The picture of a variant of an image collection ("png" in its "pic"
// child: PNG, otherwise a bitmap); null when it has no data or they are no
// picture.
const QImage* MediaItemPicture(TMediaLibCollectionItem* aItem);
// A colour text by the colour-text rule; aDefault when it names no colour.
TColor MediaColorOf(const QString& aText, TColor aDefault);

struct TMediaEntryLook {
    // Font names are written at this size; 0: three fifths of the line's
    // height, centred vertically.
    int FontPoints = 0;
    bool Selected = false;
};

// Draws an entry's line into aRect with aFont for its name.
void DrawMediaEntry(QPainter& aPainter, const QRect& aRect, const TMediaLibCollectionThemeItems* aEntry,
                    int32_t aThemeID, const QFont& aFont, const TMediaEntryLook& aLook);
// The height of an entry's line in a list whose plain lines are
// aNormalHeight high: a picture's height + 2, a font name's text height at
// aFontPoints + 2, else aNormalHeight + 2.
int MediaEntryHeight(const TMediaLibCollectionThemeItems* aEntry, int32_t aThemeID, int aFontPoints, int aNormalHeight);

} // namespace dunel
