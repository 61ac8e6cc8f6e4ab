/*
 * Shows one message as a frameless tool-tip window that can close itself, be dragged or be
 * clicked. Both show methods store the message, measure it, place the window and start the close
 * timer last, because placing goes through MoveTo, which stops that timer outside an update. The
 * timer and a click both end in Done, which hides the balloon and, when OnDone is set, also
 * schedules its deletion. Marked banners sit in one static list, from which KeepBalloonsOffBanners
 * works out where shown balloons have to move.
 */
#include "controls/msghintwindow.h"

#include "controls/gfxsplitter.h"
#include "controls/ownerdraw.h"
#include "foundation/formatsettings.h"
#include "foundation/ui/guard.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <vector>

namespace dunel {

namespace {

int TextHeight(const QFont& aFont) { return QFontMetrics(aFont).height(); }

// aRect as a shown balloon keeps it: no larger than the screen nearest to
// its top-left corner, and moved inside that screen.
QRect KeptOnScreen(QRect aRect) {
    const QRect monitor = MonitorRectNearest(aRect.topLeft());
    aRect.setSize(aRect.size().boundedTo(monitor.size()));
    // These edges are exclusive, one more than QRect::right() and bottom(). On a screen 1920 wide
    // starting at 0, a balloon 314 wide at x 1800 is pulled back to 1606.
    const int right = monitor.x() + monitor.width(), bottom = monitor.y() + monitor.height();
    int x = aRect.x(), y = aRect.y();
    if (x + aRect.width() > right) x = right - aRect.width();
    if (y + aRect.height() > bottom) y = bottom - aRect.height();
    aRect.moveTo(std::max(x, monitor.x()), std::max(y, monitor.y()));
    return aRect;
}

// The top-left corner of a balloon of aSize that has aPoint at the corner aPosition names.
QPoint TopLeftAt(const QPoint& aPoint, TMsgHintWindowPosition aPosition, const QSize& aSize) {
    // The Top values put the balloon above aPoint and the Right values end it at aPoint's x: with
    // mhwpTopRight and the point (500, 300), a 314x80 balloon starts at (186, 220).
    switch (aPosition) {
    case mhwpTopLeft: return {aPoint.x(), aPoint.y() - aSize.height()};
    case mhwpTopRight: return {aPoint.x() - aSize.width(), aPoint.y() - aSize.height()};
    case mhwpBottomLeft: break;
    case mhwpBottomRight: return {aPoint.x() - aSize.width(), aPoint.y()};
    }
    return aPoint;
}

// Where a balloon at aPosition of a control (in global coordinates) is anchored.
QPoint AnchorAt(const QRect& aControl, TMsgHintWindowPosition aPosition) {
    // Leaves a gap of 4 pixels above or below the control. A control at (100, 200) sized 80x24
    // gives (180, 228) for mhwpBottomRight; TopLeftAt must get the same position value to turn
    // that anchor into a corner.
    switch (aPosition) {
    case mhwpTopLeft: return {aControl.x(), aControl.y() - 4};
    case mhwpTopRight: return {aControl.x() + aControl.width(), aControl.y() - 4};
    case mhwpBottomLeft: break;
    case mhwpBottomRight: return {aControl.x() + aControl.width(), aControl.y() + aControl.height() + 4};
    }
    return {aControl.x(), aControl.y() + aControl.height() + 4};
}

} // namespace

TColor MsgKindColor(TMsgHCode aCode) {
    switch (aCode) {
    case mhcInfo: return RGBColor(0x00, 0x66, 0x99);
    case mhcWarning: return RGBColor(0x99, 0x99, 0x00);
    case mhcError: return RGBColor(0xCC, 0x00, 0x00);
    case mhcDebug: break;
    }
    return RGBColor(0x99, 0x99, 0x99);
}

QIcon MsgKindIcon(TMsgHCode aCode) {
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxQuestion;
    switch (aCode) {
    case mhcInfo: icon = QStyle::SP_MessageBoxInformation; break;
    case mhcWarning: icon = QStyle::SP_MessageBoxWarning; break;
    case mhcError: icon = QStyle::SP_MessageBoxCritical; break;
    case mhcDebug: break;
    }
    return QApplication::style()->standardIcon(icon);
}

QRect MonitorRectNearest(const QPoint& aPoint) {
    QScreen* best = QGuiApplication::primaryScreen();
    // A negative distance means that no screen has been measured yet, so the first one is taken;
    // on a tie the earlier screen stays.
    qint64 bestDistance = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        // Zero while the point lies within the screen's span, else the distance to the nearer
        // edge. The 64-bit type keeps the squares below from overflowing.
        const qint64 dx = aPoint.x() < g.left() ? g.left() - aPoint.x() : std::max(0, aPoint.x() - g.right());
        const qint64 dy = aPoint.y() < g.top() ? g.top() - aPoint.y() : std::max(0, aPoint.y() - g.bottom());
        const qint64 d = dx * dx + dy * dy;
        if (bestDistance < 0 || d < bestDistance) best = s, bestDistance = d;
    }
    return best ? best->geometry() : QRect(0, 0, 1024, 768);
}

