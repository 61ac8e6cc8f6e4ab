#pragma once
// Pieces shared by the windows that draw their own text and lines: a font
// at a given size, the height of word-wrapped text, and a list whose lines
// the owner measures and draws (each line's drawing runs guarded, so
// nothing escapes from painting).

#include <QFont>
#include <QStyleOptionViewItem>
#include <functional>
#include <memory>

class QListWidget;
class QPainter;
class QTextLayout;
class QWidget;

namespace dunel {

// aFont at aPointSize (at least 1) points.
QFont SizedFont(const QFont& aFont, int aPointSize, bool aBold = false);
// aText with its line breaks as Qt draws them: the program's texts part
// their lines with "\r" (or "\r\n"), which Qt would draw as a blank.
QString ShownLines(QString aText);
// The height of aText wrapped at words within aWidth; 0 for no text.
int WrappedTextHeight(const QFont& aFont, int aWidth, const QString& aText);

// aText wrapped at words within aWidth once, to be measured and drawn as
// often as needed: the height is WrappedTextHeight's, the drawing that of
// QPainter::drawText with Qt::TextWordWrap at the top left of a rectangle.
struct TWrappedText {
    std::shared_ptr<QTextLayout> Layout; // none for no text
    int Height = 0;
};
TWrappedText LayOutWrapped(const QFont& aFont, int aWidth, const QString& aText);
// Draws it at aPlace's top left with the painter's pen, clipped to aPlace.
void DrawWrapped(QPainter& aPainter, const TWrappedText& aText, const QRect& aPlace);

struct TOwnerDrawLines {
    // Draws line aIndex in aRect.
    std::function<void(QPainter& aPainter, const QRect& aRect, int aIndex, const QStyleOptionViewItem& aOption)> Draw;
    // The height of line aIndex at the list's width.
    std::function<int(int aIndex, int aWidth)> Height;
};

// A list of variable-height lines drawn by the owner, scrolled by pixels;
// lines are measured again when the list is resized.
QListWidget* CreateOwnerDrawList(QWidget* aParent, TOwnerDrawLines aLines);

} // namespace dunel
