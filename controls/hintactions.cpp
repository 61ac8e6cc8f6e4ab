/*
 * Measures, draws and runs a small top-level hint window with lightly marked-up text, an optional
 * header strip and a row of clickable actions. CalcHintRect comes first: besides returning the
 * size, it stores in each action the rectangle that painting and hit testing later use.
 * ActivateHint then takes the text and final geometry and shows the window, and Paint lays the
 * text out again for the actual width. Mouse, key, leave and deactivation events are handed to the
 * owner's callbacks, and the window does not hide itself in response.
 */
#include "controls/hintactions.h"

#include "foundation/strings.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>
#include <QWindow>

namespace dunel {

namespace {

constexpr TColor clHotLight = SystemColor(26);
// Paint draws the line at offset 3, leaving three pixels above and below it. The double separator
// has lines at 3 and 5, again with three pixels on either side, so heights and offsets must change
// together.
constexpr int kSeparatorHeight = 7;
constexpr int kDoubleSeparatorHeight = 9;

QFont Enlarged(QFont aFont, int aPoints) {
    // pointSizeF() is not positive for a font set in pixels. Such a font grows by whole pixels: 2
    // points become 2 * 4 / 3 = 2, so 12 pixels become 14.
    if (aFont.pointSizeF() > 0) aFont.setPointSizeF(aFont.pointSizeF() + aPoints);
    else aFont.setPixelSize(aFont.pixelSize() + aPoints * 4 / 3);
    return aFont;
}

} // namespace

void THintAction::Click() {
    // An action without a handler simply ignores the click.
    if (fOnClick) fOnClick(SelfAs<IHintAction>());
}

IHintActionPtr THintActions::NewAction(const QString& aName, const QString& aCaption, THintActionClick aOnClick) {
    auto action = std::make_shared<THintAction>();
    action->SetName(aName);
    action->SetCaption(aCaption);
    action->SetOnClick(std::move(aOnClick));
    // Added only after it is filled in, so the list never holds a half-made action. The caller and
    // the list share the object.
    Add(action);
    return action;
}

IHintActionPtr THintActions::FindByName(const QString& aName) {
    // Both sides are upper-cased, so "copy" finds "Copy".
    const QString wanted = AnsiUpperCase(aName);
    return FindItemBy([&wanted](const IHintActionPtr& aA) { return AnsiUpperCase(aA->Name()) == wanted; });
}

// Splits the text into lines, each with its kind, font, size and offset from the top. Measuring
// and painting share it, so their line positions agree as long as both pass a width that wraps the
// text alike.
THintTextLayout LayoutHintText(const QString& aText, const QFont& aFont, int aMaxWidth) {
    // The pair has to come first, or a Windows line end would count as two breaks and add an empty
    // line.
    static const QRegularExpression kBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = aText.split(kBreak);
    // A final line break ends the last line; it does not start another.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();

    THintTextLayout layout;
    int widest = 0;
    int top = 0;
    for (const QString& raw : lines) {
        THintLine line;
        // Trimming drops indentation and lets a separator have spaces around it. Only a lone "-"
        // or "=" is a separator; "- item" stays text.
        const QString text = Trim(raw);
        line.Font = aFont;
        if (text == u'-') {
            line.Kind = THintLine::hlSeparator;
            line.Height = kSeparatorHeight;
        } else if (text == u'=') {
            line.Kind = THintLine::hlDoubleSeparator;
            line.Height = kDoubleSeparatorHeight;
        } else if (text.isEmpty()) {
            line.Kind = THintLine::hlEmpty;
            // A blank line keeps the height of a normal text line.
            line.Height = QFontMetrics(aFont).height();
        } else {
            line.Text = text;
            // The mark itself is removed, but a space after it stays: "* Title" is drawn as "
            // Title", bold and two points larger.
            if (text.front() == u'*') {
                line.Text = text.mid(1);
                line.Font = Enlarged(aFont, 2);
                line.Font.setBold(true);
            } else if (text.front() == u'@') {
                line.Text = text.mid(1);
                line.Font.setBold(true);
                line.Red = true;
            }
            // The height of 1 << 20 is in effect unlimited, so only the width forces a wrap. The
            // width is kept at 1 or more because a small window can leave a text area of zero or
            // less.
            const QRect r = QFontMetrics(line.Font).boundingRect(QRect(0, 0, std::max(aMaxWidth, 1), 1 << 20),
                                                                 Qt::TextWordWrap, line.Text);
            line.Height = r.height();
            line.Width = r.width();
            widest = std::max(widest, line.Width);
        }
        line.Top = top;
        top += line.Height;
        layout.Lines.push_back(std::move(line));
    }
    // TextArea takes 2 + 2 * fPadding off the width, so the 6 extra pixels cover a padding of up
    // to 2. With too little slack, Paint would wrap lines that were measured unwrapped.
    layout.Width = widest + 6;
    layout.Height = top + 2;
    return layout;
}

// ---- the drawing window ---------------------------------------------------------------

THintWindowActions::THintWindowActions(QWidget* aParent)
    : QWidget(aParent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // Closing only hides the window, so its owner can show it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Paint draws no background for the text, so the fill in the Window colour set below has to
    // come from Qt.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TColorToQColor(clInfoBk));
    setPalette(pal);
}

QFont THintWindowActions::HintFont() { return QToolTip::font(); }

// The result starts at 0, 0 and the caller moves it into place. aMaxWidth limits only the text: a
// long action caption can make the window wider. Call it again after changing the text, the
// actions or the header, or the stored action rectangles go stale.
QRect THintWindowActions::CalcHintRect(int aMaxWidth, const QString& aHint) {
    const bool left = fHeaderSize > 0 && fHeaderOnLeft;
    const bool top = fHeaderSize > 0 && !fHeaderOnLeft;
    // A header on the left takes its width from the text before wrapping; one on top only adds
    // height at the end.
    const THintTextLayout text = LayoutHintText(aHint, HintFont(), aMaxWidth - (left ? fHeaderSize : 0));
    int width = text.Width;
    int height = text.Height;
    const int count = fHintActions ? fHintActions->Count() : 0;
    if (count > 0) {
        QFont font = HintFont();
        // Paint uses the same underlined font, so the measured boxes fit the drawn captions.
        font.setUnderline(true);
        const QFontMetrics fm(font);
        const int ap = fActionsPadding;
        // Padding on both sides guarantees that a box placed at ap fits on a row of its own.
        for (int i = 0; i < count; ++i) width = std::max(width, fm.horizontalAdvance(fHintActions->GetItems(i)->Caption()) + 2 * ap);
        const int boxHeight = fm.height() + ap;
        int x = ap;
        int y = text.Height + ap;
        QRect last;
        for (int i = 0; i < count; ++i) {
            const IHintActionPtr action = fHintActions->GetItems(i);
            const int boxWidth = fm.horizontalAdvance(action->Caption()) + ap;
            // A box that would cross the width starts a new row, unless it is the first on its
            // row. With padding 4, width 100 and captions of 50 and 40, the boxes are 54 and 44
            // wide; the second would end at 58 + 44 = 102, so it moves down to x = 4.
            if (x + boxWidth > width && x > ap) {
                x = ap;
                y += boxHeight;
            }
            last = QRect(x, y, boxWidth, boxHeight);
            x += boxWidth;
            // The header pushes the actions like the text.
            action->SetBoundsRect(last.translated(left ? fHeaderSize : 0, top ? fHeaderSize : 0));
        }
        // The last box is on the lowest row, so its bottom edge gives the height. The header is
        // added only afterwards, as rows are filled in coordinates without it.
        height = last.y() + last.height();
        width = std::max(width, last.x() + last.width());
    }
    if (left) width += fHeaderSize;
    if (top) height += fHeaderSize;
    return QRect(0, 0, width, height);
}

// aRect is in screen coordinates, while fHeaderRect is relative to the window and so starts at 0,
// 0. A header size of zero or less leaves it empty, which switches off its painting, dragging and
// offset.
void THintWindowActions::ActivateHint(const QRect& aRect, const QString& aHint) {
    fHintText = aHint;
    setGeometry(aRect);
    fHeaderRect = fHeaderSize <= 0 ? QRect()
                  : fHeaderOnLeft ? QRect(0, 0, fHeaderSize, aRect.height())
                                  : QRect(0, 0, aRect.width(), fHeaderSize);
    show();
    raise();
    // The window must be active to receive keys, and to notice later that it lost activation.
    activateWindow();
    // A window already shown at the same place would not repaint for a new text by itself.
    update();
}

QRect THintWindowActions::TextArea() const {
    QRect area = rect();
    if (!fHeaderRect.isEmpty()) {
        // right() is the last column of the header, so the text starts one further: a header of 20
        // ends at 19 and the text area begins at 20.
        if (fHeaderOnLeft) area.setLeft(fHeaderRect.right() + 1);
        else area.setTop(fHeaderRect.bottom() + 1);
    }
    return area.adjusted(fPadding + 2, fPadding + 1, -fPadding, -fPadding);
}

// The boxes from one CalcHintRect run do not overlap, so at most one action matches a point.
IHintActionPtr THintWindowActions::ActionAt(const QPoint& aPoint) const {
    if (!fHintActions) return nullptr;
    return fHintActions->FindItemBy([&aPoint](const IHintActionPtr& aA) { return aA->BoundsRect().contains(aPoint); });
}

void THintWindowActions::paintEvent(QPaintEvent*) {
    RunGuarded([this] { Paint(); }, {}, TGuardShow::LogOnly);
}

void THintWindowActions::Paint() {
    QPainter p(this);
    if (!fHeaderRect.isEmpty()) p.fillRect(fHeaderRect, TColorToQColor(clHighlight));
    const QRect area = TextArea();
    // Wraps to the area the window really has, which may differ from the width that was measured.
    const THintTextLayout text = LayoutHintText(fHintText, HintFont(), area.width());
    const QColor textColor = TColorToQColor(clInfoText);
    const QColor separator = TColorToQColor(cl3DDkShadow);
    for (const THintLine& line : text.Lines) {
        const int y = area.top() + line.Top;
        switch (line.Kind) {
        case THintLine::hlSeparator:
            p.setPen(separator);
            p.drawLine(area.left(), y + 3, area.left() + area.width() - 3, y + 3);
            break;
        case THintLine::hlDoubleSeparator:
            p.setPen(separator);
            p.drawLine(area.left(), y + 3, area.left() + area.width() - 3, y + 3);
            p.drawLine(area.left(), y + 5, area.left() + area.width() - 3, y + 5);
            break;
        case THintLine::hlEmpty:
            break;
        case THintLine::hlText:
            p.setFont(line.Font);
            p.setPen(line.Red ? QColor(Qt::red) : textColor);
            p.drawText(QRect(area.left(), y, area.width(), line.Height), Qt::TextWordWrap | Qt::AlignLeading, line.Text);
            break;
        }
    }
    if (fHintActions) {
        QFont font = HintFont();
        font.setUnderline(true);
        p.setFont(font);
        p.setPen(TColorToQColor(clHotLight));
        for (const IHintActionPtr& action : fHintActions->ToArray())
            p.drawText(action->BoundsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, action->Caption());
    }
    // A raised outer edge.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().color(QPalette::Shadow));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

void THintWindowActions::mouseMoveEvent(QMouseEvent* aEvent) {
    // Mouse tracking makes this run without a held button, so the hand appears on hovering.
    setCursor(ActionAt(aEvent->position().toPoint()) ? fCursorHand : Qt::ArrowCursor);
}

// windowHandle() is null until the native window exists, hence the test before starting the move.
void THintWindowActions::mousePressEvent(QMouseEvent* aEvent) {
    // The header drags the window, as a caption does.
    if (fHeaderRect.contains(aEvent->position().toPoint()) && windowHandle()) windowHandle()->startSystemMove();
}

void THintWindowActions::mouseReleaseEvent(QMouseEvent* aEvent) {
    const QPoint point = aEvent->position().toPoint();
    RunGuarded([&] {
        // The action runs before the owner hears of the release, so a callback that hides the
        // window does not come ahead of the click. The callback also fires when no action was hit.
        if (const IHintActionPtr action = ActionAt(point)) action->Click();
        if (fOnMouseUp) fOnMouseUp(this);
    });
}

void THintWindowActions::keyPressEvent(QKeyEvent* aEvent) {
    const int key = aEvent->key();
    RunGuarded([&] {
        if (fOnKeyDown) fOnKeyDown(this, key);
    });
}

void THintWindowActions::leaveEvent(QEvent*) {
    RunGuarded([&] {
        if (fOnMouseLeave) fOnMouseLeave(this);
    });
}

void THintWindowActions::changeEvent(QEvent* aEvent) {
    QWidget::changeEvent(aEvent);
    // Handled one turn of the event loop later, so that whatever took the
    // activation has finished first.
    if (aEvent->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) {
        // The conditions are tested now, not when the call is delivered, so the window may be
        // active again by then. With this as context, the queued call is dropped if the window is
        // destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                RunGuarded([this] {
                    if (fOnDeactivate) fOnDeactivate(this);
                });
            },
            Qt::QueuedConnection);
    }
}

} // namespace dunel