namespace {

// The list does not own the banners: a QPointer turns null when its widget is destroyed, so an
// entry may outlive its widget.
std::vector<QPointer<QWidget>>& Banners() {
    static std::vector<QPointer<QWidget>> banners;
    return banners;
}

} // namespace

void MarkBanner(QWidget* aBanner) {
    auto& banners = Banners();
    // Entries of destroyed banners are dropped at each new mark, which keeps the list from growing
    // as banners come and go.
    std::erase_if(banners, [](const QPointer<QWidget>& aBanner) { return aBanner.isNull(); });
    banners.emplace_back(aBanner);
}

QList<QRect> ShownBanners() {
    QList<QRect> shown;
    for (const QPointer<QWidget>& banner : Banners())
        if (banner && banner->isVisible()) shown << QRect(banner->mapToGlobal(QPoint(0, 0)), banner->size());
    return shown;
}

void KeepBalloonsOffBanners() {
    const QList<QRect> banners = ShownBanners();
    if (banners.isEmpty()) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Balloons have no parent, so they are among the top-level widgets. The class declares no
        // Q_OBJECT, hence dynamic_cast and not qobject_cast.
        auto* balloon = dynamic_cast<TMsgHintWindow*>(window);
        if (!balloon || !balloon->isVisible()) continue;
        QRect place = balloon->frameGeometry();
        // Below each banner it covers; one it lands on then is passed too.
        for (bool moved = true; moved;) {
            // Ends because a place only ever moves down: once below a banner it cannot meet that
            // one again, so another round is needed only for a banner it has just landed on.
            moved = false;
            for (const QRect& banner : banners)
                if (place.intersects(banner)) {
                    // A banner at y 100 that is 30 high sends a balloon whose top is at 120 to
                    // 134.
                    place.moveTop(banner.y() + banner.height() + 4);
                    moved = true;
                }
        }
        if (place.topLeft() == balloon->frameGeometry().topLeft()) continue;
        // Inside an update MoveTo neither stops the close timer nor calls OnMoved, so a balloon
        // pushed aside still closes on time.
        balloon->BeginUpdate();
        balloon->MoveTo(place.topLeft());
        balloon->EndUpdate();
    }
}

TMsgHintWindow::TMsgHintWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, move events come only while a button is held, and the hand cursor over a
    // clickable balloon would not appear.
    setMouseTracking(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    fTimer.setSingleShot(true);
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] { RunGuarded([this] { Done(); }); });
}

// Makes a Done that comes during destruction return at once.
TMsgHintWindow::~TMsgHintWindow() { fDestroying = true; }

QFont TMsgHintWindow::HeaderFont() const { return SizedFont(font(), fHeaderSize); }

QFont TMsgHintWindow::TextFont() const { return SizedFont(font(), fTextSize); }

QSize TMsgHintWindow::CalcHintRect() const {
    const QFont header = HeaderFont();
    const int captionWidth = QFontMetrics(header).horizontalAdvance(fMessage.Caption);
    // The inner std::max keeps the bounds in order when MaxWidth is below MinWidth, which
    // std::clamp does not allow. With the default limits 600 and 900, a caption 700 wide gives w =
    // 750, a description wrapped in 700 and a balloon 764 wide.
    const int w = std::clamp(50 + captionWidth, fMinWidth, std::max(fMinWidth, fMaxWidth));
    const int descriptionHeight = WrappedTextHeight(TextFont(), w - 50, fMessage.Description);
    return QSize(w + 14, TextHeight(header) + descriptionHeight + 21);
}

void TMsgHintWindow::SetMessage(TMsgHCode aCode, const QString& aCaption, const QString& aDescription, QAction* aAction) {
    // The timer of the message shown before must not close the balloon on the new one.
    fTimer.stop();
    // Held by a QPointer, so an action destroyed while the balloon is open reads as null in the
    // mouse handlers.
    fAction = aAction;
    fMessage.Code = aCode;
    fMessage.Caption = aCaption;
    fMessage.Description = ShownLines(aDescription);
    fMessage.ADateTime = Now();
}

