/*
 * Measures and paints word-wrapped text, and builds a list whose rows are sized and painted by the
 * owner's two callbacks. The delegate passes the view's size and paint requests to those callbacks
 * under a guard. LayOutWrapped breaks the lines once and returns a shared layout with its height,
 * so measuring a row and drawing it through DrawWrapped can rest on the same result.
 */
#include "controls/ownerdraw.h"

#include "foundation/ui/guard.h"

#include <QFontMetrics>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>

namespace dunel {

namespace {

class TOwnerDrawDelegate final : public QStyledItemDelegate {
public:
    // The list is also the delegate's QObject parent and so deletes it; setItemDelegate takes no
    // ownership.
    TOwnerDrawDelegate(QListWidget* aList, TOwnerDrawLines aLines)
        : QStyledItemDelegate(aList), fList(aList), fLines(std::move(aLines)) {}

    void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
        RunGuarded([&] {
            aPainter->save();
            fLines.Draw(*aPainter, aOption.rect, aIndex.row(), aOption);
            aPainter->restore();
        }, {}, TGuardShow::LogOnly);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& aIndex) const override {
        const int width = fList->viewport()->width();
        int height = 0;
        // If Height throws, the assignment never happens and the hint keeps the 0 set above.
        RunGuarded([&] { height = fLines.Height(aIndex.row(), width); }, {}, TGuardShow::LogOnly);
        return QSize(width, height);
    }

private:
    QListWidget* fList;
    TOwnerDrawLines fLines;
};

} // namespace

QFont SizedFont(const QFont& aFont, int aPointSize, bool aBold) {
    QFont f = aFont;
    // QFont::setPointSize refuses sizes of zero or less, so 0 or -3 becomes 1.
    f.setPointSize(std::max(1, aPointSize));
    f.setBold(aBold);
    return f;
}

QString ShownLines(QString aText) {
    // The pair goes first: with lone "\r" replaced first, "a\r\nb" would get two line breaks.
    return aText.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

int WrappedTextHeight(const QFont& aFont, int aWidth, const QString& aText) {
    if (aText.isEmpty()) return 0;
    return QFontMetrics(aFont).boundingRect(QRect(0, 0, std::max(1, aWidth), INT_MAX / 2), Qt::TextWordWrap, aText).height();
}

TWrappedText LayOutWrapped(const QFont& aFont, int aWidth, const QString& aText) {
    if (aText.isEmpty()) return {};
    // Lines as drawText places them: a line break of the text ends a line,
    // each line starts on a whole pixel after the font's leading.
    QString text = aText;
    // QTextLayout breaks a line at the Unicode line separator but not at "\n".
    text.replace(u'\n', QChar::LineSeparator);
    auto layout = std::make_shared<QTextLayout>(text, aFont);
    layout->setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout->setTextOption(option);
    const qreal leading = QFontMetricsF(aFont).leading();
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(std::max(1, aWidth));
        height = std::ceil(height + leading);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout->endLayout();
    return {std::move(layout), static_cast<int>(std::ceil(height))};
}

void DrawWrapped(QPainter& aPainter, const TWrappedText& aText, const QRect& aPlace) {
    if (!aText.Layout) return;
    aPainter.save();
    // Intersecting keeps a clip already set on the painter, which a plain replacement would widen.
    aPainter.setClipRect(aPlace, Qt::IntersectClip);
    aText.Layout->draw(&aPainter, aPlace.topLeft());
    aPainter.restore();
}

QListWidget* CreateOwnerDrawList(QWidget* aParent, TOwnerDrawLines aLines) {
    auto* list = new QListWidget(aParent);
    list->setItemDelegate(new TOwnerDrawDelegate(list, std::move(aLines)));
    list->setUniformItemSizes(false);
    list->setResizeMode(QListView::Adjust);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lines span the viewport and are measured at its width: a width that
    // changes (the vertical scroll bar comes or goes) measures them again,
    // which the list does for wrapped lines only, and nothing scrolls sideways.
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

} // namespace dunel