void TMsgHintWindow::ShowHint(const QPoint& aPoint, TMsgHCode aCode, const QString& aCaption,
                              const QString& aDescription, QAction* aAction, int aInterval) {
    SetMessage(aCode, aCaption, aDescription, aAction);
    const QSize size = CalcHintRect();
    ActivateHint(QRect(TopLeftAt(aPoint, fShowPosition, size), size));
    fTimer.start(aInterval);
    update();
}

void TMsgHintWindow::ShowHintAtControl(QWidget* aControl, TMsgHCode aCode, const QString& aCaption,
                                       const QString& aDescription, QAction* aAction, int aInterval,
                                       const QList<QRect>& aKeepClear) {
    SetMessage(aCode, aCaption, aDescription, aAction);
    const QSize size = CalcHintRect();
    const QRect control(aControl->mapToGlobal(QPoint(0, 0)), aControl->size());
    QRect preferred(TopLeftAt(AnchorAt(control, fShowPosition), fShowPosition, size), size);
    // Over the control's window where it is wide enough: a balloon at a box
    // near the window's side does not hang off it.
    const QRect window = aControl->window()->frameGeometry();
    // A wider balloon could not satisfy both edges. For a window spanning x 50 to 549, a balloon
    // 314 wide at 430 moves to 236.
    if (size.width() <= window.width()) {
        if (preferred.right() > window.right()) preferred.moveRight(window.right());
        if (preferred.left() < window.left()) preferred.moveLeft(window.left());
    }
    ActivateHint(aKeepClear.isEmpty() ? preferred : ClearPlace(preferred, control, aKeepClear));
    fTimer.start(aInterval);
    update();
}

QRect TMsgHintWindow::ClearPlace(const QRect& aPreferred, const QRect& aControl, const QList<QRect>& aKeepClear) const {
    // Tested as the balloon will stand: 4 pixels taller, kept on the screen.
    const auto clear = [&](const QRect& aRect) {
        const QRect r = KeptOnScreen(aRect.adjusted(0, 0, 0, 4));
        return std::none_of(aKeepClear.begin(), aKeepClear.end(), [&](const QRect& aK) { return aK.intersects(r); });
    };
    const QSize size = aPreferred.size();
    // The height the balloon will really have, used below to place it above a kept rectangle.
    const int h = size.height() + 4;
    // First next to the control: below and above it, at either of its edges,
    // then beside what is to be kept clear; last below or above that.
    QList<int> tops{aPreferred.y()};
    for (const TMsgHintWindowPosition p : {mhwpBottomLeft, mhwpTopLeft})
        tops << TopLeftAt(AnchorAt(aControl, p), p, size).y();
    QList<int> lefts{aPreferred.x(), TopLeftAt(AnchorAt(aControl, mhwpBottomRight), mhwpBottomRight, size).x(),
                     aControl.x()};
    // Left and right of each kept rectangle with 4 pixels between: for one at x 400 that is 314
    // wide, a balloon of the same width is tried at 82 and 718.
    for (const QRect& k : aKeepClear) lefts << k.x() - 4 - size.width() << k.x() + k.width() + 4;
    // Tries every left edge at one height before going to the next, so the balloon stays at the
    // preferred height while there is room beside the others.
    for (const int top : tops)
        for (const int left : lefts)
            if (const QRect r(QPoint(left, top), size); clear(r)) return r;
    // For a rectangle at y 500 and h = 84, the upper try is 412: the balloon then fills rows 412
    // to 495 and leaves 4 free.
    for (const QRect& k : aKeepClear)
        for (const int top : {k.y() + k.height() + 4, k.y() - 4 - h})
            if (const QRect r(QPoint(aPreferred.x(), top), size); clear(r)) return r;
    return aPreferred;
}

void TMsgHintWindow::ActivateHint(QRect aRect) {
    // ClearPlace tests its candidates with these same two steps; change both together, or a place
    // found clear could shift when shown.
    aRect = KeptOnScreen(aRect.adjusted(0, 0, 0, 4));
    resize(aRect.size());
    MoveTo(aRect.topLeft());
    show();
    update();
}

void TMsgHintWindow::MoveTo(const QPoint& aTopLeft) {
    move(aTopLeft);
    if (fUpdateCount > 0) return;
    // The balloon now stays open past its time; the next show call starts the timer again.
    fTimer.stop();
    if (fOnMoved) fOnMoved(this);
}

void TMsgHintWindow::Done() {
    // After OnDone has run once, further calls do nothing, so the balloon is not handed over or
    // scheduled for deletion twice.
    if (fDestroying) return;
    fTimer.stop();
    hide();
    if (!fOnDone) return;
    // The handler must not delete the balloon itself, as members are still used after it returns.
    fOnDone(this);
    fDestroying = true;
    // Deletion waits for the event loop, since a mouse handler of this object may still be on the
    // stack. A balloon with OnDone set therefore has to be created with new.
    deleteLater();
}

void TMsgHintWindow::Paint(QPainter& aPainter) {
    const int w = width(), h = height();
    aPainter.fillRect(rect(), Qt::white);
    GfxFrame3D(aPainter, rect(), clBtnHighlight, cl3DDkShadow);
    aPainter.fillRect(QRect(2, 2, kStripeWidth, h - 4), TColorToQColor(MsgKindColor(fMessage.Code)));
    aPainter.drawPixmap(15, 7, MsgKindIcon(fMessage.Code).pixmap(kIconSize, kIconSize));
    const int left = TextLeft();
    const QFont header = HeaderFont();
    if (fShowTime) {
        // Drawn before the caption and description, which paint over the time where they meet it.
        aPainter.setFont(SizedFont(font(), fHeaderSize - 1));
        aPainter.setPen(TColorToQColor(clGrayText));
        aPainter.drawText(QRect(left, 2, w - 5 - left, h - 5), Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine,
                          FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), fMessage.ADateTime));
    }
    aPainter.setFont(header);
    aPainter.setPen(TColorToQColor(fHeaderColor));
    // TextLeft is 57, so the texts begin at x 62. A caption wider than this rectangle is clipped,
    // not wrapped.
    aPainter.drawText(QRect(left + 5, 5, w - 9 - left - 5, h - 5), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      fMessage.Caption);
    // Drawn in the width it was measured in (the balloon's width less 64),
    // so that no wrapped line falls off the bottom.
    const int captionHeight = TextHeight(header);
    aPainter.setFont(TextFont());
    aPainter.setPen(TColorToQColor(fTextColor));
    // Unless the screen limited the balloon, h is caption + description + 25, which makes this
    // rectangle 14 pixels taller than the description.
    aPainter.drawText(QRect(left + 5, 8 + captionHeight, w - 14 - 50, h - 3 - 8 - captionHeight),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, fMessage.Description);
}

void TMsgHintWindow::paintEvent(QPaintEvent*) {
    RunGuarded([&] {
        QPainter p(this);
        Paint(p);
    }, {}, TGuardShow::LogOnly);
}

void TMsgHintWindow::mousePressEvent(QMouseEvent* aEvent) {
    // The stripe is the balloon's caption bar: pressing there drags it.
    const QPoint local = aEvent->position().toPoint();
    // Set anew by each press, so a press off the stripe or with another button also ends an
    // earlier drag.
    fDragging = aEvent->button() == Qt::LeftButton && local.x() <= kStripeWidth;
    // Remembers where the balloon was gripped, so it follows the pointer without jumping its
    // corner to it.
    if (fDragging) fDragOffset = aEvent->globalPosition().toPoint() - pos();
}

void TMsgHintWindow::mouseMoveEvent(QMouseEvent* aEvent) {
    RunGuarded([&] {
        // The button is checked as well, so a drag whose release never arrived does not go on.
        if (fDragging && (aEvent->buttons() & Qt::LeftButton)) {
            MoveTo(aEvent->globalPosition().toPoint() - fDragOffset);
            return;
        }
        // The hand appears only for an action; a balloon with just OnActClick keeps the arrow.
        setCursor(fAction && aEvent->position().x() > 7 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    });
}

void TMsgHintWindow::mouseReleaseEvent(QMouseEvent* aEvent) {
    RunGuarded([&] {
        const bool dragged = fDragging;
        fDragging = false;
        // A drag that ends over the text is not a click, and neither is a release on the stripe.
        if (dragged || aEvent->position().x() < kStripeWidth) return;
        // The action or the click handler may delete the balloon; Done is called only if it still
        // exists. An action takes precedence, and OnActClick runs only without one.
        const QPointer<TMsgHintWindow> self(this);
        hide();
        if (fAction)
            fAction->trigger();
        else if (fOnActClick)
            fOnActClick(this);
        if (self) Done();
    });
}

} // namespace dunel
